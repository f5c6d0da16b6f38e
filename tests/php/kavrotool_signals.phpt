--TEST--
Batch tools and signals: a stop during a long import or dictionary build answers -999, the process goes on and later tools stop too; a new process runs normally; an ignored SIGPIPE stays ignored
--EXTENSIONS--
posix
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 4 v200', '700 0 v700']);
// Procedures find the field-selection table in the description folder.
file_put_contents("$dir/books.par", "10=$dir/books/\r\n", FILE_APPEND);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$log = "$dir/work/books_procedures.log";

$f = fopen("$dir/big.txt", 'w');
for ($i = 1; $i <= 200000; $i++) fwrite($f, "#200: title $i word" . ($i % 997) . "\r\n#700: author " . ($i % 5003) . "\r\n*****\r\n");
fclose($f);

// The children load this very module.
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$child = "$dir/child.php";
file_put_contents($child, <<<'PHP'
<?php
[, $ini, $tool, $input] = $argv;
function pipe_ignored(): bool {
    preg_match('/^SigIgn:\s*(\S+)/m', file_get_contents('/proc/self/status'), $m);
    return (hexdec(substr($m[1], -8)) >> (SIGPIPE - 1) & 1) === 1;
}
$before = pipe_ignored();
kavrotool_setup_signals();
echo "SIGPIPE ignored before and after: ", var_export([$before, pipe_ignored()], true) === var_export([true, true], true) ? 'yes' : 'no', "\n";
$app = KavroAppInit($ini);
$rc = $tool === 'dict' ? kavrotool_dict($app, 'books')
                       : kavrotool_import($app, 'books', $input, '', '', '', false, false, false, false);
echo "$tool: $rc\n";
$rc = kavrotool_dict($app, 'books');
echo "later dict: $rc\n";
PHP);

// Runs the child and sends it $signal once $trigger shows on its standard
// output or in the procedures' log.
function run_child(string $tool, int $signal, string $trigger): string {
    global $m, $child, $ini, $dir, $log;
    @unlink($log);
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", '-d', 'extension=posix', $child, $ini, $tool, "$dir/big.txt"],
                   [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    $pid = proc_get_status($p)['pid'];
    stream_set_blocking($pipes[1], false);
    $out = '';
    $sent = $signal === 0;
    while (!feof($pipes[1])) {
        $r = [$pipes[1]];
        $w = $e = null;
        stream_select($r, $w, $e, 0, 2000);
        $out .= (string)fread($pipes[1], 65536);
        if (!$sent && (str_contains($out, $trigger) || (is_file($log) && str_contains(file_get_contents($log), $trigger)))) {
            posix_kill($pid, $signal);
            $sent = true;
        }
    }
    proc_close($p);
    return $out;
}

$runs = [
    ['import', 0, ''],
    ['import', SIGINT, 'Import: 10000,'],
    ['import', SIGTERM, 'Import: 10000,'],
    ['dict', SIGUSR1, 'Recording terms'],
    ['dict', SIGINT, 'Recording terms'],
    ['dict', 0, ''],
];
foreach ($runs as [$tool, $signal, $trigger]) {
    echo "== $tool, signal $signal\n";
    // A machine busy elsewhere can hold this process back until the child
    // has finished its tool: then the signal only reached the later tool,
    // and the run is repeated.
    for ($try = 0; $try < 3; $try++) {
        $out = run_child($tool, $signal, $trigger);
        if ($signal === 0 || !str_contains($out, "$tool: 0\n")) break;
    }
    echo preg_replace('/^(?!SIGPIPE|import:|dict:|later|Stopped).*\n/m', '', $out);
}
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
echo "records: ", KavroMaxMfn($sp) - 1, ", locked: ", KavroIsDBLocked($sp), "\n";
?>
--EXPECTF--
== import, signal 0
SIGPIPE ignored before and after: yes
import: 0
later dict: 0
== import, signal 2
SIGPIPE ignored before and after: yes
Stopped at input record 1%d
import: -999
Stopped at %s
later dict: -999
== import, signal 15
SIGPIPE ignored before and after: yes
Stopped at input record 1%d
import: -999
Stopped at %s
later dict: -999
== dict, signal 10
SIGPIPE ignored before and after: yes
Stopped at %s
dict: -999
Stopped at %s
later dict: -999
== dict, signal 2
SIGPIPE ignored before and after: yes
Stopped at %s
dict: -999
Stopped at %s
later dict: -999
== dict, signal 0
SIGPIPE ignored before and after: yes
dict: 0
later dict: 0
records: 2%d, locked: 0