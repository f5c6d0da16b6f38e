<?php
// Read + field access of N records through PHP (default 100 000).
// Target: at least 200 000 records/s on one core with a warm cache.
//
//   KAVRO64_MKDB=build/php/kavro64_mkdb \
//     php -n -d extension=build/php/php_kavro64.so bench/php_read_bench.php [N]
//
// Build the module in release mode for numbers that mean something
// (cmake -DCMAKE_BUILD_TYPE=Release).

$n = (int)($argv[1] ?? 100000);
$tool = getenv('KAVRO64_MKDB');
if (!extension_loaded('kavro64') || !$tool) {
    fwrite(STDERR, "usage: KAVRO64_MKDB=... php -d extension=.../php_kavro64.so php_read_bench.php [N]\n");
    exit(2);
}
$dir = sys_get_temp_dir() . '/kavro64-bench-' . getmypid();
mkdir($dir, 0700, true);
register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });
exec(escapeshellarg($tool) . ' ' . escapeshellarg($dir) . ' bench', $out, $rc);
if ($rc !== 0) exit("cannot create the database\n");
file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n");
$app = KavroAppInit("$dir/kavro_server.ini");
$sp = KavroInit($app, 'bench');

$t0 = hrtime(true);
for ($i = 1; $i <= $n; $i++) {
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 200, 0, "^aЗаглавие книги номер $i^fАвтор $i");
    KavroFldAdd($sp, 0, 210, 0, (string)(1900 + $i % 120));
    KavroFldAdd($sp, 0, 606, 0, 'Предмет');
    KavroRecUpdateTime($sp, 0, false, false, 5, $w, $x);
}
$write = (hrtime(true) - $t0) / 1e9;
printf("wrote %d records in %.2f s (%.0f records/s)\n", $n, $write, $n / $write);

function pass($sp, int $n): array {
    $t0 = hrtime(true);
    $bytes = 0;
    for ($mfn = 1; $mfn <= $n; $mfn++) {
        KavroRecord($sp, 0, $mfn);
        $bytes += strlen(KavroField($sp, 0, KavroFieldN($sp, 0, 200, 1), 'a'));
        $bytes += strlen(KavroField($sp, 0, 2));
    }
    return [(hrtime(true) - $t0) / 1e9, $bytes];
}
pass($sp, $n);                 // warms the cache
[$read, $bytes] = pass($sp, $n);
$rate = $n / $read;
printf("read + field access of %d records in %.3f s: %.0f records/s (%d bytes of fields) — target 200000: %s\n",
    $n, $read, $rate, $bytes, $rate >= 200000 ? 'met' : 'NOT met');
