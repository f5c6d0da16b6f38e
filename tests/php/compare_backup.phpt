--TEST--
After a power cut: the text backup's MFN list, the records counted by reading and compared with the backup, a damaged record written again from its copy, an unreadable one refused
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$sp = KavroInit(KavroAppInit($ini), 'books');
foreach (['Alpha', 'Beta', 'Gamma', 'Delta', 'Epsilon', 'Zeta'] as $word) {
    kavro_add_record($sp, [[200, "^a$word^bfirst"], [300, "note of $word"]]);
}
KavroRecord($sp, 0, 2);
KavroRecDel($sp, 0);
KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function example(string $script, array $args): void {
    global $m, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    echo str_contains($script, 'export') ? '' : $out, "$script: exit ", proc_close($p),
         $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}

// The nightly backup: deleted record 2 is left out, the list says which
// record of the file is which.
example('batch/export.php', [$ini, 'books', "$dir/backup.txt", '--text']);
echo "MFN list: ", implode(' ', file("$dir/backup.txt.mfn", FILE_IGNORE_NEW_LINES)), "\n";

// The day: a new record 7, record 6 deleted. The power cut: record 4's
// text damaged, records 5 and 7 unreadable (their leaders overwritten).
kavro_add_record($sp, [[200, '^aEta']]);
KavroRecord($sp, 0, 6);
KavroRecDel($sp, 0);
KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
KavroClose($sp);
$mst = file_get_contents("$dir/books/books.mst");
$mst = str_replace('note of Delta', "note of D\xff\xfeta", $mst);
foreach (['^aEpsilon^bfirst', '^aEta'] as $value) {
    // One leader of 32 bytes and a directory entry of 12 a field before
    // the record's first value.
    $at = strrpos($mst, $value) - 32 - 12 * (str_contains($value, 'Eta') ? 1 : 2);
    $mst = substr_replace($mst, str_repeat("\xff", 8), $at, 8);
}
file_put_contents("$dir/books/books.mst", $mst);

example('compare_backup.php', [$ini, 'books', "$dir/backup.txt"]);
example('compare_backup.php', [$ini, 'books', "$dir/backup.txt", '4', '5']);
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "MFN 4: ", KavroRecord($sp, 0, 4), ' ', implode(' | ', kavro_fields($sp)), "\n";
unlink("$dir/backup.txt.mfn");
example('compare_backup.php', [$ini, 'books', "$dir/backup.txt"]);

// A long list: its first MFNs and how many more.
kavro_mkdb($dir, 'many', false, ['200 0 v200']);
$sp = KavroInit(KavroAppInit($ini), 'many');
for ($n = 1; $n <= 30; $n++) kavro_add_record($sp, [[200, "record $n"]], true);
example('batch/export.php', [$ini, 'many', "$dir/many.txt", '--text']);
for ($n = 3; $n <= 27; $n++) {
    KavroRecord($sp, 0, $n);
    KavroRecDel($sp, 0);
    KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);
}
KavroClose($sp);
example('compare_backup.php', [$ini, 'many', "$dir/many.txt"]);
?>
--EXPECT--
batch/export.php: exit 0
MFN list: 1 3 4 5 6
records that read: 3, deleted: 2, unreadable: 2; in the backup: 5
in the backup, deleted now: MFN 6
in the backup, unreadable now: MFN 5
unreadable, not in the backup: MFN 7
compare_backup.php: exit 5
MFN 4: written again from the backup
records that read: 3, deleted: 2, unreadable: 2; in the backup: 5
in the backup, deleted now: MFN 6
in the backup, unreadable now: MFN 5
unreadable, not in the backup: MFN 7
compare_backup.php: exit 1, MFN 5: does not read (-141): it cannot be written over
MFN 4: 0 200=^aDelta^bfirst | 300=note of Delta
compare_backup.php: exit 2, no backup DIR/backup.txt with its MFN list DIR/backup.txt.mfn (made by batch/export.php --text)
batch/export.php: exit 0
records that read: 5, deleted: 25, unreadable: 0; in the backup: 30
in the backup, deleted now: MFN 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22 and 5 more
compare_backup.php: exit 5
