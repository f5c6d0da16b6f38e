--TEST--
The example scripts take relative paths against the folder they are started from: a main ini whose data folder (DATAPATH), executables folder (KAVROPATH) and work folder are relative, one without DATAPATH, the main ini in another folder, and relative files and task names on the command line: the script's checks and every tool work on one database
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';

// Runs an example from the folder $cwd; its exit status and its standard
// error without progress lines.
function run(string $cwd, string $script, array $args): void {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $cwd);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo "$script: exit ", proc_close($p), $err === '' ? '' : ', ' . trim(str_replace($dir, 'DIR', $err)), "\n";
}

// Three records of fields 200, as ISO 2709.
function iso(string $path): void {
    $out = '';
    foreach (['War and peace', 'Anna Karenina', 'Resurrection'] as $title) {
        $value = "$title\x1E";
        $out .= sprintf('%05dnam a2200037   4500200%04d00000', 37 + strlen($value) + 1, strlen($value)) . "\x1E$value\x1D";
    }
    file_put_contents($path, $out);
}

// The records that read and the terms of a database, seen from the ini's
// folder.
function titles(string $ini, string $db): string {
    chdir(dirname($ini));
    $sp = KavroInit(KavroAppInit($ini), $db);
    $live = 0;
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) $live += KavroRecord($sp, 0, $mfn) === 0 ? 1 : 0;
    $terms = implode(' ', array_keys(kavro_dictionary($sp)));
    KavroClose($sp);
    return "$db: $live records, terms $terms";
}

// The catalogue's folder, as a user keeps it: the main ini with a relative
// data folder, the work folder beside it (the default), files and tasks.
$site = "$dir/site";
mkdir("$site/data", 0700, true);
mkdir("$site/workdir", 0700);
file_put_contents("$site/kavro_server.ini", "[MAIN]\r\nDATAPATH=data/\r\n");
foreach (['books', 'books2'] as $db) kavro_mkdb("$site/data", $db, false, ['1 0 v200', '2 0 v300']);
iso("$site/in.iso");
file_put_contents("$site/fix.gbl", "0\r\nADD\r\n300\r\n\r\n'fixed'\r\n\r\n");
file_put_contents("$site/note.gbl", "0\r\nADD\r\n300\r\n\r\n'noted'\r\n\r\n");

echo "== relative DATAPATH, started from the ini's folder\n";
run($site, 'batch/import_iso.php', ['kavro_server.ini', 'books', 'in.iso']);
run($site, 'import_marc.php', ['kavro_server.ini', 'books', 'in.iso']);
run($site, 'batch/export.php', ['kavro_server.ini', 'books', 'out.iso']);
run($site, 'batch/export.php', ['kavro_server.ini', 'books', 'backup.txt', '--text']);
run($site, 'export_marc.php', ['kavro_server.ini', 'books', 'out.mrc']);
run($site, 'batch/correct_task.php', ['kavro_server.ini', 'books', './fix.gbl']);
run($site, 'correct.php', ['kavro_server.ini', 'books', 'note.gbl', '--no-index']);
run($site, 'batch/rebuild_dictionary.php', ['kavro_server.ini', 'books']);
run($site, 'batch/diagnose.php', ['kavro_server.ini', 'books']);
run($site, 'compare_backup.php', ['kavro_server.ini', 'books', 'backup.txt']);
run($site, 'unlock_database.php', ['kavro_server.ini', 'books']);
run($site, 'restore_backup.php', ['kavro_server.ini', 'books2', 'backup.txt']);
foreach (['out.iso', 'backup.txt', 'backup.txt.mfn', 'out.mrc'] as $file) {
    echo "$file: ", is_file("$site/$file") ? 'written' : 'missing', "\n";
}
echo titles("$site/kavro_server.ini", 'books'), "\n";
echo titles("$site/kavro_server.ini", 'books2'), "\n";

// An executables folder named relative to the folder the job starts from,
// holding the default work folder; the main ini in a folder of its own.
echo "== relative KAVROPATH and workdir\n";
$other = "$dir/other";
mkdir("$other/exe/workdir", 0700, true);
mkdir("$other/conf", 0700);
mkdir("$other/data", 0700);
kavro_mkdb("$other/data", 'books', false, ['1 0 v200']);
file_put_contents("$other/conf/kavro_server.ini", "[MAIN]\r\nDATAPATH=$other/data/\r\nKAVROPATH=exe/\r\n");
iso("$other/in.iso");
run($other, 'batch/import_iso.php', ['conf/kavro_server.ini', 'books', 'in.iso']);
run($other, 'batch/rebuild_dictionary.php', ['conf/kavro_server.ini', 'books']);
echo titles("$other/conf/kavro_server.ini", 'books'), "\n";
echo 'work folder: ', implode(' ', array_diff(scandir("$other/exe/workdir"), ['.', '..'])), "\n";

// The catalogue books of the data folder $data (absolute): its records and
// terms; $seed makes it first, with one record of its own.
function books(string $data, bool $seed = false): string {
    global $dir;
    file_put_contents("$dir/look.ini", "[MAIN]\r\nDATAPATH=$data/\r\n");
    if ($seed) {
        @mkdir($data, 0700, true);
        kavro_mkdb($data, 'books', false, ['1 0 v200', '2 0 v300']);
        $sp = KavroInit(KavroAppInit("$dir/look.ini"), 'books');
        kavro_add_record($sp, [[200, 'Kept']], true);
        KavroClose($sp);
    }
    return titles("$dir/look.ini", 'books');
}

// The jobs of a night, started from $cwd with the main ini $ini (as typed
// there): an import, a correction, the exports, the check of the backup,
// the rebuild and the diagnosis. Then the records each export wrote, and the
// catalogues books of the data folders $folders: the job's one has the
// records, the others are as they were.
function night(string $cwd, string $ini, array $folders): void {
    global $dir, $site;
    run($cwd, 'batch/import_iso.php', [$ini, 'books', "$site/in.iso"]);
    run($cwd, 'batch/correct_task.php', [$ini, 'books', "$site/fix.gbl"]);
    run($cwd, 'batch/export.php', [$ini, 'books', 'out.iso']);
    run($cwd, 'batch/export.php', [$ini, 'books', 'backup.txt', '--text']);
    run($cwd, 'compare_backup.php', [$ini, 'books', 'backup.txt']);
    run($cwd, 'batch/rebuild_dictionary.php', [$ini, 'books']);
    run($cwd, 'batch/diagnose.php', [$ini, 'books']);
    echo 'exported: ', substr_count((string)@file_get_contents("$cwd/out.iso"), "\x1D"), ' records, backup ',
         substr_count((string)@file_get_contents("$cwd/backup.txt"), "*****"), "\n";
    array_map('unlink', glob("$cwd/{out.iso,backup.txt,backup.txt.mfn}", GLOB_BRACE));
    foreach ($folders as $data) echo str_replace($dir, 'DIR', "$data: "), books($data), "\n";
}

// Relative KAVROPATH and DATAPATH: the data folder is the one beside the
// executables folder in the starting folder, not one below it.
echo "== relative KAVROPATH and DATAPATH\n";
$a = "$dir/a";
mkdir("$a/conf", 0700, true);
mkdir("$a/exe/workdir", 0700, true);
file_put_contents("$a/conf/kavro_server.ini", "[MAIN]\r\nDATAPATH=data/\r\nKAVROPATH=exe/\r\n");
foreach (["$a/data", "$a/exe/data"] as $data) books($data, true);
night($a, 'conf/kavro_server.ini', ["$a/data", "$a/exe/data"]);

// The main ini in a folder below the starting one: its relative DATAPATH
// names a folder of the starting folder, whichever that is.
echo "== the main ini in another folder\n";
$b = "$dir/b";
mkdir("$b/sub/workdir", 0700, true);
mkdir("$b/empty", 0700);
file_put_contents("$b/sub/kavro_server.ini", "[MAIN]\r\nDATAPATH=data/\r\n");
foreach (["$b/data", "$b/sub/data"] as $data) books($data, true);
night($b, 'sub/kavro_server.ini', ["$b/data", "$b/sub/data"]);
night("$b/sub", 'kavro_server.ini', ["$b/data", "$b/sub/data"]);
// Started from a folder without that database: refused, nothing written.
run("$b/empty", 'batch/import_iso.php', ['../sub/kavro_server.ini', 'books', "$site/in.iso"]);
foreach (["$b/data", "$b/sub/data"] as $data) echo str_replace($dir, 'DIR', "$data: "), books($data), "\n";

// No DATAPATH: the data folder is the starting folder.
echo "== no DATAPATH\n";
file_put_contents("$b/sub/none.ini", "[MAIN]\r\n");
foreach (["$b", "$b/sub/datai"] as $data) books($data, true);
run($b, 'batch/import_iso.php', ['sub/none.ini', 'books', "$site/in.iso"]);
foreach (["$b", "$b/sub/datai"] as $data) echo str_replace($dir, 'DIR', "$data: "), books($data), "\n";
?>
--EXPECT--
== relative DATAPATH, started from the ini's folder
batch/import_iso.php: exit 0
import_marc.php: exit 0
batch/export.php: exit 0
batch/export.php: exit 0
export_marc.php: exit 0, Notice: kavrotool_export(): Records with default leader bytes 3 (no letter, digit or blank of their own for some of bytes 5-9 and 17-19): MFN 1, 2, 3
batch/correct_task.php: exit 0
correct.php: exit 0
batch/rebuild_dictionary.php: exit 0
batch/diagnose.php: exit 0
compare_backup.php: exit 0
unlock_database.php: exit 0
restore_backup.php: exit 0
out.iso: written
backup.txt: written
backup.txt.mfn: written
out.mrc: written
books: 6 records, terms ANNA KARENINA FIXEDNOTED RESURRECTION WAR AND PEACE
books2: 6 records, terms ANNA KARENINA RESURRECTION WAR AND PEACE
== relative KAVROPATH and workdir
batch/import_iso.php: exit 0
batch/rebuild_dictionary.php: exit 0
books: 3 records, terms ANNA KARENINA RESURRECTION WAR AND PEACE
work folder: books_import.run books_procedures.log
== relative KAVROPATH and DATAPATH
batch/import_iso.php: exit 0
batch/correct_task.php: exit 0
batch/export.php: exit 0
batch/export.php: exit 0
compare_backup.php: exit 0
batch/rebuild_dictionary.php: exit 0
batch/diagnose.php: exit 0
exported: 4 records, backup 4
DIR/a/data: books: 4 records, terms ANNA KARENINA FIXED KEPT RESURRECTION WAR AND PEACE
DIR/a/exe/data: books: 1 records, terms KEPT
== the main ini in another folder
batch/import_iso.php: exit 0
batch/correct_task.php: exit 0
batch/export.php: exit 0
batch/export.php: exit 0
compare_backup.php: exit 0
batch/rebuild_dictionary.php: exit 0
batch/diagnose.php: exit 0
exported: 4 records, backup 4
DIR/b/data: books: 4 records, terms ANNA KARENINA FIXED KEPT RESURRECTION WAR AND PEACE
DIR/b/sub/data: books: 1 records, terms KEPT
batch/import_iso.php: exit 0
batch/correct_task.php: exit 0
batch/export.php: exit 0
batch/export.php: exit 0
compare_backup.php: exit 0
batch/rebuild_dictionary.php: exit 0
batch/diagnose.php: exit 0
exported: 4 records, backup 4
DIR/b/data: books: 4 records, terms ANNA KARENINA FIXED KEPT RESURRECTION WAR AND PEACE
DIR/b/sub/data: books: 4 records, terms ANNA KARENINA FIXED KEPT RESURRECTION WAR AND PEACE
batch/import_iso.php: exit 2, Warning: KavroAppInit(): Data folder (DATAPATH) not found: data/
Warning: KavroInit(): Could not initialize a new Kavro64 space: books (no such folder: DIR/b/empty/data/)
cannot open database books (the warning above says why)
DIR/b/data: books: 4 records, terms ANNA KARENINA FIXED KEPT RESURRECTION WAR AND PEACE
DIR/b/sub/data: books: 4 records, terms ANNA KARENINA FIXED KEPT RESURRECTION WAR AND PEACE
== no DATAPATH
batch/import_iso.php: exit 0
DIR/b: books: 4 records, terms ANNA KARENINA KEPT RESURRECTION WAR AND PEACE
DIR/b/sub/datai: books: 1 records, terms KEPT
