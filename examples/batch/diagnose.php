<?php
// Checks a database: the cross-references of every record, every record's
// leader, directory and UTF-8 (a record whose field positions or length the
// check could correct is saved corrected), and the inverted file.
//
//   php -d extension=php_kavro64.so diagnose.php MAIN_INI DATABASE
//
// Every check runs; the exit status reports the first one that failed.
require __DIR__ . '/kavrotool_run.php';

[$ini, $db] = kavrotool_args($argv, 2, 'MAIN_INI DATABASE');
$app = kavrotool_app($ini);
kavrotool_exit([
    'diagmfn' => kavrotool_diagmfn($app, $db, 0, 0),
    'diagrec' => kavrotool_diagrec($app, $db, 0, 0, true, false, false, false),
    'diaglnk' => kavrotool_diaglnk($app, $db),
]);
