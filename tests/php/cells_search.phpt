--TEST--
Cell counts from PHP: every cell, one cell, both orders, empty lists, the look-ups through a KAVROFIND hook
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ["1 0 (v10'%')", '2 0 v20', '3 4 v200']);
$ini = kavro_write_ini($dir);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'cat');
$records = [
    [[10, 'ЖАНР=роман'], [20, 'ГОД=1999'], [200, 'first']],
    [[10, 'ЖАНР=роман'], [20, 'ГОД=2001']],
    [[10, 'ЖАНР=повесть'], [10, 'ЖАНР=роман'], [20, 'ГОД=1999']],   // two values of one cell
    [[10, 'ЖАНР=стихи'], [20, 'ГОД=2001']],
    [[10, 'ЖАНР=стихи'], [20, 'ГОД=99']],                            // too short to be a value
];
foreach ($records as $fields) kavro_add_record($sp, $fields, true);
$base = "$dir/cat/cat";
file_put_contents("$base.cells", "ЖАНР=\r\nГОД=\r\n");
exec(getenv('KAVRO64_CELLS') . ' ' . escapeshellarg($base), $out, $rc);
echo "builder: ", implode(' ', $out), " ($rc)\n";
KavroClose($sp);
$sp = KavroInit($app, 'cat');

function show(string $label, $value): void { echo $label, ': ', json_encode($value, JSON_UNESCAPED_UNICODE), "\n"; }

show('all cells', KavroSearchCells($sp, [1, 2, 3, 4, 5], 10));
show('descending, two per cell', KavroSearchCells($sp, [1, 2, 3, 4, 5], 2, '', true));
show('one cell', KavroSearchCells($sp, [5, 4, 3], 10, 'ЖАНР='));
show('cell name in CP1251', KavroSearchCells($sp, [1, 2, 3], 10, "\xC3\xCE\xC4="));
show('no such cell', KavroSearchCells($sp, [1, 2, 3], 10, 'НЕТ='));
show('empty list', KavroSearchCells($sp, [], 10));
show('no values wanted', KavroSearchCells($sp, [1, 2], 0));
show('unknown records', KavroSearchCells($sp, [77, '2', 'x'], 10));

echo "-- look-ups served by the script\n";
$log = [];
function my_find($sp, &$term) { global $log; $log[] = $term; return KavroFind($sp, $term); }
$app2 = KavroAppInit($ini, ['KAVROFIND' => 'my_find']);
$sp2 = KavroInit($app2, 'cat');
show('hooked', KavroSearchCells($sp2, [1, 3], 5, 'ЖАНР=', true));
show('find calls', $log);

echo "-- a database without cells\n";
kavro_mkdb($dir, 'plain', false, ['1 0 v10']);
$p = KavroInit($app, 'plain');
kavro_add_record($p, [[10, 'ЖАНР=роман']], true);
show('none', KavroSearchCells($p, [1], 10));
var_dump(KavroSearchCells($sp, 'not an array', 1));
?>
--EXPECTF--
builder: 0 (0)
all cells: {"ГОД=1999":2,"ГОД=2001":2,"ЖАНР=ПОВЕСТЬ":1,"ЖАНР=СТИХИ":2,"ЖАНР=РОМАН":3}
descending, two per cell: {"ГОД=1999":2,"ГОД=2001":2,"ЖАНР=РОМАН":3,"ЖАНР=СТИХИ":2}
one cell: {"ЖАНР=ПОВЕСТЬ":1,"ЖАНР=РОМАН":1,"ЖАНР=СТИХИ":2}
cell name in CP1251: {"ГОД=2001":1,"ГОД=1999":2}
no such cell: []
empty list: []
no values wanted: []
unknown records: {"ГОД=2001":1,"ЖАНР=РОМАН":1}
-- look-ups served by the script
hooked: {"ЖАНР=РОМАН":2,"ЖАНР=ПОВЕСТЬ":1}
find calls: ["=ЖАНР=2=","=ЖАНР=1="]
-- a database without cells
none: []

Fatal error: Uncaught TypeError: KavroSearchCells(): Argument #2 ($mfnlist) must be of type array, string given in %s:%d
Stack trace:
%A
