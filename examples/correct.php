<?php
// Runs a global-correction program over every record of a database.
//
//   php -d extension=php_kavro64.so correct.php MAIN_INI DATABASE PROGRAM [--no-index]
//
// PROGRAM is a text file with one program line per line (line 0 holds the
// parameter count). Each record is corrected in memory with KavroGlobal and
// written back, together with the records the program made or changed in
// other databases, only when the run reported no error: a record whose
// correction fails keeps its stored version. Progress is printed every 1 000
// records; the last line is "changed N, unchanged N, failed N".
//
// SIGINT or SIGTERM ends the current run at its next command; the script then
// prints "stopped at MFN n" and the summary. Records before n are done, so a
// rerun completes the work.
//
// It runs from an empty folder of its own (batch/job_folder.php), so that
// a stray index table of the folder it is started from never indexes the
// records it writes.
//
// Exit status: 0 all records corrected, 1 some records failed, 2 bad
// arguments or a database that does not open, 3 stopped by a signal.
require __DIR__ . '/batch/job_folder.php';

const EXIT_FAILED = 1;
const EXIT_USAGE = 2;
const EXIT_STOPPED = 3;

function fail_usage(string $message): void {
    fwrite(STDERR, $message . "\n");
    exit(EXIT_USAGE);
}

$args = array_values(array_filter(array_slice($argv, 1), fn($a) => $a !== '--no-index'));
$updateIndex = !in_array('--no-index', $argv, true);
if (count($args) !== 3) fail_usage("usage: correct.php MAIN_INI DATABASE PROGRAM [--no-index]");
[$ini, $dbName, $programFile] = $args;
$ini = kavro64_job_path($ini);
$programFile = kavro64_job_path($programFile);

$program = @file($programFile, FILE_IGNORE_NEW_LINES);
if ($program === false) fail_usage("cannot read $programFile");
$program = array_map(fn($l) => rtrim($l, "\r"), $program);

kavrotool_setup_signals();
$app = KavroAppInit($ini);
if ($app === false) fail_usage("cannot open $ini");
if (!kavro64_job_folder($app)) {
    fwrite(STDERR, 'cannot make a folder of its own in ' . sys_get_temp_dir() . "\n");
    exit(EXIT_FAILED);
}
kavro64_job_par_check($app, $dbName);
$sp = KavroInit($app, $dbName);
if ($sp === false) fail_usage("cannot open database $dbName");

// Writes shelf 0 of a space; true on success.
function write_record($space, bool $updateIndex): bool {
    $rc = KavroRecUpdateTime($space, 0, false, $updateIndex, 5, $w, $i);
    return $rc === 0 && (!$updateIndex || $i === 0);
}

$changed = $unchanged = $failed = 0;
$stoppedAt = 0;
$max = KavroMaxMfn($sp);
for ($mfn = 1; $mfn < $max; $mfn++) {
    if ($mfn % 1000 === 0) echo "MFN $mfn of ", $max - 1, "\n";
    $rc = KavroRecord($sp, 0, $mfn);
    if ($rc !== 0) {          // deleted or unreadable records are left alone
        $unchanged++;
        continue;
    }
    $r = KavroGlobal($sp, 0, $program);
    if (strpos($r['err'], 'STOP_ERROR=') !== false) {
        foreach ($r['splist'] as $other) KavroClose($other);
        $stoppedAt = $mfn;
        break;
    }
    if ($r['err'] !== '') {
        fwrite(STDERR, "MFN $mfn: {$r['err']}\n");
        foreach ($r['splist'] as $other) KavroClose($other);
        $failed++;
        continue;
    }
    $ok = true;
    if ($r['changed']) $ok = write_record($sp, $updateIndex);
    foreach ($r['splist'] as $other) {
        if ($ok) $ok = write_record($other, $updateIndex);
        KavroClose($other);
    }
    if (!$ok) {
        fwrite(STDERR, "MFN $mfn: write failed\n");
        $failed++;
    } elseif ($r['changed'] || $r['splist']) {
        $changed++;
    } else {
        $unchanged++;
    }
}

if ($stoppedAt > 0) echo "stopped at MFN $stoppedAt\n";
echo "changed $changed, unchanged $unchanged, failed $failed\n";
KavroClose($sp);
exit($stoppedAt > 0 ? EXIT_STOPPED : ($failed > 0 ? EXIT_FAILED : 0));
