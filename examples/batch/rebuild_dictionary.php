<?php
// Rebuilds the whole dictionary (inverted file) of a database from its
// records: term extraction, sort and load, and the full-text companion of a
// plus database with it.
//
//   php -d extension=php_kavro64.so rebuild_dictionary.php MAIN_INI DATABASE
//
// It is also the remedy of an inverted file that cannot be read (KavroInit
// warns "unreadable inverted file" and the database opens for nobody): the
// rebuild makes that file anew from the records and leaves the master file
// as it is.
//
// Exit status: that of kavrotool_run.php (0 done, 1 failed, 2 wrong command
// line, main ini or database, 3 stopped).
require __DIR__ . '/kavrotool_run.php';

[$ini, $db] = kavrotool_args($argv, 2, 'MAIN_INI DATABASE');
$app = kavrotool_app($ini);
kavro64_job_par_check($app, $db);
$sp = KavroInit($app, $db);
if ($sp !== false) {
    KavroClose($sp);
} else {
    // Only an inverted file that cannot be read is no reason to stop: the
    // rebuild makes it anew (the warning above names it).
    $why = end($kavrotool_messages);
    if ($why === false || !str_contains($why[1], '(unreadable inverted file: ')) {
        fwrite(STDERR, "cannot open database $db (the warning above says why)\n");
        exit(KAVROTOOL_EXIT_USAGE);
    }
}
kavrotool_run('dict', $app, $db);
kavrotool_exit();
