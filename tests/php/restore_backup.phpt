--TEST--
examples/restore_backup.php checks what it needs before the first record goes in (the work folder, the index table, an empty database): a refused restore writes nothing, and running it again adds no record twice
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
file_put_contents("$dir/backup.txt", "#200: War and peace\r\n*****\r\n#200: Anna Karenina\r\n*****\r\n");
file_put_contents("$dir/backup.txt.mfn", "1\n2\n");
kavro_mkdb($dir, 'books', false, ['1 4 v200']);
kavro_mkdb($dir, 'notable');
$ini = kavro_write_ini($dir);          // the default work folder: DIR/workdir/
rmdir("$dir/workdir");

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function restore(string $db): void {
    global $m, $dir, $ini;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . '/examples/restore_backup.php', $ini,
                    $db, "$dir/backup.txt"], [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $err = str_replace($dir, 'DIR', stream_get_contents($pipes[2]));
    $err = preg_replace('~/\S*/kavro64-job-\d+-[0-9a-f]+/~', 'JOB/', $err);
    $sp = KavroInit(KavroAppInit($ini), $db);
    echo "exit ", proc_close($p), $err === '' ? "\n" : ", $err", "$db: ", KavroMaxMfn($sp) - 1, " records\n";
    KavroClose($sp);
}
restore('books');                      // no work folder
mkdir("$dir/workdir", 0700);
restore('notable');                    // no index table
restore('books');
restore('books');                      // a second time
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "found: ", implode(' ', KavroFreeSearch($sp, 'ANNA + PEACE', false, false)), "\n";
?>
--EXPECT--
exit 1, work folder: DIR/workdir/ is not a folder this job can write in: make it (mkdir -m 700 DIR/workdir/) or name another with [MAIN] workdir in DIR/kavro_server.ini
books: 0 records
exit 1, Warning: kavrotool_dict(): Index table not found: notable.ifs or notable.fst in JOB/, DIR/notable/; nothing was rebuilt
dict: -404 Index table not found: notable.ifs or notable.fst in JOB/, DIR/notable/; nothing was rebuilt
notable: 0 records
exit 0
books: 2 records
exit 1, restore: books holds records already (up to MFN 2), and a backup is restored only into an empty database: a new one, or this one emptied first. If it was emptied, these were written after the emptying (by a job, page or script still writing to it): stop what writes to books, empty it again and run the restore again; see "Restoring into the database's own folder" in the guide. Nothing was restored
books: 2 records
found: 1 2
