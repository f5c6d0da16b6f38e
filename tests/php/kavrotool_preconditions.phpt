--TEST--
Batch tools: refused names, paths and MFNs answer -5555 with a warning naming the cause, and nothing reaches the protocol
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$app = KavroAppInit(kavro_write_ini($dir));
mkdir("$dir/folder");
file_put_contents("$dir/task.gbl", "");

$warning = '';
set_error_handler(function ($no, $text) use (&$warning) { $warning .= preg_replace('/^\w+\(\): /', '', $text); return true; });
function show(string $case, $rc) {
    global $warning;
    echo "$case: ", var_export($rc, true), " ", $warning, "\n";
    $warning = '';
}

$byName = [
    'dict' => fn($db) => kavrotool_dict($app, $db),
    'terms' => fn($db) => kavrotool_terms($app, $db, false),
    'sort' => fn($db) => kavrotool_sort($app, $db),
    'loaddict' => fn($db) => kavrotool_loaddict($app, $db),
    'import' => fn($db) => kavrotool_import($app, $db, "$dir/task.gbl", '', '', '', false, true, false, false),
    'export' => fn($db) => kavrotool_export($app, $db, "$dir/out.iso", '', 0, 0, true),
    'global' => fn($db) => kavrotool_global($app, $db, "$dir/task.gbl", 0, 0, false, false, false),
    'diagrec' => fn($db) => kavrotool_diagrec($app, $db, 0, 0, false, false, false, false),
    'diagrecft' => fn($db) => kavrotool_diagrecft($app, $db, 0, 0),
    'diagmfn' => fn($db) => kavrotool_diagmfn($app, $db, 0, 0),
    'diaglnk' => fn($db) => kavrotool_diaglnk($app, $db),
    'reorgif' => fn($db) => kavrotool_reorgif($app, $db),
    'reorgmf' => fn($db) => kavrotool_reorgmf($app, $db),
    'reorgexmf' => fn($db) => kavrotool_reorgexmf($app, $db),
];
$byName['actualif'] = fn($db) => kavrotool_actualif($app, $db);

echo "-- database names\n";
$seen = [];
foreach ($byName as $tool => $call) {
    foreach (['', '../x', 'a/b', "cat\0x"] as $bad) {
        $warning = '';
        $rc = $call($bad);
        $seen["$rc $warning"] = true;
        if ($rc !== -5555 || !str_starts_with($warning, 'invalid database name: ')) echo "$tool ", json_encode($bad), ": $rc $warning\n";
    }
}
$warning = '';
echo implode("\n", array_keys($seen)), "\n";
var_dump(file_exists("$dir/x"), file_exists("$dir/a"), file_exists("$dir/out.iso"));

echo "-- import paths\n";
foreach (['' => '', 'folder' => "$dir/folder", 'missing' => "$dir/missing.iso"] as $case => $path) {
    show($case, kavrotool_import($app, 'cat', $path, '', '', '', false, true, false, false));
}
echo "-- export and global paths\n";
show('export', kavrotool_export($app, 'cat', '', '', 0, 0, true));
show('global', kavrotool_global($app, 'cat', '', 0, 0, false, false, false));

echo "-- MFNs beyond 32 bits are not wrapped\n";
$big = 4294967297;   // its low 32 bits are 1
show('export from', kavrotool_export($app, 'cat', "$dir/out.iso", '', $big, 0, true));
show('export to', kavrotool_export($app, 'cat', "$dir/out.iso", '', 1, -$big, true));
show('global', kavrotool_global($app, 'cat', "$dir/task.gbl", $big, 0, false, false, false));
show('diagrec', kavrotool_diagrec($app, 'cat', 1, $big, false, false, false, false));
show('diagrecft', kavrotool_diagrecft($app, 'cat', $big, 0));
show('diagmfn', kavrotool_diagmfn($app, 'cat', $big, 0));
show('actualif', kavrotool_actualif($app, 'cat', $big));
var_dump(file_exists("$dir/out.iso"));

echo "-- the wrong resource\n";
$sp = KavroInit($app, 'cat');
try { kavrotool_dict($sp, 'cat'); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
echo "end\n";
?>
--EXPECTF--
-- database names
-5555 invalid database name: 
-5555 invalid database name: ../x
-5555 invalid database name: a/b
-5555 invalid database name: cat\x00x
bool(false)
bool(false)
bool(false)
-- import paths
: -5555 not a regular file: 
folder: -5555 not a regular file: %s/folder
missing: -5555 not a regular file: %s/missing.iso
-- export and global paths
export: -5555 path is empty
global: -5555 path is empty
-- MFNs beyond 32 bits are not wrapped
export from: -5555 mfnfrom is out of range
export to: -5555 mfnto is out of range
global: -5555 mfnfrom is out of range
diagrec: -5555 mfnto is out of range
diagrecft: -5555 mfnfrom is out of range
diagmfn: -5555 mfnfrom is out of range
actualif: -5555 mfnfrom is out of range
bool(false)
-- the wrong resource
kavrotool_dict(): supplied resource is not a valid Kavro64 app context resource
end
