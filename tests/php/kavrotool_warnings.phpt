--TEST--
Batch tools under the command-line PHP: the engine's warnings and the procedures' notices are PHP messages of the tool's call, which an error handler catches and "@" silences; a handler that exits ends the script once the tool is done
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
kavro_write_ini("$dir/books", ['DATAPATH' => "$dir/", 'workdir' => "$dir/nowork/"]);
file_put_contents("$dir/in.txt", "#200: tab\there\r\n*****\r\n");

// The script runs as cron runs it; it reports on standard error, apart
// from the tools' protocol on standard output.
file_put_contents("$dir/script.php", <<<'PHP'
<?php
$dir = $argv[1];
$app = KavroAppInit("$dir/kavro_server.ini");
$nowork = KavroAppInit("$dir/books/kavro_server.ini");
$import = fn() => kavrotool_import($app, 'books', "$dir/in.txt", '', '', '', false, false, false, false);

$caught = [];
set_error_handler(function (int $type, string $text) use (&$caught, $dir): bool {
    $caught[] = ($type === E_NOTICE ? 'notice: ' : 'warning: ') . str_replace($dir, 'DIR', $text);
    return true;
});
$rc = [kavrotool_dict($nowork, 'books'), $import(), kavrotool_diaglnk($app, 'nosuch')];
fwrite(STDERR, implode(' ', $rc) . "\n" . implode("\n", $caught) . "\n");

restore_error_handler();
fwrite(STDERR, 'silenced: ' . @kavrotool_dict($nowork, 'books') . "\n");

// A handler that ends the script: the tool finishes (the database is not
// left locked, the record is written), then the script ends.
set_error_handler(function (int $type, string $text): bool {
    fwrite(STDERR, "handler: $text\n");
    exit(7);
});
register_shutdown_function(function () use ($app) {
    $sp = KavroInit($app, 'books');
    fwrite(STDERR, 'after exit: locked ' . KavroIsDBLocked($sp) . ', records ' . (KavroMaxMfn($sp) - 1) . "\n");
});
$import();
fwrite(STDERR, "not reached\n");
PHP);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/script.php", $dir],
               [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
echo stream_get_contents($pipes[2]), 'exit ', proc_close($p), "\n";
?>
--EXPECT--
-111 0 -400
warning: kavrotool_dict(): Work folder not available: DIR/nowork/ (no such folder)
notice: kavrotool_import(): Records changed 1 (control characters turned into '?'): MFN 1
warning: kavrotool_diaglnk(): Cannot open database nosuch: DIR/nosuch.par: no parameter file
silenced: -111
handler: kavrotool_import(): Records changed 1 (control characters turned into '?'): MFN 2
after exit: locked 0, records 2
exit 7
