--TEST--
KavroNewDB and KavroDeleteDB: the protocol in $msg, the menu in CP1251, refused names (too long ones too), the database opening and gone
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'ukso');
kavro_mkdb($dir, 'blank');
file_put_contents("$dir/dbnam1.mnu", "*****\r\n");
$app = KavroAppInit(kavro_write_ini($dir));

echo "-- created\n";
$msg = 5;
var_dump(KavroNewDB($app, 'newdb', 'Описание', '', false, false, false, $msg), $msg);
echo bin2hex(file_get_contents("$dir/dbnam1.mnu")), "\n";
$sp = KavroInit($app, 'newdb');
var_dump(is_resource($sp), KavroMaxMfn($sp));
KavroClose($sp);

echo "-- again\n";
var_dump(KavroNewDB($app, 'NewDB', '', '', false, false, false, $msg), $msg);

echo "-- refused names make nothing\n";
foreach (['../x', 'a/b', '.', str_repeat('n', 300)] as $bad) {
    $msg = null;
    var_dump(KavroNewDB($app, $bad, '', '', false, false, false, $msg), $msg);
}
var_dump(file_exists("$dir/x"), file_exists("$dir/a"), file_exists("$dir/x.par"), file_exists("$dir/..par"));
var_dump(KavroDeleteDB($app, str_repeat('n', 300), $msg), substr($msg, -15));

echo "-- deleted\n";
var_dump(KavroDeleteDB($app, 'newdb', $msg), $msg);
var_dump(file_exists("$dir/newdb"), file_exists("$dir/newdb.par"), file_get_contents("$dir/dbnam1.mnu"));
var_dump(KavroInit($app, 'newdb'));
var_dump(KavroDeleteDB($app, 'newdb', $msg), $msg);
?>
--EXPECTF--
-- created
int(0)
string(27) "NewDB newdb
DB create done
"
4e455744420d0aceefe8f1e0ede8e50d0a2a2a2a2a2a0d0a
bool(true)
int(1)
-- again
int(-2)
string(31) "NewDB NewDB
DB already created
"
-- refused names make nothing
int(-3)
string(28) "NewDB ../x
DB create failed
"
int(-3)
string(27) "NewDB a/b
DB create failed
"
int(-3)
string(25) "NewDB .
DB create failed
"
int(-3)
string(324) "NewDB nnnnnnnnnn%s
DB create failed
"
bool(false)
bool(false)
bool(false)
bool(false)
int(-1)
string(15) "DB drop failed
"
-- deleted
int(0)
string(31) "Delete DB newdb
Delete DB done
"
bool(false)
bool(false)
string(7) "*****
"

Warning: KavroInit(): Could not initialize a new Kavro64 space: newdb (no parameter file: %s/newdb.par) in %s on line %d
bool(false)
int(-1)
string(34) "Delete DB newdb
DB does not exist
"