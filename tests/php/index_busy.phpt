--TEST--
A writer stopped in the middle of an index change: look-ups, searches and opens wait for it, answer -300 with a warning that another process is changing the index when the wait ([MAIN] RELAY_RECTIME) runs out, and read the new index once it goes on
--SKIPIF--
<?php if (!getenv('KAVRO64_CRASH_SHIM')) die('skip the crash-point shim is not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$db = 'stall' . getmypid();
$module = null;
foreach (file('/proc/self/maps') as $line) {
    if (preg_match('~(/\S*php_kavro64\.so)$~', trim($line), $m)) { $module = $m[1]; break; }
}
// Two equal catalogues: the writer's writes are counted on one and stopped
// on the other.
$inis = [];
foreach (['count', 'stall'] as $copy) {
    mkdir("$dir/$copy");
    kavro_mkdb("$dir/$copy", $db, false, ["200 0 (v200'%')"]);
    $inis[$copy] = kavro_write_ini("$dir/$copy", ['RELAY_RECTIME' => 1]);
    $sp = KavroInit(KavroAppInit($inis[$copy]), $db);
    for ($i = 1; $i <= 30; $i++) kavro_add_record($sp, [[200, "old term $i"]], true);
    KavroClose($sp);
}
file_put_contents("$dir/writer.php", <<<'PHP'
<?php
$sp = KavroInit(KavroAppInit($argv[1]), $argv[2]);
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'new term');
echo KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i), " $w $i\n";
PHP);
// The writer under the shim, stopped before its $at-th write (0: counted only).
function writer(string $ini, string $watched, int $at, string $report) {
    global $dir, $db, $module;
    $env = getenv();
    $env['LD_PRELOAD'] = trim(($env['LD_PRELOAD'] ?? '') . ':' . getenv('KAVRO64_CRASH_SHIM'), ':');
    $env['ASAN_OPTIONS'] = ($env['ASAN_OPTIONS'] ?? '') . ':handle_segv=0:detect_leaks=0';
    $env += ['KAVRO_CRASH_DIR' => $watched, 'KAVRO_CRASH_REPORT' => $report];
    $env['KAVRO_CRASH_AT'] = $at;
    $env['KAVRO_CRASH_SIGNAL'] = 'STOP';
    return proc_open([PHP_BINARY, '-n', '-d', "extension=$module", "$dir/writer.php", $ini, $db],
                     [1 => ['pipe', 'w']], $pipes, null, $env);
}
$counting = writer($inis['count'], "$dir/count/$db", 0, "$dir/count.txt");
proc_close($counting);
$at = 0;
foreach (file("$dir/count.txt") as $line) {
    if (str_contains($line, ' store ')) { $at = (int)$line; break; }
}
echo $at > 0 ? "a write inside the change found\n" : "no write inside the change\n";

$app = KavroAppInit($inis['stall']);
$sp = KavroInit($app, $db);
$stalled = writer($inis['stall'], "$dir/stall/$db", $at, "$dir/stall.txt");
// Polled until the writer stops (or ends, which the output then shows).
for ($st = proc_get_status($stalled); $st['running'] && !$st['stopped']; $st = proc_get_status($stalled)) usleep(1000);
echo "-- the writer is stopped in its change\n";
$t = 'NEW TERM';
var_dump(KavroFind($sp, $t));
$t = 'OLD TERM 1';
var_dump(KavroNxtTerm($sp, $t));
var_dump(KavroFreeSearch($sp, '"NEW TERM"', false, false));
var_dump(KavroInit($app, $db));

proc_terminate($stalled, 18);  // SIGCONT
proc_close($stalled);
echo "-- the writer went on\n";
$t = 'NEW TERM';
var_dump(KavroFind($sp, $t), KavroFreeSearch($sp, '"NEW TERM"', false, false));
$other = KavroInit($app, $db);
var_dump(KavroFind($other, $t), KavroNPosts($other));
?>
--EXPECTF--
a write inside the change found
-- the writer is stopped in its change

Warning: KavroFind(): The index is busy (code -300): another process is changing the index; try again in %s on line %d
int(-300)

Warning: KavroNxtTerm(): The index is busy (code -300): another process is changing the index; try again in %s on line %d
int(-300)

Warning: KavroFreeSearch(): Search failed (code -300): another process is changing the index; try again in %s on line %d
array(0) {
}

Warning: KavroInit(): Could not initialize a new Kavro64 space: stall%d (another process is changing the index (-300), try again: %s/stall/stall%d/stall%d.n01) in %s on line %d
bool(false)
-- the writer went on
int(0)
array(1) {
  [0]=>
  int(31)
}
int(0)
int(1)
