--TEST--
examples/unlock_database.php: clears a lock word that a process left behind, and says so when there is none; the jobs that the word refuses (the rebuild, the imports, the restore, the diagnostics) name it with the command to run, which works as written from any folder with a PHP that has no module installed: it loads the module as the job's command did, and starts in the job's folder when the main ini names folders relative to it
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
kavro_add_record($sp, [[200, 'War and peace']], true);
kavrotool_export($app, 'books', "$dir/in.iso", '', 0, 0, true);

// A process that locked the database and ended without unlocking.
var_dump(KavroLockDBTime($sp, 1));

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
function example(string $script, array $args, ?string $cwd = null): string {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $cwd);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    $result = 'exit ' . proc_close($p) . ($err === '' ? "\n" : ", stderr: " . trim($err) . "\n");
    return str_replace([$examples, $dir, $m[0]], ['EXAMPLES', 'DIR', 'MODULE'], $result);
}
// The command a job named, run as it stands from the root folder, "php"
// being the PHP binary without the module.
function as_printed(string $said): void {
    global $m, $examples, $dir;
    preg_match('/clear its lock word with (.*)$/m', $said, $command);
    $p = proc_open(['sh', '-c', 'php() { ' . escapeshellarg(PHP_BINARY) . ' -n "$@"; }; '
                    . str_replace(['EXAMPLES', 'DIR', 'MODULE'], [$examples, $dir, $m[0]], $command[1])],
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, '/');
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    echo $out, 'exit ', proc_close($p), $err === '' ? "\n" : ", stderr: " . trim($err) . "\n";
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
// The command it names, as it stands.
as_printed(example('batch/rebuild_dictionary.php', [$ini, 'books']));
var_dump(KavroIsDBLocked($sp));
echo 'batch/rebuild_dictionary.php: ', example('batch/rebuild_dictionary.php', [$ini, 'books']);
unlock([$ini, 'books']);
unlock([$ini]);

// A site whose main ini names its data folder relative to the folder its
// jobs start from.
mkdir("$dir/site/data/workdir", 0700, true);
kavro_mkdb("$dir/site/data", 'books', false, ['1 0 v200']);
file_put_contents("$dir/site/kavro_server.ini", "[MAIN]\r\nDATAPATH=data/\r\nworkdir=data/workdir/\r\n");
chdir("$dir/site");
$site = KavroInit(KavroAppInit('kavro_server.ini'), 'books');
KavroLockDBTime($site, 1);
$said = example('batch/rebuild_dictionary.php', ['kavro_server.ini', 'books'], "$dir/site");
echo 'relative data folder: ', $said;
as_printed($said);
var_dump(KavroIsDBLocked($site));
?>
--EXPECT--
OpenDB books - Done
Export
Records exported 1
Done
int(0)
batch/rebuild_dictionary.php: exit 1, stderr: dict: -300 the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php -d extension=MODULE EXAMPLES/unlock_database.php DIR/kavro_server.ini books
batch/import_iso.php: exit 1, stderr: open: books is locked: the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php -d extension=MODULE EXAMPLES/unlock_database.php DIR/kavro_server.ini books
import_marc.php: exit 1, stderr: open: books is locked: the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php -d extension=MODULE EXAMPLES/unlock_database.php DIR/kavro_server.ini books
restore_backup.php: exit 1, stderr: open: books is locked: the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php -d extension=MODULE EXAMPLES/unlock_database.php DIR/kavro_server.ini books
batch/diagnose.php: exit 1, stderr: Warning: kavrotool_diaglnk(): database locked
diaglnk: -1 database locked; when no job works on books any more, clear its lock word with php -d extension=MODULE EXAMPLES/unlock_database.php DIR/kavro_server.ini books
books: lock word cleared
exit 0
int(0)
batch/rebuild_dictionary.php: exit 0
books is not locked
exit 0
exit 2, stderr: usage: unlock_database.php MAIN_INI DATABASE
relative data folder: exit 1, stderr: dict: -300 the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with cd DIR/site && php -d extension=MODULE EXAMPLES/unlock_database.php DIR/site/kavro_server.ini books
books: lock word cleared
exit 0
int(0)
