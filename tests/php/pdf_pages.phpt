--TEST--
PDF documents: page count, texts, word lists, found words, PNG sizes, argument checks and the resource's lifetime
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
$pdf = make_pdf("$dir/two.pdf", "page\ntext Hello infor-\ntext mation world\npage\ntext Второй лист\n");
$doc = webkavro_pdf_doc_open($app, $pdf, '');
var_dump(webkavro_pdf_page_count($doc));

echo "-- texts: (1,3) on two pages\n";
function show($t) { echo $t === false ? "false" : str_replace(["\r", "\n"], ['\r', '\n'], $t), "\n"; }
show(webkavro_pdf_page_text($doc, 1, 3));
show(webkavro_pdf_page_text($doc, 2, 2147483647));

echo "-- argument checks\n";
var_dump(webkavro_pdf_page_text($doc, 1, 0));
var_dump(webkavro_pdf_page_text($doc, 0, 0));
var_dump(webkavro_pdf_page_words($doc, 3));
var_dump(webkavro_pdf_page_png($doc, 3));
var_dump(webkavro_pdf_page_png($doc, 1, 0));
var_dump(webkavro_pdf_page_png($doc, 1, 601));
var_dump(webkavro_pdf_page_pdf($doc, -5, 1));
var_dump(webkavro_pdf_doc_open($app, "$dir/missing.pdf", 'secret'));

echo "-- word list and found words\n";
$words = webkavro_pdf_page_words($doc, 1);
echo $words;
$found = webkavro_pdf_find_words($words, ['information', 'WORLD', '', 7, ['x']]);
echo count($found), "\n";
var_dump(array_map(fn($r) => array_map(fn($v) => round($v, 1), $r), $found)[0]);
var_dump(webkavro_pdf_find_words($words, []));
var_dump(webkavro_pdf_find_words($words, ['nothing']));

echo "-- images\n";
foreach ([[72, 612, 792], [150, 1275, 1650]] as [$dpi, $w, $h]) {
    $png = $dpi === 72 ? webkavro_pdf_page_png($doc, 1) : webkavro_pdf_page_png($doc, 1, $dpi, ['world']);
    $size = getimagesizefromstring($png);
    var_dump($size[0] === $w && $size[1] === $h && $size['mime'] === 'image/png');
}
$one = webkavro_pdf_page_pdf($doc, 1, 2, ['', 3, []]);
var_dump(substr($one, 0, 5));
file_put_contents("$dir/copy.pdf", $one);
var_dump(KavroPDFGetNumPages($app, "$dir/copy.pdf", ''));

echo "-- lifetime\n";
KavroAppClose($app);                   // the open document keeps the application
var_dump(webkavro_pdf_page_count($doc), KavroPDFGetNumPages($app, $pdf, ''));
webkavro_pdf_doc_close($doc);
try {
    webkavro_pdf_page_count($doc);
} catch (TypeError $e) {
    echo $e->getMessage(), "\n";
}
try {
    webkavro_pdf_page_text(5, 1, 1);
} catch (TypeError $e) {
    echo $e->getMessage(), "\n";
}
KavroAppClose($app);                   // now it closes
try {
    webkavro_pdf_doc_open($app, $pdf, '');
} catch (TypeError $e) {
    echo $e->getMessage(), "\n";
}
?>
--EXPECTF--
int(2)
-- texts: (1,3) on two pages

Warning: webkavro_pdf_page_text(): failed to load page 3 in %s on line %d
Hello information\nworld\n\r\nВторой лист\n

Warning: webkavro_pdf_page_text(): failed to load page 3 in %s on line %d
Второй лист\n
-- argument checks

Warning: webkavro_pdf_page_text(): error page count: 0 in %s on line %d
bool(false)

Warning: webkavro_pdf_page_text(): error page num: 0 in %s on line %d
bool(false)

Warning: webkavro_pdf_page_words(): not enough pages: requested 3 got 2 in %s on line %d
bool(false)

Warning: webkavro_pdf_page_png(): not enough pages: requested 3 got 2 in %s on line %d
bool(false)

Warning: webkavro_pdf_page_png(): error dpi: 0 in %s on line %d
bool(false)

Warning: webkavro_pdf_page_png(): error dpi: 601 in %s on line %d
bool(false)

Warning: webkavro_pdf_page_pdf(): error page num: -5 in %s on line %d
bool(false)

Warning: webkavro_pdf_doc_open(): failed to open pdf document %s/missing.pdf in %s on line %d
bool(false)
-- word list and found words
0,0,0,5,12.000,72.000,72.000,108.000,75.804,72.000,60.816,"Hello"
0,0,1,6,12.000,115.200,72.000,158.400,75.804,115.200,60.816,"infor-"
0,1,0,6,12.000,72.000,88.000,115.200,91.804,72.000,76.816,"mation"
0,1,1,5,12.000,122.400,88.000,158.400,91.804,122.400,76.816,"world"
3
array(4) {
  [0]=>
  float(115.2)
  [1]=>
  float(60.8)
  [2]=>
  float(158.4)
  [3]=>
  float(75.8)
}
array(0) {
}
array(0) {
}
-- images
bool(true)
bool(true)
string(5) "%PDF-"
int(2)
-- lifetime
int(2)
int(2)
webkavro_pdf_page_count(): supplied resource is not a valid mupdf document resource
webkavro_pdf_page_text(): Argument #1 ($doc) must be of type resource, int given
webkavro_pdf_doc_open(): supplied resource is not a valid Kavro64 app context resource
