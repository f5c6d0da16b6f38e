<?php
// The long jobs of one database for builds of Kavro64 from different commits
// side by side: the dictionary build (kavrotool_dict), the three
// reorganisations (kavrotool_reorgif, kavrotool_reorgmf,
// kavrotool_reorgexmf) and the inverted-file check (kavrotool_diaglnk), each
// run alone in a fresh PHP process on a fresh copy of one catalogue. For
// each job and build it prints the instructions of the job's call, counted
// by callgrind, and the median wall time of the call over
// $KAVRO_BENCH_ROUNDS processes (default 5; the builds take turns in every
// round) with the lowest and highest.
//
//   php -n bench/jobs_versions.php <work dir> <name>=<build dir> [...]
//
// A build dir is a release build of one commit with the targets
// php_kavro64 and kavro64_mkdb (cmake -DCMAKE_BUILD_TYPE=Release
// -DKAVRO_TESTS=OFF). The catalogue ($KAVRO_BENCH_RECORDS records of a brief
// catalogue, default 20 000, written by first_write_versions.php's filler
// and indexed by a dictionary build) is made once in the work folder by the
// first build and copied before every run. Needs valgrind.

const JOBS = ['dict', 'reorgif', 'reorgmf', 'reorgexmf', 'diaglnk'];

if (($argv[1] ?? '') === '--job') {
    // One job, timed around its call alone.
    [, , $ini, $db, $job] = $argv;
    $app = KavroAppInit($ini);
    $fn = "kavrotool_$job";
    $start = hrtime(true);
    $rc = $fn($app, $db);
    $ns = hrtime(true) - $start;
    echo "ms ", $ns / 1e6, "\n";
    exit($rc === 0 ? 0 : 1);
}

require __DIR__ . '/compare_lib.php';

function php(string $so, array $args, string $script = __FILE__): array {
    return array_merge([PHP_BINARY, '-n', '-d', "extension=$so", $script], $args);
}

// A fresh copy of the pristine catalogue under the name the ini finds.
function fresh(string $work, string $db): void {
    run(['rm', '-rf', "$work/$db"]);
    run(['cp', '-a', "$work/pristine/$db", "$work/$db"]);
}

$work = rtrim($argv[1] ?? '', '/');
$builds = kavroBuilds(array_slice($argv, 2));
if ($work === '' || !$builds) fail('usage: php -n jobs_versions.php <work dir> <name>=<build dir> ...');
$rounds = max(1, (int)(getenv('KAVRO_BENCH_ROUNDS') ?: 5));
$records = max(1, (int)(getenv('KAVRO_BENCH_RECORDS') ?: 20000));
@mkdir("$work/pristine", 0700, true);
$work = realpath($work);
chdir($work);
// Databases of one name share one named mutex wherever they lie: a name of
// this run's own.
$db = 'jobs' . $records;
$ini = "$work/kavro_server.ini";
file_put_contents($ini, "[MAIN]\r\nDATAPATH=$work/\r\n");
$first = reset($builds);
if (!is_dir("$work/pristine/$db")) {
    run(["$first/php/kavro64_mkdb", $work, $db], true);
    // Every title word, the author and the year.
    file_put_contents("$work/$db/$db.fst", "200 4 v200\r\n700 0 v700\r\n210 0 v210\r\n");
    run(php("$first/php/php_kavro64.so", ['--fill', $ini, $db, $records], __DIR__ . '/first_write_versions.php'), true);
    run(php("$first/php/php_kavro64.so", ['--job', $ini, $db, 'dict']), true);
    run(['mv', "$work/$db", "$work/pristine/$db"]);
}

printf("\n%s records, %d rounds\n\n", number_format($records, 0, '.', ' '), $rounds);
echo '| job | ', implode(' | ', array_map(fn($n) => "$n instructions | $n ms", array_keys($builds))), " |\n";
echo '|---', str_repeat('|---|---', count($builds)), "|\n";
foreach (JOBS as $job) {
    $ms = array_fill_keys(array_keys($builds), []);
    for ($i = 0; $i < $rounds; $i++) {
        foreach ($builds as $name => $dir) {
            fresh($work, $db);
            $out = run(php("$dir/php/php_kavro64.so", ['--job', $ini, $db, $job]), true);
            preg_match('~^ms ([\d.]+)$~m', $out, $m) or fail("$name $job: \"$out\"");
            $ms[$name][] = (float)$m[1];
        }
    }
    $cells = [];
    foreach ($builds as $name => $dir) {
        fresh($work, $db);
        $out = "$work/callgrind.out";
        run(array_merge(['valgrind', '--tool=callgrind', "--callgrind-out-file=$out",
                         "--toggle-collect=zif_kavrotool_$job(*"],
                        php("$dir/php/php_kavro64.so", ['--job', $ini, $db, $job])), true);
        preg_match('~^(?:summary|totals): (\d+)~m', file_get_contents($out), $m) or fail("no totals in $out");
        unlink($out);
        $cells[] = number_format((int)$m[1], 0, '.', ' ');
        $cells[] = sprintf('%.1f (%.1f-%.1f)', median($ms[$name]), min($ms[$name]), max($ms[$name]));
    }
    echo "| $job | ", implode(' | ', $cells), " |\n";
}
run(['rm', '-rf', "$work/$db"]);
