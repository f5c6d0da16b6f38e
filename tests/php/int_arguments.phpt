--TEST--
Integer arguments reach the engine as their low 32 bits in every family: records and shelves, fields, locks, formats, cells, ranked and near-text search
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();

// Each family runs its probe with a PHP integer and with the 32-bit value it
// stands for: the two answers must be the same. The answer is printed too,
// so that a probe whose answers would not tell the values apart shows.
function family(string $name, array $pairs, callable $probe): void {
    echo "-- $name\n";
    foreach ($pairs as [$php, $int]) {
        $got = json_encode($probe($php), JSON_UNESCAPED_UNICODE);
        $want = json_encode($probe($int), JSON_UNESCAPED_UNICODE);
        echo str_pad((string)$php, 12, ' ', STR_PAD_LEFT), ' as ', $int, ': ',
             $got === $want ? $got : "$got, but $want for $int", "\n";
    }
}
const BIG = 4294967296;   // 2 ** 32

kavro_mkdb($dir, 'cat', false, ["1 8 '|K=|',v200", "2 0 (v10'%')"]);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
foreach ([['red apple pie', 'ЖАНР=роман'], ['red big apple', 'ЖАНР=роман'], ['red pear', 'ЖАНР=стихи']] as [$t, $g])
    kavro_add_record($sp, [[200, $t], [10, $g], [300, 'one'], [300, 'two']], true);

family('record of an MFN', [[BIG + 1, 1], [BIG + 3, 3], [-1, -1], [2147483648, -2147483648], [BIG, 0]],
    function ($v) use ($sp) {
        KavroNewRec($sp, 1);
        return [KavroRecord($sp, 1, $v), KavroMfn($sp, 1)];
    });
family('shelf', [[BIG + 1, 1], [BIG + 4, 4], [-1, -1], [2147483648, -2147483648]],
    function ($v) use ($sp) {
        KavroNewRec($sp, 1);
        KavroNewRec($sp, 4);
        return [KavroRecord($sp, $v, 2), KavroMfn($sp, 1), KavroMfn($sp, 4)];
    });
KavroRecord($sp, 0, 1);
family('tag', [[BIG + 300, 300], [-BIG + 10, 10], [BIG - 1, -1]], fn($v) => KavroNocc($sp, 0, $v));
family('occurrence', [[BIG + 2, 2], [-BIG + 1, 1], [BIG - 1, -1]], fn($v) => KavroFieldN($sp, 0, 300, $v));
family('a field added', [[BIG + 400, 400], [-BIG - 5, -5], [BIG, 0]],
    function ($v) use ($sp) {
        KavroNewRec($sp, 2);
        $rc = @KavroFldAdd($sp, 2, $v, 0, 'x');
        return [$rc, kavro_fields($sp, 2)];
    });
family('record lock by MFN', [[BIG + 2, 2], [-1, -1], [2147483650, -2147483646]],
    function ($v) use ($sp) {
        $rc = KavroRecLockTime($sp, 2, $v, 1);
        $locked = KavroXrfInfo($sp, false, false, false, false, true)['locked'];
        KavroRecUnLockTime($sp, $v, 1);
        return [$rc, $locked];
    });

KavroRecord($sp, 1, 1);
KavroRecord($sp, 2, 2);
Kavro_InitPFT($sp, "v200");
family('format shelf', [[BIG + 1, 1], [BIG + 2, 2], [-1, -1]],
    function ($v) use ($sp) {
        $rc = Kavro_Format($sp, $v, 0, $out);
        return [$rc, $out];
    });

$base = "$dir/cat/cat";
file_put_contents("$base.cells", "ЖАНР=\r\n");
exec(getenv('KAVRO64_CELLS') . ' ' . escapeshellarg($base), $out, $rc);
KavroClose($sp);
$sp = KavroInit($app, 'cat');
family('MFN list', [[BIG + 1, 1], [BIG + 3, 3], [-BIG + 2, 2]],
    fn($v) => KavroSearchCells($sp, [$v], 10));
family('cell values', [[BIG + 1, 1], [BIG + 2, 2], [BIG, 0], [2147483648, -2147483648]],
    fn($v) => KavroSearchCells($sp, [1, 2, 3], $v));

family('correction shelf', [[BIG + 1, 1], [BIG - 1, -1]],
    function ($v) use ($sp) {
        KavroRecord($sp, 1, 3);
        $r = @KavroGlobal($sp, $v, ['0', 'ADD', '500', '', "'x'", '']);
        return $r === false ? false : [$r['changed'], KavroNocc($sp, 1, 500)];
    });
family('ranked search: most results', [[BIG + 1, 1], [BIG + 2, 2], [BIG, 0], [2147483648, -2147483648]],
    fn($v) => KavroRangeSearchContext_In($sp, 'red', '', '', '', false, 'K=', -1, [], $v)['mfnlist']);
family('ranked search: word distance', [[BIG, 0], [BIG - 1, -1], [BIG + 1, 1]],
    fn($v) => KavroFTSearch($sp, 'red apple', '', '', false, 'K=', '', $v)['mfnlist']);
file_put_contents("$dir/cat/cat0.dct", "APPLE\r\nPEAR\r\nRED\r\n");
family('near texts of an MFN', [[BIG + 1, 1], [BIG + 2, 2]],
    fn($v) => KavroSearchNearTextsContext($sp, $v, 'K=', [], 10, 0, 100));
?>
--EXPECT--
-- record of an MFN
  4294967297 as 1: [0,1]
  4294967299 as 3: [0,3]
          -1 as -1: [-140,0]
  2147483648 as -2147483648: [-140,0]
  4294967296 as 0: [-140,0]
-- shelf
  4294967297 as 1: [0,2,0]
  4294967300 as 4: [0,0,2]
          -1 as -1: [-102,0,0]
  2147483648 as -2147483648: [-102,0,0]
-- tag
  4294967596 as 300: 2
 -4294967286 as 10: 1
  4294967295 as -1: 0
-- occurrence
  4294967298 as 2: 4
 -4294967295 as 1: 3
  4294967295 as -1: 0
-- a field added
  4294967696 as 400: [0,["400=x"]]
 -4294967301 as -5: [-200,[]]
  4294967296 as 0: [-200,[]]
-- record lock by MFN
  4294967298 as 2: [0,[2]]
          -1 as -1: [-140,[]]
  2147483650 as -2147483646: [-140,[]]
-- format shelf
  4294967297 as 1: [0,"red apple pie"]
  4294967298 as 2: [0,"red big apple"]
          -1 as -1: [-102,"red big apple"]
-- MFN list
  4294967297 as 1: {"ЖАНР=РОМАН":1}
  4294967299 as 3: {"ЖАНР=СТИХИ":1}
 -4294967294 as 2: {"ЖАНР=РОМАН":1}
-- cell values
  4294967297 as 1: {"ЖАНР=СТИХИ":1}
  4294967298 as 2: {"ЖАНР=СТИХИ":1,"ЖАНР=РОМАН":2}
  4294967296 as 0: []
  2147483648 as -2147483648: []
-- correction shelf
  4294967297 as 1: [true,1]
  4294967295 as -1: false
-- ranked search: most results
  4294967297 as 1: [1]
  4294967298 as 2: [1,2]
  4294967296 as 0: []
  2147483648 as -2147483648: []
-- ranked search: word distance
  4294967296 as 0: [1]
  4294967295 as -1: [1,2]
  4294967297 as 1: [1,2]
-- near texts of an MFN
  4294967297 as 1: [2]
  4294967298 as 2: [1]
