--TEST--
batch/export.php writes a field above 999 to ISO 2709 under tag 998 with its own tag in front, batch/import_iso.php turns it back, a field 998 of the record's own comes back as it was, and the guide's backup paragraph says so
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
foreach (['books', 'back'] as $db) kavro_mkdb($dir, $db, false, ['1 0 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[200, 'War and peace'], [1000, '01339cam a2200349   4500'], [998, '1500: not a tag'],
                       [12345, 'wide']]);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function run(string $script, array $args): void {
    global $m, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/$script"], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = stream_get_contents($pipes[2]);
    echo "$script: exit ", proc_close($p), $err === '' ? '' : ", $err", "\n";
}
run('batch/export.php', [$ini, 'books', "$dir/out.iso"]);
// The file's fields as its directory names them.
$iso = file_get_contents("$dir/out.iso");
$base = (int)substr($iso, 12, 5);
for ($at = 24; $iso[$at] !== "\x1E"; $at += 12) {
    echo substr($iso, $at, 3), ' ', substr($iso, $base + (int)substr($iso, $at + 7, 5), (int)substr($iso, $at + 3, 4) - 1), "\n";
}
run('batch/import_iso.php', [$ini, 'back', "$dir/out.iso"]);
$sp = KavroInit(KavroAppInit($ini), 'back');
KavroRecord($sp, 0, 1);
for ($i = 1; $i <= KavroNfields($sp, 0); $i++) echo KavroFldTag($sp, 0, $i), ' ', KavroField($sp, 0, $i), "\n";

// What the guide says of the ISO export beside the nightly text backup.
$guide = preg_replace('/\s+/', ' ', file_get_contents(dirname(__DIR__, 2) . '/docs/GUIDE.md'));
preg_match('/The backup comes first and is a text export: (.*?)\. /', $guide, $said);
echo 'guide: ', $said[1] ?? 'no such paragraph', "\n";
?>
--EXPECT--
batch/export.php: exit 0
200 War and peace
998 1000: 01339cam a2200349   4500
998 998: 1500: not a tag
998 12345: wide
batch/import_iso.php: exit 0
200 War and peace
1000 01339cam a2200349   4500
998 1500: not a tag
12345 wide
guide: it keeps every field of every record whole (an ISO export writes a field above 999 under tag 998 with its own tag in front, `998 1000: ...` for field 1000, which the import turns back, but it cuts a value to 9998 bytes, writes a NUL byte of a value as `?` and leaves out a record of more than 99999), and `<file>.mfn` beside it lists the MFN of each of its records, which the text format does not hold
