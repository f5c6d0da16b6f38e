--TEST--
Boolean search from PHP: order, either encoding, morphology database of the call, hooks, cache, refused expressions and surprising ones searched with a warning
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['200 4 v200']);
// Morphology databases: the forms of one word per record, indexed as "K=" + form.
$morphFst = ["10 0 ('K='v10'%')", "20 0 ('K='v20'%')"];
kavro_mkdb($dir, 'morph', false, $morphFst);
kavro_mkdb($dir, 'other', false, $morphFst);
$ini = kavro_write_ini($dir);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'cat');
foreach (['война и мир', 'мир труд май', 'война миров', 'в лесу', 'леса', 'лесом'] as $title)
    kavro_add_record($sp, [[200, $title]], true);
$m = KavroInit($app, 'morph');
kavro_add_record($m, [[10, 'лес'], [20, 'леса'], [20, 'лесу']], true);
KavroClose($m);
$o = KavroInit($app, 'other');
kavro_add_record($o, [[10, 'лес'], [20, 'лесом']], true);
KavroClose($o);

function show(string $label, $value): void { echo $label, ': ', json_encode($value, JSON_UNESCAPED_UNICODE), "\n"; }

echo "-- order and operators\n";
show('МИР', KavroFreeSearch($sp, 'МИР', false, false));
show('МИР desc', KavroFreeSearch($sp, 'МИР', false, true));
show('ВОЙНА * МИР', KavroFreeSearch($sp, 'ВОЙНА * МИР', true, false));
show('МИР$ ^ ТРУД', KavroFreeSearch($sp, 'МИР$ ^ ТРУД', false, false));
show('CP1251', KavroFreeSearch($sp, "\xC2\xCE\xC9\xCD\xC0 * \xCC\xC8\xD0", false, false));  // ВОЙНА * МИР
show('nothing', KavroFreeSearch($sp, 'НЕТ', false, false));

echo "-- morphology\n";
show('no morphology', KavroFreeSearch($sp, 'ЛЕС@', false, false));
show('MORPH by default', KavroFreeSearch($sp, 'ЛЕС@', false, false, true));
show('no prefix given', KavroFreeSearch($sp, 'ЛЕСА@', false, true, true, ''));
$app2 = KavroAppInit(kavro_write_ini($dir, [], "[FullText]\r\nMORPH=other\r\n"));
$sp2 = KavroInit($app2, 'cat');
show('MORPH=other', KavroFreeSearch($sp2, 'ЛЕС@', false, false, true));
$app3 = KavroAppInit(kavro_write_ini($dir, [], "[FullText]\r\nMORPH=../cat/cat\r\n"));
$sp3 = KavroInit($app3, 'cat');
show('MORPH=../cat/cat', KavroFreeSearch($sp3, 'ЛЕС@', false, false, true));
$app4 = KavroAppInit(kavro_write_ini($dir, [], "[FullText]\r\nMORPH=nosuch\r\n"));
$sp4 = KavroInit($app4, 'cat');
show('MORPH=nosuch', KavroFreeSearch($sp4, 'ЛЕС@', false, false, true));

echo "-- an unknown word in a plus database: exact, or its stem with the compatibility switch\n";
kavro_mkdb($dir, 'pcat', true, ['200 4 v200']);
$app5 = KavroAppInit(kavro_write_ini($dir));
$plus = KavroInit($app5, 'pcat');
foreach (['книга', 'книги', 'книгами'] as $t) kavro_add_record($plus, [[200, $t]], true);
show('plus', KavroFreeSearch($plus, 'КНИГАМИ@', false, false, true));
kavro_use_search_compat2017($app5, true);
show('plus, compatible', KavroFreeSearch($plus, 'КНИГАМИ@', false, false, true));
show('ordinary', KavroFreeSearch($sp, 'ВОЙНАМИ@', false, false, true));   // ВОЙН$

echo "-- refused expressions\n";
// The byte named is where the trouble starts in the request as given.
foreach (['* МИР', 'ВОЙНА ** МИР', 'ВОЙНА * (МИР', str_repeat('(', 101) . 'МИР' . str_repeat(')', 101)] as $e)
    show($e, KavroFreeSearch($sp, $e, false, false));
show('CP1251 ВОЙНА * (МИР', KavroFreeSearch($sp, "\xC2\xCE\xC9\xCD\xC0 * (\xCC\xC8\xD0", false, false));

echo "-- searched as the language reads them, with a warning where that may surprise\n";
foreach (['ВОЙНА ++МИР', 'МИР +', 'МИР/(200)', 'МИР/(7)', 'МИР/(200,x)', 'МИР/(x)', 'МИР/()', 'МИР/(0)', 'МИР/(-200)',
          'МИР/(200 )', 'МИР/(4294967296)', 'МИР/(7,4294967496)', 'МИР/(+7)', 'МИР/(', 'МИР/(7', '"МИР"/(x)',
          '"МИР"$', '"МИР', 'МИР * "ВОЙНА', '(МИР + ВОЙНА', 'МИР) ВОЙНА', 'МИР * ()'] as $e)
    show($e, KavroFreeSearch($sp, $e, false, false));
show('CP1251 МИР/(x)', KavroFreeSearch($sp, "\xCC\xC8\xD0/(x)", false, false));
show('all of them', KavroFreeSearch($sp, 'МИР/(x,y) + "ВОЙНА" X + (', false, false));

echo "-- a find hook serves the search\n";
function my_find($sp, &$term) {
    echo "  find($term)\n";
    return KavroFind($sp, $term);
}
$hooked = KavroAppInit(kavro_write_ini($dir), ['KAVROFIND' => 'my_find']);
$hsp = KavroInit($hooked, 'cat');
show('hooked МИР + ТРУД', KavroFreeSearch($hsp, 'МИР + ТРУД', false, false));

echo "-- the term cache and a write through the same context\n";
kavro_use_search_cache($app, true);
show('first', KavroFreeSearch($sp, 'МИР', false, false));
show('again', KavroFreeSearch($sp, 'МИР', false, false));
kavro_add_record($sp, [[200, 'мир']], true);
show('after a write', KavroFreeSearch($sp, 'МИР', false, false));
?>
--EXPECTF--
-- order and operators
МИР: [1,2]
МИР desc: [2,1]
ВОЙНА * МИР: [1]
МИР$ ^ ТРУД: [1,3]
CP1251: [1]
nothing: []
-- morphology
no morphology: []
MORPH by default: [4,5]
no prefix given: [5,4]
MORPH=other: [6]

Warning: KavroFreeSearch(): The morphology database could not be opened (code -404) in %s on line %d
MORPH=../cat/cat: []

Warning: KavroFreeSearch(): The morphology database could not be opened (code -404) in %s on line %d
MORPH=nosuch: []
-- an unknown word in a plus database: exact, or its stem with the compatibility switch
plus: [3]
plus, compatible: [1,2,3]
ordinary: [1,3]
-- refused expressions

Warning: KavroFreeSearch(): Malformed search expression at byte 0: operator without an operand (code -1) in %s on line %d
* МИР: []

Warning: KavroFreeSearch(): Malformed search expression at byte 12: doubled operator (code -1) in %s on line %d
ВОЙНА ** МИР: []

Warning: KavroFreeSearch(): Malformed search expression at byte 13: unbalanced "(" (code -1) in %s on line %d
ВОЙНА * (МИР: []

Warning: KavroFreeSearch(): Malformed search expression at byte 100: too deeply nested (code -1) in %s on line %d
%s: []

Warning: KavroFreeSearch(): Malformed search expression at byte 8: unbalanced "(" (code -1) in %s on line %d
CP1251 ВОЙНА * (МИР: []
-- searched as the language reads them, with a warning where that may surprise
ВОЙНА ++МИР: [1,2,3]
МИР +: [1,2]
МИР/(200): [1,2]
МИР/(7): []

Warning: KavroFreeSearch(): Search expression at byte 12: qualifier piece that is not a field tag, ignored in %s on line %d
МИР/(200,x): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: qualifier without a valid field tag, every field is searched in %s on line %d
МИР/(x): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: qualifier without a valid field tag, every field is searched in %s on line %d
МИР/(): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: qualifier without a valid field tag, every field is searched in %s on line %d
МИР/(0): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: qualifier without a valid field tag, every field is searched in %s on line %d
МИР/(-200): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: qualifier without a valid field tag, every field is searched in %s on line %d
МИР/(200 ): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: qualifier without a valid field tag, every field is searched in %s on line %d
МИР/(4294967296): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 10: qualifier piece that is not a field tag, ignored in %s on line %d
МИР/(7,4294967496): []

Warning: KavroFreeSearch(): Search expression at byte 6: unclosed qualifier; at byte 6: qualifier without a valid field tag, every field is searched in %s on line %d
МИР/(+7): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: unclosed qualifier; at byte 6: qualifier without a valid field tag, every field is searched in %s on line %d
МИР/(: [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: unclosed qualifier in %s on line %d
МИР/(7: []

Warning: KavroFreeSearch(): Search expression at byte 8: qualifier without a valid field tag, every field is searched in %s on line %d
"МИР"/(x): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 8: text after the closing quote, the quotes are part of the term in %s on line %d
"МИР"$: []

Warning: KavroFreeSearch(): Search expression at byte 0: unclosed quote, the rest of the expression is part of the term in %s on line %d
"МИР: []

Warning: KavroFreeSearch(): Search expression at byte 9: unclosed quote, the rest of the expression is part of the term in %s on line %d
МИР * "ВОЙНА: []

Warning: KavroFreeSearch(): Search expression at byte 0: unbalanced "(" in %s on line %d
(МИР + ВОЙНА: []

Warning: KavroFreeSearch(): Search expression at byte 6: unbalanced ")" in %s on line %d
МИР) ВОЙНА: [1,2]

Warning: KavroFreeSearch(): Search expression at byte 9: empty group in %s on line %d
МИР * (): []

Warning: KavroFreeSearch(): Search expression at byte 3: qualifier without a valid field tag, every field is searched in %s on line %d
CP1251 МИР/(x): [1,2]

Warning: KavroFreeSearch(): Search expression at byte 6: qualifier without a valid field tag, every field is searched; at byte 27: text after the closing quote, the quotes are part of the term; at byte 32: unbalanced "(" in %s on line %d
all of them: [1,2]
-- a find hook serves the search
  find(МИР)
  find(ТРУД)
hooked МИР + ТРУД: [1,2]
-- the term cache and a write through the same context
first: [1,2]
again: [1,2]
after a write: [1,2,7]
