--TEST--
Hooks: PHP functions serve engine operations; missing, failing and throwing hooks never count as success
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['200 0 v200']);
$ini = kavro_write_ini($dir);
$plainApp = KavroAppInit($ini);
$plain = KavroInit($plainApp, 'cat');
kavro_add_record($plain, [[200, 'first']], true);     // terms FIRST and SECOND
kavro_add_record($plain, [[200, 'second']], true);

$log = [];
function my_record($sp, $shelf, $mfn) {
    global $log, $app;
    $log[] = "record($shelf, $mfn)";
    KavroClose($sp);                       // a hook can not close what its caller uses
    KavroAppClose($app);
    $rc = KavroRecord($sp, $shelf, $mfn);  // the plain path: no recursion
    KavroFldAdd($sp, $shelf, 999, 0, 'seen by hook');
    return $rc;
}
function my_version($sp, $mfn) { global $log; $log[] = "version($mfn)"; }       // returns nothing
function my_next($sp, &$term) { global $log; $log[] = "next($term)"; $term = 12; return 0; }
function my_prev($sp, &$term) { throw new RuntimeException("prev failed for $term"); }
function my_nposts($sp) { return 42; }
function my_update($sp, $shelf, $keepLock, $updif, $seconds, &$w, &$i) {
    global $log;
    $log[] = sprintf('update(%d, %s, %s, %d, %d, %d)', $shelf, var_export($keepLock, true), var_export($updif, true), $seconds, $w, $i);
    $w = 7; $i = 'not an int';
    return 5;
}

$app = KavroAppInit($ini, [
    'KavroRecord' => 'my_record', 'KAVRORECORDBACK' => 'no_such_function', 'kavroreadversion' => 'my_version',
    'KAVRONXTTERM' => 'my_next', 'KAVROPREVTERM' => 'my_prev', 'KAVRONPOSTS' => 'my_nposts',
    'KAVRORECUPDATETIME' => 'my_update', 'KAVROFIND' => '', 7 => 'ignored', 'UF' => 42,
]);
$sp = KavroInit($app, 'cat');

echo "-- record hook\n";
var_dump(KavroRecord($sp, 0, 2, true), kavro_fields($sp, 0));
var_dump(KavroMaxMfn($sp));                 // the space survived the hook's KavroClose
echo "-- unresolvable name and a hook that returns nothing\n";
var_dump(KavroRecordBack($sp, 1, 2, 1));
var_dump(KavroReadVersion($sp, 1));
echo "-- term hooks\n";
$t = 'FIRST';
var_dump(KavroFind($sp, $t), $t);           // empty name: the engine's own look-up
var_dump(KavroNxtTerm($sp, $t), $t);        // the hook left an integer: the term is emptied
try {
    $t = 'SECOND';
    KavroPrevTerm($sp, $t);
} catch (RuntimeException $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
var_dump($t, KavroNPosts($sp));             // the table is back after the exception
echo "-- record write hook\n";
$w = 'x'; $i = 'y';
var_dump(KavroRecUpdateTime($sp, 0, true, false, 3, $w, $i), $w, $i);
print_r($log);
var_dump(KavroRecord($plain, 0, 2), KavroIsRealyLocked($plain, 2));   // nothing was written
?>
--EXPECTF--
-- record hook
int(0)
array(2) {
  [0]=>
  string(10) "200=second"
  [1]=>
  string(16) "999=seen by hook"
}
int(3)
-- unresolvable name and a hook that returns nothing

Warning: KavroRecordBack(): callback function not found: no_such_function in %s on line %d
int(-100)
int(-100)
-- term hooks
int(0)
string(5) "FIRST"
int(0)
string(0) ""
RuntimeException: prev failed for SECOND
string(6) "SECOND"
int(42)
-- record write hook
int(5)
int(7)
int(0)
Array
(
    [0] => record(0, 2)
    [1] => version(1)
    [2] => next(FIRST)
    [3] => update(0, true, false, 3, 0, 0)
)
int(0)
int(0)
