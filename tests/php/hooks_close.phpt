--TEST--
Hooks: closing resources from inside a hook never frees what the running call uses
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true);
$ini = kavro_write_ini($dir);

$calls = 0;
function closing_record($sp, $shelf, $mfn) {
    global $calls, $app, $parent;
    $calls++;
    KavroClose($sp);        // the companion the caller works on: stays open
    $parent = null;         // drops the only variable of the parent space
    KavroAppClose($app);
    return KavroRecord($sp, $shelf, $mfn);
}

$app = KavroAppInit($ini, ['KAVRORECORD' => 'closing_record']);
$parent = KavroInit($app, 'books');
$ft = kavro_ft_space($parent);
var_dump(KavroRecord($ft, 0, 1), $calls);
var_dump(KavroDbName($ft), KavroMaxMfn($ft));   // the companion and its parent are alive
KavroClose($ft);                                // now it closes, and the parent goes with it
try { KavroMaxMfn($ft); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
var_dump(is_resource(KavroInit($app, 'books')));
?>
--EXPECT--
int(-140)
int(1)
string(11) "books--text"
int(1)
KavroMaxMfn(): supplied resource is not a valid Kavro64 space resource
bool(true)
