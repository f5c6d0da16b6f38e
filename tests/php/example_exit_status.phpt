--TEST--
The example scripts and their exit status table agree: a database that does not open is 2 for every script, and leaves nothing in the work folder; a MARC export that leaves a record out exits 1 and names its MFN on standard error
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
kavro_mkdb($dir, 'books', false, ['1 4 v245']);
file_put_contents("$dir/in.txt", "#245: x\r\n*****\r\n");
file_put_contents("$dir/in.txt.mfn", "1\n");
file_put_contents("$dir/task.gbl", "0\r\n");
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[245, '10^aSmall']]);
$big = [[245, '^aBig']];
for ($i = 0; $i < 12; $i++) $big[] = [500 + $i, '^a' . str_repeat('x', 9000)];
kavro_add_record($sp, $big);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
function run(string $script, array $args): string {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $err = stream_get_contents($pipes[2]);
    return 'exit ' . proc_close($p) . ', ' . str_replace($dir, 'DIR', $err);
}

// The table of the guide and of kavrotool_run.php: 2 for a wrong database.
$guide = file_get_contents(dirname(__DIR__, 2) . '/docs/GUIDE.md');
preg_match('/^\| 2 \| (.*) \|$/m', substr($guide, strpos($guide, "| status | meaning |")), $row);
echo "guide: 2 | $row[1]\n";
foreach ([['batch/import_iso.php', "$dir/in.txt"], ['import_marc.php', "$dir/in.txt"],
          ['restore_backup.php', "$dir/in.txt"], ['batch/export.php', "$dir/out.txt", '--text'],
          ['export_marc.php', "$dir/out.mrc"], ['batch/rebuild_dictionary.php'], ['batch/diagnose.php'],
          ['batch/correct_task.php', "$dir/task.gbl"], ['unlock_database.php'],
          ['compare_backup.php', "$dir/in.txt"], ['correct.php', "$dir/task.gbl"]] as $run) {
    $script = array_shift($run);
    $result = run($script, array_merge([$ini, 'nosuch'], $run));
    echo "$script: ", strtok($result, ','), "\n";
}
echo 'work folder: ', implode(' ', array_diff(scandir("$dir/work"), ['.', '..'])), "\n";

// A record ISO 2709 cannot hold: the export goes on, the job fails naming it.
echo 'export_marc.php: ', run('export_marc.php', [$ini, 'books', "$dir/out.mrc"]);
?>
--EXPECTF--
guide: 2 | a wrong command line, a main ini that does not open, or a database that does not open (the warning before names the cause) or whose parameter file sends the job to another site's files (see below)
batch/import_iso.php: exit 2
import_marc.php: exit 2
restore_backup.php: exit 2
batch/export.php: exit 2
export_marc.php: exit 2
batch/rebuild_dictionary.php: exit 2
batch/diagnose.php: exit 2
batch/correct_task.php: exit 2
unlock_database.php: exit 2
compare_backup.php: exit 2
correct.php: exit 2
work folder: 
export_marc.php: exit 1, Notice: kavrotool_export(): Records refused 1: MFN 2
Notice: kavrotool_export(): Records with default leader bytes 1 (no letter, digit or blank of their own for some of bytes 5-9 and 17-19): MFN 1
export: -1 records were left out (too big for ISO 2709, or a line break in a value of the text format)
