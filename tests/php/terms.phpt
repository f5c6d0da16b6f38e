--TEST--
Terms and postings: look-up codes, the next term by reference, walking the dictionary and the postings
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
// The dictionary is made by writing records with index update: every
// occurrence of fields 200 and 10 is one term; "the" is a stop word.
kavro_mkdb($dir, 'cat', false, ["200 0 (v200'%')", "10 0 (v10'%')"], ['THE']);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
foreach ([[[200, 'Война'], [200, 'мир']], [[200, 'Анна']], [[200, 'война']], [[10, 'zeta']],
          [[200, 'the'], [200, 'Война']], [[10, '12']], [[10, str_repeat('L', 300)]]] as $fields) {
    kavro_add_record($sp, $fields, true);
}
$long = str_repeat('L', 253);   // index terms are cut to 253 bytes

echo "-- look-up\n";
$t = 'ВОЙНА';      var_dump(KavroFind($sp, $t), $t);
$t = 'ВОЙНА ';     var_dump(KavroFind($sp, $t), $t);    // the blank is cut
$t = "\xC2\xCE\xC9\xCD\xC0"; var_dump(KavroFind($sp, $t), $t);   // CP1251 finds the same entry
$t = 'БОР';        var_dump(KavroFind($sp, $t), $t);    // not found: the next term
$t = 'ЯЯЯ';        var_dump(KavroFind($sp, $t));        // past the last term
$t = 12;           var_dump(KavroFind($sp, $t), $t);    // an integer is looked up as text
$t = str_repeat('L', 300); var_dump(KavroFind($sp, $t), $t === $long);   // the field's whole text finds it

echo "-- postings\n";
$t = 'ВОЙНА';
KavroFind($sp, $t);
var_dump(KavroNPosts($sp));
while (KavroNxtPost($sp) === 0) {
    echo KavroPosting($sp, 1), '/', KavroPosting($sp, 2), '/', KavroPosting($sp, 3), '/', KavroPosting($sp, 4),
         ' extra ', KavroPosting($sp, 5), ' as 16 bits ', KavroPosting($sp, 65536 + 1), "\n";
}
var_dump(KavroNxtPost($sp), KavroPosting($sp, 1));

echo "-- walking\n";
$t = '';
$rc = KavroFind($sp, $t);
$seen = [$t];
while (KavroNxtTerm($sp, $t) === 0) $seen[] = strlen($t) > 20 ? 'L x ' . strlen($t) : $t;
var_dump($t);
echo implode(', ', $seen), "\n";
$t = 'АННА';
KavroFind($sp, $t);
var_dump(KavroPrevTerm($sp, $t), $t);
do { $rc = KavroPrevTerm($sp, $t); } while ($rc === 0);
var_dump($rc, $t);      // before the first term
?>
--EXPECT--
-- look-up
int(0)
string(10) "ВОЙНА"
int(0)
string(10) "ВОЙНА"
int(0)
string(10) "ВОЙНА"
int(-202)
string(10) "ВОЙНА"
int(-203)
int(0)
string(2) "12"
int(0)
bool(true)
-- postings
int(3)
1/200/1/1 extra 0 as 16 bits 1
3/200/1/1 extra 0 as 16 bits 3
5/200/2/1 extra 0 as 16 bits 5
int(-401)
int(-401)
-- walking
string(0) ""
12, L x 253, ZETA, АННА, ВОЙНА, МИР
int(0)
string(4) "ZETA"
int(-204)
string(0) ""
