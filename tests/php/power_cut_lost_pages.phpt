--TEST--
After a power cut that kept an older first page of the master file behind new records, or an older cross-reference file behind edits and new records, the guide's steps name the records concerned and keep their newest versions: the new records are counted, the entries point at the newest versions (also the empty entries of records the older file did not know), and searches find only records that read
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function example(string $script, array $args): void {
    global $m, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    echo "$script: exit ", proc_close($p), "\n";
    if ($script === 'compare_backup.php') echo preg_replace('/^/m', '  ', $out);
    // The first lines of each report, without its list of MFNs.
    foreach (explode("\n", $err) as $line) {
        if (!preg_match('~Have report: (\S+)~', $line, $r)) continue;
        $lines = preg_grep('/^\d+$/', file($r[1], FILE_IGNORE_NEW_LINES), PREG_GREP_INVERT);
        echo "  report: ", implode(' | ', array_slice($lines, 0, 3)), "\n";
        unlink($r[1]);
    }
}
function steps(string $db): void {
    global $ini, $dir;
    example('unlock_database.php', [$ini, $db]);
    example('batch/diagnose.php', [$ini, $db]);
    example('compare_backup.php', [$ini, $db, "$dir/$db-backup.txt"]);
    example('batch/rebuild_dictionary.php', [$ini, $db]);
}
// The records that do not read as they were last written.
function wrong($sp, array $values, int $field = 1): array {
    $out = [];
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        if (KavroRecord($sp, 0, $mfn) !== 0 || KavroField($sp, 0, $field) !== $values[$mfn]) $out[] = $mfn;
    }
    return $out;
}
function postings($sp, string $term): string {
    $rc = KavroFind($sp, $term);
    $out = [];
    while ($rc === 0 && KavroNxtPost($sp) === 0) $out[] = KavroPosting($sp, 1);
    return $out ? implode(' ', $out) : 'none';
}
// Puts the first $bytes bytes of $file back as they were in $before, and
// empties the machine's memory, as the power cut does.
function put_back(string $file, string $before, int $bytes): void {
    global $dir;
    $f = fopen($file, 'r+');
    fwrite($f, substr($before, 0, $bytes));
    fclose($f);
    kavro_power_cut_memory($dir);
}

echo "== new records behind an older first page of the master file\n";
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
$values = [];
$sp = KavroInit(KavroAppInit($ini), 'books');
$record = function (int $n) use (&$values): array {
    return [[200, "TITLE $n"], [300, $values[$n] = str_pad("record $n ", 700, '.')]];
};
for ($n = 1; $n <= 5; $n++) kavro_add_record($sp, $record($n), true);
example('batch/export.php', [$ini, 'books', "$dir/books-backup.txt", '--text']);
$before = file_get_contents("$dir/books/books.mst", false, null, 0, 4096);
for ($n = 6; $n <= 15; $n++) kavro_add_record($sp, $record($n), true);
KavroClose($sp);
put_back("$dir/books/books.mst", $before, 4096);
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "next MFN after the power cut: ", KavroMaxMfn($sp), "\n";
KavroClose($sp);
steps('books');
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "next MFN: ", KavroMaxMfn($sp), "\n";
echo "records that do not read as written: ", implode(' ', wrong($sp, $values, 2)), "\n";
echo "a new record: MFN ", kavro_add_record($sp, $record(16), true), "\n";
foreach ([6, 9, 16] as $n) echo "TITLE $n: ", postings($sp, "TITLE $n"), "\n";
KavroClose($sp);

echo "== edits behind an older first page of the cross-reference file\n";
kavro_mkdb($dir, 'xrf', false, ['200 0 v200']);
$values = [];
$sp = KavroInit(KavroAppInit($ini), 'xrf');
for ($n = 1; $n <= 300; $n++) kavro_add_record($sp, [[200, $values[$n] = "record $n"]], true);
example('batch/export.php', [$ini, 'xrf', "$dir/xrf-backup.txt", '--text']);
$before = file_get_contents("$dir/xrf/xrf.xrf", false, null, 0, 4096);
// Records 1 to 20 edited, the first five twice.
foreach (array_merge(range(1, 20), range(1, 5)) as $n) {
    KavroRecord($sp, 0, $n);
    KavroFldRep($sp, 0, 1, $values[$n] = "record $n, edited " . KavroVersion($sp, 0));
    if (KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i) !== 0) echo "edit of $n failed\n";
}
KavroClose($sp);
put_back("$dir/xrf/xrf.xrf", $before, 4096);
$sp = KavroInit(KavroAppInit($ini), 'xrf');
echo "records that do not read as written after the power cut: ", count(wrong($sp, $values)), "\n";
KavroClose($sp);
steps('xrf');
$sp = KavroInit(KavroAppInit($ini), 'xrf');
echo "records that do not read as written: ", implode(' ', wrong($sp, $values)) ?: 'none', "\n";
echo "record 3: ", KavroRecord($sp, 0, 3), ' ', KavroField($sp, 0, 1), ", version ", KavroVersion($sp, 0), "\n";
echo "RECORD 3, EDITED 2: ", postings($sp, 'RECORD 3, EDITED 2'), "\n";
KavroClose($sp);
echo "== records written behind an older cross-reference file\n";
kavro_mkdb($dir, 'late', false, ['200 0 "T="v200']);
$values = [];
$sp = KavroInit(KavroAppInit($ini), 'late');
for ($n = 1; $n <= 301; $n++) kavro_add_record($sp, [[200, $values[$n] = "record $n"]], true);
example('batch/export.php', [$ini, 'late', "$dir/late-backup.txt", '--text']);
$before = file_get_contents("$dir/late/late.xrf");
for ($n = 1; $n <= 5; $n++) {
    KavroRecord($sp, 0, $n);
    KavroFldRep($sp, 0, 1, $values[$n] = "record $n, edited");
    if (KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i) !== 0) echo "edit of $n failed\n";
}
for ($n = 302; $n <= 311; $n++) kavro_add_record($sp, [[200, $values[$n] = "record $n"]], true);
KavroClose($sp);
file_put_contents("$dir/late/late.xrf", $before);
kavro_power_cut_memory($dir);
$search = function ($sp): string {
    $out = [];
    foreach (['T=RECORD 3, EDITED', 'T=RECORD 4', 'T=RECORD 305', 'T=RECORD 311'] as $term) {
        $out[] = "$term: " . (implode(' ', KavroFreeSearch($sp, "\"$term\"", false, false)) ?: 'none');
    }
    return implode('; ', $out);
};
$sp = KavroInit(KavroAppInit($ini), 'late');
echo "records that do not read as written after the power cut: ", implode(' ', wrong($sp, $values)), "\n";
echo $search($sp), "\n";
KavroClose($sp);
steps('late');
$sp = KavroInit(KavroAppInit($ini), 'late');
echo "next MFN: ", KavroMaxMfn($sp), "\n";
echo "records that do not read as written: ", implode(' ', wrong($sp, $values)) ?: 'none', "\n";
echo $search($sp), "\n";
echo "a new record: MFN ", kavro_add_record($sp, [[200, 'record 312']], true), "\n";
KavroClose($sp);
?>
--EXPECTF--
== new records behind an older first page of the master file
batch/export.php: exit 0
next MFN after the power cut: 6
unlock_database.php: exit 0
batch/diagnose.php: exit 5
  report: Entries at or past the free end %d of the master file: MFN 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 | Free end moved past every version an entry names: now %d, next MFN 16 | bad mfns
  report: Record 6: Error read record.
compare_backup.php: exit 5
  records that read: 14, deleted: 0, unreadable: 1; in the backup: 5
  unreadable, not in the backup: MFN 6
batch/rebuild_dictionary.php: exit 0
next MFN: 16
records that do not read as written: 6
a new record: MFN 16
TITLE 6: none
TITLE 9: 9
TITLE 16: 16
== edits behind an older first page of the cross-reference file
batch/export.php: exit 0
records that do not read as written after the power cut: 20
unlock_database.php: exit 0
batch/diagnose.php: exit 5
  report: Entries that name a version a later one replaced: MFN 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 | Entries pointed at the newest version of their records | Records marked not actualised (the index does not hold them as they stand): 20, MFN 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20; kavrotool_actualif of xrf indexes them, and so does the dictionary rebuild of xrf (kavrotool_dict)
compare_backup.php: exit 0
  records that read: 300, deleted: 0, unreadable: 0; in the backup: 300
batch/rebuild_dictionary.php: exit 0
records that do not read as written: none
record 3: 0 record 3, edited 2, version 3
RECORD 3, EDITED 2: 3
== records written behind an older cross-reference file
batch/export.php: exit 0
records that do not read as written after the power cut: 1 2 3 4 5 302 303 304 305 306 307 308 309 310 311
T=RECORD 3, EDITED: 3; T=RECORD 4: none; T=RECORD 305: 305; T=RECORD 311: 311
unlock_database.php: exit 0
batch/diagnose.php: exit 5
  report: Entries that name a version a later one replaced: MFN 1, 2, 3, 4, 5; Entries that name no version of a record the master file holds: MFN 302, 303, 304, 305, 306, 307, 308, 309, 310, 311 | Entries pointed at the newest version of their records | Entries that named no version pointed at the newest version of their records
compare_backup.php: exit 0
  records that read: 311, deleted: 0, unreadable: 0; in the backup: 301
batch/rebuild_dictionary.php: exit 0
next MFN: 312
records that do not read as written: none
T=RECORD 3, EDITED: 3; T=RECORD 4: none; T=RECORD 305: 305; T=RECORD 311: 311
a new record: MFN 312
