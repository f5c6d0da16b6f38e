<?php
// Rebuilds the whole dictionary (inverted file) of a database from its
// records: term extraction, sort and load, and the full-text companion of a
// plus database with it.
//
//   php -d extension=php_kavro64.so rebuild_dictionary.php MAIN_INI DATABASE
require __DIR__ . '/kavrotool_run.php';

[$ini, $db] = kavrotool_args($argv, 2, 'MAIN_INI DATABASE');
$app = kavrotool_app($ini);
kavrotool_exit(['dict' => kavrotool_dict($app, $db)]);
