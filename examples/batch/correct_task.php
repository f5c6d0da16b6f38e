<?php
// Runs a global-correction task over every record of a database and brings
// the index up to date with it (--no-index leaves the index as it is).
//
//   php -d extension=php_kavro64.so correct_task.php MAIN_INI DATABASE TASK [--no-index]
//
// TASK is the path of a task file (taken against the folder the script is
// started from), or else the name, without ".gbl", of a ".gbl" file in the
// database's folder or the deposit folder. Exit status: that of
// kavrotool_run.php (0 done, 1 failed, 2 wrong command line, main ini or
// database, 3 stopped).
require __DIR__ . '/kavrotool_run.php';

[$ini, $db, $task] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE TASK [--no-index]');
$updif = !in_array('--no-index', $argv, true);
// A file of the starting folder comes first, as the tool looks a task up in
// the current folder first and the job leaves it.
if (is_file(kavro64_job_path($task))) $task = kavro64_job_path($task);
$app = kavrotool_app($ini, $db);
kavrotool_run('global', $app, $db, $task, 0, 0, $updif, false, false);
kavrotool_exit();
