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
