--TEST--
After a power cut, or from a copy taken while a writer ran, the master file holds versions past the free end of an older control record: the guide's steps report the entries that name them and move the free end past them, so that later writes keep every record that reads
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
function edit($sp, int $mfn, string $value): int {
    KavroRecord($sp, 0, $mfn);
    KavroFldRep($sp, 0, 1, $value);
    return KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
}
// The records that do not read as they were last written.
function wrong($sp, array $values): array {
    $out = [];
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        if (KavroRecord($sp, 0, $mfn) !== 0 || KavroField($sp, 0, 1) !== $values[$mfn]) $out[] = $mfn;
    }
    return $out;
}

// $edits records are written anew; the master file then holds its first
// $keep bytes as they were before, the rest as written since.
function scenario(string $db, string $what, int $edits, int $length, int $keep): void {
    global $dir, $ini;
    echo "== $what\n";
    kavro_mkdb($dir, $db, false, ['200 0 v200']);
    $mst = "$dir/$db/$db.mst";
    $values = [];
    $sp = KavroInit(KavroAppInit($ini), $db);
    for ($mfn = 1; $mfn <= 300; $mfn++) kavro_add_record($sp, [[200, $values[$mfn] = "record $mfn"]]);
    example('batch/export.php', [$ini, $db, "$dir/backup.txt", '--text']);
    $before = file_get_contents($mst, false, null, 0, $keep);
    $rcs = [];
    for ($mfn = 1; $mfn <= $edits; $mfn++) {
        $rcs[] = edit($sp, $mfn, $values[$mfn] = str_pad("record $mfn, edited ", $length, '.'));
    }
    echo "edits: ", implode(' ', array_unique($rcs)), "\n";
    KavroClose($sp);
    $f = fopen($mst, 'r+');
    fwrite($f, $before);
    fclose($f);
    kavro_power_cut_memory($dir);
    $sp = KavroInit(KavroAppInit($ini), $db);
    $lost = wrong($sp, $values);
    echo "records that do not read: ", count($lost), "\n";
    KavroClose($sp);

    // The guide's steps.
    example('unlock_database.php', [$ini, $db]);
    example('batch/diagnose.php', [$ini, $db]);
    example('compare_backup.php', [$ini, $db, "$dir/backup.txt"]);
    example('batch/rebuild_dictionary.php', [$ini, $db]);
    example('batch/diagnose.php', [$ini, $db]);

    // Back online: the day's work, enough to fill what lies past the old
    // free end, and none of it lands on a record that reads.
    $sp = KavroInit(KavroAppInit($ini), $db);
    $rcs = [];
    for ($mfn = 100; $mfn < 100 + $edits; $mfn++) {
        $rcs[] = edit($sp, $mfn, $values[$mfn] = str_pad("record $mfn, edited ", $length, '.'));
    }
    kavro_add_record($sp, [[200, $values[301] = 'record 301']]);
    echo "edits: ", implode(' ', array_unique($rcs)), "\n";
    echo "records that do not read as written: ", wrong($sp, $values) === $lost ? 'the same' : implode(' ', wrong($sp, $values)), "\n";
    KavroClose($sp);
}

scenario('books', "the first page of the master file older than the 20 edits behind it", 20, 20, 4096);
// cp reads a file in blocks: its first block came before the writes.
scenario('copy', "a copy taken while a writer ran: the master file's first 64 KiB read before 60 edits", 60, 1000, 65536);
?>
--EXPECTF--
== the first page of the master file older than the 20 edits behind it
batch/export.php: exit 0
edits: 0
records that do not read: 0
unlock_database.php: exit 0
batch/diagnose.php: exit 5
  report: Entries at or past the free end %d of the master file: MFN 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 | Free end moved past every version an entry names: now %d | Records marked not actualised (the index does not hold them as they stand): 300, MFN 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 and 280 more; kavrotool_actualif of books indexes them, and so does the dictionary rebuild of books (kavrotool_dict)
compare_backup.php: exit 0
  records that read: 300, deleted: 0, unreadable: 0; in the backup: 300
batch/rebuild_dictionary.php: exit 0
batch/diagnose.php: exit 0
edits: 0
records that do not read as written: the same
== a copy taken while a writer ran: the master file's first 64 KiB read before 60 edits
batch/export.php: exit 0
edits: 0
records that do not read: %d
unlock_database.php: exit 0
batch/diagnose.php: exit 5
  report: Entries at or past the free end %d of the master file: MFN 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 and 40 more | Free end moved past every version an entry names: now %d | Records marked not actualised (the index does not hold them as they stand): %d, MFN %s; kavrotool_actualif of copy indexes them, and so does the dictionary rebuild of copy (kavrotool_dict)
  report: Record 1: Error read record. | Record 2: Error read record. | Record 3: Error read record.
compare_backup.php: exit 5
  records that read: %d, deleted: 0, unreadable: %d; in the backup: 300
  in the backup, unreadable now: MFN %s
batch/rebuild_dictionary.php: exit 0
batch/diagnose.php: exit 5
  report: bad mfns
  report: Record 1: Error read record. | Record 2: Error read record. | Record 3: Error read record.
edits: 0
records that do not read as written: the same
