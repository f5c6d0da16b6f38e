<?php
// Rebuilds the whole dictionary (inverted file) of a database from its
// records: term extraction, sort and load, and the full-text companion of a
// plus database with it.
//
//   php -d extension=php_kavro64.so rebuild_dictionary.php MAIN_INI DATABASE
//
// Exit status: that of kavrotool_run.php (0 done, 1 failed, 2 wrong command
// line, main ini or database, 3 stopped).
require __DIR__ . '/kavrotool_run.php';

[$ini, $db] = kavrotool_args($argv, 2, 'MAIN_INI DATABASE');
$app = kavrotool_app($ini, $db);
kavrotool_run('dict', $app, $db);
kavrotool_exit();
