<?php
// Restores a backup made by batch/export.php --text into a new, empty
// database (made by kavro64_mkdb, with the old database's index table and
// stop words copied into its folder), rebuilds its dictionary and checks it.
//
//   php -d extension=php_kavro64.so restore_backup.php MAIN_INI DATABASE FILE.txt
//
// Before the first record goes in it checks what the restore needs: the
// backup file, the work folder, a database that opens, is not locked and
// holds no record, and (by rebuilding the still empty dictionary) the index
// table. A restore that did not finish (killed, stopped or failed) is begun
// again by running it again: the database is emptied first. A database
// that holds records otherwise is refused.
//
// The records come back in the order of the backup, numbered from 1: MFNs
// stay the old ones only when the old database had no deleted record.
// Versions, locks and the GUIDs of a plus database are not restored.
// Exit status: that of batch/kavrotool_run.php (0 done, 1 failed, 2 wrong
// command line, 3 stopped, 4 records changed on the way in, 5 the checks
// wrote a report).
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE.txt');
$app = kavrotool_app($ini);
if (!is_file($file) || !is_readable($file)) kavrotool_fail('restore', "cannot read $file");
kavrotool_rerun_guard($app, kavrotool_need_work_folder($app, $ini), $db, $file, true);
if (kavrotool_run('dict', $app, $db) === 0 && kavrotool_run('import', $app, $db, $file, '', '', '', false, false, false, false) === 0
    && kavrotool_run('dict', $app, $db) === 0) {
    kavrotool_run('diagrec', $app, $db, 0, 0, true, false, false, false);
    kavrotool_run('diaglnk', $app, $db);
}
kavrotool_exit();
