--TEST--
Batch tools under PHP's built-in web server: installing signal handlers is refused with a warning and changes no action; the next request runs a tool
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
$ini = kavro_write_ini($dir);
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[200, 'one']], true);
KavroClose($sp);

file_put_contents("$dir/router.php", <<<'PHP'
<?php
function caught(): string {
    preg_match_all('/^(SigIgn|SigCgt):\s*(\S+)/m', file_get_contents('/proc/self/status'), $m);
    return implode(' ', $m[2]);
}
set_error_handler(function ($no, $text) { echo "warning: $text\n"; return true; });
$ini = getenv('KAVRO_INI');
if ($_SERVER['REQUEST_URI'] === '/signals') {
    $before = caught();
    var_dump(kavrotool_setup_signals());
    echo "actions unchanged: ", var_export($before === caught(), true), "\n";
} else {
    $app = KavroAppInit($ini);
    echo "diagmfn: ", kavrotool_diagmfn($app, 'books', 0, 0), "\n";
}
PHP);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
// A free loopback port: the kernel's choice for a socket closed just before.
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
// The server keeps this process's environment (a sanitizer build's
// preloads) and learns where the ini is.
$server = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", '-S', "127.0.0.1:$port", "$dir/router.php"],
                    [1 => ['file', "$dir/server.out", 'w'], 2 => ['pipe', 'w']], $pipes, $dir,
                    ['KAVRO_INI' => $ini] + getenv());
// The server says on standard error when it listens.
while (($line = fgets($pipes[2])) !== false && !str_contains($line, 'started'));
foreach (['/signals', '/tool'] as $path) {
    echo "== $path\n", file_get_contents("http://127.0.0.1:$port$path");
}
proc_terminate($server);
proc_close($server);
echo "== the server's standard output\n", file_get_contents("$dir/server.out");
?>
--EXPECT--
== /signals
warning: kavrotool_setup_signals(): signal handlers are only installed by the command-line PHP
NULL
actions unchanged: true
== /tool
diagmfn: 0
== the server's standard output
OpenDB books - Done
DiagMfn
Everything ok
Done