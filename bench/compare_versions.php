<?php
// Builds of Kavro64 from different commits side by side on one synthetic
// catalogue (bench/catalogue_gen.php), taking turns in every round: the
// record-by-record build with index update (beside SQLite FTS5's, a
// transaction per record), one and four writer processes on one database,
// and cold and warm exact look-ups from C++ in a fresh process (beside
// Xapian's, when it is there). For each it prints the median round with
// the lowest and highest, the machine's load average at each run, and the
// CPU time (user + system) as well as the rate; for the look-ups also the
// reads (pread64 calls) and page faults of one further run of each build's
// look-up program, counted by `perf stat` (faults taken in the process's own
// touches: pages backed at once by MAP_POPULATE are not among them).
//
//   php -n -d memory_limit=-1 -d extension=sqlite3 bench/compare_versions.php \
//       <records> <name>=<build dir> [<name>=<build dir> ...]
//
// A build dir is a release build with the benchmarks of one commit
// (cmake -DKAVRO_BENCH=ON -DKAVRO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release, then
// the targets php_kavro64, kavro64_mkdb and kavro_lookup), for example the
// build-bench of a clone checked out at that commit. Every build's phases
// run through this tree's worker (bench/compare_worker.php) with the
// build's module and database tool. The first build's last database serves
// everyone's look-ups.
//
// $KAVRO_BENCH_ROUNDS rounds of the builds and the writers (default 3),
// $KAVRO_BENCH_LOOKUP_ROUNDS of the look-ups (default 7),
// $KAVRO_BENCH_LOOKUPS sampled look-ups a pass (default 100000),
// $KAVRO_BENCH_PHASES the phases to run (default "build,lookup,writers"),
// $KAVRO64_XAPIAN the Xapian program (bench/xapian_compare.cpp), for its
// look-ups beside the cold and warm passes, $KAVRO_BENCH_WORK a work folder
// to keep (its catalogue, look-ups' database and Xapian database serve the
// next run of the same record count). Every phase checks its answers
// against the generator.

require __DIR__ . '/compare_lib.php';

$records = (int)($argv[1] ?? 0);
$builds = kavroBuilds(array_slice($argv, 2));
if ($records < 10 || count($builds) === 0 || !extension_loaded('sqlite3')) {
    fwrite(STDERR, "usage: php -n -d extension=sqlite3 compare_versions.php <records> <name>=<build dir> ...\n");
    exit(2);
}
$rounds = max(1, (int)(getenv('KAVRO_BENCH_ROUNDS') ?: 3));
$lookupRounds = max(1, (int)(getenv('KAVRO_BENCH_LOOKUP_ROUNDS') ?: 7));
$lookups = max(1, (int)(getenv('KAVRO_BENCH_LOOKUPS') ?: 100000));
$phases = explode(',', getenv('KAVRO_BENCH_PHASES') ?: 'build,lookup,writers');
$xapian = getenv('KAVRO64_XAPIAN') ?: '';
if ($xapian !== '' && !is_executable($xapian)) $xapian = '';

$work = getenv('KAVRO_BENCH_WORK') ?: '';
if ($work === '') {
    $work = sys_get_temp_dir() . '/kavro64-versions-' . getmypid();
    register_shutdown_function(function () use ($work) { exec('rm -rf ' . escapeshellarg($work)); });
}
if (!is_dir($work)) mkdir($work, 0700, true);
// The database's name, of this work folder alone (writers of databases of
// one name share a mutex wherever their folders lie).
putenv('KAVRO_BENCH_DB=ver' . dechex(crc32(realpath($work))));

/** User + system CPU seconds of the waited-for children so far. */
function childCpu(): float
{
    $u = getrusage(1);
    return $u['ru_utime.tv_sec'] + $u['ru_utime.tv_usec'] / 1e6 + $u['ru_stime.tv_sec'] + $u['ru_stime.tv_usec'] / 1e6;
}

function load(): float
{
    return sys_getloadavg()[0];
}

/** One phase of the worker with a build's module (null: FTS5 only); its figures, the load and the CPU time. */
function phase(?string $build, string $phase, string $engine, int $writers = 1): array
{
    global $work;
    if ($build !== null) putenv("KAVRO64_MKDB=$build/php/kavro64_mkdb");
    $cmd = [PHP_BINARY, '-n', '-d', 'memory_limit=-1', '-d', 'extension=sqlite3'];
    if ($build !== null) array_push($cmd, '-d', "extension=$build/php/php_kavro64.so");
    array_push($cmd, __DIR__ . '/compare_worker.php', $work, $phase, $engine, (string)$writers);
    $load = load();
    $cpu = childCpu();
    $out = run($cmd);
    $result = json_decode(trim($out), true);
    if (!is_array($result)) fail("the $phase phase of $engine answered \"$out\"");
    $result['load'] = $load;
    $result['cpu'] = childCpu() - $cpu;
    return $result;
}

/** "name value name value" of a program's output line as name => number. */
function figures(string $out): array
{
    $words = preg_split('/\s+/', trim($out));
    $result = [];
    for ($i = 0; $i + 1 < count($words); $i += 2) $result[$words[$i]] = (float)$words[$i + 1];
    return $result;
}

/** "median (min-max)" of a list of figures. */
function spread(array $v, string $format = '%.0f'): string
{
    return sprintf("$format ($format-$format)", median($v), min($v), max($v));
}

/** The builds in the order of round $r: each round starts one further along. */
function turn(array $names, int $r): array
{
    $k = $r % count($names);
    return array_merge(array_slice($names, $k), array_slice($names, 0, $k));
}

// ---------------------------------------------------------------------------
// A kept work folder ($KAVRO_BENCH_WORK) keeps the catalogue of its record
// count and the look-ups' database for the next run.
$made = "$work/records-$records-lookups-$lookups";
if (!is_file($made)) {
    foreach (['catalogue.tsv', 'terms.tsv', 'index-terms.tsv', 'truth.json', 'lookup-db', 'xapian', 'kavro', 'fts',
              ...array_map('basename', glob("$work/records-*"))] as $old) {
        exec('rm -rf ' . escapeshellarg("$work/$old"));
    }
    $cat = new SyntheticCatalogue($records);
    $cat->writeTsv("$work/catalogue.tsv");
    $truth = ['lookups' => [], 'walked' => [], 'fieldTerms' => $cat->fieldTerms, 'queries' => []];
    $terms = fopen("$work/terms.tsv", 'wb');
    $indexTerms = fopen("$work/index-terms.tsv", 'wb');
    foreach ($cat->lookupSample($lookups) as $i => $w) {
        // The writers' check looks up the first thousand.
        if ($i < 1000) $truth['lookups'][] = [$cat->upper[$w], $cat->lower[$w], $cat->count[$w]];
        fwrite($terms, $cat->lower[$w] . "\t" . $cat->count[$w] . "\n");
        fwrite($indexTerms, $cat->upper[$w] . "\t" . $cat->count[$w] . "\n");
    }
    fclose($terms);
    fclose($indexTerms);
    foreach ($cat->mostFrequent(20) as $w) {
        $truth['walked'][] = [$cat->upper[$w], $cat->lower[$w], $cat->count[$w], $cat->mfnSum[$w]];
    }
    file_put_contents("$work/truth.json", json_encode($truth));
    file_put_contents($made, (string)$cat->postings);
    unset($cat, $truth);
}
note(sprintf('catalogue: %d records, %s postings; %d look-ups a pass; builds: %s', $records, file_get_contents($made),
    $lookups, implode(', ', array_map(fn($n, $d) => "$n=$d", array_keys($builds), $builds))));
$names = array_keys($builds);
$first = $names[0];
$report = [];

if (in_array('build', $phases, true) || in_array('lookup', $phases, true)) {
    $runs = [];
    // Without the build phase only the first build makes the look-ups' database.
    $building = in_array('build', $phases, true);
    $have = is_dir("$work/lookup-db");
    for ($r = 0; $r < ($building ? $rounds : ($have ? 0 : 1)); ++$r) {
        foreach ($building ? turn([...$names, 'FTS5'], $r) : [$first] as $name) {
            if ($name === 'FTS5') {
                exec('rm -rf ' . escapeshellarg("$work/fts"));
                $res = phase(null, 'build', 'fts');
            } else {
                exec('rm -rf ' . escapeshellarg("$work/kavro"));
                $res = phase($builds[$name], 'build', 'kavro');
                if ($name === $first) {
                    exec('rm -rf ' . escapeshellarg("$work/lookup-db"));
                    rename("$work/kavro", "$work/lookup-db");
                }
            }
            $res['loopCpu'] = array_sum($res['cpuMs']) * max(1, intdiv($records, 10)) / 1000;
            $runs[$name][] = $res;
            note(sprintf('  build %d, %-10s %8.0f records/s, CPU of the loop %6.2f s (%.3f ms a record), load %.1f',
                $r + 1, $name, $res['rate'], $res['loopCpu'], 1000 * $res['loopCpu'] / $records, $res['load']));
        }
    }
    if ($building) $report['build'] = $runs;
}

if (in_array('lookup', $phases, true)) {
    $db = "$work/lookup-db/" . kavroName() . '/' . kavroName();
    if ($xapian !== '' && !is_dir("$work/xapian")) {
        note('Xapian: building its database ...');
        run([$xapian, 'build', "$work/catalogue.tsv", "$work/xapian", '30']);
    }
    $runs = [];
    for ($r = 0; $r < $lookupRounds; ++$r) {
        foreach (turn([...$names, ...($xapian !== '' ? ['Xapian'] : [])], $r) as $name) {
            $load = load();
            $cpu = childCpu();
            $res = figures($name === 'Xapian' ? run([$xapian, 'lookup', "$work/xapian", "$work/terms.tsv"])
                : run(["{$builds[$name]}/bench/kavro_lookup", $db, "$work/index-terms.tsv"]));
            $res['cpu'] = childCpu() - $cpu;
            $res['load'] = $load;
            $runs[$name][] = $res;
            note(sprintf('  look-ups %d, %-10s cold %8.0f/s, warm %8.0f/s, load %.1f', $r + 1, $name,
                $res['cold_per_s'], $res['warm_per_s'], $load));
        }
    }
    // Reads and faults: a further run of each build under perf stat (the
    // whole program: its start, the terms read, both passes).
    $counts = [];
    foreach ($names as $name) {
        $out = shell_exec(implode(' ', array_map('escapeshellarg', ['perf', 'stat', '-x', ',', '-e',
            'syscalls:sys_enter_pread64,minor-faults', "{$builds[$name]}/bench/kavro_lookup", $db,
            "$work/index-terms.tsv"])) . ' 2>&1 >/dev/null');
        foreach (explode("\n", (string)$out) as $line) {
            $f = str_getcsv($line);
            if (count($f) >= 3 && is_numeric($f[0])) $counts[$name][$f[2]] = (int)$f[0];
        }
    }
    $report['lookup'] = $runs;
    $report['counts'] = $counts;
}

if (in_array('writers', $phases, true)) {
    $runs = [];
    foreach ([1, 4] as $n) {
        for ($r = 0; $r < $rounds; ++$r) {
            foreach (turn($names, $r) as $name) {
                $res = phase($builds[$name], 'writers', 'kavro', $n);
                $runs[$n][$name][] = $res;
                note(sprintf('  %d writer%s %d, %-10s %8.0f records/s, CPU %6.2f s, load %.1f', $n, $n > 1 ? 's' : ' ',
                    $r + 1, $name, $res['rate'], $res['cpu'], $res['load']));
            }
        }
    }
    $report['writers'] = $runs;
}

// ---------------------------------------------------------------------------
$col = fn(array $runs, string $key) => array_map(fn($x) => $x[$key], $runs);
printf("\n%d records; median (lowest-highest) of each build's rounds; load average at the runs in brackets.\n",
    $records);
if (isset($report['build'])) {
    $fts = $col($report['build']['FTS5'], 'rate');
    printf("\nRecord-by-record build, %d rounds (FTS5: %s records/s, CPU of the loop %s s, peak RSS %s MB)\n", $rounds,
        spread($fts), spread($col($report['build']['FTS5'], 'loopCpu'), '%.2f'),
        spread(array_map(fn($x) => $x['rssPeak'] / 1e6, $report['build']['FTS5'])));
    printf("| %-10s | %-24s | %-18s | %-24s | %-20s | %-16s | %-16s |\n", 'build', 'records/s', '/ FTS5 in its round',
        'CPU of the loop (s)', 'CPU ms a record', 'peak RSS (MB)', 'load');
    foreach ($names as $name) {
        $runs = $report['build'][$name];
        $ratios = [];
        foreach ($runs as $i => $x) $ratios[] = $x['rate'] / $report['build']['FTS5'][$i]['rate'];
        printf("| %-10s | %-24s | %-18s | %-24s | %-20s | %-16s | %-16s |\n", $name, spread($col($runs, 'rate')),
            spread($ratios, '%.2f'), spread($col($runs, 'loopCpu'), '%.2f'),
            spread(array_map(fn($x) => 1000 * $x['loopCpu'] / $records, $runs), '%.3f'),
            spread(array_map(fn($x) => $x['rssPeak'] / 1e6, $runs)),
            implode(' ', array_map(fn($x) => sprintf('%.1f', $x['load']), $runs)));
    }
}
if (isset($report['lookup'])) {
    $x = $report['lookup']['Xapian'] ?? null;
    printf("\nExact look-ups from C++, %d a pass, %d rounds%s\n", $lookups, $lookupRounds,
        $x ? sprintf(' (Xapian cold %s/s, warm %s/s)', spread($col($x, 'cold_per_s')), spread($col($x, 'warm_per_s')))
            : '');
    printf("| %-10s | %-26s | %-16s | %-26s | %-14s | %-10s | %-28s |\n", 'build', 'cold /s', '/ Xapian', 'warm /s',
        'preads', 'faults', 'load');
    foreach ($names as $name) {
        $runs = $report['lookup'][$name];
        $ratios = [];
        if ($x) foreach ($runs as $i => $run) $ratios[] = $run['cold_per_s'] / $x[$i]['cold_per_s'];
        $c = $report['counts'][$name] ?? [];
        printf("| %-10s | %-26s | %-16s | %-26s | %-14s | %-10s | %-28s |\n", $name, spread($col($runs, 'cold_per_s')),
            $ratios ? spread($ratios, '%.2f') : '', spread($col($runs, 'warm_per_s')),
            $c['syscalls:sys_enter_pread64'] ?? '', $c['minor-faults'] ?? '',
            implode(' ', array_map(fn($r) => sprintf('%.1f', $r['load']), $runs)));
    }
    if (count($names) > 1) {
        foreach (array_slice($names, 1) as $name) {
            $per = [];
            foreach ($report['lookup'][$name] as $i => $run) $per[] = $run['cold_per_s'] / $report['lookup'][$first][$i]['cold_per_s'];
            printf("  cold, %s / %s in each round: %s\n", $name, $first, implode(' ', array_map(fn($v) => sprintf('%.2f', $v), $per)));
        }
    }
}
if (isset($report['writers'])) {
    foreach ($report['writers'] as $n => $byName) {
        printf("\n%d writer%s on one database, %d rounds\n", $n, $n > 1 ? 's' : '', $rounds);
        printf("| %-10s | %-24s | %-24s | %-16s |\n", 'build', 'records/s', 'CPU of the phase (s)', 'load');
        foreach ($names as $name) {
            $runs = $byName[$name];
            printf("| %-10s | %-24s | %-24s | %-16s |\n", $name, spread($col($runs, 'rate')),
                spread($col($runs, 'cpu'), '%.2f'), implode(' ', array_map(fn($x) => sprintf('%.1f', $x['load']), $runs)));
        }
    }
}
