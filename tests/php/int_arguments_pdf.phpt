--TEST--
Integer arguments of the PDF page functions reach them as their low 32 bits: page numbers, page counts, resolution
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
show(webkavro_pdf_page_text($doc, BIG, 1));
echo "-- page count\n";
show(webkavro_pdf_page_text($doc, 1, BIG + 1));
show(webkavro_pdf_page_text($doc, 1, BIG - 1));
show(webkavro_pdf_page_text($doc, 1, 2147483647));
echo "-- page of the word list and the image, resolution\n";
show(webkavro_pdf_page_words($doc, BIG + 2) === webkavro_pdf_page_words($doc, 2) ? 'same words' : 'other words');
var_dump(webkavro_pdf_page_png($doc, BIG + 1, BIG + 72) === webkavro_pdf_page_png($doc, 1, 72));
var_dump(webkavro_pdf_page_png($doc, 1, BIG + 601));
?>
--EXPECTF--
-- page number
second\n
first\n

Warning: webkavro_pdf_page_text(): error page num: 0 in %s on line %d
false
-- page count
first\n

Warning: webkavro_pdf_page_text(): error page count: -1 in %s on line %d
false

Warning: webkavro_pdf_page_text(): failed to load page 3 in %s on line %d
first\n\r\nsecond\n
-- page of the word list and the image, resolution
same words
bool(true)

Warning: webkavro_pdf_page_png(): error dpi: 601 in %s on line %d
bool(false)
