--TEST--
Ranked and near-text search from PHP: result keys, ordinary and plus databases, modes, weighting lists, near texts, morphology, hooks, the caller's shelf
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
function show(string $label, $value): void { echo $label, ': ', json_encode($value, JSON_UNESCAPED_UNICODE), "\n"; }

// An ordinary catalogue: words of field 200 under "K=" with their positions.
kavro_mkdb($dir, 'cat', false, ["1 8 '|K=|',v200"]);
kavro_mkdb($dir, 'morph', false, ["10 0 ('K='v10'%')", "20 0 ('K='v20'%')"]);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
foreach (['red apple pie', 'red big apple', 'apple', 'green pear pie', 'red cars', 'red car'] as $t)
    kavro_add_record($sp, [[200, $t]], true);
$m = KavroInit($app, 'morph');
kavro_add_record($m, [[10, 'car'], [20, 'cars']], true);
KavroClose($m);

echo "-- KavroFTSearch on an ordinary database\n";
$r = KavroFTSearch($sp, 'red apple', '', '', false, 'K=', '', -1);
show('keys', array_keys($r));
show('result', $r);
show('filtered', KavroFTSearch($sp, 'red apple', 'K=PIE', '', false, 'K=', '', -1)['mfnlist']);
show('too far for distance 0', KavroFTSearch($sp, 'red apple', '', '', false, 'K=', '', 0)['mfnlist']);

echo "-- KavroRangeSearchContext_In\n";
file_put_contents("$dir/cat/cat1.dct", "PIE\r\n");
kavro_use_search_cache($app, true);
show('context 1', KavroRangeSearchContext_In($sp, 'red pie', '', '', '', false, 'K=', -1, ['1'], 10));
show('pre-filter', KavroRangeSearchContext_In($sp, 'red', 'apple', '', '', false, 'K=', -1, [], 10));
show('refused name', KavroRangeSearchContext_In($sp, 'red pie', '', '', '', false, 'K=', -1, ['../cat/cat1'], 10));

echo "-- morphology through [FullText] MORPH\n";
show('no morphology', KavroRangeSearchContext_In($sp, 'car', '', '', '', false, 'K=', -1, [], 10)['mfnlist']);
show('morphology', KavroRangeSearchContext_In($sp, 'car', '', '', '', true, 'K=', -1, [], 10)['mfnlist']);
$app2 = KavroAppInit(kavro_write_ini($dir, [], "[FullText]\r\nMORPH=nosuch\r\n"));
$sp2 = KavroInit($app2, 'cat');
show('MORPH=nosuch', KavroFTSearch($sp2, 'car', '', '', true, 'K=', '', -1));

echo "-- KavroSearchNearTextsContext\n";
file_put_contents("$dir/cat/cat0.dct", "APPLE\r\nGREEN\r\nPEAR\r\nCARS\r\n");
show('near 1', KavroSearchNearTextsContext($sp, 1, 'K=', [], 10, 0, 100));
show('near 4', KavroSearchNearTextsContext($sp, 4, 'K=', [], 10, 0, 100));
show('no dictionary', KavroSearchNearTextsContext($sp, 1, 'K=', ['7'], 10, 0, 0));

echo "-- a find hook is called during a ranked search\n";
function my_find($sp, &$term) {
    echo "  find($term)\n";
    return KavroFind($sp, $term);
}
$hooked = KavroAppInit(kavro_write_ini($dir), ['KAVROFIND' => 'my_find']);
$hsp = KavroInit($hooked, 'cat');
show('hooked', KavroFTSearch($hsp, 'pear', '', '', false, 'K=', '', -1)['mfnlist']);

echo "-- the scan leaves the caller's shelf 0, format and output alone\n";
KavroRecord($sp, 0, 4);
Kavro_InitPFT($sp, "'mine:'v200");
show('scan', KavroFTSearch($sp, 'red apple', '', "if v200:'big' then '1' fi", false, 'K=', '', -1)['mfnlist']);
show('shelf 0', KavroMfn($sp, 0));
Kavro_Format($sp, 0, 1, $out);
show('format', $out);

echo "-- a plus database: pages of its full-text companion\n";
kavro_mkdb($dir, 'pcat', true, ["1 5 '|W=|',v300", "2 8 '|K=|',v200"]);
$papp = KavroAppInit(kavro_write_ini($dir));
$psp = KavroInit($papp, 'pcat');
kavro_add_record($psp, [[200, 'own words'], [300, 'alpha beta']], true);
kavro_add_record($psp, [[200, 'title'], [300, 'alpha gamma beta']], true);
kavro_add_record($psp, [[200, 'alpha beta'], [300, 'nothing here']], true);
$r = KavroFTSearch($psp, 'alpha beta', '', '', false, 'K=', 'W=', -1);
show('mode 14', $r);
foreach (['0', 'abc', '1'] as $mode) {
    file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n[FullText]\r\nFulTextSearchMode=$mode\r\n");
    $a = KavroAppInit("$dir/kavro_server.ini");
    $s = KavroInit($a, 'pcat');
    show("FulTextSearchMode=$mode", KavroFTSearch($s, 'alpha beta', '', '', false, 'K=', 'W=', -1)['mfnlist']);
}
?>
--EXPECTF--
-- KavroFTSearch on an ordinary database
keys: ["mfnlist","requestlist","pagelist","mfntagsnew"]
result: {"mfnlist":[1,2],"requestlist":{"RED+APPLE$":2},"pagelist":[],"mfntagsnew":[]}
filtered: [1]
too far for distance 0: [1]
-- KavroRangeSearchContext_In
context 1: {"requestlist":{"RED+PIE":1},"mfnlist":[1]}
pre-filter: {"requestlist":{"RED+APPLE$":2},"mfnlist":[1,2]}

Warning: KavroRangeSearchContext_In(): Weighting list names may hold only 1 to 32 of the characters 0-9 A-Z a-z _ - (code -404) in %s on line %d
refused name: {"requestlist":[],"mfnlist":[]}
-- morphology through [FullText] MORPH
no morphology: [6]
morphology: [5,6]

Warning: KavroFTSearch(): The morphology database could not be opened (code -404) in %s on line %d
MORPH=nosuch: {"mfnlist":[],"requestlist":[],"pagelist":[],"mfntagsnew":[]}
-- KavroSearchNearTextsContext
near 1: [2,3]
near 4: []

Warning: KavroSearchNearTextsContext(): No weighting word list of the database holds a word (code -1) in %s on line %d
no dictionary: []
-- a find hook is called during a ranked search
  find(K=PEAR)
  find(K=PEAR)
hooked: [4]
-- the scan leaves the caller's shelf 0, format and output alone
scan: [2]
shelf 0: 4
format: "mine:green pear pie"
-- a plus database: pages of its full-text companion
mode 14: {"mfnlist":[1,2],"requestlist":[],"pagelist":[[1,[]],[2,[]]],"mfntagsnew":[]}
FulTextSearchMode=0: [1,2]
FulTextSearchMode=abc: [1,2]
FulTextSearchMode=1: [3,1,2]
