--TEST--
PDF pages: an error handler that throws on warnings ends a page run at once
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]));
$proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/a.pdf"], [0 => ['pipe', 'r']], $pipes);
fwrite($pipes[0], "page\ntext first\npage\ntext second\n");
fclose($pipes[0]);
proc_close($proc);
$doc = webkavro_pdf_doc_open($app, "$dir/a.pdf", '');

$calls = 0;
set_error_handler(function ($no, $msg) use (&$calls) {
    ++$calls;
    throw new ErrorException($msg);
});
foreach ([fn() => webkavro_pdf_page_text($doc, 1, 50),
          fn() => webkavro_pdf_page_pdf($doc, 2, 9, ['second']),
          fn() => webkavro_pdf_page_png($doc, 1, 9999)] as $f) {
    $calls = 0;
    try {
        var_dump($f());
    } catch (ErrorException $e) {
        echo $calls, ' ', $e->getMessage(), "\n";
    }
}
restore_error_handler();
var_dump(webkavro_pdf_page_text($doc, 2, 1));
?>
--EXPECT--
1 webkavro_pdf_page_text(): failed to load page 3
1 webkavro_pdf_page_pdf(): failed to load page 3
1 webkavro_pdf_page_png(): error dpi: 9999
string(7) "second
"
