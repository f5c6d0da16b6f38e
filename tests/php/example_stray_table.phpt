--TEST--
The example scripts index by the database's own index table when they are started from a folder that holds another table of the same name (a copy being edited): the rebuild, the imports' index update, the corrections
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$ini = kavro_write_ini($dir);
// The database's own table indexes field 200; the copy being edited in the
// folder the jobs start from would index field 300.
mkdir("$dir/editing");
file_put_contents("$dir/editing/books.fst", "1 4 v300\r\n");
foreach (['books', 'iso', 'marc'] as $db) {
    kavro_mkdb($dir, $db, false, ['1 4 v200']);
    file_put_contents("$dir/editing/$db.fst", "1 4 v300\r\n");
}
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
kavro_add_record($sp, [[200, 'own'], [300, 'stray']]);
KavroClose($sp);
kavrotool_export($app, 'books', "$dir/books.iso", '', 0, 0, true);
file_put_contents("$dir/task.gbl", "0\r\nADD\r\n200\r\n\r\n'corrected'\r\n\r\nADD\r\n300\r\n\r\n'straycorrected'\r\n\r\n");

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
function run(string $script, array $args, string $db): void {
    global $m, $examples, $dir, $ini;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes, "$dir/editing");
    $status = proc_close($p);
    $sp = KavroInit(KavroAppInit($ini), $db);
    echo "$script: exit $status, $db: ", implode(' ', array_keys(kavro_dictionary($sp))), "\n";
    KavroClose($sp);
}
run('batch/rebuild_dictionary.php', [$ini, 'books'], 'books');
run('batch/import_iso.php', [$ini, 'iso', "$dir/books.iso"], 'iso');
run('import_marc.php', [$ini, 'marc', "$dir/books.iso"], 'marc');
run('batch/correct_task.php', [$ini, 'books', "$dir/task.gbl"], 'books');
run('correct.php', [$ini, 'books', "$dir/task.gbl"], 'books');
?>
--EXPECT--
OpenDB books - Done
Export
Records exported 1
Done
batch/rebuild_dictionary.php: exit 0, books: OWN
batch/import_iso.php: exit 0, iso: OWN
import_marc.php: exit 0, marc: OWN
batch/correct_task.php: exit 0, books: OWN OWNCORRECTED
correct.php: exit 0, books: OWN OWNCORRECTED OWNCORRECTEDCORRECTED
