<?php
// Compares a database with its last backup, and writes records back from
// the backup: the check after a power cut.
//
//   php -d extension=php_kavro64.so compare_backup.php MAIN_INI DATABASE FILE.txt [MFN ...]
//
// FILE.txt is a backup made by batch/export.php --text, with its MFN list
// FILE.txt.mfn beside it (the text format holds no MFNs). The script
// counts the records by reading each one (KavroMaxMfn - 1 also counts
// deleted and unreadable records) and names the records of the backup that
// are deleted, unreadable or missing now, and the unreadable records that
// the backup does not hold (written after it: enter them again): each list
// by its first 20 MFNs and how many more. It
// compares which records read, not their fields with the backup's: a
// record that reads passes, whatever its values.
//
// Each MFN given is written again from its copy in the backup, as a new
// version of the record, without index update (rebuild the dictionary
// afterwards): for records that the diagnostics reported damaged and that
// still read. A record that does not read at all cannot be written over;
// restore the backup into a new database then (restore_backup.php) and
// enter again what was written after it.
//
// Exit status (batch/kavrotool_run.php): 0 when every record of the backup
// reads now and no record is unreadable, 5 when the comparison lists
// records, 1 when a record could not be written back, 2 for a wrong
// command line, main ini, database or backup.
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE.txt [MFN ...]');
$file = kavro64_job_path($file);
$repair = array_map('intval', array_slice($argv, 4));
$app = kavrotool_app($ini);
$sp = kavrotool_space($app, $db);
$mfns = kavrotool_mfn_list($file);
if ($mfns === false || !is_readable($file)) {
    fwrite(STDERR, "no backup $file with its MFN list $file.mfn (made by batch/export.php --text)\n");
    exit(KAVROTOOL_EXIT_USAGE);
}

// The records of the backup that are wanted, by MFN: [[tag, value], ...].
function backup_records(string $file, array $mfns, array $wanted): array {
    $records = [];
    $fields = [];
    $n = 0;
    $in = fopen($file, 'r');
    while (($line = fgets($in)) !== false) {
        $line = rtrim($line, "\r\n");
        if ($line === '*****') {
            $mfn = $mfns[$n++] ?? 0;
            if (in_array($mfn, $wanted, true)) $records[$mfn] = $fields;
            $fields = [];
        } elseif (preg_match('/^(?:\xEF\xBB\xBF)?#(\d+): (.*)$/s', $line, $m)) {
            $fields[] = [(int)$m[1], $m[2]];
        }
    }
    fclose($in);
    if ($n !== count($mfns)) {
        fwrite(STDERR, "$file holds $n records, its MFN list " . count($mfns) . ": not a pair made together\n");
        exit(KAVROTOOL_EXIT_USAGE);
    }
    return $records;
}

// Each MFN given, written again from the backup.
$failed = false;
if ($repair) {
    $copies = backup_records($file, $mfns, $repair);
    foreach ($repair as $mfn) {
        $rc = KavroRecord($sp, 0, $mfn);
        if (!isset($copies[$mfn]) || ($rc !== 0 && $rc !== -603)) {
            fwrite(STDERR, "MFN $mfn: " . (isset($copies[$mfn]) ? "does not read ($rc): it cannot be written over"
                                                                : 'not in the backup') . "\n");
            $failed = true;
            continue;
        }
        KavroFldEmpty($sp, 0);
        foreach ($copies[$mfn] as [$tag, $value]) KavroFldAdd($sp, 0, $tag, 0, $value);
        if ($rc === -603) KavroRecUndelete($sp, 0);
        $rc = KavroRecUpdateTime($sp, 0, false, false, 5, $written, $indexed);
        echo "MFN $mfn: ", $rc === 0 ? 'written again from the backup' : "not written ($rc)", "\n";
        $failed = $failed || $rc !== 0;
    }
}

// The records now, by reading.
$state = [];
$counts = ['read' => 0, 'deleted' => 0, 'unreadable' => 0];
$end = KavroMaxMfn($sp);
for ($mfn = 1; $mfn < $end; $mfn++) {
    $rc = KavroRecord($sp, 0, $mfn);
    $state[$mfn] = $rc === 0 || $rc === -602 ? 'read' : ($rc === -603 || $rc === -605 ? 'deleted' : 'unreadable');
    $counts[$state[$mfn]]++;
}
$inBackup = array_flip($mfns);
$lists = ['in the backup, deleted now' => [], 'in the backup, unreadable now' => [], 'in the backup, missing now' => [],
          'unreadable, not in the backup' => []];
foreach ($mfns as $mfn) {
    $now = $state[$mfn] ?? 'missing';
    if ($now !== 'read') $lists["in the backup, $now now"][] = $mfn;
}
foreach ($state as $mfn => $now) {
    if ($now === 'unreadable' && !isset($inBackup[$mfn])) $lists['unreadable, not in the backup'][] = $mfn;
}
echo "records that read: {$counts['read']}, deleted: {$counts['deleted']}, unreadable: {$counts['unreadable']}; ",
     "in the backup: ", count($mfns), "\n";
// Each list on a line: its first 20 MFNs, and how many more.
foreach (array_filter($lists) as $what => $list) {
    echo "$what: MFN ", implode(', ', array_slice($list, 0, 20)),
         count($list) > 20 ? ' and ' . (count($list) - 20) . ' more' : '', "\n";
}
exit($failed ? KAVROTOOL_EXIT_FAILED : (array_filter($lists) ? KAVROTOOL_EXIT_REPORT : 0));
