--TEST--
The batch-tool examples as cron runs them: exit status 0 only when every tool answered 0, 4 when an import changed records, 5 when a check wrote a report, 2 for a database that does not open, else the code and the cause its tool gave on standard error
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
// Databases as the guide makes them: the tool's parameter file, the index
// table beside the master file.
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
kavro_mkdb($dir, 'empty', false, ['200 0 v200']);
kavro_mkdb($dir, 'bad', false, ['200 0 v200']);
kavro_mkdb($dir, 'big', false, ['200 0 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/", 'MULTILOAD' => 4]);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
foreach (['one', 'two'] as $word) kavro_add_record($sp, [[200, $word]]);
kavro_add_record($sp, [[200, "three"], [300, "tab\there"]]);
KavroClose($sp);
$sp = KavroInit($app, 'bad');
for ($i = 1; $i <= 20; $i++) kavro_add_record($sp, [[200, "word$i"]], true);
KavroClose($sp);
file_put_contents("$dir/bad/bad.fst", "3 0 (|S=|v650^a|%|\r\n", FILE_APPEND);
// A record whose field the check finds not UTF-8: bytes changed in the
// master file.
kavro_mkdb($dir, 'damaged', false, ['200 0 v200']);
$sp = KavroInit($app, 'damaged');
kavro_add_record($sp, [[200, 'sound']], true);
kavro_add_record($sp, [[200, 'MARKER']], true);
KavroClose($sp);
$mst = file_get_contents("$dir/damaged/damaged.mst");
file_put_contents("$dir/damaged/damaged.mst", str_replace('MARKER', "MA\xff\xfeER", $mst));
$sp = KavroInit($app, 'big');
$fields = [[200, 'big']];
for ($i = 0; $i < 12; $i++) $fields[] = [300 + $i, str_repeat('x', 9000)];
kavro_add_record($sp, [[200, 'small']]);
kavro_add_record($sp, $fields);
KavroClose($sp);
file_put_contents("$dir/mark.gbl", "0\r\nADD\r\n900\r\n\r\n'checked'\r\n\r\n");

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples/batch';
function example(string $script, array $args): void {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    $status = proc_close($p);
    // Progress lines of a slow run are no part of what is checked.
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', $err);
    $err = str_replace([dirname($examples), $dir, $m[0]], ['EXAMPLES', 'DIR', 'MODULE'], $err);
    // The job's own empty folder, where tools look first.
    $err = preg_replace('~/\S*/kavro64-job-\d+-[0-9a-f]+/~', 'JOB/', $err);
    echo "$script: exit $status", $err === '' ? "\n" : ", $err", $out === '' ? "(no protocol)\n" : '';
}

example('export.php', [$ini, 'books', "$dir/books.iso"]);
example('import_iso.php', [$ini, 'empty', "$dir/books.iso"]);
example('rebuild_dictionary.php', [$ini, 'empty']);
example('correct_task.php', [$ini, 'books', "$dir/mark.gbl"]);
example('diagnose.php', [$ini, 'books']);
example('diagnose.php', [$ini, 'damaged']);
echo "report: ", str_replace("\r\n", ' ', file_get_contents("$dir/work/damaged_protocol.txt")), "\n";
$sp = KavroInit(KavroAppInit($ini), 'empty');
echo "imported: ", KavroMaxMfn($sp) - 1, "\n";
$t = 'TWO';
echo "indexed after the rebuild: ", KavroFind($sp, $t), "\n";
KavroClose($sp);

echo "-- failures\n";
example('export.php', [$ini, 'books', "$dir/none/books.iso"]);
example('export.php', [$ini, 'big', "$dir/big.iso"]);
example('export.php', [$ini, 'nosuch', "$dir/nosuch.iso"]);
example('import_iso.php', [$ini, 'empty', "$dir/none.iso"]);
example('correct_task.php', [$ini, 'books', 'none']);
example('rebuild_dictionary.php', [$ini, 'bad']);
$sp = KavroInit(KavroAppInit($ini), 'bad');
$t = 'WORD7';
echo "the old index stays: ", KavroFind($sp, $t), "\n";
KavroClose($sp);
unlink("$dir/books/books.fst");
example('rebuild_dictionary.php', [$ini, 'books']);
file_put_contents("$dir/books/books.fst", "200 0 v200\r\n");
$sp = KavroInit(KavroAppInit($ini), 'books');
KavroLockDBTime($sp, 5);
example('rebuild_dictionary.php', [$ini, 'books']);
example('diagnose.php', [$ini, 'books']);
KavroUnLockDBTime($sp, 5);
KavroClose($sp);
$other = kavro_write_ini("$dir/big", ['DATAPATH' => "$dir/", 'workdir' => "$dir/nowork/"]);
example('rebuild_dictionary.php', [$other, 'books']);
example('diagnose.php', [$ini, '../books']);
example('export.php', [$ini, 'books']);
?>
--EXPECT--
export.php: exit 0
import_iso.php: exit 4, Notice: kavrotool_import(): Records changed 1 (control characters turned into '?'): MFN 3
import: done with losses (see the notices above)
rebuild_dictionary.php: exit 0
correct_task.php: exit 0
diagnose.php: exit 0
diagnose.php: exit 5, Notice: kavrotool_diagrec(): Have report: DIR/work/damaged_protocol.txt
diagrec: a report was written (see the notice above)
report: Record 2 Error in encoding.  
imported: 3
indexed after the rebuild: 0
-- failures
export.php: exit 1, export: -400 a file or folder could not be opened, created or written: the database's files, the output file or the work folder
export.php: exit 1, Notice: kavrotool_export(): Records refused 1: MFN 2
export: -1 records were left out (too big for ISO 2709, or a line break in a value of the text format)
export.php: exit 2, Warning: KavroInit(): Could not initialize a new Kavro64 space: nosuch (no parameter file: DIR/nosuch.par)
cannot open database nosuch (the warning above says why)
(no protocol)
import_iso.php: exit 1, import: cannot read DIR/none.iso
(no protocol)
correct_task.php: exit 1, global: -404 not found: the database's index table, a task file, a format, or the input (the protocol names it)
rebuild_dictionary.php: exit 1, Warning: kavrotool_dict(): Index table DIR/bad/bad.fst, line 2, cannot be prepared (format error 19): 3 0 (|S=|v650^a|%|; nothing was rebuilt
dict: 19 Index table DIR/bad/bad.fst, line 2, cannot be prepared (format error 19): 3 0 (|S=|v650^a|%|; nothing was rebuilt
the old index stays: 0
rebuild_dictionary.php: exit 1, Warning: kavrotool_dict(): Index table not found: books.ifs or books.fst in JOB/, DIR/books/; nothing was rebuilt
dict: -404 Index table not found: books.ifs or books.fst in JOB/, DIR/books/; nothing was rebuilt
rebuild_dictionary.php: exit 1, dict: -300 the database is locked: another job holds it (run again later), or a killed run left its lock set; when no job works on books any more, clear its lock word with php -d extension=MODULE EXAMPLES/unlock_database.php DIR/kavro_server.ini books
diagnose.php: exit 1, Warning: kavrotool_diaglnk(): database locked
diaglnk: -1 database locked; when no job works on books any more, clear its lock word with php -d extension=MODULE EXAMPLES/unlock_database.php DIR/kavro_server.ini books
rebuild_dictionary.php: exit 1, Warning: kavrotool_dict(): Work folder not available: DIR/nowork/ (no such folder)
dict: -111 Work folder not available: DIR/nowork/ (no such folder)
diagnose.php: exit 2, Warning: KavroInit(): Could not initialize a new Kavro64 space: ../books
cannot open database ../books (the warning above says why)
(no protocol)
export.php: exit 2, usage: export.php MAIN_INI DATABASE FILE [--text]
(no protocol)
