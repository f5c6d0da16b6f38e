--TEST--
examples/import_marc.php and export_marc.php: MARC 21 records keep every indicator and subfield through import and export
--SKIPIF--
<?php if (!is_executable('/usr/bin/yaz-marcdump')) die('skip yaz-marcdump is not installed'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
kavro_mkdb($dir, 'books', false, ["1 8 '/T=/',v245^a", "2 0 'A=',v100^a", "3 0 'I=',v20^a"]);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);

// One MARC 21 record: the leader's variable bytes, then [tag, value] with
// data fields as indicators, 0x1F and a code before each subfield.
function marc_record(string $leader, array $fields): string {
    $directory = $data = '';
    foreach ($fields as [$tag, $value]) {
        $directory .= sprintf('%03d%04d%05d', $tag, strlen($value) + 1, strlen($data));
        $data .= "$value\x1E";
    }
    $base = 24 + strlen($directory) + 1;
    $length = $base + strlen($data) + 1;
    return sprintf('%05d%s22%05d%s4500', $length, substr($leader, 0, 5), $base, substr($leader, 5, 3)) .
           "$directory\x1E$data\x1D";
}
$s = "\x1F";
$records = [
    marc_record('nam a a ', [
        [1, 'rec-001'],
        [8, '050620s2005    enk           000 1 eng d'],
        [20, "  {$s}a9780140447934{$s}qpaperback"],
        [100, "1 {$s}aTolstoy, Leo,{$s}d1828-1910."],
        [245, "10{$s}aWar and peace /{$s}cLeo Tolstoy ; translated by Anthony Briggs."],
        [650, " 0{$s}aNapoleonic Wars, 1800-1815{$s}vFiction."],
        [650, " 0{$s}aRussia{$s}xHistory{$s}y1801-1917{$s}vFiction."],
    ]),
    marc_record('cam a i ', [
        [1, 'rec-002'],
        [100, "1 {$s}aБулгаков, Михаил Афанасьевич,{$s}d1891-1940."],
        [245, "14{$s}aThe master and Margarita /{$s}cMikhail Bulgakov."],
        [246, "31{$s}aМастер и Маргарита"],
        [500, "  {$s}aIncludes notes.{$s}aSecond note with é and ß."],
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

// The records hold their subfields with "^", the indicators in front, and
// the dictionary is up to date.
$sp = KavroInit(KavroAppInit($ini), 'books');
KavroRecord($sp, 0, 2);
Kavro_InitPFT($sp, "v100^a,'|',v245^a,'|',v245^c,'|',v246^a");
Kavro_Format($sp, 0, 1, $out);
echo KavroField($sp, 0, KavroFieldN($sp, 0, 245, 1)), "\n", KavroField($sp, 0, KavroFieldN($sp, 0, 500, 1)), "\n$out\n";
foreach (['T=WAR', 'T=MASTER', 'A=TOLSTOY, LEO,', '"A=БУЛГАКОВ, МИХАИЛ АФАНАСЬЕВИЧ,"', 'I=9780140447934'] as $query) {
    echo "$query: ", implode(' ', KavroFreeSearch($sp, $query, false, false)), "\n";
}
KavroClose($sp);

// Exported again, the file is the one imported: the same dump, byte for byte.
example('export_marc.php', [$ini, 'books', "$dir/out.mrc"]);
exec('yaz-marcdump ' . escapeshellarg("$dir/in.mrc"), $before, $rc1);
exec('yaz-marcdump ' . escapeshellarg("$dir/out.mrc"), $after, $rc2);
echo "dumps: $rc1 $rc2, ", count($before), " lines, ", $before === $after ? 'equal' : "differ:\n" . implode("\n", $after), "\n";
echo "bytes: ", file_get_contents("$dir/in.mrc") === file_get_contents("$dir/out.mrc") ? 'equal' : 'differ', "\n";
echo implode("\n", array_slice($before, 0, 8)), "\n";
?>
--EXPECT--
import_marc.php: exit 0
14^aThe master and Margarita /^cMikhail Bulgakov.
  ^aIncludes notes.^aSecond note with é and ß.
Булгаков, Михаил Афанасьевич,|The master and Margarita /|Mikhail Bulgakov.|Мастер и Маргарита
T=WAR: 1
T=MASTER: 2
A=TOLSTOY, LEO,: 1
"A=БУЛГАКОВ, МИХАИЛ АФАНАСЬЕВИЧ,": 2
I=9780140447934: 1
export_marc.php: exit 0
dumps: 0 0, 16 lines, equal
bytes: equal
00365nam a2200109 a 4500
001 rec-001
008 050620s2005    enk           000 1 eng d
020    $a 9780140447934 $q paperback
100 1  $a Tolstoy, Leo, $d 1828-1910.
245 10 $a War and peace / $c Leo Tolstoy ; translated by Anthony Briggs.
650  0 $a Napoleonic Wars, 1800-1815 $v Fiction.
650  0 $a Russia $x History $y 1801-1917 $v Fiction.
