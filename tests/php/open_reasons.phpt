--TEST--
Opening a database that cannot be opened: the warning names the path looked for and why (no such folder, with the parameter file that names it, no parameter file, no master, cross-reference or inverted file); a data folder that is not there is named when the application opens
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
set_error_handler(function ($no, $text) use ($dir) {
    if (!(error_reporting() & $no)) return false;
    echo 'Warning: ', str_replace($dir, 'DIR', $text), "\n";
    return true;
});

echo "-- a data folder that is not there\n";
file_put_contents("$dir/wrong.ini", "[MAIN]\r\nDATAPATH=$dir/nowhere/\r\n");
$wrong = KavroAppInit("$dir/wrong.ini");
var_dump(is_resource($wrong));
var_dump(KavroInit($wrong, 'cat'));

echo "-- the right data folder\n";
$app = KavroAppInit(kavro_write_ini($dir));
foreach (['cat', 'moved', 'nomst', 'noxrf', 'noinv'] as $name) kavro_mkdb($dir, $name);
file_put_contents("$dir/moved.par", "1=$dir/gone/\r\n2=$dir/gone/\r\n");
unlink("$dir/nomst/nomst.mst");
unlink("$dir/noxrf/noxrf.xrf");
unlink("$dir/noinv/noinv.ifp");
foreach (['books', 'moved', 'nomst', 'noxrf', 'noinv'] as $name) {
    echo "$name: ";
    var_dump(KavroInit($app, $name));
}
echo "cat: ", get_resource_type(KavroInit($app, 'cat')), "\n";
?>
--EXPECT--
-- a data folder that is not there
Warning: KavroAppInit(): Data folder (DATAPATH) not found: DIR/nowhere/
bool(true)
Warning: KavroInit(): Could not initialize a new Kavro64 space: cat (no such folder: DIR/nowhere/)
bool(false)
-- the right data folder
books: Warning: KavroInit(): Could not initialize a new Kavro64 space: books (no parameter file: DIR/books.par)
bool(false)
moved: Warning: KavroInit(): Could not initialize a new Kavro64 space: moved (no such folder: DIR/gone/, named by line 1 of DIR/moved.par)
bool(false)
nomst: Warning: KavroInit(): Could not initialize a new Kavro64 space: nomst (no master file: DIR/nomst/nomst.mst)
bool(false)
noxrf: Warning: KavroInit(): Could not initialize a new Kavro64 space: noxrf (no cross-reference file: DIR/noxrf/noxrf.xrf)
bool(false)
noinv: Warning: KavroInit(): Could not initialize a new Kavro64 space: noinv (no inverted file: DIR/noinv/noinv.ifp)
bool(false)
cat: kavro64_sp
