<?php
// Restores a backup made by batch/export.php --text into a database (as a
// rule a new, empty one made by kavro64_mkdb, with the old database's index
// table and stop words copied into its folder), rebuilds its dictionary and
// checks it.
//
//   php -d extension=php_kavro64.so restore_backup.php MAIN_INI DATABASE FILE.txt
//
// The records come back in the order of the backup, numbered from the
// database's next free MFN: MFNs stay the old ones only when the old
// database had no deleted record. Versions, locks and the GUIDs of a plus
// database are not restored.
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db, $file] = kavrotool_args($argv, 3, 'MAIN_INI DATABASE FILE.txt');
$app = kavrotool_app($ini);
$codes = ['import' => kavrotool_import($app, $db, $file, '', '', '', false, false, false, false)];
if ($codes['import'] === 0) $codes['dict'] = kavrotool_dict($app, $db);
if (($codes['dict'] ?? -1) === 0) {
    $codes['diagrec'] = kavrotool_diagrec($app, $db, 0, 0, true, false, false, false);
    $codes['diaglnk'] = kavrotool_diaglnk($app, $db);
}
kavrotool_exit($codes);
