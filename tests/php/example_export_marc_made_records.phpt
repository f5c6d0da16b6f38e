--TEST--
examples/export_marc.php writes records made or changed in the catalogue as sound MARC 21: their own fields 999 as data in their places, the letters, digits and blanks of field 1000 in the leader and MARC 21's usual bytes for anything else (unknown, not full, encoding level), blank indicators for a data field stored without them; the notices name those records and the script exits 0
--SKIPIF--
<?php if (!is_executable('/usr/bin/yaz-marcdump')) die('skip yaz-marcdump is not installed'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
kavro_mkdb($dir, 'books', false, ['1 8 v245^a']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);

// One record as import_marc.php keeps it (the leader in field 1000), then
// records made in the catalogue.
$sp = KavroInit(KavroAppInit($ini), 'books');
foreach ([
    [[1, 'imp-1'], [245, '10^aImported'], [999, '  ^lWMAIN'], [1000, '00000cjm a2200000 c 4500']],
    [[245, '10^aLocal record'], [999, '  ^lWFIS^aJuv. 542 M917'], [999, '  ^lWMAIN^aJuv. 542 M917 c.2']],
    [[245, '^aNew title^bwith a subtitle'], [650, ' 0^aKept']],
    [[245, '10^aOther bytes'], [1000, '00000Ab-d^2200000F.H4500']],
    [[245, '10^aShort'], [1000, '01339cj']],
] as $fields) kavro_add_record($sp, $fields);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . '/examples/export_marc.php',
                $ini, 'books', "$dir/out.mrc"], [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
$err = stream_get_contents($pipes[2]);
echo 'export_marc.php: exit ', proc_close($p), "\n$err";

// yaz-marcdump's checks find nothing to report, and the dump shows every
// record whole.
exec('yaz-marcdump -v ' . escapeshellarg("$dir/out.mrc") . ' 2>&1', $checked, $rc);
$kinds = 'Record length|Indicator length|Identifier length|Base address|Length |Directory offset|Tag: |subfield:|controlfield:';
echo "yaz: $rc, complaints: ", implode("\n", preg_grep("/^\\((?!$kinds)/", $checked)), "\n";
exec('yaz-marcdump ' . escapeshellarg("$dir/out.mrc"), $dump);
echo implode("\n", $dump), "\n";
?>
--EXPECT--
export_marc.php: exit 0
Notice: kavrotool_export(): Records with default leader bytes 4 (no letter, digit or blank of their own for some of bytes 5-9 and 17-19): MFN 2, 3, 4, 5
Notice: kavrotool_export(): Records with blank indicators 1 (data fields stored without their two indicators): MFN 3
yaz: 0, complaints: 
00091cjm a2200061 c 4500
001 imp-1
245 10 $a Imported
999    $l WMAIN

00132nam a2200061uu 4500
245 10 $a Local record
999    $l WFIS $a Juv. 542 M917
999    $l WMAIN $a Juv. 542 M917 c.2

00090nam a2200049uu 4500
245    $a New title $b with a subtitle
650  0 $a Kept

00054Abmda2200037FuH4500
245 10 $a Other bytes

00048cjm a2200037uu 4500
245 10 $a Short
