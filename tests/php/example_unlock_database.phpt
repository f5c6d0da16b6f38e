--TEST--
examples/unlock_database.php: clears a lock word that a process left behind, and says so when there is none; the jobs that the word refuses (the rebuild, the imports, the restore, the diagnostics) name it with the command to run, which works as written
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
kavro_mkdb($dir, 'books', false, ['1 0 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
file_put_contents("$dir/in.txt", "#200: War and peace\r\n*****\r\n");
file_put_contents("$dir/in.txt.mfn", "1\n");
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
kavro_add_record($sp, [[200, 'War and peace']]);
kavrotool_export($app, 'books', "$dir/in.iso", '', 0, 0, true);

// A process that locked the database and ended without unlocking.
var_dump(KavroLockDBTime($sp, 1));

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
function example(string $script, array $args): string {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    $result = 'exit ' . proc_close($p) . ($err === '' ? "\n" : ", stderr: " . trim($err) . "\n");
    return str_replace([$examples, $dir], ['EXAMPLES', 'DIR'], $result);
}
function unlock(array $args): void {
    global $m;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . '/examples/unlock_database.php'], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    echo $out, 'exit ', proc_close($p), $err === '' ? "\n" : ", stderr: " . trim($err) . "\n";
}

// Every job the word refuses names the remedy.
foreach ([['batch/rebuild_dictionary.php'], ['batch/import_iso.php', "$dir/in.iso"], ['import_marc.php', "$dir/in.iso"],
          ['restore_backup.php', "$dir/in.txt"], ['batch/diagnose.php']] as $run) {
    $script = array_shift($run);
    echo "$script: ", example($script, array_merge([$ini, 'books'], $run));
}
// The command it names, as it stands ("php" being the PHP with the module).
$said = example('batch/rebuild_dictionary.php', [$ini, 'books']);
preg_match('/clear its lock word with php (\S+) (\S+) (\S+)$/m', str_replace(['EXAMPLES', 'DIR'], [$examples, $dir], $said), $command);
unlock(array_slice($command, 2));
var_dump(KavroIsDBLocked($sp));
echo 'batch/rebuild_dictionary.php: ', example('batch/rebuild_dictionary.php', [$ini, 'books']);
unlock([$ini, 'books']);
unlock([$ini]);
?>
--EXPECT--
OpenDB books - Done
Export
Records exported 1
Done
int(0)
batch/rebuild_dictionary.php: exit 1, stderr: dict: -300 the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php EXAMPLES/unlock_database.php DIR/kavro_server.ini books
batch/import_iso.php: exit 1, stderr: open: books is locked: the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php EXAMPLES/unlock_database.php DIR/kavro_server.ini books
import_marc.php: exit 1, stderr: open: books is locked: the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php EXAMPLES/unlock_database.php DIR/kavro_server.ini books
restore_backup.php: exit 1, stderr: open: books is locked: the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php EXAMPLES/unlock_database.php DIR/kavro_server.ini books
batch/diagnose.php: exit 1, stderr: Warning: kavrotool_diaglnk(): database locked
diaglnk: -1 database locked; when no job works on books any more, clear its lock word with php EXAMPLES/unlock_database.php DIR/kavro_server.ini books
books: lock word cleared
exit 0
int(0)
batch/rebuild_dictionary.php: exit 0
books is not locked
exit 0
exit 2, stderr: usage: unlock_database.php MAIN_INI DATABASE
