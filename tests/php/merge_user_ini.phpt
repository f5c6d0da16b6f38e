--TEST--
Merging a user ini: kept and replaced keys, folders, and what user text may never bring in
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/data2");
$ini = kavro_write_ini($dir, ['MAXCYCLE' => '300', 'DEPOSITPATH' => "$dir/dep/", 'LIBDIR' => "$dir/lib/"],
    "[REDIRECT]\r\nSRV=10.0.0.5:6667\r\nSRV_LOGIN=admin\r\nSRV_PASSWORD=secret\r\n" .
    "KEEP=10.0.0.6:6666\r\nKEEP_LOGIN=reader\r\nKEEP_PASSWORD=pw\r\n[OTHER]\r\nX=1\r\n");
$app = KavroAppInit($ini);
function show($app, array $keys) {
    global $dir;
    foreach ($keys as [$s, $k]) echo "$s/$k=", str_replace($dir, 'DIR', kavro_server_ini($app, $s, $k, '<none>')), "\n";
}

kavro_merge_user_ini($app, "");
echo KavroAppGetOptions($app)['pft_loop_max'], "\n";

kavro_merge_user_ini($app, "[MAIN]\r\nMAXCYCLE=100\r\nGUID_OPTION=1\r\nDATAPATH=$dir/missing/\r\n" .
    "DEPOSITPATH=$dir/other/\r\nLIBDIR=/tmp/evil/\r\n" .
    "[REDIRECT]\r\nSRV=attacker.example:6666\r\nKEEP=10.0.0.6:6666\r\n");
$o = KavroAppGetOptions($app);
echo $o['pft_loop_max'], ' ', $o['guid_opt'], "\n";
show($app, [['MAIN', 'DATAPATH'], ['MAIN', 'DEPOSITPATH'], ['MAIN', 'LIBDIR'], ['MAIN', 'MAXCYCLE'],
            ['REDIRECT', 'SRV'], ['REDIRECT', 'SRV_LOGIN'], ['REDIRECT', 'SRV_PASSWORD'],
            ['REDIRECT', 'KEEP_LOGIN'], ['REDIRECT', 'KEEP_PASSWORD'], ['OTHER', 'X']]);

echo "-- an existing DATAPATH of the user is kept; a user LIBDIR never is\n";
kavro_merge_user_ini($app, "[MAIN]\r\nDATAPATH=$dir/data2/\r\n");
show($app, [['MAIN', 'DATAPATH'], ['MAIN', 'MAXCYCLE']]);
$app2 = KavroAppInit(kavro_write_ini($dir));
kavro_merge_user_ini($app2, "[MAIN]\r\nLIBDIR=/tmp/evil/\r\n");
show($app2, [['MAIN', 'LIBDIR']]);
?>
--EXPECT--
300
100 1
MAIN/DATAPATH=DIR/
MAIN/DEPOSITPATH=DIR/other/
MAIN/LIBDIR=DIR/lib/
MAIN/MAXCYCLE=100
REDIRECT/SRV=attacker.example:6666
REDIRECT/SRV_LOGIN=
REDIRECT/SRV_PASSWORD=
REDIRECT/KEEP_LOGIN=reader
REDIRECT/KEEP_PASSWORD=pw
OTHER/X=<none>
-- an existing DATAPATH of the user is kept; a user LIBDIR never is
MAIN/DATAPATH=DIR/data2/
MAIN/MAXCYCLE=100
MAIN/LIBDIR=
