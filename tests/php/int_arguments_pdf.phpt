--TEST--
Integer arguments of the PDF page functions that do not fit an int are refused with a warning naming them: page numbers, page counts, resolution, the extraction's first page and count
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]));
$proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/two.pdf"], [0 => ['pipe', 'r']], $pipes);
fwrite($pipes[0], "page\ntext first\npage\ntext second\n");
fclose($pipes[0]);
proc_close($proc);
$doc = webkavro_pdf_doc_open($app, "$dir/two.pdf", '');
const BIG = 4294967296;   // 2 ** 32
function show($t) { echo $t === false ? "false" : str_replace(["\r", "\n"], ['\r', '\n'], $t), "\n"; }

echo "-- page number\n";
show(webkavro_pdf_page_text($doc, BIG + 2, 1));
show(webkavro_pdf_page_text($doc, -BIG + 1, 1));
show(webkavro_pdf_page_words($doc, BIG + 2));
show(webkavro_pdf_page_pdf($doc, BIG + 1, 1));
echo "-- page count\n";
show(webkavro_pdf_page_text($doc, 1, BIG + 1));
show(webkavro_pdf_page_pdf($doc, 1, -BIG + 2));
show(webkavro_pdf_page_text($doc, 1, 2147483647));
echo "-- page and resolution of the image\n";
var_dump(webkavro_pdf_page_png($doc, BIG + 1, 72));
var_dump(webkavro_pdf_page_png($doc, 1, BIG + 72));
var_dump(strlen(webkavro_pdf_page_png($doc, 1, 72)) > 0);
echo "-- extraction\n";
var_dump(KavroExtractPDFPageGroup($app, "$dir/two.pdf", '', BIG + 1, "$dir/p.pdf", 1));
var_dump(KavroExtractPDFPageGroup($app, "$dir/two.pdf", '', 1, "$dir/p.pdf", BIG + 1));
var_dump(glob("$dir/p*.pdf"));
?>
--EXPECTF--
-- page number

Warning: webkavro_pdf_page_text(): pagenum is out of range in %s on line %d
false

Warning: webkavro_pdf_page_text(): pagenum is out of range in %s on line %d
false

Warning: webkavro_pdf_page_words(): pagenum is out of range in %s on line %d
false

Warning: webkavro_pdf_page_pdf(): pagenum is out of range in %s on line %d
false
-- page count

Warning: webkavro_pdf_page_text(): pagecount is out of range in %s on line %d
false

Warning: webkavro_pdf_page_pdf(): pagecount is out of range in %s on line %d
false

Warning: webkavro_pdf_page_text(): failed to load page 3 in %s on line %d
first\n\r\nsecond\n
-- page and resolution of the image

Warning: webkavro_pdf_page_png(): pagenum is out of range in %s on line %d
bool(false)

Warning: webkavro_pdf_page_png(): dpi is out of range in %s on line %d
bool(false)
bool(true)
-- extraction

Warning: KavroExtractPDFPageGroup(): page is out of range in %s on line %d
int(-1)

Warning: KavroExtractPDFPageGroup(): extractpagecount is out of range in %s on line %d
int(-1)
array(0) {
}
