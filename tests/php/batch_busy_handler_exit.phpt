--TEST--
A batch job whose error handler ends it with a fatal error on the warning that another job keeps the database (the emptying, a database lock, a record lock): the script ends with that call, never runs on past it
--ENV--
ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
kavro_mkdb($dir, 'books');
$ini = kavro_write_ini($dir);
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[200, 'Title 1']]);
KavroClose($sp);

// Another process holds the database's mutex: a write whose check of the
// stored version waits on this test.
file_put_contents("$dir/holder.php", <<<'PHP'
<?php
function hold($sp, $mfn) {
    echo "held\n";
    fgets(STDIN);
    return KavroReadVersion($sp, $mfn);
}
$sp = KavroInit(KavroAppInit($argv[1], ['KAVROREADVERSION' => 'hold']), 'books');
KavroRecord($sp, 0, 1);
KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
PHP);
// The batch job: its handler ends it at the first warning.
file_put_contents("$dir/job.php", <<<'PHP'
<?php
kavrotool_setup_signals();
set_error_handler(function (int $type, string $text): bool {
    fwrite(STDERR, "handler: " . preg_replace('/\(process \d+\)/', '(process PID)', $text) . "\n");
    // A fatal error: PHP leaves the script at once (a bailout).
    trigger_error('the job gives up', E_USER_ERROR);
});
$sp = KavroInit(KavroAppInit($argv[1]), 'books');
$call = $argv[2];
$rc = $call === 'empty' ? KavroDBEmptyTime($sp, 1)
    : ($call === 'lock' ? KavroLockDBTime($sp, 1) : KavroRecLockTime($sp, 0, 1, 1));
fwrite(STDERR, "not reached: $rc\n");
PHP);
$holder = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/holder.php", $ini],
                    [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $hold);
echo 'holder: ', fgets($hold[1]);
foreach (['empty', 'lock', 'record lock'] as $call) {
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/job.php", $ini, $call],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = stream_get_contents($pipes[2]);
    echo "$call: exit ", proc_close($p), ', ', trim($err), "\n";
}
fwrite($hold[0], "go\n");
fclose($hold[0]);
fclose($hold[1]);
proc_close($holder);
$sp = KavroInit(KavroAppInit($ini), 'books');
echo 'records: ', KavroMaxMfn($sp) - 1, ', locked: ', KavroIsDBLocked($sp), "\n";
?>
--EXPECT--
holder: held
empty: exit 255, handler: KavroDBEmptyTime(): another job is working on this database now; run again when it ends (process PID)
lock: exit 255, handler: KavroLockDBTime(): another job is working on this database now; run again when it ends (process PID)
record lock: exit 255, handler: KavroRecLockTime(): another job is working on this database now; run again when it ends (process PID)
records: 1, locked: 0
