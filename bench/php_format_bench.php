<?php
// A brief catalogue format over N records through PHP (default 100 000):
// KavroRecord + Kavro_Format per record, the same records and format as the
// C++ formatter benchmark (bench/pft_bench.cpp, BM_BriefFormatReadAndRun).
// Target: within 2x of the C++ run, which aims at 100 000 records/s on one
// core, so at least 50 000 records/s here.
//
//   KAVRO64_MKDB=build/php/kavro64_mkdb \
//     php -n -d extension=build/php/php_kavro64.so bench/php_format_bench.php [N] [--hooks]
//
// With --hooks the application has a callbacks table (one PHP function that
// the format never calls), so every Kavro_Format installs and removes the
// hooks. Build the module in release mode for numbers that mean something
// (cmake -DCMAKE_BUILD_TYPE=Release).

$n = 100000;
$hooks = false;
foreach (array_slice($argv, 1) as $arg) {
    if ($arg === '--hooks') $hooks = true;
    elseif (preg_match('/^\d+$/', $arg)) $n = (int)$arg;
}
$tool = getenv('KAVRO64_MKDB');
if (!extension_loaded('kavro64') || !$tool) {
    fwrite(STDERR, "usage: KAVRO64_MKDB=... php -d extension=.../php_kavro64.so php_format_bench.php [N] [--hooks]\n");
    exit(2);
}
$dir = sys_get_temp_dir() . '/kavro64-fmt-bench-' . getmypid() . '-' . bin2hex(random_bytes(4));
mkdir($dir, 0700, true);
register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });
exec(escapeshellarg($tool) . ' ' . escapeshellarg($dir) . ' books', $out, $rc);
if ($rc !== 0) exit("cannot create the database\n");
file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n");

function unused_uf($sp, $shelf, $occ, &$arg, &$handled) { return ''; }
$app = KavroAppInit("$dir/kavro_server.ini", $hooks ? ['UF' => 'unused_uf'] : []);
$sp = KavroInit($app, 'books');

$t0 = hrtime(true);
for ($i = 1; $i <= $n; $i++) {
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 700, 0, "^aИванов^gИ. И.$i");
    KavroFldAdd($sp, 0, 200, 0, "^aВойна и мир, том $i^eроман^fЛ. Н. Толстой");
    KavroFldAdd($sp, 0, 210, 0, '^aМосква^cХудожественная литература^d19' . (50 + $i % 50));
    KavroFldAdd($sp, 0, 215, 0, '^a' . (100 + $i % 900));
    KavroFldAdd($sp, 0, 606, 0, '^aРусская литература^b19 в.');
    if (KavroRecUpdateTime($sp, 0, false, false, 5, $w, $x) !== 0) exit("write failed at record $i\n");
}
$write = (hrtime(true) - $t0) / 1e9;
printf("wrote %d records in %.2f s\n", $n, $write);

$brief = '!mhl,v700^a,", "v700^g,". "v200^a," : "v200^e," / "v200^f,'
       . '". - "v210^a," : "v210^c,", "v210^d,". - "v215^a," с."';
if (Kavro_InitPFT($sp, $brief) !== 0) exit("the format was not prepared\n");

function pass($sp, int $n): array {
    $t0 = hrtime(true);
    $bytes = 0;
    $errors = 0;
    for ($mfn = 1; $mfn <= $n; $mfn++) {
        KavroRecord($sp, 0, $mfn);
        if (Kavro_Format($sp, 0, 1, $text) !== 0) $errors++;
        $bytes += strlen($text);
    }
    return [(hrtime(true) - $t0) / 1e9, $bytes, $errors];
}
pass($sp, min($n, 10000));            // warms the cache
[$seconds, $bytes, $errors] = pass($sp, $n);
if ($errors) exit("$errors records did not format cleanly\n");
KavroRecord($sp, 0, 1);
Kavro_Format($sp, 0, 1, $sample);
echo "sample: $sample\n";
$rate = $n / $seconds;
printf("read + brief format of %d records%s in %.3f s: %.0f records/s, %.2f us/record (%d bytes) — target 50000: %s\n",
    $n, $hooks ? ' with hooks' : '', $seconds, $rate, 1e6 / $rate, $bytes, $rate >= 50000 ? 'met' : 'NOT met');
