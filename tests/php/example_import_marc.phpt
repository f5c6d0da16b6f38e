--TEST--
examples/import_marc.php and export_marc.php: MARC 21 records keep every field, indicator and subfield, the 9XX fields in their places and the leader through import and export, byte for byte, and the import exits 0
--SKIPIF--
<?php if (!is_executable('/usr/bin/yaz-marcdump')) die('skip yaz-marcdump is not installed'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
kavro_mkdb($dir, 'books', false, ["1 8 '/T=/',v245^a", "2 0 'A=',v100^a", "3 0 'I=',v20^a"]);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);

// One MARC 21 record: a whole leader (its lengths are computed), then
// [tag, value] with data fields as indicators, 0x1F and a code before each
// subfield.
function marc_record(string $leader, array $fields): string {
    $directory = $data = '';
    foreach ($fields as [$tag, $value]) {
        $directory .= sprintf('%03d%04d%05d', $tag, strlen($value) + 1, strlen($data));
        $data .= "$value\x1E";
    }
    $base = 24 + strlen($directory) + 1;
    $length = $base + strlen($data) + 1;
    return sprintf('%05d%s%05d%s', $length, substr($leader, 5, 7), $base, substr($leader, 17)) .
           "$directory\x1E$data\x1D";
}
$s = "\x1F";
$records = [
    marc_record('00000cam a22000008a 4500', [
        [1, '  2005012345'],
        [3, 'DLC'],
        [5, '20050620101112.0'],
        [8, '050620s2005    enk           000 1 eng d'],
        [10, "  {$s}a  2005012345"],
        [20, "  {$s}a9780140447934{$s}qpaperback"],
        [40, "  {$s}aDLC{$s}cDLC{$s}dDLC"],
        [100, "1 {$s}aTolstoy, Leo,{$s}d1828-1910."],
        [245, "10{$s}aWar and peace /{$s}cLeo Tolstoy ; translated by Anthony Briggs."],
        [650, " 0{$s}aNapoleonic Wars, 1800-1815{$s}vFiction."],
        [650, " 0{$s}aRussia{$s}xHistory{$s}y1801-1917{$s}vFiction."],
        [906, "  {$s}a7{$s}bcbc{$s}corignew{$s}d1{$s}eecip{$s}f20{$s}gy-gencatlg"],
        [925, "0 {$s}aacquire{$s}b2 shelf copies{$s}xpolicy default"],
        [955, "  {$s}apc11 2005-01-03{$s}ajf05 2005-06-20 to Dewey"],
    ]),
    // A shared catalogue's encoding level (K) at 17 and a 0 at 08, fill
    // characters as indicators.
    marc_record('00000nam0a2200000Ki 4500', [
        [1, 'rec-002'],
        [100, "1 {$s}aБулгаков, Михаил Афанасьевич,{$s}d1891-1940."],
        [245, "14{$s}aThe master and Margarita /{$s}cMikhail Bulgakov."],
        [246, "1|{$s}aМастер и Маргарита"],
        [500, "  {$s}aIncludes notes.{$s}aSecond note with é and ß."],
        [985, "  {$s}eODE-ru"],
    ]),
    // A local field 999 (twice) after the others, blanks at 17-19, and the
    // backslashes some tools write for blank indicators.
    marc_record('01339cam a2200349   4500', [
        [1, '   76012345 '],
        [8, '760312s1975    nyua   j      000 0 eng  '],
        [245, "\\\\{$s}aMachines at work /{$s}cby the editors."],
        [650, " 1{$s}aMachinery."],
        [999, "  {$s}lWFIS{$s}aJuv. 542 M917"],
        [999, "  {$s}lWMAIN{$s}aJuv. 542 M917 c.2"],
    ]),
];
file_put_contents("$dir/in.mrc", implode('', $records));

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function example(string $script, array $args): void {
    global $m;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    echo "$script: exit ", proc_close($p), $err === '' ? "\n" : ", $err";
}
example('import_marc.php', [$ini, 'books', "$dir/in.mrc"]);

// The records hold their subfields with "^", the indicators in front, the
// leader in field 1000, and the dictionary is up to date.
$sp = KavroInit(KavroAppInit($ini), 'books');
KavroRecord($sp, 0, 2);
Kavro_InitPFT($sp, "v100^a,'|',v245^a,'|',v245^c,'|',v246^a");
Kavro_Format($sp, 0, 1, $out);
echo KavroField($sp, 0, KavroFieldN($sp, 0, 245, 1)), "\n", KavroField($sp, 0, KavroFieldN($sp, 0, 500, 1)), "\n$out\n";
KavroRecord($sp, 0, 3);
echo KavroField($sp, 0, KavroFieldN($sp, 0, 999, 1)), "\n", KavroField($sp, 0, KavroFieldN($sp, 0, 1000, 1)), "\n";
foreach (['T=WAR', 'T=MASTER', 'A=TOLSTOY, LEO,', '"A=БУЛГАКОВ, МИХАИЛ АФАНАСЬЕВИЧ,"', 'I=9780140447934'] as $query) {
    echo "$query: ", implode(' ', KavroFreeSearch($sp, $query, false, false)), "\n";
}
KavroClose($sp);

// Exported again, every record comes out byte for byte as it went in,
// fields 999, leader and indicators included.
example('export_marc.php', [$ini, 'books', "$dir/out.mrc"]);
// yaz-marcdump's dump, one text per record, and what its checks report.
function dumps(string $file): array {
    exec('yaz-marcdump -v ' . escapeshellarg($file) . ' 2>&1', $checked);
    $kinds = 'Record length|Indicator length|Identifier length|Base address|Length |Directory offset|Tag: |subfield:|controlfield:';
    $notes = preg_grep("/^\\((?!$kinds)/", $checked);
    exec('yaz-marcdump ' . escapeshellarg($file), $lines, $rc);
    return [$rc, $notes, explode("\n\n", trim(implode("\n", $lines)))];
}
[$rc1, $notes1, $before] = dumps("$dir/in.mrc");
[$rc2, $notes2, $after] = dumps("$dir/out.mrc");
echo "dumps: $rc1 $rc2, ", count($before), ' and ', count($after), ' records, ', count($notes2), " complaints\n";
foreach ($before as $i => $record) {
    echo 'record ', $i + 1, ': ', $after[$i] === $record ? 'equal' : "differs:\n$after[$i]", "\n";
}
echo 'files: ', file_get_contents("$dir/out.mrc") === file_get_contents("$dir/in.mrc") ? 'equal' : 'differ', "\n";

// A MARC-8 file converted by the guide's command comes in with its
// diacritics, and the dictionary finds the word in NFC.
preg_match('/^ *(yaz-marcdump -f MARC-8 .*) incoming-marc8\.mrc > incoming\.mrc$/m',
           file_get_contents(dirname(__DIR__, 2) . '/docs/GUIDE.md'), $command);
file_put_contents("$dir/marc8.mrc", marc_record('00000nam  2200000 a 4500',
                                                [[1, 'm8-1'], [245, "10{$s}aL'\xE2Electre /{$s}cJean Giraudoux."]]));
exec(($command[1] ?? 'false') . ' ' . escapeshellarg("$dir/marc8.mrc") . ' > ' . escapeshellarg("$dir/utf8.mrc"), $ignored, $rc);
echo "converted: $rc\n";
example('import_marc.php', [$ini, 'books', "$dir/utf8.mrc"]);
$sp = KavroInit(KavroAppInit($ini), 'books');
KavroRecord($sp, 0, 4);
$title = KavroField($sp, 0, KavroFieldN($sp, 0, 245, 1));
echo KavroField($sp, 0, KavroFieldN($sp, 0, 1000, 1)), "\n$title, ", strpos($title, "E\u{301}") ? 'E and a combining acute' : '?', "\n";
echo 'T=ÉLECTRE: ', implode(' ', KavroFreeSearch($sp, 'T=ÉLECTRE', false, false)), "\n";
?>
--EXPECT--
import_marc.php: exit 0
14^aThe master and Margarita /^cMikhail Bulgakov.
  ^aIncludes notes.^aSecond note with é and ß.
Булгаков, Михаил Афанасьевич,|The master and Margarita /|Mikhail Bulgakov.|Мастер и Маргарита
  ^lWFIS^aJuv. 542 M917
00260cam a2200097   4500
T=WAR: 1
T=MASTER: 2
A=TOLSTOY, LEO,: 1
"A=БУЛГАКОВ, МИХАИЛ АФАНАСЬЕВИЧ,": 2
I=9780140447934: 1
export_marc.php: exit 0
dumps: 0 0, 3 and 3 records, 0 complaints
record 1: equal
record 2: equal
record 3: equal
files: equal
converted: 0
import_marc.php: exit 0
00090nam a2200049 a 4500
10^aL'Électre /^cJean Giraudoux., E and a combining acute
T=ÉLECTRE: 4
