--TEST--
PDF files: page counts and page extraction, wrong passwords, broken files and a missing splitting library
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
function make_pdf(string $path, string $script): string {
    $proc = proc_open([getenv('KAVRO64_PDFGEN'), $path], [0 => ['pipe', 'r']], $pipes);
    fwrite($pipes[0], $script);
    fclose($pipes[0]);
    if (proc_close($proc) !== 0) throw new RuntimeException('pdfgen failed');
    return $path;
}
$dir = kavro_test_dir();
$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]));
$pdf = make_pdf("$dir/four.pdf", "page\ntext one\npage\ntext two\npage\ntext three\npage\ntext four\n");
$locked = "$dir/locked.pdf";
exec(escapeshellarg(getenv('KAVRO64_PDFGEN')) . " --encrypt $pdf $locked user-pw owner-pw", $out, $rc);
file_put_contents("$dir/cut.pdf", substr(file_get_contents($pdf), 0, 300));
file_put_contents("$dir/text.pdf", "plain text\n");
mkdir("$dir/pages");

echo "-- page counts\n";
foreach (['four.pdf' => '', 'locked.pdf' => 'user-pw', 'locked.pdf ' => 'bad', 'cut.pdf' => '', 'text.pdf' => '',
          'missing.pdf' => ''] as $name => $password) {
    echo trim($name), ': ', KavroPDFGetNumPages($app, "$dir/" . trim($name), $password), "\n";
}

echo "-- extraction\n";
var_dump(KavroExtractPDFPageGroup($app, $pdf, '', 3, "$dir/pages/p.pdf", 5));
var_dump(KavroExtractPDFPageGroup($app, $pdf, '', 3, "$dir/pages/p.pdf", 5));
var_dump(KavroExtractPDFPageGroup($app, "$dir/missing.pdf", '', 1, "$dir/pages/m.pdf", 1));
var_dump(KavroExtractPDFPageGroup($app, $locked, 'bad', 1, "$dir/pages/l.pdf", 1));
var_dump(KavroExtractPDFPageGroup($app, $locked, 'owner-pw', 1, "$dir/pages/l.pdf", 1));
$files = array_values(array_filter(scandir("$dir/pages"), fn($f) => $f[0] !== '.'));
echo implode(' ', $files), "\n";
foreach ($files as $f) {
    $d = webkavro_pdf_doc_open($app, "$dir/pages/$f", '');
    echo $f, ': ', webkavro_pdf_page_count($d), ' ', trim(webkavro_pdf_page_text($d, 1, 1)), "\n";
    webkavro_pdf_doc_close($d);
}
var_dump(webkavro_pdf_doc_open($app, $locked, 'bad'));
$d = webkavro_pdf_doc_open($app, $locked, 'user-pw');
var_dump(webkavro_pdf_page_count($d));

echo "-- without the splitting library\n";
mkdir("$dir/nolib");
$bare = KavroAppInit(kavro_write_ini("$dir/nolib", ['LIBDIR' => "$dir/nolib/"]));
var_dump(KavroPDFGetNumPages($bare, $pdf, ''));
var_dump(KavroExtractPDFPageGroup($bare, $pdf, '', 1, "$dir/pages/n.pdf", 1));
var_dump(webkavro_pdf_doc_open($bare, $pdf, ''));
?>
--EXPECTF--
-- page counts
four.pdf: 4
locked.pdf: 4
locked.pdf: 0
cut.pdf: 0
text.pdf: 0
missing.pdf: 0
-- extraction
int(4)
int(0)
int(-1)
int(-1)
int(4)
1l.pdf 3p.pdf 4p.pdf
1l.pdf: 1 one
3p.pdf: 1 three
4p.pdf: 1 four

Warning: webkavro_pdf_doc_open(): failed to open pdf document %s/locked.pdf in %s on line %d
bool(false)
int(4)
-- without the splitting library

Warning: KavroPDFGetNumPages(): the PDF library libqpdf4fpc.so cannot be loaded from [MAIN] LIBDIR %s/nolib/: %s/nolib/libqpdf4fpc.so: cannot open shared object file: No such file or directory in %s on line %d
int(0)

Warning: KavroExtractPDFPageGroup(): the PDF library libqpdf4fpc.so cannot be loaded from [MAIN] LIBDIR %s/nolib/: %s/nolib/libqpdf4fpc.so: cannot open shared object file: No such file or directory in %s on line %d
int(-1)

Warning: webkavro_pdf_doc_open(): failed to open pdf document %s/four.pdf: the PDF library libmupdf4fpc.so cannot be loaded from [MAIN] LIBDIR %s/nolib/: %s/nolib/libmupdf4fpc.so: cannot open shared object file: No such file or directory in %s on line %d
bool(false)
