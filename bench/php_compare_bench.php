<?php
// Kavro64 side by side with SQLite FTS5 and Xapian on one synthetic catalogue
// (bench/catalogue_gen.php): the record-by-record build with index update
// (rate, CPU time per record along the build, peak memory), one, four and
// eight writer processes on one database, Boolean searches and exact term
// look-ups in a fresh process (cold) and again (warm), posting walks,
// reading and formatting records, and the size on disk. Prints one table of
// ratios. Every phase checks its answers against the generator and stops
// with an error when they differ.
//
//   make bench-compare [RECORDS=100000]
//
// or by hand, with the module built in release mode:
//
//   KAVRO64_MKDB=build-bench/php/kavro64_mkdb \
//   KAVRO64_XAPIAN=build-bench/bench/xapian_compare \
//   KAVRO64_LOOKUP=build-bench/bench/kavro_lookup \
//     php -n -d memory_limit=-1 -d extension=sqlite3 \
//     -d extension=build-bench/php/php_kavro64.so bench/php_compare_bench.php [records]
//
// The record count comes from the argument, else $KAVRO_BENCH_RECORDS, else
// 3000. The module the phases load is $KAVRO64_MODULE, else php_kavro64.so
// beside the database tool. Without $KAVRO64_XAPIAN the Xapian column stays
// empty; $KAVRO_BENCH_XAPIAN_SECONDS (default 60) caps its build with a
// commit per record (the rest goes in commits of 1000 records). Xapian's
// look-ups are timed from C++; $KAVRO64_LOOKUP (bench/kavro_lookup.cpp) times
// Kavro64's the same way, beside the rows of look-ups through PHP.
//
// The builds and the writers' phases run $KAVRO_BENCH_ROUNDS times (default
// 3), the engines taking turns, and the table shows each one's median round:
// on a shared machine single runs move by a tenth or more either way. The
// rates of every round are printed below the table.
//
// Each phase runs in a process of its own (bench/compare_worker.php), so
// that "cold" means a process that has just opened the database (the
// system's file cache is warm: the files were just written) and each build's
// peak memory is its own. SQLite runs with journal_mode=WAL and
// synchronous=OFF (the engine does not fsync either), a transaction per
// record; Xapian without fsync, a commit per record.

require __DIR__ . '/compare_lib.php';
require __DIR__ . '/compare_size.php';

const LOOKUPS = 20000;
const WALKED_TERMS = 200;
const QUERIES = 200;

$records = (int)($argv[1] ?? (getenv('KAVRO_BENCH_RECORDS') ?: 3000));
$tool = getenv('KAVRO64_MKDB');
$module = getenv('KAVRO64_MODULE') ?: ($tool ? dirname($tool) . '/php_kavro64.so' : '');
$xapian = getenv('KAVRO64_XAPIAN') ?: '';
if ($xapian !== '' && !is_executable($xapian)) $xapian = '';
$xapianCap = (float)(getenv('KAVRO_BENCH_XAPIAN_SECONDS') ?: 60);
$rounds = max(1, (int)(getenv('KAVRO_BENCH_ROUNDS') ?: 3));
$kavroLookup = getenv('KAVRO64_LOOKUP') ?: '';
if ($kavroLookup !== '' && !is_executable($kavroLookup)) $kavroLookup = '';
if ($records < 10 || !extension_loaded('sqlite3') || !extension_loaded('pcntl') || !$tool || !is_file($module)) {
    fwrite(STDERR, "usage: KAVRO64_MKDB=.../kavro64_mkdb [KAVRO64_XAPIAN=.../xapian_compare] php -n "
        . "-d extension=sqlite3 php_compare_bench.php [records >= 10]\n"
        . "(php_kavro64.so beside the tool, or \$KAVRO64_MODULE; PHP with pcntl)\n");
    exit(2);
}

$work = sys_get_temp_dir() . '/kavro64-compare-' . getmypid();
mkdir($work, 0700, true);
register_shutdown_function(function () use ($work) { exec('rm -rf ' . escapeshellarg($work)); });
putenv('KAVRO_BENCH_DB=cat' . getmypid());   // the phases inherit it

/** Runs one phase in a fresh PHP process; its figures. */
function phase(string $phase, string $engine, int $writers = 1): array
{
    global $work, $module;
    $cmd = [PHP_BINARY, '-n', '-d', 'memory_limit=-1', '-d', 'extension=sqlite3', '-d', "extension=$module",
            __DIR__ . '/compare_worker.php', $work, $phase, $engine, (string)$writers];
    $p = proc_open($cmd, [1 => ['pipe', 'w']], $pipes);   // standard error is this one's
    $out = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    if (proc_close($p) !== 0) fail("the $phase phase of $engine stopped");
    $result = json_decode(trim($out), true);
    if (!is_array($result)) fail("the $phase phase of $engine answered \"$out\"");
    return $result;
}

/** Runs a C++ program of the benchmark (Xapian's side, Kavro64's look-ups); its output line as name => number. */
function program(string $path, string ...$args): array
{
    $p = proc_open([$path, ...$args], [1 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    if (proc_close($p) !== 0) fail(basename($path) . ' ' . $args[0] . ' stopped');
    $words = preg_split('/\s+/', trim($out));
    $result = [];
    for ($i = 0; $i + 1 < count($words); $i += 2) $result[$words[$i]] = (float)$words[$i + 1];
    return $result;
}

// ---------------------------------------------------------------------------
// The catalogue, and what a correct index answers: sampled exact look-ups,
// the most frequent words' postings, the field terms, the Boolean queries.
$t0 = hrtime(true);
$cat = new SyntheticCatalogue($records);
$cat->writeTsv("$work/catalogue.tsv");
$truth = ['lookups' => [], 'walked' => [], 'fieldTerms' => $cat->fieldTerms, 'queries' => []];
// The sampled words as Xapian indexes them, and as Kavro64's index terms.
$terms = fopen("$work/terms.tsv", 'wb');
$indexTerms = fopen("$work/index-terms.tsv", 'wb');
foreach ($cat->lookupSample(LOOKUPS) as $w) {
    $truth['lookups'][] = [$cat->upper[$w], $cat->lower[$w], $cat->count[$w]];
    fwrite($terms, $cat->lower[$w] . "\t" . $cat->count[$w] . "\n");
    fwrite($indexTerms, $cat->upper[$w] . "\t" . $cat->count[$w] . "\n");
}
fclose($terms);
fclose($indexTerms);
$walkedPostings = 0;
foreach ($cat->mostFrequent(WALKED_TERMS) as $w) {
    $truth['walked'][] = [$cat->upper[$w], $cat->lower[$w], $cat->count[$w], $cat->mfnSum[$w]];
    $walkedPostings += $cat->count[$w];
}
$ops = ['and' => [' * ', ' AND '], 'or' => [' + ', ' OR ']];
$found = 0;
foreach ($cat->booleanQueries(QUERIES) as $q) {
    $kavro = $cat->upper[$q['words'][0]];
    $fts = '"' . $cat->lower[$q['words'][0]] . '"';
    foreach ($q['ops'] as $k => $op) {
        if ($k === 1) {
            $kavro = "($kavro)";
            $fts = "($fts)";
        }
        $kavro .= $ops[$op][0] . $cat->upper[$q['words'][$k + 1]];
        $fts .= $ops[$op][1] . '"' . $cat->lower[$q['words'][$k + 1]] . '"';
    }
    $truth['queries'][] = ['kavro' => $kavro, 'fts' => $fts, 'count' => $q['count'], 'sum' => $q['sum']];
    $found += $q['count'];
}
file_put_contents("$work/truth.json", json_encode($truth));
$postings = $cat->postings;
note(sprintf("catalogue: %d records, %d postings (%.1f a record), %d distinct words, %d Boolean queries finding "
    . "%.0f records on average; made in %.1f s", $records, $postings, $postings / $records,
    count(array_filter($cat->count)), QUERIES, $found / QUERIES, (hrtime(true) - $t0) / 1e9));
unset($cat, $truth);

// ---------------------------------------------------------------------------
note("record-by-record builds with index update, $rounds rounds ...");
$buildRounds = ['kavro' => [], 'fts' => []];
for ($round = 0; $round < $rounds; ++$round) {
    foreach (['kavro', 'fts'] as $engine) {
        // Each round builds anew; the last one's files serve the phases after.
        exec('rm -rf ' . escapeshellarg($engine === 'kavro' ? "$work/kavro" : "$work/fts"));
        $buildRounds[$engine][] = phase('build', $engine);
    }
}
$build = ['kavro' => medianRound($buildRounds['kavro']), 'fts' => medianRound($buildRounds['fts']),
          'fts-one' => phase('build', 'fts-one')];
$x = ['build' => null, 'lookup' => null, 'size' => null];
if ($xapian !== '') {
    note("Xapian: build with a commit per record (at most $xapianCap s, then in commits of 1000) ...");
    $t = hrtime(true);
    $x['build'] = program($xapian, 'build', "$work/catalogue.tsv", "$work/xapian", (string)$xapianCap);
    note(sprintf('  %d of %d records with a commit each, %.0f records/s; all in %.1f s', $x['build']['per_record'],
        $x['build']['records'], $x['build']['per_record'] / $x['build']['seconds'], (hrtime(true) - $t) / 1e9));
}

note('exact look-ups, cold and warm ...');
$lookup = ['kavro' => phase('lookup', 'kavro'), 'fts' => phase('lookup', 'fts')];
if ($xapian !== '') $x['lookup'] = program($xapian, 'lookup', "$work/xapian", "$work/terms.tsv");
$kavroCpp = $kavroLookup !== ''
    ? program($kavroLookup, "$work/kavro/" . kavroName() . '/' . kavroName(), "$work/index-terms.tsv") : [];

note('Boolean search, cold and warm ...');
$boolean = ['kavro' => phase('boolean', 'kavro'), 'fts' => phase('boolean', 'fts')];

note('posting walks, reading and formatting ...');
$read = phase('read', 'both');

$size = ['kavro' => folderBytes("$work/kavro/" . kavroName()), 'fts' => ftsSize("$work/fts/cat.db"),
         'xapian' => $xapian !== '' ? folderBytes("$work/xapian") : null];
$kavroFiles = kavroSizeBreakdown("$work/kavro/" . kavroName(), kavroName(), $postings);
$fts = new SQLite3("$work/fts/cat.db", SQLITE3_OPEN_READONLY);
$ftsText = $fts->querySingle('SELECT sum(length(CAST(c0 AS BLOB)) + length(CAST(c1 AS BLOB)) + length(CAST(c2 AS BLOB))
                              + length(CAST(c3 AS BLOB))) FROM cat_content');
$ftsIndex = $fts->querySingle('SELECT sum(length(block)) FROM cat_data');
$fts->close();

note("writers on one database, $rounds rounds ...");
$writers = [];
$writerRounds = [];
foreach ([1, 4, 8] as $n) {
    for ($round = 0; $round < $rounds; ++$round) {
        foreach (['kavro', 'fts'] as $engine) $writerRounds[$engine][$n][] = phase('writers', $engine, $n);
    }
    foreach (['kavro', 'fts'] as $engine) $writers[$engine][$n] = medianRound($writerRounds[$engine][$n])['rate'];
}

// ---------------------------------------------------------------------------
$mb = fn(int $bytes) => $bytes / 1e6;
$xapianRate = $x['build'] ? $x['build']['per_record'] / $x['build']['seconds'] : null;
$growth = fn(array $cpu) => $cpu[9] / $cpu[1];
$rows = [
    ['build, record by record (records/s)', $build['kavro']['rate'], $build['fts']['rate'], $xapianRate, '>= 1'],
    ['  FTS5 in one transaction (records/s)', null, $build['fts-one']['rate'], null, ''],
    ['  CPU ms a record, 2nd tenth of the build', $build['kavro']['cpuMs'][1], $build['fts']['cpuMs'][1], null, ''],
    ['  CPU ms a record, last tenth of the build', $build['kavro']['cpuMs'][9], $build['fts']['cpuMs'][9], null, ''],
    ['  growth: last tenth / 2nd tenth', $growth($build['kavro']['cpuMs']), $growth($build['fts']['cpuMs']), null,
     'K ~ 1', false],
    ['peak memory of the build process (MB)', $mb($build['kavro']['rssPeak']), $mb($build['fts']['rssPeak']), null,
     '<= 1.5'],
    ['  added by the build to the catalogue (MB)', $mb($build['kavro']['rssPeak'] - $build['kavro']['rssBase']),
     $mb($build['fts']['rssPeak'] - $build['fts']['rssBase']), null, ''],
    ['1 writer (records/s)', $writers['kavro'][1], $writers['fts'][1], null, ''],
    ['4 writers on one database (records/s)', $writers['kavro'][4], $writers['fts'][4], null, ''],
    ['8 writers on one database (records/s)', $writers['kavro'][8], $writers['fts'][8], null, ''],
    ['  4 writers / 1 writer', $writers['kavro'][4] / $writers['kavro'][1], $writers['fts'][4] / $writers['fts'][1],
     null, 'K >= 0.9', false],
    ['  8 writers / 1 writer', $writers['kavro'][8] / $writers['kavro'][1], $writers['fts'][8] / $writers['fts'][1],
     null, 'K >= 4 wr', false],
    [sprintf('Boolean search, cold (%d queries/s)', QUERIES), $boolean['kavro']['cold'], $boolean['fts']['cold'], null,
     '>= 1'],
    ['Boolean search, warm (queries/s)', $boolean['kavro']['warm'], $boolean['fts']['warm'], null, '>= 2'],
    // Xapian's column: its look-ups from C++ (it has no PHP binding here).
    ['exact look-ups through PHP, cold (/s)', $lookup['kavro']['cold'], $lookup['fts']['cold'],
     $x['lookup']['cold_per_s'] ?? null, '>= 1.5 Xap'],
    ['exact look-ups through PHP, warm (/s)', $lookup['kavro']['warm'], $lookup['fts']['warm'],
     $x['lookup']['warm_per_s'] ?? null, ''],
    ['exact look-ups from C++, cold (/s)', $kavroCpp['cold_per_s'] ?? null, null, $x['lookup']['cold_per_s'] ?? null,
     '>= Xapian'],
    ['exact look-ups from C++, warm (/s)', $kavroCpp['warm_per_s'] ?? null, null, $x['lookup']['warm_per_s'] ?? null,
     ''],
    [sprintf('postings walked/s (%d most frequent terms)', WALKED_TERMS), $read['walk']['kavro'], $read['walk']['fts'],
     null, ''],
    ['read + brief format (records/s)', $read['format']['kavro'], $read['format']['fts'], null, ''],
    ['size on disk (MB)', $mb($size['kavro']), $mb($size['fts']), $size['xapian'] === null ? null : $mb($size['xapian']),
     '<= 1.2'],
];
$xapianVersion = $x['build'] ? 'Xapian 1.4' : 'no Xapian';
printf("\nKavro64 %s, SQLite %s (FTS5) and %s, %d records, %d postings:\n\n", phpversion('kavro64') ?: '',
    SQLite3::version()['versionString'], $xapianVersion, $records, $postings);
$line = "| %-44s | %11s | %11s | %11s | %7s | %7s | %-10s |\n";
printf($line, 'measure', 'Kavro64', 'FTS5', 'Xapian', 'K/FTS5', 'K/Xap', 'target');
printf("|%s|%s|%s|%s|%s|%s|%s|\n", str_repeat('-', 46), str_repeat('-', 13), str_repeat('-', 13), str_repeat('-', 13),
    str_repeat('-', 9), str_repeat('-', 9), str_repeat('-', 12));
$num = fn(?float $v) => $v === null ? '' : ($v >= 100 ? number_format($v, 0, '.', ' ') : sprintf('%.2f', $v));
$ratio = fn(?float $a, ?float $b, bool $show) => !$show || $a === null || $b === null || $b == 0 ? ''
    : sprintf('%.2f', $a / $b);
foreach ($rows as $row) {
    [$what, $k, $f, $xv, $target] = $row;
    $show = $row[5] ?? true;
    printf($line, $what, $num($k), $num($f), $num($xv), $ratio($k, $f, $show), $ratio($k, $xv, $show), $target);
}
printf("\nCPU ms a record in tenths of the build:\n  Kavro64: %s\n  FTS5:    %s\n",
    implode(' ', array_map(fn($v) => sprintf('%.3f', $v), $build['kavro']['cpuMs'])),
    implode(' ', array_map(fn($v) => sprintf('%.3f', $v), $build['fts']['cpuMs'])));
$rates = fn(array $runs) => implode(' ', array_map(fn($r) => number_format($r['rate'], 0, '.', ' '), $runs));
printf("\nRecords/s of every round (the table shows the median):\n");
printf("  build:     Kavro64 %s; FTS5 %s\n", $rates($buildRounds['kavro']), $rates($buildRounds['fts']));
foreach ([1, 4, 8] as $n) {
    printf("  %d writer%s: Kavro64 %s; FTS5 %s\n", $n, $n === 1 ? ' ' : 's', $rates($writerRounds['kavro'][$n]),
        $rates($writerRounds['fts'][$n]));
}
printf("\nKavro64's files, %.1f MB:\n", $mb($size['kavro']));
foreach ($kavroFiles as $file => [$bytes, $what]) printf("  %-8s %7.1f MB  %s\n", $file, $mb($bytes), $what);
printf("FTS5's file, %.1f MB: the records' text %.1f MB, the full-text index %.1f MB, the rest page and table room.\n",
    $mb($size['fts']), $mb($ftsText), $mb($ftsIndex));
if ($x['build'] && $x['build']['per_record'] < $x['build']['records']) {
    printf("Xapian's build: a commit per record for the first %d records (%.0f s), the rest in commits of 1000.\n",
        $x['build']['per_record'], $x['build']['seconds']);
}
printf("Ratios are Kavro64's figure over the peer's (for CPU time, memory and size lower is better); targets are\n"
    . "for K/FTS5 unless they name another column (K: Kavro64's own figure). Every count checked against the\n"
    . "generator.\n");
