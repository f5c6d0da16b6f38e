--TEST--
PDF pages: searched words are marked on the copied page, and only there
--SKIPIF--
<?php
if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built');
exec('env -u LD_PRELOAD pdftoppm -v 2>&1', $o, $rc);
if ($rc !== 0) die('skip pdftoppm is not installed');
?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]));
$proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/a.pdf"], [0 => ['pipe', 'r']], $pipes);
fwrite($pipes[0], "page\ntext nothing here\npage\ntext Hello world again\ntext and more words\n");
fclose($pipes[0]);
proc_close($proc);
$doc = webkavro_pdf_doc_open($app, "$dir/a.pdf", '');

// Gray pixels of page 1 of a PDF at 72 dpi: [width, height, bytes].
function render(string $pdf): array {
    // poppler is not ours: it runs without the sanitizers preloaded into the tests.
    exec('env -u LD_PRELOAD pdftoppm -r 72 -gray -f 1 -l 1 ' . escapeshellarg($pdf) . ' ' . escapeshellarg("$pdf-img"), $o, $rc);
    $files = glob("$pdf-img*.pgm");
    $data = file_get_contents($files[0]);
    if (!preg_match('/^P5\s+(\d+)\s+(\d+)\s+255\s/', $data, $m)) throw new RuntimeException('not a PGM');
    return [(int)$m[1], (int)$m[2], substr($data, strlen($m[0]))];
}

$plain = webkavro_pdf_page_pdf($doc, 2, 1);
$marked = webkavro_pdf_page_pdf($doc, 2, 1, ['world', 'absent']);
file_put_contents("$dir/plain.pdf", $plain);
file_put_contents("$dir/marked.pdf", $marked);
var_dump(KavroPDFGetNumPages($app, "$dir/marked.pdf", ''));
$box = webkavro_pdf_find_words(webkavro_pdf_page_words($doc, 2), ['world'])[0];
[$w, $h, $a] = render("$dir/plain.pdf");
[$w2, $h2, $b] = render("$dir/marked.pdf");
var_dump($w === $w2 && $h === $h2);
// A highlight's rounded ends reach a quarter of its height beyond the word.
$reach = ($box[3] - $box[1]) / 4 + 1;
$inside = $outside = 0;
for ($y = 0; $y < $h; $y++) {
    for ($x = 0; $x < $w; $x++) {
        if ($a[$y * $w + $x] === $b[$y * $w + $x]) continue;
        $in = $x >= floor($box[0] - $reach) && $x <= ceil($box[2] + $reach) && $y >= floor($box[1]) - 1 && $y <= ceil($box[3]) + 1;
        $in ? ++$inside : ++$outside;
    }
}
var_dump($inside > 100, $outside);

// The PNG of the same page is marked the same way.
$png1 = webkavro_pdf_page_png($doc, 2, 72);
$png2 = webkavro_pdf_page_png($doc, 2, 72, ['world']);
var_dump($png1 !== $png2, getimagesizefromstring($png2)[0]);
var_dump(webkavro_pdf_page_png($doc, 2, 72, ['absent']) === $png1);
?>
--EXPECT--
int(1)
bool(true)
bool(true)
int(0)
bool(true)
int(612)
bool(true)
