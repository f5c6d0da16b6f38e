--TEST--
A value that holds a NUL byte: KavroFldAdd and KavroFldRep store it whole and answer 0 with one warning each, naming the byte; KavroField, the formats and the index read the field up to it; a value without one, or a call that stores nothing, warns nothing
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
$sp = KavroInit(KavroAppInit(kavro_write_ini($dir)), 'books');
set_error_handler(function ($no, $text) { echo "  warning: $text\n"; return true; });

KavroNewRec($sp, 0);
$rc = KavroFldAdd($sp, 0, 200, 0, "Two\0and a half");
echo "add: $rc\n";
$rc = KavroFldAdd($sp, 0, 300, 0, 'plain');
echo "add without NUL: $rc\n";
$rc = KavroFldAdd($sp, 9, 300, 0, "x\0y");
echo "add to no shelf: $rc\n";
$rc = KavroFldRep($sp, 0, 2, "\0first byte");
echo "replace: $rc\n";
echo "write: ", KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i), ", index update: $i\n";

KavroRecord($sp, 1, 1);
var_dump(KavroField($sp, 1, 1), KavroField($sp, 1, 2));
echo "stored whole: ", var_export(str_contains(file_get_contents("$dir/books/books.mst"), "Two\0and a half"), true), "\n";
$format = 'v200';
Kavro_InitPFT($sp, $format);
Kavro_Format($sp, 1, 1, $format);
echo "format: $format\n";
echo "terms: ", implode(' ', array_keys(kavro_dictionary($sp))), "\n";
?>
--EXPECT--
  warning: KavroFldAdd(): Value holds a NUL byte (byte 4 of 14): it is stored whole, but KavroField, the formats and the index read the field only up to it, and an ISO export writes it as '?'
add: 0
add without NUL: 0
add to no shelf: -102
  warning: KavroFldRep(): Value holds a NUL byte (byte 1 of 11): it is stored whole, but KavroField, the formats and the index read the field only up to it, and an ISO export writes it as '?'
replace: 0
write: 0, index update: 0
string(3) "Two"
string(0) ""
stored whole: true
format: Two
terms: TWO
