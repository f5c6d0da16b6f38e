--TEST--
Boolean search from PHP after a stray ")": the text up to a "(" that opens a new group is dropped, and a "(" of a qualifier or inside quotes opens none
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['200 0 v200']);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
foreach (['ALPHA', 'BETA', 'ALPHA', '200'] as $title) kavro_add_record($sp, [[200, $title]], true);

function show(string $label, $value): void { echo $label, ': ', json_encode($value), "\n"; }

echo "-- search\n";
foreach (['ALPHA)/(200)', 'ALPHA)"(200', 'ALPHA) "(200)" BETA', 'ALPHA) /(x) (BETA)'] as $e)
    show($e, KavroFreeSearch($sp, $e, false, false));
// The first ")" closes the top level, each "(" opens a new top-level text that
// the next ")" closes: the last one answers, and only the first ")" is stray.
show('long chain', KavroFreeSearch($sp, 'ALPHA' . str_repeat(')(', 200000) . 'BETA', false, false));

echo "-- steps\n";
show('ALPHA)/(200)', KavroUnpackSearchExpression('ALPHA)/(200)'));
show('A)"(', KavroUnpackSearchExpression('A)"('));
show('A)/(x)(B)', KavroUnpackSearchExpression('A)/(x)(B)'));
show('K=A)/(K=B)', KavroConvertSearchExpressionToFullText('K=A)/(K=B)', 'K='));
?>
--EXPECTF--
-- search

Warning: KavroFreeSearch(): Search expression at byte 5: unbalanced ")" in %s on line %d
ALPHA)/(200): [1,3]

Warning: KavroFreeSearch(): Search expression at byte 5: unbalanced ")" in %s on line %d
ALPHA)"(200: [1,3]

Warning: KavroFreeSearch(): Search expression at byte 5: unbalanced ")" in %s on line %d
ALPHA) "(200)" BETA: [1,3]

Warning: KavroFreeSearch(): Search expression at byte 5: unbalanced ")" in %s on line %d
ALPHA) /(x) (BETA): [2]

Warning: KavroFreeSearch(): Search expression at byte 5: unbalanced ")"; at byte 6: empty group; %s; ... in %s on line %d
long chain: [2]
-- steps
ALPHA)/(200): {"ALPHA":0}
A)"(: {"A":0}
A)/(x)(B): {"A":0,"B":0}
K=A)/(K=B): {"full_text_expr":"A","search_expr":""}
