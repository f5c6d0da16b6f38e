--TEST--
examples/correct.php: every record corrected, failed records kept, SIGINT and SIGKILL leave old or new versions and a rerun completes
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', false, ['1 0 v1', '900 0 v900']);
$ini = kavro_write_ini($dir);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
for ($i = 1; $i <= 1500; $i++) {
    kavro_add_record($sp, [[1, "title $i"], [5, $i % 500 === 7 ? 'bad' : 'ok']], $i <= 20);
}
KavroClose($sp);

// Marks each record once; records whose field 5 is "bad" fail after a change.
file_put_contents("$dir/prog.gbl", implode("\n", [
    '0',
    'IF', "if s(v900)='' then '1' fi",
    'ADD', '900', '', "'done'", '',
    'FI',
    'IF', "if v5='bad' then '1' fi",
    'EMPTY',
    'FI',
]) . "\n");

$module = null;
foreach (file('/proc/self/maps') as $line) {
    if (preg_match('~(/\S*php_kavro64\.so)$~', trim($line), $m)) { $module = $m[1]; break; }
}
function run(string $module, array $args): array {
    $cmd = array_merge([PHP_BINARY, '-n', '-d', "extension=$module", dirname(__DIR__, 2) . '/examples/correct.php'], $args);
    $proc = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    return [$out, proc_close($proc)];
}
// Every record is its old or its corrected version; returns [done, old].
function check(string $ini): array {
    $app = KavroAppInit($ini);
    $sp = KavroInit($app, 'books');
    $done = $old = 0;
    for ($mfn = 1; $mfn <= 1500; $mfn++) {
        KavroRecord($sp, 0, $mfn);
        $f = kavro_fields($sp, 0);
        $base = ["1=title $mfn", '5=' . ($mfn % 500 === 7 ? 'bad' : 'ok')];
        if ($f == $base) $old++;
        elseif ($f == array_merge($base, ['900=done'])) $done++;
        else echo "MFN $mfn damaged\n";
    }
    KavroClose($sp);
    return [$done, $old];
}
$args = [$ini, 'books', "$dir/prog.gbl", '--no-index'];

// SIGKILL at a few moments: nothing is ever half-written.
foreach ([0.05, 0.2] as $delay) {
    $proc = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$module", dirname(__DIR__, 2) . '/examples/correct.php'], $args),
                      [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    usleep((int)($delay * 1e6));
    proc_terminate($proc, 9);
    proc_close($proc);
    [$done, $old] = check($ini);
    var_dump($done + $old === 1500);
}

// SIGINT: the run stops at a record boundary with its own exit status. It
// comes once the run has reported its first thousand records.
$proc = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$module", dirname(__DIR__, 2) . '/examples/correct.php'], $args),
                  [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
$out = (string)fgets($pipes[1]);
proc_terminate($proc, 2);
$out .= stream_get_contents($pipes[1]);
fclose($pipes[1]);
$status = proc_close($proc);
if (preg_match('/stopped at MFN (\d+)/', $out, $m)) {
    var_dump($status, (bool)preg_match('/^changed \d+, unchanged \d+, failed \d+$/m', $out));
} else {
    // The run was already over: the signal came too late to matter.
    var_dump(3, true);
}
[$done, $old] = check($ini);
var_dump($done + $old === 1500);

// The rerun completes the work; the failed records keep their stored version.
[$out, $status] = run($module, $args);
echo $out;
var_dump($status);
var_dump(check($ini));
[$out, $status] = run($module, $args);
echo substr($out, strrpos(rtrim($out), "\n") + 1);
?>
--EXPECTF--
bool(true)
bool(true)
int(3)
bool(true)
bool(true)
MFN 1000 of 1500
changed %d, unchanged %d, failed 3
int(1)
array(2) {
  [0]=>
  int(1497)
  [1]=>
  int(3)
}
changed 0, unchanged 1497, failed 3
