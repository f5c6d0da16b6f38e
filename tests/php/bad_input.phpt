--TEST--
Bad input: missing ini, unsafe database names, shelves out of range, wrong argument types
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
var_dump(KavroAppInit("$dir/missing.ini"));
var_dump(KavroAppInit(""));
$app = KavroAppInit(kavro_write_ini($dir));
// A name that could leave the data folder never becomes a path.
mkdir("$dir/x");
copy("$dir/cat.par", "$dir/x.par");
foreach (['../x', '..', 'a/b', 'a\\b', '', 'nosuchdb'] as $name) var_dump(KavroInit($app, $name));
var_dump(@KavroInit($app, "ca\x01t"), @KavroInit($app, "cat\0../x"));

$sp = KavroInit($app, 'cat');
var_dump(KavroRecord($sp, 5, 1), KavroRecord($sp, -1, 1), KavroNewRec($sp, 5), KavroFldAdd($sp, 7, 10, 0, 'x'));
var_dump(KavroMfn($sp, 5), KavroNFields($sp, 5), KavroIsActualizedFT($sp, 5), KavroField($sp, 5, 1));
var_dump(KavroRecord($sp, 0, 0), KavroRecord($sp, 0, 1), KavroRecord($sp, 0, 99999));
var_dump(KavroRecUpdateTime($sp, 9, false, false, 1, $w, $i), $w);
try { KavroRecord($sp, 'zero', 1); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
try { KavroRecord($sp); } catch (ArgumentCountError $e) { echo $e->getMessage(), "\n"; }
?>
--EXPECTF--

Warning: KavroAppInit(): Ini file not found: %s/missing.ini in %s on line %d
bool(false)

Warning: KavroAppInit(): Ini file not found:  in %s on line %d
bool(false)

Warning: KavroInit(): Could not initialize a new Kavro64 space: ../x in %s on line %d
bool(false)

Warning: KavroInit(): Could not initialize a new Kavro64 space: .. in %s on line %d
bool(false)

Warning: KavroInit(): Could not initialize a new Kavro64 space: a/b in %s on line %d
bool(false)

Warning: KavroInit(): Could not initialize a new Kavro64 space: a\b in %s on line %d
bool(false)

Warning: KavroInit(): Could not initialize a new Kavro64 space:  in %s on line %d
bool(false)

Warning: KavroInit(): Could not initialize a new Kavro64 space: nosuchdb (no parameter file: %s/nosuchdb.par) in %s on line %d
bool(false)
bool(false)
bool(false)
int(-102)
int(-102)
int(-102)
int(-102)
int(0)
int(0)
int(1)
string(0) ""
int(-140)
int(-140)
int(-140)
int(-102)
int(-102)
KavroRecord(): Argument #2 ($shelf) must be of type int, string given
KavroRecord() expects at least 3 arguments, 1 given
