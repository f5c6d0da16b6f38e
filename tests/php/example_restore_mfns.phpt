--TEST--
examples/restore_backup.php of a catalogue with deleted records: every record comes back under its own MFN, the MFNs between stay deleted, the dictionary finds the same records and compare_backup.php finds no difference; a list out of order, given to the script or to kavrotool_import itself, and a list kavrotool_import cannot read, are refused before the first record
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/workdir", 0700);
$ini = kavro_write_ini($dir);
kavro_mkdb($dir, 'books', false, ['1 4 v200']);
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($i = 1; $i <= 7; $i++) kavro_add_record($sp, [[200, "Title $i"], [300, "^anote^b$i"]], true);
foreach ([1, 4, 5] as $mfn) {                                 // the first one, a run, and none at the end
    KavroRecord($sp, 0, $mfn);
    KavroRecDel($sp, 0);
    KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);
}
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
function run(string $script, array $args): void {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $out = stream_get_contents($pipes[1]);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo basename($script), ': exit ', proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err),
         str_contains($script, 'compare') ? $out : '';
}
// Each MFN's read code and fields, and the dictionary without the terms
// whose postings all went with deleted records.
function content(string $db): array {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), $db);
    $records = [];
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        $rc = KavroRecord($sp, 0, $mfn);
        $records[$mfn] = $rc === 0 ? implode(' | ', kavro_fields($sp)) : 'deleted';
    }
    $dictionary = array_filter(kavro_dictionary($sp));
    KavroClose($sp);
    return [$records, $dictionary];
}

run('batch/export.php', [$ini, 'books', "$dir/backup.txt", '--text']);
echo 'MFN list: ', implode(' ', file("$dir/backup.txt.mfn", FILE_IGNORE_NEW_LINES)), "\n";
kavro_mkdb($dir, 'books2');
copy("$dir/books/books.fst", "$dir/books2/books2.fst");
run('restore_backup.php', [$ini, 'books2', "$dir/backup.txt"]);
[$records, $dictionary] = content('books2');
foreach ($records as $mfn => $record) echo "  $mfn: $record\n";
$sp = KavroInit(KavroAppInit($ini), 'books2');
echo 'between them: ', implode(' ', array_map(fn($mfn) => KavroRecord($sp, 0, $mfn), [1, 4, 5])), "\n";
KavroClose($sp);
echo 'as in the catalogue: ', var_export([$records, $dictionary] == content('books'), true), "\n";
run('compare_backup.php', [$ini, 'books2', "$dir/backup.txt"]);

echo "-- a list out of order\n";
copy("$dir/backup.txt", "$dir/swapped.txt");
file_put_contents("$dir/swapped.txt.mfn", "2\n6\n3\n7\n");
kavro_mkdb($dir, 'books3');
copy("$dir/books/books.fst", "$dir/books3/books3.fst");
run('restore_backup.php', [$ini, 'books3', "$dir/swapped.txt"]);
echo 'books3: ', count(content('books3')[0]), " records\n";

echo "-- lists the import cannot read, or refuses before its first write\n";
$app = KavroAppInit($ini);
file_put_contents("$dir/bad.mfn", "2\n\n3x\n");
foreach (["$dir/none.mfn", "$dir/bad.mfn", "$dir/swapped.txt.mfn"] as $list) {
    $rc = kavrotool_import($app, 'books3', "$dir/backup.txt", '', '', '', false, false, false, false, $list);
    echo "import: $rc\n";
}
echo 'books3: ', count(content('books3')[0]), " records\n";
?>
--EXPECTF--
export.php: exit 0
MFN list: 2 3 6 7
restore_backup.php: exit 0
  1: deleted
  2: 200=Title 2 | 300=^anote^b2
  3: 200=Title 3 | 300=^anote^b3
  4: deleted
  5: deleted
  6: 200=Title 6 | 300=^anote^b6
  7: 200=Title 7 | 300=^anote^b7
between them: -605 -605 -605
as in the catalogue: true
compare_backup.php: exit 0
records that read: 4, deleted: 3, unreadable: 0; in the backup: 4
-- a list out of order
restore_backup.php: exit 1, restore: DIR/swapped.txt.mfn is no MFN list of batch/export.php: entry 3 (3) does not follow the MFN before it (6); nothing was restored
books3: 0 records
-- lists the import cannot read, or refuses before its first write

Warning: kavrotool_import(): not a regular file: %s/none.mfn in %s on line %d
import: -5555

Warning: kavrotool_import(): not an MFN list: %s/bad.mfn, line 3 is no MFN in %s on line %d
import: -5555
OpenDB books3 - Done
Import
MFN list entry 3 (MFN 3) does not follow the MFN before it (6): the list must name the records' MFNs in ascending order; nothing was imported

Warning: kavrotool_import(): MFN list entry 3 (MFN 3) does not follow the MFN before it (6): the list must name the records' MFNs in ascending order; nothing was imported in %s on line %d
Error -5555
import: -5555
books3: 0 records
