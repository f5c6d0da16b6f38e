--TEST--
A writer that opened a database and wrote before the database was deleted and made again, or before its folder was put back from a copy (mv, cp -a), writes beside a writer that opened the new files: both wait for one mutex, every write and index update answers 0/0, every record is whole, once, and found by its word
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$ini = kavro_write_ini($dir);
$n = 150;

file_put_contents("$dir/writer.php", <<<'PHP'
<?php
[, $ini, $letter, $n, $first] = $argv;
$sp = KavroInit(KavroAppInit($ini), 'fs');
function put($sp, string $value): string {
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 200, 0, $value);
    $w = 'x'; $i = 'y';
    KavroRecUpdateTime($sp, 0, false, true, 30, $w, $i);
    return "$w/$i";
}
if ($first === '1' && put($sp, "{$letter}0") !== '0/0') exit(1);
echo "ready\n";
fgets(STDIN);
$answers = [];
for ($k = 1; $k <= (int)$n; $k++) {
    $a = put($sp, "$letter$k");
    $answers[$a] = ($answers[$a] ?? 0) + 1;
}
foreach ($answers as $a => $count) echo "$letter: $a x$count\n";
PHP);

function writer(string $letter, bool $first): array {
    global $m, $dir, $ini, $n;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/writer.php", $ini, $letter, (string)$n, $first ? '1' : '0'],
                   [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $pipes);
    if (fgets($pipes[1]) !== "ready\n") echo "$letter did not start\n";
    return [$p, $pipes];
}

foreach (['deleted and made again', 'folder put back from a copy'] as $how) {
    echo "== $how\n";
    kavro_mkdb($dir, 'fs', false, ['1 0 v200']);
    $a = writer('A', true);
    if ($how === 'deleted and made again') {
        $app = KavroAppInit($ini);
        echo 'delete: ', KavroDeleteDB($app, 'fs', $msg), "\n";
        KavroAppClose($app);
        kavro_mkdb($dir, 'fs', false, ['1 0 v200']);
    } else {
        rename("$dir/fs", "$dir/fs.moved");
        exec('cp -a ' . escapeshellarg("$dir/fs.moved") . ' ' . escapeshellarg("$dir/fs"), $out, $rc);
        echo "copy: $rc\n";
    }
    $b = writer('B', false);
    foreach ([$a, $b] as [$p, $pipes]) fwrite($pipes[0], "go\n");
    foreach ([$a, $b] as [$p, $pipes]) {
        echo stream_get_contents($pipes[1]);
        fclose($pipes[0]);
        fclose($pipes[1]);
        proc_close($p);
    }

    // What a fresh open finds: each value once, whole, and found by its word.
    $app = KavroAppInit($ini);
    $sp = KavroInit($app, 'fs');
    $records = KavroMaxMfn($sp) - 1;
    $values = [];
    $found = 0;
    for ($mfn = 1; $mfn <= $records; $mfn++) {
        if (KavroRecord($sp, 0, $mfn) !== 0 || KavroNFields($sp, 0) !== 1) continue;
        $value = KavroField($sp, 0, 1);
        $values[$value] = ($values[$value] ?? 0) + 1;
        if (KavroFreeSearch($sp, "\"$value\"", false, false) === [$mfn]) $found++;
    }
    $expected = [];
    foreach (['A', 'B'] as $letter) for ($k = 1; $k <= $n; $k++) $expected["$letter$k"] = 1;
    if ($how !== 'deleted and made again') $expected['A0'] = 1;
    ksort($values);
    ksort($expected);
    echo "records $records, as written: ", $values === $expected ? 'yes' : 'no', ", found by their words $found\n";
    KavroClose($sp);
    KavroAppClose($app);
    kavro_rmtree("$dir/fs");
    kavro_rmtree("$dir/fs.moved");
    @unlink("$dir/fs.par");
}
?>
--EXPECT--
== deleted and made again
delete: 0
A: 0/0 x150
B: 0/0 x150
records 300, as written: yes, found by their words 300
== folder put back from a copy
copy: 0
A: 0/0 x150
B: 0/0 x150
records 301, as written: yes, found by their words 301
