<?php
// examples/correct.php over N records (default 100 000), written without
// index update. Target: 5 000 records/s or more.
//
//   KAVRO64_MKDB=build/php/kavro64_mkdb \
//     php -n -d extension=build/php/php_kavro64.so bench/php_gbl_bench.php [N]
//
// Build the module in release mode for numbers that mean something.

$n = (int)($argv[1] ?? 100000);
$tool = getenv('KAVRO64_MKDB');
if (!extension_loaded('kavro64') || !$tool) {
    fwrite(STDERR, "usage: KAVRO64_MKDB=... php -d extension=.../php_kavro64.so php_gbl_bench.php [N]\n");
    exit(2);
}
$dir = sys_get_temp_dir() . '/kavro64-gblbench-' . getmypid();
mkdir($dir, 0700, true);
register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });
exec(escapeshellarg($tool) . ' ' . escapeshellarg($dir) . ' bench', $out, $rc);
if ($rc !== 0) exit("cannot create the database\n");
file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n");
$app = KavroAppInit("$dir/kavro_server.ini");
$sp = KavroInit($app, 'bench');
for ($i = 1; $i <= $n; $i++) {
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 200, 0, "^aЗаглавие книги номер $i^fАвтор $i");
    KavroFldAdd($sp, 0, 210, 0, (string)(1900 + $i % 120));
    KavroRecUpdateTime($sp, 0, false, false, 5, $w, $x);
}
KavroClose($sp);
file_put_contents("$dir/prog.gbl", implode("\n", ['!0', 'ADD', '900', '', "'checked'", '',
                                                   'CHA', '200^a', '*', "'книги'", "'книг'"]) . "\n");

$module = null;
foreach (file('/proc/self/maps') as $line) {
    if (preg_match('~(/\S*php_kavro64\.so)$~', trim($line), $m)) { $module = $m[1]; break; }
}
$cmd = [PHP_BINARY, '-n', '-d', "extension=$module", __DIR__ . '/../examples/correct.php',
        "$dir/kavro_server.ini", 'bench', "$dir/prog.gbl", '--no-index'];
$t0 = hrtime(true);
$proc = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
$output = stream_get_contents($pipes[1]);
stream_get_contents($pipes[2]);
$status = proc_close($proc);
$seconds = (hrtime(true) - $t0) / 1e9;
$last = trim(substr($output, strrpos(rtrim($output), "\n") ?: 0));
if ($status !== 0 || $last !== "changed $n, unchanged 0, failed 0") exit("unexpected end: $last (status $status)\n");
printf("%d records corrected in %.2f s: %.0f records/s (target >= 5000)\n", $n, $seconds, $n / $seconds);
