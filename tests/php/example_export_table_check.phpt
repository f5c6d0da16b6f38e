--TEST--
export_marc.php and kavrotool_export check their reformatting table as the import does: a table found nowhere, a line that cannot be prepared or a format file named by a line that is found nowhere exports nothing, with one warning naming the cause, and the script exits 1
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
kavro_mkdb($dir, 'books', false, ['1 0 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
kavro_add_record($sp, [[200, '10^aWar and peace'], [1000, '00000nam a2200000   4500']]);
KavroClose($sp);

// A copy of the MARC scripts whose table each case replaces.
$examples = dirname(__DIR__, 2) . '/examples';
mkdir("$dir/ex/batch", 0700, true);
mkdir("$dir/ex/data", 0700);
foreach (['export_marc.php', 'batch/kavrotool_run.php', 'batch/job_folder.php'] as $script) {
    copy("$examples/$script", "$dir/ex/$script");
}
$table = file_get_contents("$examples/data/marc.fst");
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);

set_error_handler(function (int $type, string $text) use ($dir): bool {
    echo 'warning: ', str_replace($dir, 'DIR', $text), "\n";
    return true;
});
foreach (['missing' => null, 'a line of a format file found nowhere' => "999 0 @nosuchformat\r\n$table",
          'a broken line' => "{$table}0 0 (v1'\r\n", 'the table as shipped' => $table] as $case => $text) {
    echo "== $case\n";
    if (is_file("$dir/ex/data/marc.fst")) unlink("$dir/ex/data/marc.fst");
    if ($text !== null) file_put_contents("$dir/ex/data/marc.fst", $text);
    if (is_file("$dir/out.mrc")) unlink("$dir/out.mrc");
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/ex/export_marc.php", $ini, 'books', "$dir/out.mrc"],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = str_replace($dir, 'DIR', stream_get_contents($pipes[2]));
    echo 'export_marc.php: exit ', proc_close($p), ', ', $err;
    echo 'file: ', is_file("$dir/out.mrc") ? substr(file_get_contents("$dir/out.mrc"), 0, 24) : 'none', "\n";
    // The tool itself answers the code with one warning (its protocol goes
    // to standard output).
    $rc = kavrotool_export($app, 'books', "$dir/out2.mrc", "$dir/ex/data/marc.fst", 0, 0, true);
    echo "kavrotool_export: $rc, file: ", is_file("$dir/out2.mrc") ? 'written' : 'none', "\n";
    if (is_file("$dir/out2.mrc")) unlink("$dir/out2.mrc");
}
?>
--EXPECTF--
== missing
export_marc.php: exit 1, Warning: kavrotool_export(): Reformatting table not found: DIR/ex/data/marc.fst; nothing was exported
export: -5555 Reformatting table not found: DIR/ex/data/marc.fst; nothing was exported
file: none
OpenDB books - Done
Export
Reformatting table not found: %s/ex/data/marc.fst; nothing was exported
warning: kavrotool_export(): Reformatting table not found: DIR/ex/data/marc.fst; nothing was exported
Error -5555
kavrotool_export: -5555, file: none
== a line of a format file found nowhere
export_marc.php: exit 1, Warning: kavrotool_export(): Reformatting table DIR/ex/data/marc.fst, line 1, cannot be prepared (format file not found: nosuchformat): 999 0 @nosuchformat; nothing was exported
export: -5555 Reformatting table DIR/ex/data/marc.fst, line 1, cannot be prepared (format file not found: nosuchformat): 999 0 @nosuchformat; nothing was exported
file: none
OpenDB books - Done
Export
Reformatting table %s/ex/data/marc.fst, line 1, cannot be prepared (format file not found: nosuchformat): 999 0 @nosuchformat; nothing was exported
warning: kavrotool_export(): Reformatting table DIR/ex/data/marc.fst, line 1, cannot be prepared (format file not found: nosuchformat): 999 0 @nosuchformat; nothing was exported
Error -5555
kavrotool_export: -5555, file: none
== a broken line
export_marc.php: exit 1, Warning: kavrotool_export(): Reformatting table DIR/ex/data/marc.fst, line 5, cannot be prepared (format error 19): 0 0 (v1'; nothing was exported
export: 19 Reformatting table DIR/ex/data/marc.fst, line 5, cannot be prepared (format error 19): 0 0 (v1'; nothing was exported
file: none
OpenDB books - Done
Export
Reformatting table %s/ex/data/marc.fst, line 5, cannot be prepared (format error 19): 0 0 (v1'; nothing was exported
warning: kavrotool_export(): Reformatting table DIR/ex/data/marc.fst, line 5, cannot be prepared (format error 19): 0 0 (v1'; nothing was exported
Error 19
kavrotool_export: 19, file: none
== the table as shipped
export_marc.php: exit 0, file: 00056nam a2200037   4500
OpenDB books - Done
Export
Records exported 1
Done
kavrotool_export: 0, file: written
