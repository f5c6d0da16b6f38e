--TEST--
Web keys and the UTF-8 sort permutation
--INI--
kavro64.webkey_digits=1234567890
--FILE--
<?php
$key = webkavro_keyencode('000123');
var_dump(is_string($key), strlen($key) > 10);
$barcode = 'old';
var_dump(webkavro_keydecode($key, 1, $barcode), $barcode);
var_dump(webkavro_keydecode($key, -1, $barcode), $barcode);   // no key is valid in a negative window
$barcode = 'old';
var_dump(webkavro_keydecode('1234', 10, $barcode), $barcode);  // too short: untouched
var_dump(webkavro_keydecode('xxxxxxxx', 10, $barcode), $barcode);
var_dump(ini_get('kavro64.webkey_digits') === '1234567890');

echo "-- sort list\n";
echo implode(',', Kavro64SortList(['b', 'a', 'c'])), "\n";
echo implode(',', Kavro64SortList(['b', null, 'a'])), "\n";
echo implode(',', Kavro64SortList([10, 9])), "\n";
echo implode(',', Kavro64SortList(['Яблоко', 'Zebra', 'арбуз', 'Арбуз', true, 2.5])), "\n";
var_dump(Kavro64SortList([]));
?>
--EXPECT--
bool(true)
bool(true)
bool(true)
string(6) "000123"
bool(false)
string(6) "000123"
bool(false)
string(3) "old"
bool(false)
string(0) ""
bool(true)
-- sort list
1,0,2
1,0
0,1
4,5,1,3,0,2
array(0) {
}
