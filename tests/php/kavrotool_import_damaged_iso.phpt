--TEST--
kavrotool_import of an ISO file with damaged records: each costs itself only, once, named by a notice with where its bytes lie, and the records after it go in under their input numbers, in a file of any terminators
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
foreach (['books', 'copy', 'blank', 'wide', 'cut', 'twice', 'other', 'junk', 'run', 'twenty', 'mixed', 'kept'] as $db) kavro_mkdb($dir, $db, false, ['200 0 v200']);
$app = KavroAppInit(kavro_write_ini($dir, ['workdir' => "$dir/work/"]));
$sp = KavroInit($app, 'books');
foreach (['one', 'two', 'three', 'four', 'five', 'six'] as $word) kavro_add_record($sp, [[200, $word]]);
KavroClose($sp);
kavrotool_export($app, 'books', "$dir/books.iso", '', 0, 0, true);
$good = array_map(fn($r) => "$r\x1D", explode("\x1D", rtrim(file_get_contents("$dir/books.iso"), "\x1D")));

function import_and_list($app, string $db, string $file): void {
    $rc = kavrotool_import($app, $db, $file, '', '', '', false, true, false, false);
    echo "import: $rc\n";
    $sp = KavroInit($app, $db);
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        KavroRecord($sp, 0, $mfn);
        echo "MFN $mfn: ", implode(' ', kavro_fields($sp)), "\n";
    }
    KavroClose($sp);
}

$records = $good;
$records[1] = '00030' . substr($records[1], 5);                        // a length too small
$records[3] = str_repeat("\0", 200);                                   // no terminator of their own
$records[4] = substr($records[4], 0, intdiv(strlen($records[4]), 2));  // a record cut in half
file_put_contents("$dir/damaged.iso", implode('', $records));
import_and_list($app, 'copy', "$dir/damaged.iso");

// A writer that leaves blanks at the indicator and subfield-code counts and
// the entry map, and 20 NUL bytes after record 1.
$blank = array_map(fn($r) => substr_replace(substr_replace($r, '  ', 10, 2), '  ', 20, 2), $good);
file_put_contents("$dir/blank.iso", $blank[0] . str_repeat("\0", 20) . $blank[1] . $blank[2] . $blank[3]);
import_and_list($app, 'blank', "$dir/blank.iso");

// Record 5, of 125 bytes, cut right after its 61 bytes of leader and
// directory.
$sp = KavroInit($app, 'wide');
foreach (['one', 'two', 'three', 'four'] as $word) kavro_add_record($sp, [[200, $word]]);
kavro_add_record($sp, [[1, 'k000007'], [5, '20261216'], [100, str_repeat('t', 45)]]);
kavro_add_record($sp, [[200, 'six']]);
KavroClose($sp);
kavrotool_export($app, 'wide', "$dir/wide.iso", '', 0, 0, true);
$wide = array_map(fn($r) => "$r\x1D", explode("\x1D", rtrim(file_get_contents("$dir/wide.iso"), "\x1D")));
echo "record 5: ", strlen($wide[4]), " bytes\n";
$wide[4] = substr($wide[4], 0, 61);
file_put_contents("$dir/cut.iso", implode('', $wide));
import_and_list($app, 'cut', "$dir/cut.iso");

// Record 5 cut inside its directory, then record 6 with a length too long.
$twice = array_map(fn($r) => "$r\x1D", explode("\x1D", rtrim(file_get_contents("$dir/wide.iso"), "\x1D")));
$twice[4] = substr($twice[4], 0, 40);
$twice[5] = sprintf('%05d', strlen($twice[5]) + 20) . substr($twice[5], 5);
file_put_contents("$dir/twice.iso", implode('', $twice) . $good[0]);
import_and_list($app, 'twice', "$dir/twice.iso");

// A file with the terminators "#" and "%": the 26 bytes of a record without
// fields after record 1, and a zero-length field in record 4.
$other = array_map(fn($r) => strtr($r, "\x1E\x1D", '#%'), $good);
$other[3] = substr_replace($other[3], '0000', 27, 4);
array_splice($other, 1, 0, ['000260000a22000250004500#%']);
file_put_contents("$dir/other.iso", implode('', $other));
import_and_list($app, 'other', "$dir/other.iso");

// The same terminators: bytes that are no record right after record 1 and
// after record 4, and record 3 with another writer's entry of tag "LKR" in
// front of its field, which the import leaves aside and names.
$junk = array_map(fn($r) => strtr($r, "\x1E\x1D", '#%'), $good);
$junk[2] = '000560000a22000490004500LKR000600000200000600000#three#%';
file_put_contents("$dir/junk.iso", $junk[0] . '12345 no record' . $junk[1] . $junk[2] . $junk[3] .
    str_repeat("\0", 10) . $junk[4] . $junk[5]);
import_and_list($app, 'junk', "$dir/junk.iso");

// Damaged records in a row, each an input record of its own: records 2 to
// 4 cut at byte 30 (inside their directories), record 6 with a length 7
// bytes too large before record 7 cut at byte 30, and record 9 cut at byte
// 30 before the first 10 bytes of record 10, which end the file.
$cut30 = fn(string $record) => substr($record, 0, 30);
$longer = sprintf('%05d', strlen($good[5]) + 7) . substr($good[5], 5);
file_put_contents("$dir/run.iso", $good[0] . $cut30($good[1]) . $cut30($good[2]) . $cut30($good[3]) . $good[4] .
    $longer . $cut30($good[0]) . $good[1] . $cut30($good[2]) . substr($good[3], 0, 10));
import_and_list($app, 'run', "$dir/run.iso");

// Twenty records: record 11 cut in half and 280 bytes of junk after it,
// record 12 with a length 37 bytes too large, record 16 with one 9 bytes
// too small. The notices name 11, 12 and 16, the records that did not go
// in, and where their bytes lie: the file without those bytes imports
// whole.
$sp = KavroInit($app, 'twenty');
for ($n = 1; $n <= 20; $n++) kavro_add_record($sp, [[200, "title $n"]]);
KavroClose($sp);
kavrotool_export($app, 'twenty', "$dir/twenty.iso", '', 0, 0, true);
$twenty = array_map(fn($r) => "$r\x1D", explode("\x1D", rtrim(file_get_contents("$dir/twenty.iso"), "\x1D")));
mt_srand(2709);
$junkBytes = '~' . implode('', array_map(fn() => chr(mt_rand(0, 255)), range(2, 280)));
$twenty[10] = substr($twenty[10], 0, intdiv(strlen($twenty[10]), 2)) . $junkBytes;
$twenty[11] = sprintf('%05d', strlen($twenty[11]) + 37) . substr($twenty[11], 5);
$twenty[15] = sprintf('%05d', strlen($twenty[15]) - 9) . substr($twenty[15], 5);
$file = implode('', $twenty);
file_put_contents("$dir/mixed.iso", $file);
$notices = [];
set_error_handler(function ($no, $text) use (&$notices) { $notices[] = $text; return true; });
$rc = kavrotool_import($app, 'mixed', "$dir/mixed.iso", '', '', '', false, true, false, false);
restore_error_handler();
echo "import: $rc\n";
$sp = KavroInit($app, 'mixed');
$titles = [];
for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
    KavroRecord($sp, 0, $mfn);
    $titles[] = substr(kavro_fields($sp)[0], 10);
}
KavroClose($sp);
echo 'went in: ', implode(' ', $titles), "\n";
$offset = 0;
foreach ($twenty as $n => $record) {
    if (in_array($n + 1, [11, 12, 16])) printf("record %d: bytes %d-%d\n", $n + 1, $offset, $offset + strlen($record) - 1);
    $offset += strlen($record);
}
$kept = $file;
foreach (array_reverse($notices) as $text) {
    if (preg_match('/input record \d+: bytes (\d+)-(\d+)$/', $text, $m))
        $kept = substr($kept, 0, (int)$m[1]) . substr($kept, (int)$m[2] + 1);
}
file_put_contents("$dir/kept.iso", $kept);
$rc = kavrotool_import($app, 'kept', "$dir/kept.iso", '', '', '', false, true, false, false);
$sp = KavroInit($app, 'kept');
echo "import of the rest: $rc, ", KavroMaxMfn($sp) - 1, " records\n";
KavroClose($sp);
?>
--EXPECTF--
OpenDB books - Done
Export
Records exported 6
Done
OpenDB copy - Done
Import
Record damaged at input record 2: bytes 42-83

Notice: kavrotool_import(): Record damaged at input record 2: bytes 42-83 in %s on line %d
Record damaged at input record 4: bytes 128-327

Notice: kavrotool_import(): Record damaged at input record 4: bytes 128-327 in %s on line %d
Record damaged at input record 5: bytes 328-348

Notice: kavrotool_import(): Record damaged at input record 5: bytes 328-348 in %s on line %d
Records imported total
COPY 3
Records merged 0
Records failed 3
Error -141
import: -141
MFN 1: 200=one
MFN 2: 200=three
MFN 3: 200=six
OpenDB blank - Done
Import
Record damaged at input record 2: bytes 42-61

Notice: kavrotool_import(): Record damaged at input record 2: bytes 42-61 in %s on line %d
Records imported total
BLANK 4
Records merged 0
Records failed 1
Error -141
import: -141
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three
MFN 4: 200=four
OpenDB wide - Done
Export
Records exported 6
Done
record 5: 125 bytes
OpenDB cut - Done
Import
Record damaged at input record 5: bytes 171-231

Notice: kavrotool_import(): Record damaged at input record 5: bytes 171-231 in %s on line %d
Records imported total
CUT 5
Records merged 0
Records failed 1
Error -141
import: -141
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three
MFN 4: 200=four
MFN 5: 200=six
OpenDB twice - Done
Import
Record damaged at input record 5: bytes 171-210

Notice: kavrotool_import(): Record damaged at input record 5: bytes 171-210 in %s on line %d
Record damaged at input record 6: bytes 211-252

Notice: kavrotool_import(): Record damaged at input record 6: bytes 211-252 in %s on line %d
Records imported total
TWICE 5
Records merged 0
Records failed 2
Error -141
import: -141
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three
MFN 4: 200=four
MFN 5: 200=one
OpenDB other - Done
Import
Record damaged at input record 5: bytes 154-196

Notice: kavrotool_import(): Record damaged at input record 5: bytes 154-196 in %s on line %d
Records imported total
OTHER 5
Records merged 0
Records dropped 1 (no field to write: the record was empty, or the reformatting table made no field of it): input record 2

Notice: kavrotool_import(): Records dropped 1 (no field to write: the record was empty, or the reformatting table made no field of it): input record 2 in %s on line %d
Records failed 1
Error -141
import: -141
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three
MFN 4: 200=five
MFN 5: 200=six
OpenDB junk - Done
Import
Record damaged at input record 2: bytes 42-56

Notice: kavrotool_import(): Record damaged at input record 2: bytes 42-56 in %s on line %d
Record damaged at input record 6: bytes 198-207

Notice: kavrotool_import(): Record damaged at input record 6: bytes 198-207 in %s on line %d
Records imported total
JUNK 6
Records merged 0
Fields dropped 1 (tag not 001 to 999, or empty): MFN 3

Notice: kavrotool_import(): Fields dropped 1 (tag not 001 to 999, or empty): MFN 3 in %s on line %d
Records failed 2
Error -141
import: -141
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three
MFN 4: 200=four
MFN 5: 200=five
MFN 6: 200=six
OpenDB run - Done
Import
Record damaged at input record 2: bytes 42-71

Notice: kavrotool_import(): Record damaged at input record 2: bytes 42-71 in %s on line %d
Record damaged at input record 3: bytes 72-101

Notice: kavrotool_import(): Record damaged at input record 3: bytes 72-101 in %s on line %d
Record damaged at input record 4: bytes 102-131

Notice: kavrotool_import(): Record damaged at input record 4: bytes 102-131 in %s on line %d
Record damaged at input record 6: bytes 175-216

Notice: kavrotool_import(): Record damaged at input record 6: bytes 175-216 in %s on line %d
Record damaged at input record 7: bytes 217-246

Notice: kavrotool_import(): Record damaged at input record 7: bytes 217-246 in %s on line %d
Record damaged at input record 9: bytes 289-318
Record cut at input record 10: bytes 319-328
Records imported total
RUN 3
Records merged 0
Records not read 7 (damaged, cut or refused; the first 5 are named above)

Notice: kavrotool_import(): Records not read 7 (damaged, cut or refused; the first 5 are named above) in %s on line %d
Records failed 7
Error -141
import: -141
MFN 1: 200=one
MFN 2: 200=five
MFN 3: 200=two
OpenDB twenty - Done
Export
Records exported 20
Done
OpenDB mixed - Done
Import
Record damaged at input record 11: bytes 461-763
Record damaged at input record 12: bytes 764-810
Record damaged at input record 16: bytes 952-998
Records imported total
MIXED 17
Records merged 0
Records failed 3
Error -141
import: -141
went in: 1 2 3 4 5 6 7 8 9 10 13 14 15 17 18 19 20
record 11: bytes 461-763
record 12: bytes 764-810
record 16: bytes 952-998
OpenDB kept - Done
Import
Records imported total
KEPT 17
Records merged 0
Done
import of the rest: 0, 17 records
