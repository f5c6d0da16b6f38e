--TEST--
kavrotool_import of an ISO file with damaged records: each costs itself only, once, named by a notice, and the records after it go in under their input numbers
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
kavro_mkdb($dir, 'copy', false, ['200 0 v200']);
$app = KavroAppInit(kavro_write_ini($dir, ['workdir' => "$dir/work/"]));
$sp = KavroInit($app, 'books');
foreach (['one', 'two', 'three', 'four', 'five', 'six'] as $word) kavro_add_record($sp, [[200, $word]]);
KavroClose($sp);
kavrotool_export($app, 'books', "$dir/books.iso", '', 0, 0, true);
$records = array_map(fn($r) => "$r\x1D", explode("\x1D", rtrim(file_get_contents("$dir/books.iso"), "\x1D")));
$records[1] = '00030' . substr($records[1], 5);                        // a length too small
$records[3] = str_repeat("\0", 200);                                   // no terminator of their own
$records[4] = substr($records[4], 0, intdiv(strlen($records[4]), 2));  // a record cut in half
file_put_contents("$dir/damaged.iso", implode('', $records));

$rc = kavrotool_import($app, 'copy', "$dir/damaged.iso", '', '', '', false, true, false, false);
echo "import: $rc\n";
$sp = KavroInit($app, 'copy');
for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
    KavroRecord($sp, 0, $mfn);
    echo "MFN $mfn: ", implode(' ', kavro_fields($sp)), "\n";
}
?>
--EXPECTF--
OpenDB books - Done
Export
Records exported 6
Done
OpenDB copy - Done
Import
Record damaged at input record 2

Notice: kavrotool_import(): Record damaged at input record 2 in %s on line %d
Record damaged at input record 4

Notice: kavrotool_import(): Record damaged at input record 4 in %s on line %d
Record damaged at input record 5

Notice: kavrotool_import(): Record damaged at input record 5 in %s on line %d
Records imported total
COPY 3
Records merged 0
Records failed 3
Error -141
import: -141
MFN 1: 200=one
MFN 2: 200=three
MFN 3: 200=six
