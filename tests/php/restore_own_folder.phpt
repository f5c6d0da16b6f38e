--TEST--
The guide's restore into the database's own folder: the database emptied with the guide's command (empty_database.php), a record written after the emptying makes the restore refuse to start, the restore then puts the backup's records back under their MFNs; a page that opens the database sees it empty after the emptying, and the backup's records, found by searches, once the restore is done
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/workdir", 0700);
kavro_mkdb($dir, 'books', false, ['200 0 "T="v200']);
$ini = kavro_write_ini($dir);
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($n = 1; $n <= 30; $n++) kavro_add_record($sp, [[200, "title $n"]], true);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function php(array $args): string {
    global $m, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]"], $args), [1 => ['pipe', 'w'], 2 => ['pipe', 'w']],
                   $pipes, $dir);
    stream_get_contents($pipes[1]);
    $err = trim(stream_get_contents($pipes[2]));
    return 'exit ' . proc_close($p) . ($err === '' ? '' : ', ' . str_replace($dir, 'DIR', $err));
}
// What a page that opens the database now sees.
function page(string $when): void {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), 'books');
    $rc = KavroRecord($sp, 0, 7);
    echo "$when: next MFN ", KavroMaxMfn($sp), ", MFN 7: $rc", $rc === 0 ? ' ' . KavroField($sp, 0, 1) : '',
         ", T=TITLE 7 finds ", json_encode(KavroFreeSearch($sp, '"T=TITLE 7"', false, false)), "\n";
}
$examples = dirname(__DIR__, 2) . '/examples';
echo "backup: ", php(["$examples/batch/export.php", $ini, 'books', "$dir/backup.txt", '--text']), "\n";
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[200, 'written after the backup']], true);
KavroRecord($sp, 0, 3);
KavroRecDel($sp, 0);
KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);
KavroClose($sp);

$empty = ["$examples/empty_database.php", $ini, 'books'];
echo "empty: ", php($empty), "\n";
page('emptied');
// A page that writes meanwhile.
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[200, 'written by a page']], true);
KavroClose($sp);
echo "restore: ", php(["$examples/restore_backup.php", $ini, 'books', "$dir/backup.txt"]), "\n";
echo "empty: ", php($empty), "\n";
echo "restore: ", php(["$examples/restore_backup.php", $ini, 'books', "$dir/backup.txt"]), "\n";
page('restored');
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "MFN 3: ", KavroRecord($sp, 0, 3), ", MFN 30: ", KavroRecord($sp, 0, 30), ' ', KavroField($sp, 0, 1), "\n";
?>
--EXPECT--
backup: exit 0
empty: exit 0
emptied: next MFN 1, MFN 7: -140, T=TITLE 7 finds []
restore: exit 1, restore: books holds records already (up to MFN 1), and a backup is restored only into an empty database: a new one, or this one emptied first. If it was emptied, these were written after the emptying (by a job, page or script still writing to it): stop what writes to books, empty it again and run the restore again; see "Restoring into the database's own folder" in the guide. Nothing was restored
empty: exit 0
restore: exit 0
restored: next MFN 31, MFN 7: 0 title 7, T=TITLE 7 finds [7]
MFN 3: 0, MFN 30: 0 title 30
