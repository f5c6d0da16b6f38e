--TEST--
Ini: the main ini and its options, loaded ini resources, flattening, application switches
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/data2");
file_put_contents("$dir/common.ini", "[MAIN]\r\nSHARED=from include\r\n[EXTRA]\r\nK=v\r\n");
$ini = kavro_write_ini($dir, ['GUID_OPTION' => 'abc', 'MAXCYCLE' => '77', 'KAVROPATH' => "$dir/nowhere"],
                       "[@common]\r\n");
$app = KavroAppInit($ini);
var_dump(KavroAppGetOptions($app));
var_dump(kavro_server_ini($app, 'main', 'shared', 'def'), kavro_server_ini($app, 'MAIN', 'missing', 'def'));

echo "-- put in memory, options applied again for DATAPATH\n";
kavro_server_ini_put($app, 'Main', 'NewKey', 'new value');
var_dump(kavro_server_ini($app, 'MAIN', 'NEWKEY', ''), strpos(file_get_contents($ini), 'NewKey'));
kavro_mkdb("$dir/data2", 'other');
var_dump(@KavroInit($app, 'other'));
kavro_server_ini_put($app, 'main', 'datapath', "$dir/data2/");
var_dump(is_resource(KavroInit($app, 'other')));

echo "-- switches\n";
kavro_enable_xpft($app, true);
kavro_use_search_cache($app, true);
kavro_use_search_compat2017($app, true);
kavro_enable_xpft_update($app, true);
print_r(KavroAppGetOptions($app));
kavro_enable_xpft($app, true, 7);  echo KavroAppGetOptions($app)['record_cache_opt'], "\n";
kavro_enable_xpft($app, false, 0); echo KavroAppGetOptions($app)['record_cache_opt'], "\n";

echo "-- a user ini that names no file\n";
kavro_load_user_ini($app, "$dir/none.ini");
var_dump(kavro_server_ini($app, 'MAIN', 'SHARED', 'def'));
kavro_load_user_ini($app, $ini);
var_dump(kavro_server_ini($app, 'MAIN', 'SHARED', 'def'));

echo "-- ini resources\n";
$r = kavro_ini_load("$dir/common.ini");
var_dump(kavro_ini_get($r, 'extra', 'k', 'def'), kavro_ini_get($r, 'extra', 'none', 'def'));
kavro_ini_put($r, 'EXTRA', 'K', 'changed');
var_dump(strpos(file_get_contents("$dir/common.ini"), 'changed'));
var_dump(kavro_ini_save($r, 0), strpos(file_get_contents("$dir/common.ini"), 'K=changed') !== false);
kavro_ini_close($r);
var_dump(kavro_ini_load($dir), kavro_ini_load("$dir/none.ini"));

echo "-- flattening\n";
var_dump(kavro_flatten_ini("$dir/none.ini"));
echo str_replace(["\r\n", $dir], ["|", "DIR"], kavro_flatten_ini($ini)), "\n";
?>
--EXPECTF--
array(7) {
  ["xpft_enabled"]=>
  int(0)
  ["xpft_update_enabled"]=>
  int(0)
  ["record_cache_opt"]=>
  int(0)
  ["guid_opt"]=>
  int(0)
  ["search_cache"]=>
  int(0)
  ["search_compat2017"]=>
  int(0)
  ["pft_loop_max"]=>
  int(77)
}
string(12) "from include"
string(3) "def"
-- put in memory, options applied again for DATAPATH
string(9) "new value"
bool(false)
bool(false)
bool(true)
-- switches
Array
(
    [xpft_enabled] => 1
    [xpft_update_enabled] => 1
    [record_cache_opt] => 2
    [guid_opt] => 0
    [search_cache] => 1
    [search_compat2017] => 1
    [pft_loop_max] => 77
)
2
0
-- a user ini that names no file
string(0) ""
string(12) "from include"
-- ini resources
string(1) "v"
string(3) "def"
bool(false)
int(0)
bool(true)

Warning: kavro_ini_load(): Could not load Kavro64 ini file: %s in %s on line %d

Warning: kavro_ini_load(): Could not load Kavro64 ini file: %s/none.ini in %s on line %d
bool(false)
bool(false)
-- flattening
string(0) ""
[EXTRA]|K=changed|[MAIN]|DATAPATH=DIR/|GUID_OPTION=abc|MAXCYCLE=77|KAVROPATH=DIR/nowhere|SHARED=from include
