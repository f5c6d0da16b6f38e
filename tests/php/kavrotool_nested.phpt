--TEST--
Batch tools run from an error handler while a tool runs: each call returns its code, and the warning hooks are as they were after every call
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
kavro_write_ini("$dir/books", ['DATAPATH' => "$dir/", 'workdir' => "$dir/nowork/"]);
file_put_contents("$dir/in.txt", "#200: one\r\n*****\r\n");

// The tools' protocol goes to standard output; the script reports on
// standard error.
file_put_contents("$dir/script.php", <<<'PHP'
<?php
$dir = $argv[1];
$app = KavroAppInit("$dir/kavro_server.ini");
$nowork = KavroAppInit("$dir/books/kavro_server.ini");
$say = fn(string $s) => fwrite(STDERR, str_replace($dir, 'DIR', $s) . "\n");
// An import whose table is missing: refused with a warning.
$badImport = fn($ctx) => kavrotool_import($ctx, 'books', "$dir/in.txt", 'nosuch', '', '', false, false, false, false);

// The handler's first call runs a tool that warns, on the same context
// and on the other one. PHP calls no handler for the warnings of a
// handler: it shows them itself.
$calls = 0;
set_error_handler(function (int $type, string $text) use (&$calls, $say, $badImport, $app, $nowork): bool {
    $say("outer: $text");
    if (++$calls === 1) {
        $say('inner, same context: ' . $badImport($nowork));
        $say('inner, other context: ' . $badImport($app));
    }
    return true;
});
$say('dict: ' . kavrotool_dict($nowork, 'books'));
restore_error_handler();

// A handler that runs a quiet tool during a tool; after it, warnings reach
// the script as before: silenced by "@", caught by the next handler.
set_error_handler(function (int $type, string $text) use ($say, $app): bool {
    $say('quiet tool in handler: ' . kavrotool_diaglnk($app, 'books'));
    return true;
});
$say('dict: ' . kavrotool_dict($nowork, 'books'));
restore_error_handler();
$say('silenced: ' . @kavrotool_dict($nowork, 'books'));
set_error_handler(function (int $type, string $text) use ($say): bool {
    $say("caught: $text");
    return true;
});
$say('import: ' . $badImport($app));
PHP);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", '-d', 'display_errors=stderr', '-d', 'log_errors=0',
                "$dir/script.php", $dir],
               [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
$err = str_replace($dir, 'DIR', stream_get_contents($pipes[2]));
echo preg_replace('/^\s*\n/m', '', $err), 'exit ', proc_close($p), "\n";
?>
--EXPECTF--
outer: kavrotool_dict(): Work folder not available: DIR/nowork/ (no such folder)
%AWarning: kavrotool_import(): Reformatting table not found: nosuch.fst in DIR/books/, %s; nothing was imported in %s on line %d
inner, same context: -5555
%AWarning: kavrotool_import(): Reformatting table not found: nosuch.fst in DIR/books/, %s; nothing was imported in %s on line %d
inner, other context: -5555
dict: -111
quiet tool in handler: 0
dict: -111
silenced: -111
caught: kavrotool_import(): Reformatting table not found: nosuch.fst in DIR/books/, %s; nothing was imported
import: -5555
exit 0
