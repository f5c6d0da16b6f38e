<?php
// Imports the MARC 21 records of an ISO 2709 file (UTF-8) into a database
// with their indicators and subfields, and brings the dictionary up to date.
//
//   php -d extension=php_kavro64.so import_marc.php MAIN_INI DATABASE FILE.mrc
//
// The import reads the file through the reformatting table
// data/marc_import.fst: a table whose name holds "marc" puts the import into
// MARC mode, in which the subfield marks (0x1F) become "^" (so that v245^a
// is the title) and the leader is kept as field 1000; the table copies every
// field as it is, fields 999 included. export_marc.php writes such records
// back as MARC 21. Every field's two indicators stay at the start of its
// text ("10^aWar and peace /^cLeo Tolstoy."). What MARC mode cannot carry is
// counted in the import's closing lines.
//
// A damaged record of the file costs itself only: the records around it go
// in and are indexed, and the import's notices name it by its place in the
// file and where its bytes lie ("Record damaged at input record N: bytes
// A-B").
//
// The exit status is that of the batch scripts (batch/kavrotool_run.php):
// 0 when both steps answered 0, 1 when one failed (the code and its cause
// on standard error), 2 for a wrong command line, main ini or database, 3
// when stopped, 4 when the import changed or left out values or records, or
// could not read records of the file (its notices name them). Running it
// again after a run that was killed, stopped or failed adds no record
// twice: the records that run wrote are marked deleted first (see
// kavrotool_rerun_guard).
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE.mrc');
$file = kavro64_job_path($file);
$app = kavrotool_app($ini, $db);
if (!is_file($file) || !is_readable($file)) kavrotool_fail('import', "cannot read $file");
kavrotool_rerun_guard($app, kavrotool_need_work_folder($app, $ini), $db, $file);
$table = __DIR__ . '/data/marc_import.fst';
$import = kavrotool_run_import($app, $db, $file, $table, '', '', false, true, false, false);
// Records imported without index update ([MAIN] RECUPDIF other than 1) are
// marked not actualised: this indexes them (and nothing when none is left).
if ($import === 0) kavrotool_run('actualif', $app, $db);
kavrotool_exit();
