--TEST--
Batch tools answer their procedure's code: writing tools on a locked database, an export to a missing folder, the inverted-file check of a damaged index
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['200 0 v200']);
$app = KavroAppInit(kavro_write_ini($dir, ['workdir' => "$dir/work/"]));
mkdir("$dir/work");
$sp = KavroInit($app, 'cat');
foreach (['first', 'second', 'third'] as $word) kavro_add_record($sp, [[200, $word]], true);
file_put_contents("$dir/task.gbl", "0\r\nADD\r\n300\r\n\r\n'x'\r\n\r\n");
echo "-- unlocked: an export to import, link files to load\n";
$rc = [kavrotool_export($app, 'cat', "$dir/cat.txt", '', 0, 0, false), kavrotool_terms($app, 'cat', false),
       kavrotool_sort($app, 'cat')];
echo implode(' ', $rc), "\n";

echo "-- locked\n";
var_dump(KavroLockDBTime($sp, 5));
$writers = [
    'loaddict' => fn() => kavrotool_loaddict($app, 'cat'),
    'dict' => fn() => kavrotool_dict($app, 'cat'),
    'terms' => fn() => kavrotool_terms($app, 'cat', false),
    'import' => fn() => kavrotool_import($app, 'cat', "$dir/cat.txt", '', '', '', false, false, false, false),
    'global' => fn() => kavrotool_global($app, 'cat', "$dir/task.gbl", 0, 0, true, false, false),
    'reorgif' => fn() => kavrotool_reorgif($app, 'cat'),
    'reorgmf' => fn() => kavrotool_reorgmf($app, 'cat'),
    'reorgexmf' => fn() => kavrotool_reorgexmf($app, 'cat'),
];
foreach ($writers as $tool => $call) {
    echo "== $tool\n";
    $rc = $call();
    echo "$tool: $rc\n";
}
var_dump(KavroUnLockDBTime($sp, 5), KavroMaxMfn($sp));
echo "-- nothing was written: ", KavroRecord($sp, 0, 1), " ", implode(',', kavro_fields($sp)), "\n";

echo "-- export to a missing folder\n";
$rc = kavrotool_export($app, 'cat', "$dir/none/cat.iso", '', 0, 0, true);
echo "export: $rc\n";

echo "-- damaged index\n";
KavroClose($sp);
$rc = kavrotool_diaglnk($app, 'cat');
echo "diaglnk sound: $rc\n";
$n01 = "$dir/cat/cat.n01";
$f = fopen($n01, 'r+');
fseek($f, 16);
fwrite($f, str_repeat("\xff", 64));
fclose($f);
$rc = kavrotool_diaglnk($app, 'cat');
echo "diaglnk damaged: $rc\n";
?>
--EXPECTF--
-- unlocked: an export to import, link files to load
OpenDB cat - Done
Export
Records exported 3
Done
OpenDB cat - Done
RecTerms
Recording terms
result 0
Done
OpenDB cat - Done
SortTerms
Sorting terms
result 0
Done
0 0 0
-- locked
int(0)
== loaddict
OpenDB cat - Done
LoadDict
Loading dictionary
result -401
Error -401
loaddict: -401
== dict
OpenDB cat - Done
LoadIfComplete
Recording terms
result -300
Error -300
dict: -300
== terms
OpenDB cat - Done
RecTerms
Recording terms
result -300
Error -300
terms: -300
== import
OpenDB cat - Done
Import
Database locked
Error -300
import: -300
== global
OpenDB cat - Done
Global
Records failed 3
Error -300
global: -300
== reorgif
OpenDB cat - Done
ReorgIf
Database locked
Error -300
reorgif: -300
== reorgmf
OpenDB cat - Done
ReorgMf
Error -300
reorgmf: -300
== reorgexmf
OpenDB cat - Done
ReorgExMf
Database locked
Error -300
reorgexmf: -300
int(0)
int(4)
-- nothing was written: 0 200=first
-- export to a missing folder
OpenDB cat - Done
Export
 cannot create file: %s/none/cat.iso
Error -400
export: -400
-- damaged index
OpenDB cat - Done
DiagLnk
Everything ok
Done
diaglnk sound: 0
OpenDB cat - Done
DiagLnk
error in file N01, block 1

Warning: kavrotool_diaglnk(): error in file N01, block 1 in %s on line %d
Error -401
diaglnk damaged: -401