--TEST--
KavroFind of long texts: 254- and 255-byte terms of older writers by their whole text, long texts by the index cut
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'old');

// The dictionary as an older writer left it: one leaf holding every term
// (sorted by bytes, which is the key order of UTF-8), each with one posting
// (MFN = its index) in a segment of its own. Terms of 254 and 255 bytes are
// longer than the index cut of today's writers.
$terms = [
    'A',
    str_repeat('K', 254),
    str_repeat('M', 255),
    str_repeat('N', 253),
    str_repeat('Ж', 126),    // a Cyrillic text of 300 bytes cut to whole letters
    'ZZ',
];
sort($terms, SORT_STRING);
$be = fn(int ...$words) => pack('N*', ...array_map(fn($w) => $w & 0xFFFFFFFF, $words));
$ifp = '';
$offsets = [];
foreach ($terms as $i => $t) {
    $offsets[$t] = 20 + strlen($ifp);
    $ifp .= $be(-1, -1, 1, 1, 1) . $be($i + 1, 200, 1, 1);
}
$ifp = $be(20 + strlen($ifp), 0, 1, 1, -2) . $ifp;
$node = $be(1, -1, -1) . pack('nn', 1, 2047) . pack('nn', 1, 2047) . $be(-1, 0);
$node = str_pad($node, 2047, "\0") . "\x01";
$keyStart = 2048;
$items = '';
$keys = '';
foreach ($terms as $t) {
    $keyStart -= strlen($t);
    $items .= pack('nn', strlen($t), $keyStart) . $be($offsets[$t], 0);
    $keys = $t . $keys;
}
$leaf = $be(1, -1, -1) . pack('nn', count($terms), $keyStart) . $items;
$leaf = str_pad($leaf, $keyStart, "\0") . $keys;
file_put_contents("$dir/old/old.n01", $node);
file_put_contents("$dir/old/old.l01", $leaf);
file_put_contents("$dir/old/old.ifp", $ifp);

$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'old');
function find($sp, string $text): void {
    $t = $text;
    $rc = KavroFind($sp, $t);
    $mfn = $rc === 0 && KavroNxtPost($sp) === 0 ? KavroPosting($sp, 1) : '-';
    printf("%4d bytes: %d, %s x %d, MFN %s\n", strlen($text), $rc, preg_replace('/^(.).*$/su', '$1', $t), strlen($t), $mfn);
}
find($sp, str_repeat('K', 254));     // the whole text finds the older 254-byte term
find($sp, str_repeat('M', 255));
find($sp, str_repeat('M', 300));     // cut to 255 bytes first
find($sp, str_repeat('N', 300));     // misses at 255 bytes, finds the 253-byte index term
find($sp, str_repeat('Ж', 150));     // the index cut keeps whole letters: 252 bytes
find($sp, str_repeat('K', 300));     // no term for either cut: the next term after the text
find($sp, str_repeat('K', 253));     // a short text is looked up as it stands
?>
--EXPECT--
 254 bytes: 0, K x 254, MFN 2
 255 bytes: 0, M x 255, MFN 3
 300 bytes: 0, M x 255, MFN 3
 300 bytes: 0, N x 253, MFN 4
 300 bytes: 0, Ж x 252, MFN 6
 300 bytes: -202, M x 255, MFN -
 253 bytes: -202, K x 254, MFN -
