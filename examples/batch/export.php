<?php
// Exports every record of a database to an ISO 2709 file (UTF-8), or with
// --text to a file of the text exchange format.
//
//   php -d extension=php_kavro64.so export.php MAIN_INI DATABASE FILE [--text]
require __DIR__ . '/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE [--text]');
$iso = !in_array('--text', $argv, true);
$app = kavrotool_app($ini);
kavrotool_exit(['export' => kavrotool_export($app, $db, $file, '', 0, 0, $iso)]);
