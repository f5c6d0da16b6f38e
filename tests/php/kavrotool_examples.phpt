--TEST--
The batch-tool examples as cron runs them: exit status 0 when every tool answered 0, else the code and its meaning on standard error
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
file_put_contents("$dir/books.par", "3=$dir/books/\r\n10=$dir/books/\r\n", FILE_APPEND);
kavro_mkdb($dir, 'empty', false, ['200 0 v200']);
file_put_contents("$dir/empty.par", "3=$dir/empty/\r\n10=$dir/empty/\r\n", FILE_APPEND);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$sp = KavroInit(KavroAppInit($ini), 'books');
foreach (['one', 'two'] as $word) kavro_add_record($sp, [[200, $word]]);
KavroClose($sp);
file_put_contents("$dir/mark.gbl", "0\r\nADD\r\n900\r\n\r\n'checked'\r\n\r\n");

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples/batch';
function example(string $script, array $args): void {
    global $m, $examples;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    $status = proc_close($p);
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
echo "indexed: ", KavroFind($sp, $t), "\n";
KavroClose($sp);

echo "-- failures\n";
example('export.php', [$ini, 'books', "$dir/none/books.iso"]);
example('import_iso.php', [$ini, 'empty', "$dir/none.iso"]);
example('correct_task.php', [$ini, 'books', 'none']);
$sp = KavroInit(KavroAppInit($ini), 'books');
KavroLockDBTime($sp, 5);
example('rebuild_dictionary.php', [$ini, 'books']);
example('diagnose.php', [$ini, '../books']);
example('export.php', [$ini, 'books']);
?>
--EXPECT--
export.php: exit 0
import_iso.php: exit 0
rebuild_dictionary.php: exit 0
correct_task.php: exit 0
diagnose.php: exit 0
imported: 2
indexed: 0
-- failures
export.php: exit 1, export: -400 a file could not be created or written (folder missing, disk full)
import_iso.php: exit 1, import: -5555 refused before it started: main ini, database name or path (see the warning)
correct_task.php: exit 1, global: -404 not found or not supported (task file, format, input)
rebuild_dictionary.php: exit 1, dict: -300 the database is locked by another job; run again later
diagnose.php: exit 1, diagmfn: -5555 refused before it started: main ini, database name or path (see the warning)
export.php: exit 2, usage: export.php MAIN_INI DATABASE FILE [--text]
(no protocol)