--TEST--
The import scripts take a sound ISO record whatever its values hold (a copy of a leader in field 001 or 000, first or last in the file) and exit 0 (import_marc.php names a field 000 it leaves out, as ever); a record with a directory entry whose tag is no number goes in without that field, the import names it and the scripts exit 4
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';

// Runs a script; prints its exit status and standard error.
function run(string $script, array $args): void {
    global $m, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", $script], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo basename($script), ': exit ', proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}
function stored(string $db): void {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), $db);
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        KavroRecord($sp, 0, $mfn);
        $fields = array_filter(kavro_fields($sp), fn($f) => strncmp($f, '1000=', 5) !== 0);
        echo "  MFN $mfn: ", implode(' | ', $fields), "\n";
    }
    KavroClose($sp);
}
// A MARC record of ISO 2709: [tag, value] in order, any three bytes a tag.
function marc_record(array $fields): string {
    $directory = $data = '';
    foreach ($fields as [$tag, $value]) {
        $directory .= $tag . sprintf('%04d%05d', strlen($value) + 1, strlen($data));
        $data .= "$value\x1E";
    }
    $base = 24 + strlen($directory) + 1;
    return sprintf('%05dcam a22%05d a 4500', $base + strlen($data) + 1, $base) . "$directory\x1E$data\x1D";
}

$leader = '00071cam a2200037 a 4500';
$junk = marc_record([['001', 'r2'], ['245', 'Two']]);
$files = [
    'copies' => marc_record([['001', $leader], ['245', 'One']]) . marc_record([['001', $leader], ['245', 'Two']]),
    'zero' => marc_record([['245', 'One']]) . marc_record([['000', $leader], ['245', 'Two']]),
    'tags' => marc_record([['001', 'r1'], ['245', 'One']]) . substr_replace($junk, '?!#~$%&*()+=', 24, 12)
        . marc_record([['LKR', 'x'], ['001', 'r3'], ['245', 'Three']]) . marc_record([['001', 'r4'], ['245', 'Four']]),
];
foreach ($files as $name => $bytes) {
    file_put_contents("$dir/$name.mrc", $bytes);
    foreach (['import_marc.php', 'batch/import_iso.php'] as $script) {
        $db = $name . '_' . basename($script, '.php');
        kavro_mkdb($dir, $db, false, ['1 0 v245']);
        echo "$name: ";
        run("$examples/$script", [$ini, $db, "$dir/$name.mrc"]);
        stored($db);
    }
}
?>
--EXPECT--
copies: import_marc.php: exit 0
  MFN 1: 1=00071cam a2200037 a 4500 | 245=One
  MFN 2: 1=00071cam a2200037 a 4500 | 245=Two
copies: import_iso.php: exit 0
  MFN 1: 1=00071cam a2200037 a 4500 | 245=One
  MFN 2: 1=00071cam a2200037 a 4500 | 245=Two
zero: import_marc.php: exit 4, Notice: kavrotool_import(): Fields dropped 1 (tag not 001 to 999, or empty): MFN 2
import: done with losses (see the notices above)
  MFN 1: 245=One
  MFN 2: 245=Two
zero: import_iso.php: exit 0
  MFN 1: 245=One
  MFN 2: 245=Two
tags: import_marc.php: exit 4, Notice: kavrotool_import(): Fields dropped 2 (tag not 001 to 999, or empty): MFN 2, 3
import: done with losses (see the notices above)
  MFN 1: 1=r1 | 245=One
  MFN 2: 245=Two
  MFN 3: 1=r3 | 245=Three
  MFN 4: 1=r4 | 245=Four
tags: import_iso.php: exit 4, Notice: kavrotool_import(): Fields dropped 2 (tag not 001 to 999, or empty): MFN 2, 3
import: done with losses (see the notices above)
  MFN 1: 1=r1 | 245=One
  MFN 2: 245=Two
  MFN 3: 1=r3 | 245=Three
  MFN 4: 1=r4 | 245=Four
