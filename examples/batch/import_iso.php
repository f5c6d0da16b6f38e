<?php
// Imports the records of an ISO 2709 file (UTF-8) into a database.
//
//   php -d extension=php_kavro64.so import_iso.php MAIN_INI DATABASE FILE
//
// Nightly from cron, for instance:
//   30 2 * * * php -d extension=/usr/lib/php/php_kavro64.so /opt/kavro64/examples/batch/import_iso.php \
//       /opt/kavro64/kavro_server.ini books /srv/incoming/books.iso >> /var/log/kavro64-import.log
//
// Exit status (kavrotool_run.php): 0 done, 1 failed, 2 wrong command line,
// 3 stopped, 4 done with losses (values changed or left out: the notices
// name the records). Running it again after a run that was killed, stopped
// or failed adds no record twice: the records that run wrote are marked
// deleted first (see kavrotool_rerun_guard).
require __DIR__ . '/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE');
$app = kavrotool_app($ini);
if (!is_file($file) || !is_readable($file)) kavrotool_fail('import', "cannot read $file");
kavrotool_rerun_guard($app, kavrotool_need_work_folder($app, $ini), $db, $file);
kavrotool_run('import', $app, $db, $file, '', '', '', false, true, false, false);
kavrotool_exit();
