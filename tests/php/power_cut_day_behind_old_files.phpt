--TEST--
A power cut that kept neither the day's first page of the master file (its control record) nor the day's cross-reference file leaves the day's versions past the free end with nothing naming them: the guide's steps name every record they bring back (the edits and the new records), each reads its newest version, the new records keep their MFNs, and searches find them after the rebuild; the checks of a plus database do the same for its companion
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function example(string $script, array $args): void {
    global $m;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    echo "$script: exit ", proc_close($p), "\n";
    if ($script === 'compare_backup.php') echo preg_replace('/^/m', '  ', $out);
    // The lines of each report and how many MFNs it lists.
    foreach (explode("\n", $err) as $line) {
        if (!preg_match('~Have report: (\S+)~', $line, $r)) continue;
        $lines = file($r[1], FILE_IGNORE_NEW_LINES);
        foreach (preg_grep('/^\d+$/', $lines, PREG_GREP_INVERT) as $l) echo "  report: $l\n";
        echo "  report: ", count(preg_grep('/^\d+$/', $lines)), " MFNs\n";
        unlink($r[1]);
    }
}
// The records that do not read as they were last written.
function wrong($sp, array $values): array {
    $out = [];
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        if (KavroRecord($sp, 0, $mfn) !== 0 || KavroField($sp, 0, 1) !== $values[$mfn]) $out[] = $mfn;
    }
    return $out;
}
function search($sp, array $terms): string {
    $out = [];
    foreach ($terms as $term) $out[] = "$term: " . (implode(' ', KavroFreeSearch($sp, "\"$term\"", false, false)) ?: 'none');
    return implode('; ', $out);
}

kavro_mkdb($dir, 'books', false, ['200 0 "T="v200']);
$values = [];
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($n = 1; $n <= 300; $n++) kavro_add_record($sp, [[200, $values[$n] = "record $n"]], true);
example('batch/export.php', [$ini, 'books', "$dir/backup.txt", '--text']);
$mst = file_get_contents("$dir/books/books.mst", false, null, 0, 4096);
$xrf = file_get_contents("$dir/books/books.xrf");
// The day: 20 edits (the first ten of records in the master file's first
// page) and 50 new records, all with index update.
for ($k = 1; $k <= 20; $k++) {
    KavroRecord($sp, 0, 7 * $k);
    KavroFldRep($sp, 0, 1, $values[7 * $k] = "record " . 7 * $k . ", edited");
    if (KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i) !== 0 || $i !== 0) echo "edit of ", 7 * $k, " failed\n";
    for ($j = 0; $j < ($k <= 10 ? 3 : 2); $j++) {
        $n = count($values) + 1;
        kavro_add_record($sp, [[200, $values[$n] = "record $n"]], true);
    }
}
KavroClose($sp);
$f = fopen("$dir/books/books.mst", 'r+');
fwrite($f, $mst);
fclose($f);
file_put_contents("$dir/books/books.xrf", $xrf);
kavro_power_cut_memory($dir);
$terms = ['T=RECORD 14, EDITED', 'T=RECORD 140, EDITED', 'T=RECORD 301', 'T=RECORD 350'];
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "after the power cut: next MFN ", KavroMaxMfn($sp), ", records that do not read as written: ", count(wrong($sp, $values)), "\n";
KavroClose($sp);

example('unlock_database.php', [$ini, 'books']);
example('batch/diagnose.php', [$ini, 'books']);
example('compare_backup.php', [$ini, 'books', "$dir/backup.txt"]);
example('batch/rebuild_dictionary.php', [$ini, 'books']);
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "next MFN: ", KavroMaxMfn($sp), "\n";
echo "records that do not read as written: ", implode(' ', wrong($sp, $values)) ?: 'none', "\n";
echo search($sp, $terms), "\n";
echo "a new record: MFN ", kavro_add_record($sp, [[200, 'record 351']], true), "\n";
KavroClose($sp);
example('batch/diagnose.php', [$ini, 'books']);

// The same day of a plus database's companion: the catalogue's checks
// name what they bring back there too.
echo "== the companion of a plus database\n";
kavro_mkdb($dir, 'plus', true, ['200 0 "T="v200']);
$base = "$dir/plus/plus--text/text";
file_put_contents("$base.fst", "1 0 \"P=\"v1\r\n");
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'plus');
kavro_add_record($sp, [[200, 'the catalogue']], true);
$ft = KavroInit($app, 'plus--text');
$values = [];
for ($n = 1; $n <= 300; $n++) kavro_add_record($ft, [[1, $values[$n] = "page $n"]], true);
$mst = file_get_contents("$base.mst", false, null, 0, 4096);
$xrf = file_get_contents("$base.xrf");
for ($k = 1; $k <= 10; $k++) {
    KavroRecord($ft, 0, 7 * $k);
    KavroFldRep($ft, 0, 1, $values[7 * $k] = "page " . 7 * $k . ", edited");
    if (KavroRecUpdateTime($ft, 0, false, true, 5, $w, $i) !== 0 || $i !== 0) echo "edit of ", 7 * $k, " failed\n";
    $n = count($values) + 1;
    kavro_add_record($ft, [[1, $values[$n] = "page $n"]], true);
}
KavroClose($ft);
KavroClose($sp);
$f = fopen("$base.mst", 'r+');
fwrite($f, $mst);
fclose($f);
file_put_contents("$base.xrf", $xrf);
kavro_power_cut_memory($dir);
example('unlock_database.php', [$ini, 'plus']);
example('batch/diagnose.php', [$ini, 'plus']);
example('batch/rebuild_dictionary.php', [$ini, 'plus']);
$ft = KavroInit(KavroAppInit($ini), 'plus--text');
echo "next MFN: ", KavroMaxMfn($ft), "\n";
echo "records that do not read as written: ", implode(' ', wrong($ft, $values)) ?: 'none', "\n";
echo search($ft, ['P=PAGE 14, EDITED', 'P=PAGE 310']), "\n";
KavroClose($ft);
example('batch/diagnose.php', [$ini, 'plus']);
?>
--EXPECTF--
batch/export.php: exit 0
after the power cut: next MFN 301, records that do not read as written: 20
unlock_database.php: exit 0
batch/diagnose.php: exit 5
  report: Newest versions past the free end %d of the master file that no entry names: MFN 7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77, 84, 91, 98, 105, 112, 119, 126, 133, 140 and 50 more
  report: Free end moved past every version an entry names: now %d, next MFN 351
  report: Records brought back to their newest versions past the free end: MFN 7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77, 84, 91, 98, 105, 112, 119, 126, 133, 140 and 50 more
  report: Records marked not actualised (the index does not hold them as they stand): 70, MFN 7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 77, 84, 91, 98, 105, 112, 119, 126, 133, 140 and 50 more; kavrotool_actualif of books indexes them, and so does the dictionary rebuild of books (kavrotool_dict)
  report: bad mfns
  report: 70 MFNs
compare_backup.php: exit 0
  records that read: 350, deleted: 0, unreadable: 0; in the backup: 300
batch/rebuild_dictionary.php: exit 0
next MFN: 351
records that do not read as written: none
T=RECORD 14, EDITED: 14; T=RECORD 140, EDITED: 140; T=RECORD 301: 301; T=RECORD 350: 350
a new record: MFN 351
batch/diagnose.php: exit 0
== the companion of a plus database
unlock_database.php: exit 0
batch/diagnose.php: exit 5
  report: Newest versions past the free end %d of the master file that no entry names: MFN 7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310
  report: Free end moved past every version an entry names: now %d, next MFN 311
  report: Records brought back to their newest versions past the free end: MFN 7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310
  report: Records marked not actualised (the index does not hold them as they stand): 20, MFN 7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310; kavrotool_actualif of plus--text indexes them, and so does the dictionary rebuild of plus (kavrotool_dict)
  report: bad mfns
  report: 20 MFNs
batch/rebuild_dictionary.php: exit 0
next MFN: 311
records that do not read as written: none
P=PAGE 14, EDITED: 14; P=PAGE 310: 310
batch/diagnose.php: exit 0
