--TEST--
Index update: a PHP function registered for "KAVRORECIFUPDATETIME" serves KavroRecIfUpdateTime; record writes still index
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['200 0 v200']);
$ini = kavro_write_ini($dir);

$log = [];
function my_ifupdate($sp, $shelf, $mfn, $seconds) {
    global $log;
    $log[] = 'ifupdate(' . implode(', ', array_map(fn($v) => gettype($v) . " $v", [$shelf, $mfn, $seconds])) . ')';
    // Module functions called from the hook run on the engine itself.
    return KavroRecIfUpdateTime($sp, $shelf, $mfn, $seconds) + 1000;
}
function my_refused($sp, $shelf, $mfn, $seconds) { return 'done'; }   // not an integer
// Term and posting hooks answer for the script's own look-ups; the index
// update reads its private writing space itself and must never call them.
function my_find($sp, &$term) { global $log; $log[] = "find($term)"; return KavroFind($sp, $term); }
function my_nposts($sp) { global $log; $log[] = 'nposts'; return KavroNPosts($sp); }

$app = KavroAppInit($ini, ['kavroRecIfUpdateTime' => 'my_ifupdate', 'KAVROFIND' => 'my_find',
                           'KAVRONPOSTS' => 'my_nposts']);
$sp = KavroInit($app, 'cat');

echo "-- a record write with index update reaches none of the hooks\n";
$mfn = kavro_add_record($sp, [[200, 'alpha']], true);
var_dump($log);
echo json_encode(kavro_dictionary($sp), JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES), "\n";
$log = [];

echo "-- KavroRecIfUpdateTime goes to the hook\n";
KavroRecord($sp, 0, $mfn);
KavroFldRep($sp, 0, 1, 'beta');
var_dump(KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i));
var_dump(KavroRecIfUpdateTime($sp, 1, $mfn, 7));
print_r($log);
echo json_encode(kavro_dictionary($sp), JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES), "\n";
var_dump(KavroIsRealyActualized($sp, $mfn));

echo "-- a hook that returns no integer\n";
$other = KavroAppInit($ini, ['KAVRORECIFUPDATETIME' => 'my_refused']);
$osp = KavroInit($other, 'cat');
var_dump(KavroRecUnactualTime($osp, $mfn, 5), KavroRecIfUpdateTime($osp, 0, $mfn, 5), KavroIsRealyActualized($osp, $mfn));
?>
--EXPECT--
-- a record write with index update reaches none of the hooks
array(0) {
}
{"ALPHA":["1/200/1/1"]}
-- KavroRecIfUpdateTime goes to the hook
int(0)
int(1000)
Array
(
    [0] => ifupdate(integer 1, integer 1, integer 7)
)
{"ALPHA":[],"BETA":["1/200/1/1"]}
int(0)
-- a hook that returns no integer
int(0)
int(0)
int(1)
