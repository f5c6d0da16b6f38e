<?php
// Imports the records of an ISO 2709 file (UTF-8) into a database.
//
//   php -d extension=php_kavro64.so import_iso.php MAIN_INI DATABASE FILE
//
// Nightly from cron, for instance:
//   30 2 * * * php -d extension=/usr/lib/php/php_kavro64.so /opt/kavro64/examples/batch/import_iso.php \
//       /opt/kavro64/kavro_server.ini books /srv/incoming/books.iso >> /var/log/kavro64-import.log
require __DIR__ . '/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE');
$app = kavrotool_app($ini);
kavrotool_exit(['import' => kavrotool_import($app, $db, $file, '', '', '', false, true, false, false)]);
