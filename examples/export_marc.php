<?php
// Exports every record of a database as MARC 21 in an ISO 2709 file
// (UTF-8) through the reformatting table data/marc.fst: "^" becomes the
// subfield mark 0x1F, the leader that import_marc.php kept in field 1000
// gives the new leader's bytes 5-9 and 17-19, the record's own fields 999
// are written as data where the record has them, and fields 1000 and 1001
// are left out. Records that import_marc.php brought in come out byte for
// byte as they went in, but for what its closing lines counted.
//
//   php -d extension=php_kavro64.so export_marc.php MAIN_INI DATABASE FILE.mrc
//
// A leader byte of the record's own goes out as it stands where it is an
// ASCII letter, a digit or a blank. A record that gives none there (one
// made in the catalogue, without field 1000; a field 1000 too short) or
// another byte gets MARC 21's usual one: "nam" and a blank at 5-8, the
// coding scheme "a" at 9, and "uu" and a blank at 17-19 (unknown levels,
// never the blank of full level at 17); the notice "Records with default
// leader bytes" names such records. A data field without indicators (a
// subfield mark in its first two bytes, as in "^aNew title", or shorter
// than two) goes out with two blanks in front and every subfield whole;
// the notice "Records with blank indicators" names such records. Any other
// two bytes are the field's indicators and go out as stored.
//
// Exit status (batch/kavrotool_run.php): 0 every record written (the
// notices above may name records given default leader bytes or blank
// indicators: nothing of them is lost), 1 failed (the code and its cause on
// standard error: a table that is missing or holds a line that cannot be
// prepared exports nothing; -1 when records were left out because ISO 2709
// cannot hold them, their MFNs in the notice "Records refused"), 2 for a
// wrong command line, main ini or database, 3 stopped, 4 every record
// written, some with a NUL byte of a value written as "?" (the notice
// "Records with NUL bytes" names them).
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE.mrc');
$file = kavro64_job_path($file);
$app = kavrotool_app($ini, $db);
kavrotool_run('export', $app, $db, $file, __DIR__ . '/data/marc.fst', 0, 0, true);
kavrotool_exit();
