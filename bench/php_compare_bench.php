<?php
// Kavro64 side by side with SQLite FTS5 on one synthetic catalogue
// (bench/catalogue_gen.php): the record-by-record build with index update,
// how its rate holds up, exact term look-ups, posting walks, reading and
// formatting records, and the size on disk. Prints one table of ratios.
// Every phase checks its answers against the generator and stops with an
// error when they differ.
//
//   make bench-compare [RECORDS=30000]
//
// or by hand, with the module built in release mode:
//
//   KAVRO64_MKDB=build-bench/php/kavro64_mkdb php -n -d extension=sqlite3 \
//     -d extension=build-bench/php/php_kavro64.so bench/php_compare_bench.php [records]
//
// The record count comes from the argument, else $KAVRO_BENCH_RECORDS, else 3000.
// SQLite runs with journal_mode=WAL and synchronous=OFF (the engine does
// not fsync either), once with a transaction per record and once with one
// transaction for the whole build.

require __DIR__ . '/catalogue_gen.php';

const LOOKUPS = 20000;
const WALKED_TERMS = 200;
const BRIEF_FORMAT = "!v700,'. ',v200^a,' / ',(v606+|; |)";

$records = (int)($argv[1] ?? (getenv('KAVRO_BENCH_RECORDS') ?: 3000));
$tool = getenv('KAVRO64_MKDB');
if ($records < 10 || !extension_loaded('kavro64') || !extension_loaded('sqlite3') || !$tool) {
    fwrite(STDERR, "usage: KAVRO64_MKDB=... php -n -d extension=sqlite3 -d extension=.../php_kavro64.so "
        . "php_compare_bench.php [records >= 10]\n");
    exit(2);
}

function fail(string $what): void
{
    fwrite(STDERR, "CHECK FAILED: $what\n");
    exit(1);
}

function note(string $text): void
{
    fwrite(STDERR, $text . "\n");
}

// Rates of the first and the last tenth of a build from the time each record took.
function tenths(array $seconds): array
{
    $n = max(1, intdiv(count($seconds), 10));
    $first = array_sum(array_slice($seconds, 0, $n));
    $last = array_sum(array_slice($seconds, -$n));
    return [$n / $first, $n / $last];
}

function folderBytes(string $dir): int
{
    $bytes = 0;
    foreach (scandir($dir) as $f) {
        if (is_file("$dir/$f")) $bytes += filesize("$dir/$f");
    }
    return $bytes;
}

$dir = sys_get_temp_dir() . '/kavro64-compare-' . getmypid();
mkdir($dir, 0700, true);
register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });

$t0 = hrtime(true);
$cat = new SyntheticCatalogue($records);
note(sprintf("catalogue: %d records, %d postings (%.1f a record), %d distinct words, made in %.1f s",
    $records, $cat->postings, $cat->postings / $records, count(array_filter($cat->count)),
    (hrtime(true) - $t0) / 1e9));

// ---------------------------------------------------------------------------
// Kavro64: the database and its field-selection table: the author and each
// subject heading as one term, every word of the title and the annotation.
exec(implode(' ', array_map('escapeshellarg', [$tool, $dir, 'cat'])) . ' 2>&1', $out, $rc);
if ($rc !== 0) fail('kavro64_mkdb: ' . implode("\n", $out));
file_put_contents("$dir/cat/cat.fst", implode("\r\n", [
    '1 0 v700',
    '2 4 v200^a',
    "3 0 (v606'%')",
    '4 4 v331',
]) . "\r\n");
file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n");
$app = KavroAppInit("$dir/kavro_server.ini");
$sp = KavroInit($app, 'cat');
if (!is_resource($sp)) fail('cannot open the Kavro64 database');

note("Kavro64: record-by-record build with index update ...");
$kavroTimes = [];
$step = max(1, intdiv($records, 10));
$tBuild = hrtime(true);
foreach ($cat->records as $mfn => $r) {
    $t = hrtime(true);
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 700, 0, $r['author']);
    KavroFldAdd($sp, 0, 200, 0, '^a' . $r['title']);
    foreach ($r['subjects'] as $s) KavroFldAdd($sp, 0, 606, 0, $s);
    KavroFldAdd($sp, 0, 331, 0, $r['annotation']);
    $rc = KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed);
    $kavroTimes[] = (hrtime(true) - $t) / 1e9;
    if ($rc !== 0 || $written !== 0 || $indexed !== 0) fail("record $mfn: write $rc/$written, index update $indexed");
    if (KavroMfn($sp, 0) !== $mfn) fail("record $mfn was written as MFN " . KavroMfn($sp, 0));
    if ($mfn % $step === 0) {
        note(sprintf("  %d records, %.0f records/s over the last %d", $mfn,
            $step / array_sum(array_slice($kavroTimes, -$step)), $step));
    }
}
$kavroBuild = $records / ((hrtime(true) - $tBuild) / 1e9);
[$kavroFirst, $kavroLast] = tenths($kavroTimes);
KavroClose($sp);
$sp = KavroInit($app, 'cat');   // the reading phases start from a fresh open
if (!is_resource($sp)) fail('cannot reopen the Kavro64 database');

// ---------------------------------------------------------------------------
// SQLite FTS5: the same fields as columns; the brief description is built
// from the stored columns. remove_diacritics 0 keeps every letter as written.
function ftsOpen(string $path): SQLite3
{
    $db = new SQLite3($path);
    $db->exec('PRAGMA journal_mode=WAL');
    $db->exec('PRAGMA synchronous=OFF');
    $db->exec("CREATE VIRTUAL TABLE cat USING fts5(author, title, subjects, annotation,
               tokenize = 'unicode61 remove_diacritics 0')");
    $db->exec("CREATE VIRTUAL TABLE vocab USING fts5vocab(cat, 'row')");
    $db->exec("CREATE VIRTUAL TABLE postings USING fts5vocab(cat, 'instance')");
    return $db;
}

function ftsBuild(SQLite3 $db, SyntheticCatalogue $cat, bool $perRecord): array
{
    $insert = $db->prepare('INSERT INTO cat(rowid, author, title, subjects, annotation) VALUES (?, ?, ?, ?, ?)');
    $times = [];
    $start = hrtime(true);
    if (!$perRecord) $db->exec('BEGIN');
    foreach ($cat->records as $mfn => $r) {
        $t = hrtime(true);
        if ($perRecord) $db->exec('BEGIN');
        $insert->bindValue(1, $mfn, SQLITE3_INTEGER);
        $insert->bindValue(2, $r['author']);
        $insert->bindValue(3, $r['title']);
        $insert->bindValue(4, implode('; ', $r['subjects']));
        $insert->bindValue(5, $r['annotation']);
        if ($insert->execute() === false) fail("FTS5 insert of record $mfn: " . $db->lastErrorMsg());
        $insert->reset();
        if ($perRecord) $db->exec('COMMIT');
        $times[] = (hrtime(true) - $t) / 1e9;
    }
    if (!$perRecord) $db->exec('COMMIT');
    $rate = count($cat->records) / ((hrtime(true) - $start) / 1e9);
    if ($db->querySingle('SELECT count(*) FROM cat') !== count($cat->records)) fail('FTS5 record count');
    return [$rate, $times];
}

note("FTS5: build with a transaction per record ...");
$fts = ftsOpen("$dir/fts-record.db");
[$ftsBuild, $ftsTimes] = ftsBuild($fts, $cat, true);
[$ftsFirst, $ftsLast] = tenths($ftsTimes);
note("FTS5: build in one transaction ...");
$ftsOne = ftsOpen("$dir/fts-one.db");
[$ftsBuildOne] = ftsBuild($ftsOne, $cat, false);
$ftsOne->close();

// ---------------------------------------------------------------------------
// Exact look-ups of vocabulary words that occur: the term and its number of
// postings.
$sample = $cat->lookupSample(LOOKUPS);
note(sprintf("exact look-ups of %d terms ...", count($sample)));
$kavroLookups = function () use ($sp, $sample, $cat): float {
    $t = hrtime(true);
    foreach ($sample as $w) {
        $term = $cat->upper[$w];
        if (KavroFind($sp, $term) !== 0) fail("Kavro64 does not find {$cat->upper[$w]}");
        if (KavroNPosts($sp) !== $cat->count[$w]) {
            fail("Kavro64: {$cat->upper[$w]} has " . KavroNPosts($sp) . " postings, expected {$cat->count[$w]}");
        }
    }
    return count($sample) / ((hrtime(true) - $t) / 1e9);
};
$ftsLookup = $fts->prepare('SELECT cnt FROM vocab WHERE term = ?');
$ftsLookups = function () use ($ftsLookup, $sample, $cat): float {
    $t = hrtime(true);
    foreach ($sample as $w) {
        $ftsLookup->bindValue(1, $cat->lower[$w]);
        $row = $ftsLookup->execute()->fetchArray(SQLITE3_NUM);
        $ftsLookup->reset();
        if ($row === false || $row[0] !== $cat->count[$w]) {
            fail("FTS5: {$cat->lower[$w]} has " . ($row[0] ?? 'no') . " postings, expected {$cat->count[$w]}");
        }
    }
    return count($sample) / ((hrtime(true) - $t) / 1e9);
};
$kavroLookups();   // the first pass warms the caches of both
$ftsLookups();
$kavroFind = $kavroLookups();
$ftsFind = $ftsLookups();

// Field terms (authors, headings) are checked once, untimed.
foreach ($cat->fieldTerms as $term => $n) {
    $t = $term;
    if (KavroFind($sp, $t) !== 0 || KavroNPosts($sp) !== $n) fail("Kavro64: field term $term, expected $n postings");
}

// ---------------------------------------------------------------------------
// Posting walks of the most frequent words: every posting's MFN is read and
// summed, and the sums are checked.
$top = $cat->mostFrequent(WALKED_TERMS);
$expected = 0;
foreach ($top as $w) $expected += $cat->count[$w];
note(sprintf("walking the postings of the %d most frequent terms (%d postings) ...", count($top), $expected));
$kavroWalk = function () use ($sp, $top, $cat): float {
    $t = hrtime(true);
    $walked = 0;
    foreach ($top as $w) {
        $term = $cat->upper[$w];
        if (KavroFind($sp, $term) !== 0) fail("Kavro64 does not find {$cat->upper[$w]}");
        $n = $sum = 0;
        while (KavroNxtPost($sp) === 0) {
            $sum += KavroPosting($sp, 1);
            $n++;
        }
        if ($n !== $cat->count[$w] || $sum !== $cat->mfnSum[$w]) {
            fail("Kavro64 walk of {$cat->upper[$w]}: $n postings, MFN sum $sum; expected {$cat->count[$w]}, {$cat->mfnSum[$w]}");
        }
        $walked += $n;
    }
    return $walked / ((hrtime(true) - $t) / 1e9);
};
$ftsInstances = $fts->prepare('SELECT doc FROM postings WHERE term = ?');
$ftsWalk = function () use ($ftsInstances, $top, $cat): float {
    $t = hrtime(true);
    $walked = 0;
    foreach ($top as $w) {
        $ftsInstances->bindValue(1, $cat->lower[$w]);
        $result = $ftsInstances->execute();
        $n = $sum = 0;
        while (($row = $result->fetchArray(SQLITE3_NUM)) !== false) {
            $sum += $row[0];
            $n++;
        }
        $ftsInstances->reset();
        if ($n !== $cat->count[$w] || $sum !== $cat->mfnSum[$w]) {
            fail("FTS5 walk of {$cat->lower[$w]}: $n postings, MFN sum $sum; expected {$cat->count[$w]}, {$cat->mfnSum[$w]}");
        }
        $walked += $n;
    }
    return $walked / ((hrtime(true) - $t) / 1e9);
};
$kavroWalk();
$ftsWalk();
$kavroWalked = $kavroWalk();
$ftsWalked = $ftsWalk();

// ---------------------------------------------------------------------------
// Read every record and make its brief description. The first pass checks
// every text against the generator; the timed pass checks the total length.
note("reading and formatting every record ...");
$briefBytes = 0;
foreach ($cat->records as $r) $briefBytes += strlen(SyntheticCatalogue::brief($r));
if (Kavro_InitPFT($sp, BRIEF_FORMAT) !== 0) fail('the brief format does not prepare');
$kavroRead = function (bool $check) use ($sp, $cat, $records, $briefBytes): float {
    $t = hrtime(true);
    $bytes = 0;
    for ($mfn = 1; $mfn <= $records; $mfn++) {
        if (KavroRecord($sp, 1, $mfn) !== 0) fail("Kavro64 cannot read record $mfn");
        Kavro_Format($sp, 1, 2, $text);
        $text = rtrim($text);
        if ($check && $text !== SyntheticCatalogue::brief($cat->records[$mfn])) {
            fail("Kavro64 record $mfn formats as \"$text\"");
        }
        $bytes += strlen($text);
    }
    if ($bytes !== $briefBytes) fail("Kavro64 brief texts: $bytes bytes, expected $briefBytes");
    return $records / ((hrtime(true) - $t) / 1e9);
};
$ftsSelect = $fts->prepare('SELECT author, title, subjects FROM cat WHERE rowid = ?');
$ftsRead = function (bool $check) use ($ftsSelect, $cat, $records, $briefBytes): float {
    $t = hrtime(true);
    $bytes = 0;
    for ($mfn = 1; $mfn <= $records; $mfn++) {
        $ftsSelect->bindValue(1, $mfn, SQLITE3_INTEGER);
        $row = $ftsSelect->execute()->fetchArray(SQLITE3_NUM);
        $ftsSelect->reset();
        if ($row === false) fail("FTS5 cannot read record $mfn");
        $text = $row[0] . '. ' . $row[1] . ' / ' . $row[2];
        if ($check && $text !== SyntheticCatalogue::brief($cat->records[$mfn])) fail("FTS5 record $mfn reads as \"$text\"");
        $bytes += strlen($text);
    }
    if ($bytes !== $briefBytes) fail("FTS5 brief texts: $bytes bytes, expected $briefBytes");
    return $records / ((hrtime(true) - $t) / 1e9);
};
$kavroRead(true);
$ftsRead(true);
$kavroFormat = $kavroRead(false);
$ftsFormat = $ftsRead(false);

// ---------------------------------------------------------------------------
// Size on disk: the database folder; the SQLite file after a checkpoint.
KavroClose($sp);
KavroAppClose($app);
$fts->exec('PRAGMA wal_checkpoint(TRUNCATE)');
$fts->close();
$kavroSize = folderBytes("$dir/cat");
$ftsSize = 0;
foreach (glob("$dir/fts-record.db*") as $f) $ftsSize += filesize($f);

// ---------------------------------------------------------------------------
$rows = [
    ['build, record by record (records/s)', $kavroBuild, $ftsBuild, '>= 0.5'],
    ['  FTS5 in one transaction (records/s)', null, $ftsBuildOne, ''],
    ['  first tenth of the build (records/s)', $kavroFirst, $ftsFirst, ''],
    ['  last tenth of the build (records/s)', $kavroLast, $ftsLast, ''],
    ['growth: last tenth / first tenth', $kavroLast / $kavroFirst, $ftsLast / $ftsFirst, 'Kavro64 >= 0.67'],
    ['exact look-ups/s', $kavroFind, $ftsFind, '> 1'],
    [sprintf('postings walked/s (%d most frequent terms)', count($top)), $kavroWalked, $ftsWalked, '> 1'],
    ['read + brief format (records/s)', $kavroFormat, $ftsFormat, '> 1'],
    ['size on disk (MB)', $kavroSize / 1e6, $ftsSize / 1e6, 'lower is smaller'],
];
printf("\nKavro64 %s and SQLite %s (FTS5), %d records, %d postings:\n\n", phpversion('kavro64'),
    SQLite3::version()['versionString'], $records, $cat->postings);
printf("| %-44s | %12s | %12s | %8s | %-16s |\n", 'measure', 'Kavro64', 'FTS5', 'ratio', 'target ratio');
printf("|%s|%s|%s|%s|%s|\n", str_repeat('-', 46), str_repeat('-', 14), str_repeat('-', 14), str_repeat('-', 10),
    str_repeat('-', 18));
$num = fn(?float $v) => $v === null ? '' : ($v >= 100 ? number_format($v, 0, '.', ' ') : sprintf('%.2f', $v));
foreach ($rows as [$what, $k, $f, $target]) {
    $ratio = $k === null || $f == 0 ? '' : sprintf('%.2f', $k / $f);
    if ($what === 'growth: last tenth / first tenth') $ratio = '';
    printf("| %-44s | %12s | %12s | %8s | %-16s |\n", $what, $num($k), $num($f), $ratio, $target);
}
printf("\nratio = Kavro64 / FTS5 (one transaction per record); every count checked against the generator.\n");
