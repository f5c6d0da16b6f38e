--TEST--
The batch-tool examples as cron runs them: exit status 0 only when every tool answered 0, else the code, its meaning and the warnings naming what went wrong on standard error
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
    $err = preg_replace('~^[A-Za-z ]+: \d+ of \d+, .*\n~m', '', $err);
    $err = str_replace($dir, 'DIR', $err);
    echo "$script: exit $status", $err === '' ? "\n" : ", $err", $out === '' ? "(no protocol)\n" : '';
}

example('export.php', [$ini, 'books', "$dir/books.iso"]);
example('import_iso.php', [$ini, 'empty', "$dir/books.iso"]);
example('rebuild_dictionary.php', [$ini, 'empty']);
example('correct_task.php', [$ini, 'books', "$dir/mark.gbl"]);
example('diagnose.php', [$ini, 'books']);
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
KavroUnLockDBTime($sp, 5);
KavroClose($sp);
$other = kavro_write_ini("$dir/big", ['DATAPATH' => "$dir/", 'workdir' => "$dir/nowork/"]);
example('rebuild_dictionary.php', [$other, 'books']);
example('diagnose.php', [$ini, '../books']);
example('export.php', [$ini, 'books']);
?>
--EXPECT--
export.php: exit 0
import_iso.php: exit 0, Records changed 1 (values not valid UTF-8 left out, or control characters turned into '?'): MFN 3
rebuild_dictionary.php: exit 0
correct_task.php: exit 0
diagnose.php: exit 0
imported: 3
indexed after the rebuild: 0
-- failures
export.php: exit 1, export: -400 a file or folder could not be opened, created or written: the database's files, the output file or the work folder (the warning names it)
export.php: exit 1, Records refused 1
export: -1 records were left out (too big for ISO 2709, or a line break in a value of the text format), or worker processes could not start or failed
export.php: exit 1, Warning: kavrotool_export(): Cannot open database nosuch: DIR/nosuch.par: no parameter file
export: -400 a file or folder could not be opened, created or written: the database's files, the output file or the work folder (the warning names it)
import_iso.php: exit 1, import: -5555 refused before it started (no main ini, a bad database name or path: see the warning), or a file it needs is missing (the protocol names it)
correct_task.php: exit 1, global: -404 not found: the database's index table, a task file, a format, or the input (the protocol names it)
rebuild_dictionary.php: exit 1, Warning: kavrotool_dict(): Index table DIR/bad/bad.fst, line 2, cannot be prepared (format error 19): 3 0 (|S=|v650^a|%|; nothing was rebuilt
dict: 19 a format failed with this format error (the protocol names the format)
the old index stays: 0
rebuild_dictionary.php: exit 1, Warning: kavrotool_dict(): Index table not found: books.ifs or books.fst in DIR/, DIR/books/; nothing was rebuilt
dict: -404 not found: the database's index table, a task file, a format, or the input (the protocol names it)
rebuild_dictionary.php: exit 1, dict: -300 the database is locked: another job holds it (run again later), or a killed run left its lock set
rebuild_dictionary.php: exit 1, Warning: kavrotool_dict(): Work folder not available: DIR/nowork/ (no such folder)
dict: -111 term extraction did not finish: a link file could not be written in the work folder
diagnose.php: exit 1, diagmfn: -5555 refused before it started (no main ini, a bad database name or path: see the warning), or a file it needs is missing (the protocol names it)
export.php: exit 2, usage: export.php MAIN_INI DATABASE FILE [--text]
(no protocol)
