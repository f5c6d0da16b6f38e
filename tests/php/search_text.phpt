--TEST--
Text analysis: expression steps, conversion to full-text form, word splitters, stop words, search terms, endings
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['200 4 v200'], ['THE', 'AND']);
kavro_mkdb($dir, 'morph', false, ["10 0 ('K='v10'%')", "20 0 ('K='v20'%')"]);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
$m = KavroInit($app, 'morph');
kavro_add_record($m, [[10, 'лес'], [20, 'леса'], [20, 'лесу']], true);
kavro_add_record($m, [[10, 'лесной'], [20, 'леса']], true);

function show(string $label, $value): void {
    echo $label, ': ', str_replace('\r\n', '/', json_encode($value, JSON_UNESCAPED_UNICODE)), "\n";
}

echo "-- steps\n";
show('A + B * C', KavroUnpackSearchExpression('A + B * C'));
show('same step twice', KavroUnpackSearchExpression('(A * B) + (A * B) * C'));
show('digits', KavroUnpackSearchExpression('(12) + 12'));
show('key type', gettype(array_key_first(KavroUnpackSearchExpression('12'))));
show('11 dots', KavroUnpackSearchExpression('A ........... B'));
show('empty', KavroUnpackSearchExpression(''));

echo "-- full-text form\n";
show('K=A * B', KavroConvertSearchExpressionToFullText('K=A * K=B * C', 'K='));
show('(K=A + K=B) * K=C', KavroConvertSearchExpressionToFullText('(K=A + K=B) * K=C', 'K='));
show('K=A + B', KavroConvertSearchExpressionToFullText('K=A + B', 'K='));
show('no prefixed word', KavroConvertSearchExpressionToFullText('A * B', 'K='));

echo "-- ranked request words\n";
show('words', KavroTextToWords_Range($sp, '"table" chairs the table 2026 chairs'));
show('key types', array_map('gettype', array_keys(KavroTextToWords_Range($sp, '2026 x'))));
show('CP1251', KavroTextToWords_Range($sp, "\xEA\xED\xE8\xE3\xE0 |\xEB\xE5\xF1|"));

echo "-- stop words\n";
show('stop words', KavroGetStopWords($sp));

echo "-- index words\n";
show('repeats', KavroTextToWords($sp, 'war and peace war', false));
show('deflex', KavroTextToWords($sp, 'книгами', true));

echo "-- search terms\n";
show('plain', KavroExtractTermsFromText($sp, null, 'лес и лес', false));
show('stems', KavroExtractTermsFromText($sp, false, 'книгами книгами', true));
show('morphology', KavroExtractTermsFromText($sp, $m, 'леса', false));
show('app as morph', KavroExtractTermsFromText($sp, $app, 'леса', false));

echo "-- endings\n";
show('книгами', KavroFlexMN('книгами'));
show('CP1251', KavroFlexMN("\xEA\xED\xE8\xE3\xE0\xEC\xE8"));
show('кот', KavroFlexMN('кот'));
?>
--EXPECTF--
-- steps
A + B * C: {"B/C":1,"A/#1":0}
same step twice: {"A/B":1,"#2/C":1,"#1/#3":0}
digits: {"12":0,"#1/12":0}
key type: "integer"
11 dots: {"A/B":-1}
empty: {"":0}
-- full-text form
K=A * B: {"full_text_expr":"A B","search_expr":"C"}
(K=A + K=B) * K=C: {"full_text_expr":"C","search_expr":"(K=A + K=B)"}
K=A + B: false
no prefixed word: false
-- ranked request words
words: {"\"TABLE\"":1,"CHAIRS":2,"TABLE":3,"2026":4}
key types: ["integer","string"]
CP1251: {"КНИГА":1,"\"ЛЕС\"":2}
-- stop words
stop words: ["AND","THE"]
-- index words
repeats: {"WAR":4,"PEACE":3}
deflex: {"КНИГ":1}
-- search terms
plain: ["ЛЕС","И","ЛЕС"]
stems: ["КНИГАМИ","КНИГ"]
morphology: ["ЛЕСА","ЛЕС","ЛЕСУ","ЛЕСНОЙ"]

Warning: KavroExtractTermsFromText(): The morphology argument is not a Kavro64 space resource in %s on line %d
app as morph: false
-- endings
книгами: 3
CP1251: 3
кот: 0
