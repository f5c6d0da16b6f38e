<?php
// Exports every record of a database as MARC 21 in an ISO 2709 file
// (UTF-8) through the reformatting table data/marc.fst: "^" becomes the
// subfield mark 0x1F, the leader that import_marc.php kept in field 1000
// gives the new leader's bytes 5-9 and 17-19, the record's own fields 999
// are written as data (right after the leader), and fields 1000 and 1001 are
// left out. Records that import_marc.php brought in come out as they went
// in, but for what its closing lines counted.
//
//   php -d extension=php_kavro64.so export_marc.php MAIN_INI DATABASE FILE.mrc
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE.mrc');
$app = kavrotool_app($ini);
kavrotool_exit(['export' => kavrotool_export($app, $db, $file, __DIR__ . '/data/marc.fst', 0, 0, true)]);
