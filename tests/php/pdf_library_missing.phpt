--TEST--
PDF calls whose library does not load warn once, naming the library file and the folder tried (or that LIBDIR is not set, in which ini), and answer as before: no LIBDIR, no main ini, a folder without the libraries, a LIBDIR without its final "/", a library that lacks an entry point
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$libdir = getenv('KAVRO64_PDFLIBDIR');
$pdf = "$dir/one.pdf";
$proc = proc_open([getenv('KAVRO64_PDFGEN'), $pdf], [0 => ['pipe', 'r']], $pipes);
fwrite($pipes[0], "page\ntext one\n");
fclose($pipes[0]);
proc_close($proc);
mkdir("$dir/pages");

set_error_handler(function (int $no, string $text) use ($dir) {
    echo '  warning: ', str_replace($dir, 'DIR', $text), "\n";
    return true;
});
$cases = [
    'no LIBDIR' => [],
    'folder without the libraries' => ['LIBDIR' => "$dir/pages/"],
    'no final "/"' => ['LIBDIR' => rtrim($libdir, '/')],
    'a splitting library short of a name' => ['LIBDIR' => dirname($libdir) . '/pdflib-short/'],
];
function calls($app, bool $extract = true): void {
    global $dir, $pdf;
    $pages = KavroPDFGetNumPages($app, $pdf, '');
    echo "KavroPDFGetNumPages: $pages\n";
    if ($extract) {
        $rc = KavroExtractPDFPageGroup($app, $pdf, '', 1, "$dir/pages/p.pdf", 1);
        echo "KavroExtractPDFPageGroup: $rc\n";
    }
    $doc = webkavro_pdf_doc_open($app, $pdf, '');
    echo 'webkavro_pdf_doc_open: ', $doc === false ? 'false' : 'a document of ' . webkavro_pdf_page_count($doc) . ' page', "\n";
}
foreach (array_keys($cases) as $n => $case) {
    echo "-- $case\n";
    mkdir("$dir/$n");
    calls(KavroAppInit(kavro_write_ini("$dir/$n", $cases[$case])));
}
echo "-- no main ini\n";
$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => $libdir]));
kavro_load_user_ini($app, "$dir/missing.ini");
calls($app, false);
?>
--EXPECTF--
-- no LIBDIR
  warning: KavroPDFGetNumPages(): the PDF library libqpdf4fpc.so cannot be loaded: [MAIN] LIBDIR, the folder of the run-time libraries, is not set in DIR/0/kavro_server.ini
KavroPDFGetNumPages: 0
  warning: KavroExtractPDFPageGroup(): the PDF library libqpdf4fpc.so cannot be loaded: [MAIN] LIBDIR, the folder of the run-time libraries, is not set in DIR/0/kavro_server.ini
KavroExtractPDFPageGroup: -1
  warning: webkavro_pdf_doc_open(): failed to open pdf document DIR/one.pdf: the PDF library libmupdf4fpc.so cannot be loaded: [MAIN] LIBDIR, the folder of the run-time libraries, is not set in DIR/0/kavro_server.ini
webkavro_pdf_doc_open: false
-- folder without the libraries
  warning: KavroPDFGetNumPages(): the PDF library libqpdf4fpc.so cannot be loaded from [MAIN] LIBDIR DIR/pages/: DIR/pages/libqpdf4fpc.so: cannot open shared object file: No such file or directory
KavroPDFGetNumPages: 0
  warning: KavroExtractPDFPageGroup(): the PDF library libqpdf4fpc.so cannot be loaded from [MAIN] LIBDIR DIR/pages/: DIR/pages/libqpdf4fpc.so: cannot open shared object file: No such file or directory
KavroExtractPDFPageGroup: -1
  warning: webkavro_pdf_doc_open(): failed to open pdf document DIR/one.pdf: the PDF library libmupdf4fpc.so cannot be loaded from [MAIN] LIBDIR DIR/pages/: DIR/pages/libmupdf4fpc.so: cannot open shared object file: No such file or directory
webkavro_pdf_doc_open: false
-- no final "/"
  warning: KavroPDFGetNumPages(): the PDF library libqpdf4fpc.so cannot be loaded from [MAIN] LIBDIR %s/pdflib: %s/pdfliblibqpdf4fpc.so: cannot open shared object file: No such file or directory (end [MAIN] LIBDIR with "/")
KavroPDFGetNumPages: 0
  warning: KavroExtractPDFPageGroup(): the PDF library libqpdf4fpc.so cannot be loaded from [MAIN] LIBDIR %s/pdflib: %s/pdfliblibqpdf4fpc.so: cannot open shared object file: No such file or directory (end [MAIN] LIBDIR with "/")
KavroExtractPDFPageGroup: -1
  warning: webkavro_pdf_doc_open(): failed to open pdf document DIR/one.pdf: the PDF library libmupdf4fpc.so cannot be loaded from [MAIN] LIBDIR %s/pdflib: %s/pdfliblibmupdf4fpc.so: cannot open shared object file: No such file or directory (end [MAIN] LIBDIR with "/")
webkavro_pdf_doc_open: false
-- a splitting library short of a name
  warning: KavroPDFGetNumPages(): the PDF library libqpdf4fpc.so cannot be loaded from [MAIN] LIBDIR %s/pdflib-short/: it lacks the entry point qpdf_get_annotation_dest_top
KavroPDFGetNumPages: 0
  warning: KavroExtractPDFPageGroup(): the PDF library libqpdf4fpc.so cannot be loaded from [MAIN] LIBDIR %s/pdflib-short/: it lacks the entry point qpdf_get_annotation_dest_top
KavroExtractPDFPageGroup: -1
webkavro_pdf_doc_open: a document of 1 page
-- no main ini
  warning: KavroPDFGetNumPages(): the PDF library libqpdf4fpc.so cannot be loaded: the application has no main ini to name its folder in [MAIN] LIBDIR
KavroPDFGetNumPages: 0
  warning: webkavro_pdf_doc_open(): failed to open pdf document DIR/one.pdf: the PDF library libmupdf4fpc.so cannot be loaded: the application has no main ini to name its folder in [MAIN] LIBDIR
webkavro_pdf_doc_open: false
