--TEST--
A NUL byte that a PHP string carries into a field goes out of batch/export.php and export_marc.php as '?': every record's length agrees with its bytes, the record after it is read whole, the notice names the record and the scripts exit 4
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
foreach (['books', 'back'] as $db) kavro_mkdb($dir, $db, false, ['1 0 v245']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[245, '10^aOne']]);
kavro_add_record($sp, [[245, "10^aTwo\0and a half"], [500, '  ^aAfter']]);
kavro_add_record($sp, [[245, '10^aThree']]);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function run(string $script, array $args): void {
    global $m;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/$script"], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = stream_get_contents($pipes[2]);
    echo "$script: exit ", proc_close($p), $err === '' ? "\n" : ", $err";
}
// The records of an ISO file as their leaders measure them.
function records(string $file): void {
    $iso = file_get_contents($file);
    for ($at = 0; $at < strlen($iso); $at += $length) {
        $length = (int)substr($iso, $at, 5);
        $record = substr($iso, $at, $length);
        echo '  ', $length, ' bytes, ends ', bin2hex(substr($record, -1)), ': ',
             str_replace(["\x1E", "\x1F"], ['|', '$'], substr($record, (int)substr($record, 12, 5), -1)), "\n";
    }
}
run('batch/export.php', [$ini, 'books', "$dir/out.iso"]);
records("$dir/out.iso");
run('export_marc.php', [$ini, 'books', "$dir/out.mrc"]);
records("$dir/out.mrc");
run('batch/import_iso.php', [$ini, 'back', "$dir/out.iso"]);
$sp = KavroInit(KavroAppInit($ini), 'back');
for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
    KavroRecord($sp, 0, $mfn);
    echo $mfn, ': ', KavroField($sp, 0, 1), "\n";
}
?>
--EXPECTF--

Warning: KavroFldAdd(): Value holds a NUL byte (byte 8 of 18): it is stored whole, but KavroField, the formats and the index read the field only up to it, and an ISO export writes it as '?' in %s on line %d
batch/export.php: exit 4, Notice: kavrotool_export(): Records with NUL bytes 1 (written as '?'): MFN 2
export: done with losses (see the notices above)
  46 bytes, ends 1d: 10^aOne|
  79 bytes, ends 1d: 10^aTwo?and a half|  ^aAfter|
  48 bytes, ends 1d: 10^aThree|
export_marc.php: exit 4, Notice: kavrotool_export(): Records with NUL bytes 1 (written as '?'): MFN 2
Notice: kavrotool_export(): Records with default leader bytes 3 (no letter, digit or blank of their own for some of bytes 5-9 and 17-19): MFN 1, 2, 3
export: done with losses (see the notices above)
  46 bytes, ends 1d: 10$aOne|
  79 bytes, ends 1d: 10$aTwo?and a half|  $aAfter|
  48 bytes, ends 1d: 10$aThree|
batch/import_iso.php: exit 0
1: 10^aOne
2: 10^aTwo?and a half
3: 10^aThree
