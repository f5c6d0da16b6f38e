--TEST--
examples/restore_backup.php with a backup that is not whole: a text backup cut inside a record, between two records or before its last end line is refused before the first write, naming the missing MFNs of its list; blank lines or a DOS end-of-file byte after the last record do not make it so; a record without fields comes back at its MFN; the whole backup restores, ending where the catalogue ended
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$ini = kavro_write_ini($dir);
kavro_mkdb($dir, 'books', false, ['1 4 v200']);
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($i = 1; $i <= 30; $i++) kavro_add_record($sp, [[200, "Title $i"], [300, "note $i"]]);
KavroRecord($sp, 0, 3);                                      // the list holds MFNs, not places
KavroRecDel($sp, 0);
KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
function run(string $script, array $args): void {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo basename($script), ': exit ', proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}
function restore(string $backup): void {
    global $ini, $dir;
    static $n = 0;
    $db = 'copy' . ++$n;
    kavro_mkdb($dir, $db, false, ['1 4 v200']);
    run('restore_backup.php', [$ini, $db, $backup]);
    $sp = KavroInit(KavroAppInit($ini), $db);
    echo "$db: ", KavroMaxMfn($sp) - 1, " MFNs\n";
    KavroClose($sp);
}

run('batch/export.php', [$ini, 'books', 'backup.txt', '--text']);  // relative: taken in the starting folder
$text = file_get_contents("$dir/backup.txt");
$at = strpos($text, "#200: Title 16\r\n");                   // the 15th record of the file, MFN 16
foreach (['inside a record' => $at + 10, 'between two records' => $at, 'before the last end line' => -7]
         as $where => $cut) {
    echo "-- cut $where\n";
    file_put_contents("$dir/cut.txt", substr($text, 0, $cut));
    copy("$dir/backup.txt.mfn", "$dir/cut.txt.mfn");
    restore("$dir/cut.txt");
}

// What an editor or a copy over DOS may leave after the last end line is
// no record: the backup is whole.
foreach (['a line of one blank' => " \r\n", 'a DOS end-of-file byte' => "\x1A"] as $what => $tail) {
    echo "-- $what after the last record\n";
    file_put_contents("$dir/tail.txt", $text . $tail);
    copy("$dir/backup.txt.mfn", "$dir/tail.txt.mfn");
    restore("$dir/tail.txt");
}

echo "-- a record without fields\n";
file_put_contents("$dir/empty.txt", "#200: a\r\n*****\r\n*****\r\n#200: c\r\n*****\r\n");
file_put_contents("$dir/empty.txt.mfn", "1\n2\n3\n");
restore("$dir/empty.txt");
echo "-- no MFN list\n";
restore("$dir/empty.txt.none");
copy("$dir/empty.txt", "$dir/empty.txt.none");
restore("$dir/empty.txt.none");

echo "-- the whole backup\n";
restore("$dir/backup.txt");
?>
--EXPECT--
export.php: exit 0
-- cut inside a record
restore_backup.php: exit 1, restore: DIR/cut.txt is not whole: its MFN list names 29 records, the file holds 14 and the start of one more, cut short; missing: MFN 16, 17, 18, 19, 20, ... (15). Nothing was restored: restore an earlier backup
copy1: 0 MFNs
-- cut between two records
restore_backup.php: exit 1, restore: DIR/cut.txt is not whole: its MFN list names 29 records, the file holds 14; missing: MFN 16, 17, 18, 19, 20, ... (15). Nothing was restored: restore an earlier backup
copy2: 0 MFNs
-- cut before the last end line
restore_backup.php: exit 1, restore: DIR/cut.txt is not whole: its MFN list names 29 records, the file holds 28 and the start of one more, cut short; missing: MFN 30 (1). Nothing was restored: restore an earlier backup
copy3: 0 MFNs
-- a line of one blank after the last record
restore_backup.php: exit 0
copy4: 30 MFNs
-- a DOS end-of-file byte after the last record
restore_backup.php: exit 0
copy5: 30 MFNs
-- a record without fields
restore_backup.php: exit 5, Notice: kavrotool_diagrec(): Have report: DIR/workdir/copy6_protocol.txt
diagrec: a report was written (see the notice above)
copy6: 3 MFNs
-- no MFN list
restore_backup.php: exit 1, restore: cannot read DIR/empty.txt.none
copy7: 0 MFNs
restore_backup.php: exit 1, restore: no MFN list DIR/empty.txt.none.mfn beside the backup (batch/export.php --text writes it): without it the restore cannot tell whether every record came back; nothing was restored
copy8: 0 MFNs
-- the whole backup
restore_backup.php: exit 0
copy9: 30 MFNs
