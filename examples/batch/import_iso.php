<?php
// Imports the records of an ISO 2709 file (UTF-8) into a database.
//
//   php -d extension=php_kavro64.so import_iso.php MAIN_INI DATABASE FILE
//
// Nightly from cron, for instance:
//   30 2 * * * php -d extension=/usr/lib/php/php_kavro64.so /opt/kavro64/examples/batch/import_iso.php \
//       /opt/kavro64/kavro_server.ini books /srv/incoming/books.iso >> /var/log/kavro64-import.log
//
// The records are indexed as they go in when [MAIN] RECUPDIF=1, else right
// after the import. A damaged record of the file costs itself only: the
// records around it go in and are indexed, and the import's notices name it
// by its place in the file and where its bytes lie ("Record damaged at
// input record N: bytes A-B").
//
// Exit status (kavrotool_run.php): 0 done, 1 failed, 2 wrong command line,
// main ini or database, 3 stopped, 4 done with losses (values or records
// changed or left out, records of the file that could not be read: the
// notices name them). Running it again after a run that was killed,
// stopped or failed adds no record twice: the records that run wrote are
// marked deleted first (see kavrotool_rerun_guard).
require __DIR__ . '/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE');
$file = kavro64_job_path($file);
$app = kavrotool_app($ini, $db);
if (!is_file($file) || !is_readable($file)) kavrotool_fail('import', "cannot read $file");
kavrotool_rerun_guard($app, kavrotool_need_work_folder($app, $ini), $db, $file);
// Records imported without index update are marked not actualised: this
// indexes them (and nothing when none is left).
if (kavrotool_run_import($app, $db, $file, '', '', '', false, true, false, false) === 0) {
    kavrotool_run('actualif', $app, $db);
}
kavrotool_exit();
