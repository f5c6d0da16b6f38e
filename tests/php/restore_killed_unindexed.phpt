--TEST--
A restore killed outright while its records go in, before its dictionary rebuild, leaves records that read and that no search finds: the diagnostics name them (how many, the first ones, what indexes them) instead of answering "Everything ok", and the restore run again leaves none
--EXTENSIONS--
posix
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
const RECORDS = 5000;
$text = fopen("$dir/in.txt", 'w');
for ($i = 1; $i <= RECORDS; $i++) fwrite($text, "#200: Title $i\r\n*****\r\n");
fclose($text);
file_put_contents("$dir/in.txt.mfn", implode("\n", range(1, RECORDS)) . "\n");
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);

function example(string $script, array $args, int &$partial = 0): void {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = stream_get_contents($pipes[2]);
    echo "$script: exit ", proc_close($p), "\n";
    foreach (explode("\n", $err) as $line) {
        if (!preg_match('~Have report: (\S+)~', $line, $r)) continue;
        foreach (file($r[1], FILE_IGNORE_NEW_LINES) as $l) {
            if (!preg_match('/^\d+$/', $l)) echo "  report: ", preg_replace("/\\b$partial\\b/", 'P', $l), "\n";
        }
        unlink($r[1]);
    }
}

// Killed once some records are in (the database's end is the event); a
// machine slow to look may let it finish: then again.
for ($try = 0; $try < 3; $try++) {
    kavro_rmtree("$dir/books");
    kavro_mkdb($dir, 'books', false, ['1 0 v200']);
    $proc = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/restore_backup.php", $ini, 'books', "$dir/in.txt"],
                      [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $unused);
    $sp = KavroInit(KavroAppInit($ini), 'books');
    while (proc_get_status($proc)['running'] && KavroMaxMfn($sp) <= 500) usleep(1000);
    posix_kill(proc_get_status($proc)['pid'], SIGKILL);
    proc_close($proc);
    // A record whose write the kill cut after its cross-reference entry is
    // written: the next change under the database's mutex counts it. That
    // change names no record (an MFN past every one): an index update of the
    // record it counts would index it.
    KavroRecIfUpdateTime($sp, 0, 10 * RECORDS, 5);
    $partial = KavroMaxMfn($sp) - 1;
    if ($partial < RECORDS) break;
    KavroClose($sp);
}
$t = 'TITLE 1';
echo "cut short: ", $partial > 500 && $partial < RECORDS ? 'yes' : "no ($partial)", ", MFN 1 reads: ", KavroRecord($sp, 0, 1),
     ", found: ", KavroFind($sp, $t) === 0 ? 'yes' : 'no', "\n";
// Every record that went in waits for its index.
$unindexed = 0;
for ($mfn = 1; $mfn <= $partial; $mfn++) $unindexed += KavroIsRealyActualized($sp, $mfn);
echo "not actualised: ", $unindexed === $partial ? 'all' : $unindexed, "\n";
KavroClose($sp);
example('batch/diagnose.php', [$ini, 'books'], $unindexed);
example('restore_backup.php', [$ini, 'books', "$dir/in.txt"]);
example('batch/diagnose.php', [$ini, 'books']);
?>
--EXPECTF--
cut short: yes, MFN 1 reads: 0, found: no
not actualised: all
batch/diagnose.php: exit 5
  report: Records marked not actualised (the index does not hold them as they stand): P, MFN 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 and %d more; kavrotool_actualif of books indexes them, and so does the dictionary rebuild of books (kavrotool_dict)
  report: bad mfns
restore_backup.php: exit 0
batch/diagnose.php: exit 0
