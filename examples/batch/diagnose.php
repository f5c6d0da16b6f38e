<?php
// Checks a database: the cross-references of every record (entries that
// point at or past the master file's free end, where the next write goes,
// are reported and the free end is moved past every version an entry
// names, counting the records added after the control record the disk
// kept, before anything here writes; records whose newest versions lie
// past the free end while no entry names them, after a power cut that
// also took back the cross-reference file, are named and brought back to
// those versions, the added ones under their own numbers; entries that
// point at a version a later one replaced, or at none while the master
// file holds versions of the record, are reported and pointed at the
// newest; the records marked not actualised, which read while searches do
// not find them as they stand, are named with what indexes them; a control
// record whose count of records the cross-reference file does not hold is
// named; a plus database's companion is checked the same way), every
// record's leader, directory and UTF-8 (a record whose field positions or
// length the check could correct is saved corrected), and the inverted
// file.
//
//   php -d extension=php_kavro64.so diagnose.php MAIN_INI DATABASE
//
// Every check runs. Exit status (kavrotool_run.php): 1 when a check failed
// (the first one's code and the cause it gave on standard error: a locked
// database, a damaged inverted file, a writer that kept the database's
// mutex), 5 when a check wrote a report (its notice "Have report" names
// the file in the work folder), 2 for a wrong command line, main ini or
// database, else 0.
require __DIR__ . '/kavrotool_run.php';

[$ini, $db] = kavrotool_args($argv, 2, 'MAIN_INI DATABASE');
$app = kavrotool_app($ini, $db);
kavrotool_run('diagmfn', $app, $db, 0, 0);
kavrotool_run('diagrec', $app, $db, 0, 0, true, false, false, false);
kavrotool_run('diaglnk', $app, $db);
kavrotool_exit();
