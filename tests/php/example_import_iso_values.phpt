--TEST--
The import scripts take a sound ISO record whatever its values hold (a copy of a leader in field 001 or 000, first or last in the file) and exit 0 (import_marc.php names a field 000 it leaves out, as ever); a record with a directory entry whose tag is no number goes in without that field, a copy of its leader in 001 too, the import names it and the scripts exit 4; subfield marks read in ISO mode are named as what became '?'; records whose values hold terminators and leaders, as the engine stores and export.php writes them, import back whole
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
// A copy of its own leader in 001, then a local tag of letters.
$own = marc_record([['001', str_repeat('-', 24)], ['ABC', 'local'], ['245', '10' . "\x1F" . 'aOne']]);
$files['letters'] = substr_replace($own, substr($own, 0, 24), 61, 24) . marc_record([['001', 'r2'], ['245', 'Two']]);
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

// Values that hold record and field terminators followed by leaders, as the
// engine stores them: export.php writes them, import_iso.php reads every
// record back (its control characters made '?', as the import does with
// all of them).
kavro_mkdb($dir, 'held', false, ['1 0 v245']);
kavro_mkdb($dir, 'back', false, ['1 0 v245']);
$sp = KavroInit(KavroAppInit($ini), 'held');
foreach (["a\x1D00060nam a2200037 a 4500200000500000\x1Exxxx", "\x1E00026nam a2200025 a 4500\x1E\x1Dz", 'plain'] as $value)
    kavro_add_record($sp, [[200, $value], [245, 'tail']]);
KavroClose($sp);
echo 'held: ';
run("$examples/batch/export.php", [$ini, 'held', "$dir/held.iso"]);
echo 'back: ';
run("$examples/batch/import_iso.php", [$ini, 'back', "$dir/held.iso"]);
stored('back');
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
letters: import_marc.php: exit 4, Notice: kavrotool_import(): Fields dropped 1 (tag not 001 to 999, or empty): MFN 1
import: done with losses (see the notices above)
  MFN 1: 1=00101cam a2200061 a 4500 | 245=10^aOne
  MFN 2: 1=r2 | 245=Two
letters: import_iso.php: exit 4, Notice: kavrotool_import(): Records changed 1 (subfield marks (0x1F) turned into '?'): MFN 1
Notice: kavrotool_import(): Fields dropped 1 (tag not 001 to 999, or empty): MFN 1
import: done with losses (see the notices above)
  MFN 1: 1=00101cam a2200061 a 4500 | 245=10?aOne
  MFN 2: 1=r2 | 245=Two
held: export.php: exit 0
back: import_iso.php: exit 4, Notice: kavrotool_import(): Records changed 2 (control characters turned into '?'): MFN 1, 2
import: done with losses (see the notices above)
  MFN 1: 200=a?00060nam a2200037 a 4500200000500000?xxxx | 245=tail
  MFN 2: 200=?00026nam a2200025 a 4500??z | 245=tail
  MFN 3: 200=plain | 245=tail
