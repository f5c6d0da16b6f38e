--TEST--
Integer arguments that name records, shelves, tags, positions or counts and do not fit an int are refused with the function's answer for a bad value and a warning naming the argument, and nothing changes; waits and time windows beyond an int are the longest ones
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
const BIG = 4294967296;   // 2 ** 32: its low 32 bits are 0, those of BIG + 1 are 1
$warnings = [];
set_error_handler(function ($no, $text) use (&$warnings) {
    if (!(error_reporting() & $no)) return false;
    $warnings[] = $text;
    return true;
});
// One call: its result, then the warnings it gave.
function show(string $what, $result): void {
    global $warnings;
    echo $what, ': ', json_encode($result, JSON_UNESCAPED_UNICODE), $warnings ? ' / ' . implode(' / ', $warnings) : '',
         "\n";
    $warnings = [];
}

kavro_mkdb($dir, 'cat', false, ["1 8 '|K=|',v200", "2 0 (v10'%')"]);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
foreach ([['red apple pie', 'ЖАНР=роман'], ['red big apple', 'ЖАНР=роман'], ['red pear', 'ЖАНР=стихи']] as [$t, $g])
    kavro_add_record($sp, [[200, $t], [10, $g], [300, 'one'], [300, 'two']], true);
$base = "$dir/cat/cat";
file_put_contents("$base.cells", "ЖАНР=\r\n");
exec(getenv('KAVRO64_CELLS') . ' ' . escapeshellarg($base), $out, $rc);
KavroClose($sp);
$sp = KavroInit($app, 'cat');

// The database on disk (read through shelf 4) and shelves 0 to 3.
function snapshot($sp): string {
    $state = [];
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        KavroRecord($sp, 4, $mfn);
        $state[] = [KavroVersion($sp, 4), KavroRecStatus($sp, 4, 1), kavro_fields($sp, 4)];
    }
    $state[] = [kavro_dictionary($sp), KavroIsDBLocked($sp), KavroMaxMfn($sp)];
    for ($shelf = 0; $shelf < 4; $shelf++)
        $state[] = [KavroMfn($sp, $shelf), KavroRecStatus($sp, $shelf, 0), KavroRecStatus($sp, $shelf, 1),
                    kavro_fields($sp, $shelf)];
    return json_encode($state, JSON_UNESCAPED_UNICODE);
}
KavroRecord($sp, 0, 1);
KavroRecord($sp, 1, 2);
Kavro_InitPFT($sp, 'v200');
Kavro_Format($sp, 1, 0, $fmt);
$guid = '{01234567-89AB-CDEF-0123-456789ABCDEF}';
$before = snapshot($sp);

$refused = [
    'KavroRecord mfn' => fn() => KavroRecord($sp, 1, BIG + 1),
    'KavroRecord shelf' => fn() => KavroRecord($sp, BIG + 1, 1),
    'KavroRecordBack steps' => fn() => KavroRecordBack($sp, 1, 1, BIG),
    'KavroRecordBack mfn' => fn() => KavroRecordBack($sp, 1, -BIG + 1, 0),
    'KavroReadVersion mfn' => fn() => KavroReadVersion($sp, BIG + 1),
    'KavroGetGuid shelf' => fn() => KavroGetGuid($sp, BIG),
    'KavroSetGuid shelf' => fn() => KavroSetGuid($sp, BIG, $guid),
    'KavroIsDeleted shelf' => fn() => KavroIsDeleted($sp, BIG + 1),
    'KavroIsLocked shelf' => fn() => KavroIsLocked($sp, BIG + 1),
    'KavroIsActualized shelf' => fn() => KavroIsActualized($sp, BIG + 1),
    'KavroIsActualizedFT shelf' => fn() => KavroIsActualizedFT($sp, BIG + 1),
    'KavroIsRealyLocked mfn' => fn() => KavroIsRealyLocked($sp, BIG + 1),
    'KavroIsRealyActualized mfn' => fn() => KavroIsRealyActualized($sp, BIG + 1),
    'KavroRecDel shelf' => fn() => KavroRecDel($sp, BIG + 1),
    'KavroRecUndelete shelf' => fn() => KavroRecUndelete($sp, BIG + 1),
    'KavroRecLock shelf' => fn() => KavroRecLock($sp, BIG + 1),
    'KavroRecUnlock shelf' => fn() => KavroRecUnlock($sp, BIG + 1),
    'KavroRecFTActualize shelf' => fn() => KavroRecFTActualize($sp, BIG + 1),
    'KavroRecFTUnactualize shelf' => fn() => KavroRecFTUnactualize($sp, BIG + 1),
    'KavroRecUnactualize shelf' => fn() => KavroRecUnactualize($sp, BIG + 1),
    'KavroRecStatus shelf' => fn() => KavroRecStatus($sp, BIG + 1, 0),
    'KavroRecStatus option' => fn() => KavroRecStatus($sp, 1, BIG),
    'KavroFieldN shelf' => fn() => KavroFieldN($sp, BIG + 1, 300, 1),
    'KavroFieldN tag' => fn() => KavroFieldN($sp, 1, BIG + 300, 1),
    'KavroFieldN occ' => fn() => KavroFieldN($sp, 1, 300, BIG + 2),
    'KavroField shelf' => fn() => KavroField($sp, BIG + 1, 1),
    'KavroField nf' => fn() => KavroField($sp, 1, BIG + 1),
    'KavroFldAdd shelf' => fn() => KavroFldAdd($sp, BIG + 1, 400, 0, 'x'),
    'KavroFldAdd tag' => fn() => KavroFldAdd($sp, 1, BIG + 1, 0, 'x'),
    'KavroFldAdd nf' => fn() => KavroFldAdd($sp, 1, 400, BIG + 1, 'x'),
    'KavroFldAddEmpty tag' => fn() => KavroFldAddEmpty($sp, 1, -BIG + 400, 0),
    'KavroFldAddEmpty nf' => fn() => KavroFldAddEmpty($sp, 1, 400, BIG + 1),
    'KavroFldRep shelf' => fn() => KavroFldRep($sp, BIG + 1, 1, 'x'),
    'KavroFldRep nf' => fn() => KavroFldRep($sp, 1, BIG + 1, ''),
    'KavroNFields shelf' => fn() => KavroNFields($sp, BIG + 1),
    'KavroNocc tag' => fn() => KavroNocc($sp, 1, BIG + 300),
    'KavroFldTag nf' => fn() => KavroFldTag($sp, 1, BIG + 1),
    'KavroFldEmpty shelf' => fn() => KavroFldEmpty($sp, BIG + 1),
    'KavroNewRec shelf' => fn() => KavroNewRec($sp, BIG + 1),
    'KavroChangeMfn newmfn' => fn() => KavroChangeMfn($sp, 1, BIG + 3),
    'KavroChangeVersion newversion' => fn() => KavroChangeVersion($sp, 1, BIG + 1),
    'KavroMfn shelf' => fn() => KavroMfn($sp, BIG + 1),
    'KavroVersion shelf' => fn() => KavroVersion($sp, BIG + 1),
    'KavroRecHash shelf' => fn() => KavroRecHash($sp, BIG + 1),
    'KavroRecUpdateTime shelf' => function () use ($sp) {
        $w = 'x'; $i = 'y';
        return [KavroRecUpdateTime($sp, BIG + 1, false, true, 5, $w, $i), $w, $i];
    },
    'KavroRecIfUpdateTime shelf' => fn() => KavroRecIfUpdateTime($sp, BIG + 1, 1, 5),
    'KavroRecIfUpdateTime mfn' => fn() => KavroRecIfUpdateTime($sp, 0, BIG + 1, 5),
    'KavroRecLockTime shelf' => fn() => KavroRecLockTime($sp, BIG + 2, 2, 5),
    'KavroRecLockTime mfn' => fn() => KavroRecLockTime($sp, 2, BIG + 2, 5),
    'KavroRecUnLockTime mfn' => fn() => KavroRecUnLockTime($sp, BIG + 2, 5),
    'KavroRecUnactualTime mfn' => fn() => KavroRecUnactualTime($sp, BIG + 1, 5),
    'KavroSetFullTextActualizedBitTime mfn' => fn() => KavroSetFullTextActualizedBitTime($sp, BIG + 1, true, 5),
    'Kavro_Format Curr_Shelf' => function () use ($sp) {
        $out = 'x';
        return [Kavro_Format($sp, BIG, 0, $out), $out];
    },
    'Kavro_Format Alt_Shelf' => fn() => Kavro_Format($sp, 2, -BIG, $out),
    'KavroSearchCells mfnlist' => fn() => KavroSearchCells($sp, [1, BIG + 3], 10),
    'KavroSearchCells mfnlist text' => fn() => KavroSearchCells($sp, [1, '4294967299'], 10),
    'KavroSearchCells mfnlist float' => fn() => KavroSearchCells($sp, [1, 4294967299.0], 10),
    'KavroSearchCells cellcount' => fn() => KavroSearchCells($sp, [1, 2, 3], BIG + 2),
    'KavroGlobal shelf' => fn() => KavroGlobal($sp, BIG + 1, ['0', 'ADD', '500', '', "'x'", '']),
    'KavroGetFile path' => fn() => KavroGetFile($sp, BIG + 10, 'cat.fst', "$dir/copied.fst"),
    'KavroActualizeFullText mfn' => fn() => KavroActualizeFullText($app, BIG + 1, false, "$dir/a.pdf", 'cat', $guid),
    'kavro_enable_xpft mode' => fn() => kavro_enable_xpft($app, true, -BIG + 1),
];
foreach ($refused as $what => $call) show($what, $call());
echo snapshot($sp) === $before ? "nothing changed\n" : "changed: " . snapshot($sp) . "\n";
var_dump(file_exists("$dir/copied.fst"), KavroAppGetOptions($app)['xpft_enabled']);

echo "-- a hook function's result beyond an int is its failure\n";
function huge_count($sp) { return BIG + 5; }
$hooked = KavroInit(KavroAppInit(kavro_write_ini($dir), ['KAVRONPOSTS' => 'huge_count']), 'cat');
$term = 'K=RED';
KavroFind($hooked, $term);
show('postings of K=RED', KavroNPosts($hooked));

echo "-- the same calls in range\n";
show('read, add, tag, cells', [KavroRecord($sp, 1, 3), KavroMfn($sp, 1), KavroFldAdd($sp, 1, 400, 1, 'x'),
                               KavroFldTag($sp, 1, 1), KavroSearchCells($sp, [1, '3', 2.9], 10)]);

echo "-- waits and windows\n";
show('database lock and unlock', [KavroLockDBTime($sp, BIG + 1), KavroUnLockDBTime($sp, PHP_INT_MAX), KavroIsDBLocked($sp)]);
$key = webkavro_keyencode('12345');
// The low 32 bits of PHP_INT_MAX are -1, a window no key passes; those of
// -PHP_INT_MAX are 1, a window of one minute.
show('key, any age', [webkavro_keydecode($key, PHP_INT_MAX, $barcode), $barcode]);
show('key, no age', webkavro_keydecode($key, -PHP_INT_MAX, $barcode));

echo "-- the ranked and near-text searches refuse them with their empty answer\n";
file_put_contents("$dir/cat/cat0.dct", "APPLE\r\nPEAR\r\nRED\r\n");
show('ranked search, word distance', KavroFTSearch($sp, 'red apple', '', '', false, 'K=', '', BIG + 1)['mfnlist']);
show('ranked search, most results',
     KavroRangeSearchContext_In($sp, 'red', '', '', '', false, 'K=', -1, [], BIG + 1)['mfnlist']);
show('near texts, mfn', KavroSearchNearTextsContext($sp, BIG + 1, 'K=', [], 10, 0, 100));
show('near texts, share of the text', KavroSearchNearTextsContext($sp, 1, 'K=', [], 10, 0, -BIG));
show('ranked search in range', KavroFTSearch($sp, 'red apple', '', '', false, 'K=', '', 1)['mfnlist'] !== []);
?>
--EXPECT--
KavroRecord mfn: -140 / KavroRecord(): mfn is out of range
KavroRecord shelf: -102 / KavroRecord(): shelf is out of range
KavroRecordBack steps: -201 / KavroRecordBack(): steps is out of range
KavroRecordBack mfn: -140 / KavroRecordBack(): mfn is out of range
KavroReadVersion mfn: -140 / KavroReadVersion(): mfn is out of range
KavroGetGuid shelf: false / KavroGetGuid(): shelf is out of range
KavroSetGuid shelf: -102 / KavroSetGuid(): shelf is out of range
KavroIsDeleted shelf: -102 / KavroIsDeleted(): shelf is out of range
KavroIsLocked shelf: -102 / KavroIsLocked(): shelf is out of range
KavroIsActualized shelf: -102 / KavroIsActualized(): shelf is out of range
KavroIsActualizedFT shelf: -102 / KavroIsActualizedFT(): shelf is out of range
KavroIsRealyLocked mfn: -140 / KavroIsRealyLocked(): mfn is out of range
KavroIsRealyActualized mfn: -140 / KavroIsRealyActualized(): mfn is out of range
KavroRecDel shelf: null / KavroRecDel(): shelf is out of range
KavroRecUndelete shelf: null / KavroRecUndelete(): shelf is out of range
KavroRecLock shelf: null / KavroRecLock(): shelf is out of range
KavroRecUnlock shelf: null / KavroRecUnlock(): shelf is out of range
KavroRecFTActualize shelf: null / KavroRecFTActualize(): shelf is out of range
KavroRecFTUnactualize shelf: null / KavroRecFTUnactualize(): shelf is out of range
KavroRecUnactualize shelf: null / KavroRecUnactualize(): shelf is out of range
KavroRecStatus shelf: 0 / KavroRecStatus(): shelf is out of range
KavroRecStatus option: 0 / KavroRecStatus(): option is out of range
KavroFieldN shelf: -102 / KavroFieldN(): shelf is out of range
KavroFieldN tag: 0 / KavroFieldN(): tag is out of range
KavroFieldN occ: 0 / KavroFieldN(): occ is out of range
KavroField shelf: "" / KavroField(): shelf is out of range
KavroField nf: "" / KavroField(): nf is out of range
KavroFldAdd shelf: -102 / KavroFldAdd(): shelf is out of range
KavroFldAdd tag: -200 / KavroFldAdd(): tag is out of range
KavroFldAdd nf: -200 / KavroFldAdd(): nf is out of range
KavroFldAddEmpty tag: -200 / KavroFldAddEmpty(): tag is out of range
KavroFldAddEmpty nf: -200 / KavroFldAddEmpty(): nf is out of range
KavroFldRep shelf: -102 / KavroFldRep(): shelf is out of range
KavroFldRep nf: -200 / KavroFldRep(): nf is out of range
KavroNFields shelf: 0 / KavroNFields(): shelf is out of range
KavroNocc tag: 0 / KavroNocc(): tag is out of range
KavroFldTag nf: 0 / KavroFldTag(): nf is out of range
KavroFldEmpty shelf: -102 / KavroFldEmpty(): shelf is out of range
KavroNewRec shelf: -102 / KavroNewRec(): shelf is out of range
KavroChangeMfn newmfn: -140 / KavroChangeMfn(): newmfn is out of range
KavroChangeVersion newversion: -404 / KavroChangeVersion(): newversion is out of range
KavroMfn shelf: 0 / KavroMfn(): shelf is out of range
KavroVersion shelf: 0 / KavroVersion(): shelf is out of range
KavroRecHash shelf: false / KavroRecHash(): shelf is out of range
KavroRecUpdateTime shelf: [-102,-102,0] / KavroRecUpdateTime(): shelf is out of range
KavroRecIfUpdateTime shelf: -102 / KavroRecIfUpdateTime(): shelf is out of range
KavroRecIfUpdateTime mfn: -140 / KavroRecIfUpdateTime(): mfn is out of range
KavroRecLockTime shelf: -102 / KavroRecLockTime(): shelf is out of range
KavroRecLockTime mfn: -140 / KavroRecLockTime(): mfn is out of range
KavroRecUnLockTime mfn: -140 / KavroRecUnLockTime(): mfn is out of range
KavroRecUnactualTime mfn: -140 / KavroRecUnactualTime(): mfn is out of range
KavroSetFullTextActualizedBitTime mfn: -140 / KavroSetFullTextActualizedBitTime(): mfn is out of range
Kavro_Format Curr_Shelf: [-102,"red big apple"] / Kavro_Format(): Curr_Shelf is out of range
Kavro_Format Alt_Shelf: -102 / Kavro_Format(): Alt_Shelf is out of range
KavroSearchCells mfnlist: [] / KavroSearchCells(): mfnlist is out of range
KavroSearchCells mfnlist text: [] / KavroSearchCells(): mfnlist is out of range
KavroSearchCells mfnlist float: [] / KavroSearchCells(): mfnlist is out of range
KavroSearchCells cellcount: [] / KavroSearchCells(): cellcount is out of range
KavroGlobal shelf: false / KavroGlobal(): shelf is out of range
KavroGetFile path: false / KavroGetFile(): path is out of range
KavroActualizeFullText mfn: false / KavroActualizeFullText(): mfn is out of range
kavro_enable_xpft mode: null / kavro_enable_xpft(): mode is out of range
nothing changed
bool(false)
int(0)
-- a hook function's result beyond an int is its failure
postings of K=RED: -401 / KavroNPosts(): the result of huge_count is out of range
-- the same calls in range
read, add, tag, cells: [0,3,0,400,{"ЖАНР=СТИХИ":1,"ЖАНР=РОМАН":2}]
-- waits and windows
database lock and unlock: [0,0,0]
key, any age: [true,"12345"]
key, no age: false
-- the ranked and near-text searches refuse them with their empty answer
ranked search, word distance: [] / KavroFTSearch(): maxwordsdistance is out of range
ranked search, most results: [] / KavroRangeSearchContext_In(): maxcountresult is out of range
near texts, mfn: [] / KavroSearchNearTextsContext(): mfn is out of range
near texts, share of the text: [] / KavroSearchNearTextsContext(): maxrelevationtotext is out of range
ranked search in range: true
