<?php
// Exports every record of a database to an ISO 2709 file (UTF-8), or with
// --text to a file of the text exchange format: the nightly backup.
//
//   php -d extension=php_kavro64.so export.php MAIN_INI DATABASE FILE [--text]
//
// Deleted records are left out. The text format holds no MFNs, so a --text
// backup comes with FILE.mfn: the MFN of each record of FILE, one a line in
// the file's order, which compare_backup.php needs to find a record's copy
// and restore_backup.php to give each record its MFN again.
// The list is taken before and after the export; when records were deleted
// or brought back meanwhile the two differ, no list is written and the job
// fails: run it again. Exit status: that of kavrotool_run.php (0 done,
// 1 failed, among others when records were left out: their MFNs are in the
// notice "Records refused", 2 wrong command line, main ini or database,
// 3 stopped, 4 done, but an ISO file holds a NUL byte of a value as "?":
// the notice "Records with NUL bytes" names the records).
require __DIR__ . '/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE [--text]');
$file = kavro64_job_path($file);
$iso = !in_array('--text', $argv, true);
$app = kavrotool_app($ini, $db);
if ($iso) {
    kavrotool_run('export', $app, $db, $file, '', 0, 0, true);
    kavrotool_exit();
}

// The records an export writes: those that read, locked ones included, up
// to $last.
function live_mfns($sp, int $last): array {
    $mfns = [];
    for ($mfn = 1; $mfn <= $last; $mfn++) {
        $rc = KavroRecord($sp, 0, $mfn);
        if ($rc === 0 || $rc === -602) $mfns[] = $mfn;
    }
    return $mfns;
}

$list = "$file.mfn";
if (file_exists($list) && !unlink($list)) kavrotool_fail('mfn list', "cannot remove the old $list");
$sp = KavroInit($app, $db);
if ($sp === false) kavrotool_fail('open', "cannot open database $db (the warning above says why)");
$last = KavroMaxMfn($sp) - 1;
$before = live_mfns($sp, $last);
if (kavrotool_run('export', $app, $db, $file, '', $last > 0 ? 1 : 0, $last, false) === 0) {
    $records = kavrotool_text_records($file);
    if ($records !== [count($before), false] || live_mfns($sp, $last) !== $before) {
        kavrotool_fail('mfn list', "records were deleted or brought back during the export: $file has no MFN list; "
            . 'run the backup again');
    }
    if (file_put_contents("$list.new", $before ? implode("\n", $before) . "\n" : '') === false
        || !rename("$list.new", $list)) {
        kavrotool_fail('mfn list', "cannot write $list");
    }
}
kavrotool_exit();
