--TEST--
Records: fields in UTF-8 and CP1251 are written, reopened and read back as UTF-8
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books');
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'BOOKS');   // names are looked up in lower case

var_dump(KavroMaxMfn($sp));
var_dump(KavroNewRec($sp, 0), KavroMfn($sp, 0));
$utf8 = "Война и мир";
$cp1251 = "\xC0\xED\xED\xE0 \xCA\xE0\xF0\xE5\xED\xE8\xED\xE0";   // the same words in CP1251
var_dump(KavroFldAdd($sp, 0, 200, 0, "^a$utf8^fЛ. Толстой"));
var_dump(KavroFldAdd($sp, 0, 200, 0, $cp1251));
var_dump(KavroFldAdd($sp, 0, 10, 1, "ISBN 5-280-00001-X"));   // inserted as field 1
var_dump(KavroFldAdd($sp, 0, 900, 0, "emoji \u{1F4D6} stays"));
var_dump(KavroFldAdd($sp, 0, 910, 0, ""));                    // empty value: -200, nothing added
var_dump(KavroNFields($sp, 0), KavroNocc($sp, 0, 200), KavroFieldN($sp, 0, 200, 2));
$hash = KavroRecHash($sp, 0);

var_dump(KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i), $w, $i);
$mfn = KavroMfn($sp, 0);
var_dump($mfn, KavroMaxMfn($sp));
KavroClose($sp);

$sp = KavroInit($app, 'books');
var_dump(KavroRecord($sp, 1, $mfn), KavroVersion($sp, 1));
print_r(kavro_fields($sp, 1));
var_dump(KavroField($sp, 1, 2, "a"), KavroField($sp, 1, 2, "f"), KavroField($sp, 1, 2, "^*"),
         KavroField($sp, 1, 2, ""), KavroField($sp, 1, 99));
var_dump(KavroRecHash($sp, 1) === $hash, strlen($hash));
var_dump(KavroReadVersion($sp, $mfn));

// Replace and delete fields in the shelf; a second version is written.
var_dump(KavroFldRep($sp, 1, 4, "new\xE0"));                 // CP1251 again
var_dump(KavroFldRep($sp, 1, 1, ""));                        // deletes field 1
var_dump(KavroFldRep($sp, 1, 42, "x"));
var_dump(KavroRecUpdateTime($sp, 1, false, false, 5, $w, $i));
var_dump(KavroRecord($sp, 2, $mfn), KavroVersion($sp, 2));
print_r(kavro_fields($sp, 2));
var_dump(KavroRecordBack($sp, 3, $mfn, 1), KavroField($sp, 3, 1));
var_dump(KavroRecordBack($sp, 3, $mfn, 5));
var_dump(KavroFldEmpty($sp, 2), KavroNFields($sp, 2));
?>
--EXPECT--
int(1)
int(0)
int(0)
int(0)
int(0)
int(0)
int(0)
int(-200)
int(4)
int(2)
int(3)
int(0)
int(0)
int(0)
int(1)
int(2)
int(0)
int(1)
Array
(
    [0] => 10=ISBN 5-280-00001-X
    [1] => 200=^aВойна и мир^fЛ. Толстой
    [2] => 200=Анна Каренина
    [3] => 900=emoji 📖 stays
)
string(20) "Война и мир"
string(18) "Л. Толстой"
string(0) ""
string(42) "^aВойна и мир^fЛ. Толстой"
string(0) ""
bool(true)
int(32)
int(1)
int(0)
int(0)
int(-200)
int(0)
int(0)
int(2)
Array
(
    [0] => 200=^aВойна и мир^fЛ. Толстой
    [1] => 200=Анна Каренина
    [2] => 900=newа
)
int(0)
string(18) "ISBN 5-280-00001-X"
int(-201)
int(0)
int(0)
