<?php
// Clears the lock word of a database that a killed batch run (kill -9, the
// out-of-memory killer, a power cut) left set: until then every write,
// record lock and index update of the database is refused with -300.
// Run it only when no batch tool works on the database any more.
//
//   php -d extension=php_kavro64.so unlock_database.php MAIN_INI DATABASE
//
// Exit status: 0 when the database is not locked (any more), 1 when the
// lock word could not be read or cleared, 2 for a wrong command line, main
// ini or database.
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db] = kavrotool_args($argv, 2, 'MAIN_INI DATABASE');
$app = kavrotool_app($ini);
$sp = kavrotool_space($app, $db);
$state = KavroIsDBLocked($sp);
if ($state === 0) {
    echo "$db is not locked\n";
    exit(0);
}
// Anything but -300 is a file that cannot be read, not a lock word.
if ($state !== -300) kavrotool_exit(['check' => $state]);
$rc = KavroUnLockDBTime($sp, 5);
$state = KavroIsDBLocked($sp);
if ($rc === 0 && $state === 0) echo "$db: lock word cleared\n";
kavrotool_exit(['unlock' => $rc, 'check' => $state]);
