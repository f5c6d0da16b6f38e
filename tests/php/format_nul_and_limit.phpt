--TEST--
Formats: a NUL byte in the PHP string is a format error; padding past the output limit ends the run with 56 unwritten
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
kavro_add_record($sp, [[10, 'ten'], [200, '^atitle']]);
KavroRecord($sp, 0, 1);

echo "-- NUL\n";
var_dump(Kavro_InitPFT($sp, "!v10"), Kavro_Format($sp, 0, 1, $out), $out);
var_dump(Kavro_InitPFT($sp, "!v10\0v200^a"), Kavro_Format($sp, 0, 1, $out), $out);
var_dump(Kavro_InitPFT($sp, "!v10\r\n\0"), Kavro_Format($sp, 0, 1, $out), $out);   // control bytes at the end are dropped

echo "-- output limit\n";
foreach (["!v10,f(1,99999999,0)", "!v10,f(1,40000000000000,0)", "!v10,f(1,9,0)"] as $format) {
    var_dump(Kavro_InitPFT($sp, $format), Kavro_Format($sp, 0, 1, $out), $out);
}
?>
--EXPECT--
-- NUL
int(0)
int(0)
string(3) "ten"
int(99)
int(0)
string(0) ""
int(0)
int(0)
string(3) "ten"
-- output limit
int(0)
int(56)
string(3) "ten"
int(0)
int(56)
string(3) "ten"
int(0)
int(0)
string(12) "ten        1"
