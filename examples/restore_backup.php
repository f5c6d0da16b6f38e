<?php
// Restores a backup made by batch/export.php --text into a new, empty
// database (made by kavro64_mkdb, with the old database's index table and
// stop words copied into its folder under its name: books.fst as
// books2.fst, books.stw as books2.stw), rebuilds its dictionary and checks
// it.
//
//   php -d extension=php_kavro64.so restore_backup.php MAIN_INI DATABASE FILE.txt
//
// Before the first record goes in it checks what the restore needs: the
// backup file and its MFN list FILE.txt.mfn, which must name as many
// records as the file holds whole (a file cut short, its last record
// without its end line included, or a list of another backup, is refused:
// nothing is restored; blank lines or a DOS end-of-file byte after the
// last record are no record), in ascending order, the work folder, a
// database that opens, is not locked and holds no record, and (by
// rebuilding the still empty dictionary) the index table. After the import
// every MFN of the list must hold its record and no other MFN a record;
// otherwise the restore fails naming the difference. A restore that did
// not finish (killed, stopped or failed) is begun again by running it
// again: the database is emptied first. A database that holds records
// otherwise is refused.
//
// Every record comes back under the MFN the list names for it, so that
// links, other databases and exports that name records by MFN still find
// them; the MFNs between them (the old database's deleted records) are
// physically deleted records. Versions, locks and the GUIDs of a plus
// database are not restored.
// Exit status: that of batch/kavrotool_run.php (0 done, 1 failed, among
// others when records are missing, 2 wrong command line, main ini or
// database, 3 stopped, 4 records changed on the way in, 5 the checks wrote
// a report).
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE.txt');
$file = kavro64_job_path($file);
$app = kavrotool_app($ini, $db);
$records = is_file($file) ? kavrotool_text_records($file) : false;
if ($records === false) kavrotool_fail('restore', "cannot read $file");
$mfns = kavrotool_mfn_list($file);
if ($mfns === false) {
    kavrotool_fail('restore', "no MFN list $file.mfn beside the backup (batch/export.php --text writes it): without it "
        . 'the restore cannot tell whether every record came back; nothing was restored');
}
[$whole, $cut] = $records;
if ($whole < count($mfns) || $cut) {
    kavrotool_fail('restore', "$file is not whole: its MFN list names " . count($mfns) . " records, the file holds $whole"
        . ($cut ? ' and the start of one more, cut short' : '') . '; missing: '
        . kavrotool_mfn_names(array_slice($mfns, $whole)) . '. Nothing was restored: restore an earlier backup');
}
if ($whole > count($mfns)) {
    kavrotool_fail('restore', "$file holds $whole records, its MFN list $file.mfn " . count($mfns)
        . ': not a pair made together; nothing was restored');
}
// The import puts each record at its MFN of the list: a list out of order
// would write records over others.
foreach ($mfns as $i => $mfn) {
    if ($mfn < 1 || ($i > 0 && $mfn <= $mfns[$i - 1])) {
        kavrotool_fail('restore', "$file.mfn is no MFN list of batch/export.php: entry " . ($i + 1) . " ($mfn) does not "
            . 'follow ' . ($i > 0 ? "the MFN before it ({$mfns[$i - 1]})" : 'MFN 0') . '; nothing was restored');
    }
}
kavrotool_rerun_guard($app, kavrotool_need_work_folder($app, $ini), $db, $file, true);
if (kavrotool_run('dict', $app, $db) === 0) {
    $import = kavrotool_run('import', $app, $db, $file, '', '', '', false, false, false, false, "$file.mfn");
    // Every record of the list must have come back, at its MFN, and no other
    // (a stopped import is only stopped).
    $missing = $mfns;
    $others = 0;
    $sp = KavroInit($app, $db);
    if ($sp !== false) {
        $listed = array_flip($mfns);
        for ($mfn = 1, $end = KavroMaxMfn($sp); $mfn < $end; $mfn++) {
            $rc = KavroRecord($sp, 0, $mfn);
            if (isset($listed[$mfn])) {
                if ($rc === 0) unset($listed[$mfn]);
            } elseif ($rc === 0) {
                $others++;
            }
        }
        $missing = array_keys($listed);
        KavroClose($sp);
    }
    if ($import !== -999 && ($missing || $others)) {
        $difference = 'the backup holds ' . count($mfns) . ' records, ' . (count($mfns) - count($missing))
            . ' came back at their MFNs' . ($missing ? ': missing ' . kavrotool_mfn_names($missing)
                . ' (the import\'s notices above say why)' : '')
            . ($others ? ($missing ? ', and' : ',') . " $others more records than the backup holds" : '');
        if ($import === 0) kavrotool_fail('restore', $difference);
        fwrite(STDERR, "restore: $difference\n");
    }
    if ($import === 0 && kavrotool_run('dict', $app, $db) === 0) {
        kavrotool_run('diagrec', $app, $db, 0, 0, true, false, false, false);
        kavrotool_run('diaglnk', $app, $db);
    }
}
kavrotool_exit();
