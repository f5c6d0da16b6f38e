<?php
// One phase of the side-by-side benchmark, in a process of its own, run by
// php_compare_bench.php:
//
//   compare_worker.php <work dir> <phase> <engine> [writers]
//
// The work dir holds the catalogue (catalogue.tsv) and what a correct index
// must answer (truth.json). Phases:
//   build    record-by-record build with index update into <work>/<engine>:
//            rate, CPU time per record in tenths, peak memory before and
//            after the build (engine kavro, fts, or fts-one: FTS5 in one
//            transaction)
//   writers  the catalogue written by n processes at once into one new
//            database, each its share; then checks nothing was lost
//   lookup   exact look-ups: the first pass (cold: this process has just
//            opened the database) and a second (warm)
//   boolean  the Boolean queries, cold and warm as above
//   read     posting walks of the most frequent terms and read + brief
//            format of every record (both engines, warm)
// Progress goes to standard error; the figures as one JSON line to standard
// output. A wrong answer stops the phase with exit status 1.

require_once __DIR__ . '/compare_lib.php';

[, $work, $phase, $engine] = $argv + [null, null, null, null];
$writers = (int)($argv[4] ?? 1);
if ($work === null || $engine === null) {
    fwrite(STDERR, "usage: compare_worker.php <work dir> build|writers|lookup|boolean|read <engine> [writers]\n");
    exit(2);
}
$truth = json_decode(file_get_contents("$work/truth.json"), true);

$result = match ($phase) {
    'build' => build($work, $engine),
    'writers' => writers($work, $engine, $writers, $truth),
    'lookup' => $engine === 'kavro' ? kavroLookups("$work/kavro", $truth) : ftsLookups("$work/fts/cat.db", $truth),
    'boolean' => $engine === 'kavro' ? kavroBoolean("$work/kavro", $truth) : ftsBoolean("$work/fts/cat.db", $truth),
    'read' => readAndWalk($work, $truth),
    default => fail("unknown phase $phase"),
};
echo json_encode($result), "\n";

// ---------------------------------------------------------------------------
function build(string $work, string $engine): array
{
    $records = SyntheticCatalogue::readTsv("$work/catalogue.tsv");
    $rssBase = peakRss();
    $n = count($records);
    $tenth = max(1, intdiv($n, 10));
    $cpu = [];
    $cpuAt = cpuSeconds();
    if ($engine === 'kavro') {
        kavroCreate("$work/kavro");
        [$app, $sp] = kavroOpen("$work/kavro");
        $write = function (int $mfn, array $r) use ($sp): void {
            if (kavroWrite($sp, $r) !== $mfn) fail("Kavro64 record $mfn was written as MFN " . KavroMfn($sp, 0));
        };
    } else {
        @mkdir("$work/fts");
        $db = ftsOpen("$work/fts/" . ($engine === 'fts' ? 'cat.db' : 'one.db'), true);
        $insert = ftsInsertStatement($db);
        $perRecord = $engine === 'fts';
        if (!$perRecord) $db->exec('BEGIN');
        $write = function (int $mfn, array $r) use ($db, $insert, $perRecord): void {
            if ($perRecord) $db->exec('BEGIN');
            ftsInsert($db, $insert, $mfn, $r);
            if ($perRecord) $db->exec('COMMIT');
        };
    }
    $start = hrtime(true);
    foreach ($records as $mfn => $r) {
        $write($mfn, $r);
        if ($mfn % $tenth === 0 && count($cpu) < 10) {
            $now = cpuSeconds();
            $cpu[] = ($now - $cpuAt) * 1000 / $tenth;
            $cpuAt = $now;
            if ($engine !== 'fts-one') note(sprintf("  %s: %d records, %.3f CPU ms a record over the last %d",
                $engine, $mfn, end($cpu), $tenth));
        }
    }
    if ($engine === 'fts-one') $db->exec('COMMIT');
    $seconds = (hrtime(true) - $start) / 1e9;
    $rssPeak = peakRss();
    if ($engine === 'kavro') {
        if (KavroMaxMfn($sp) !== $n + 1) fail('Kavro64 record count ' . KavroMaxMfn($sp));
        KavroClose($sp);
        KavroAppClose($app);
    } else {
        if ($db->querySingle('SELECT count(*) FROM cat') !== $n) fail('FTS5 record count');
        $db->close();
    }
    return ['rate' => $n / $seconds, 'cpuMs' => $cpu, 'rssBase' => $rssBase, 'rssPeak' => $rssPeak];
}

// ---------------------------------------------------------------------------
// n processes, each writing a contiguous share of the records, all started
// at one moment: each opens the database, says it is ready over its socket
// and waits for the go.
function writers(string $work, string $engine, int $n, array $truth): array
{
    $records = SyntheticCatalogue::readTsv("$work/catalogue.tsv");
    $total = count($records);
    $dir = "$work/writers-$engine-$n";
    exec('rm -rf ' . escapeshellarg($dir));
    if ($engine === 'kavro') {
        kavroCreate($dir);
    } else {
        mkdir($dir, 0700, true);
        ftsOpen("$dir/cat.db", true)->close();
    }
    $children = [];
    for ($i = 0; $i < $n; $i++) {
        $pair = stream_socket_pair(STREAM_PF_UNIX, STREAM_SOCK_STREAM, STREAM_IPPROTO_IP);
        $pid = pcntl_fork();
        if ($pid < 0) fail('fork');
        if ($pid === 0) {
            fclose($pair[0]);
            writerChild($pair[1], $dir, $engine, array_slice($records, intdiv($total * $i, $n),
                intdiv($total * ($i + 1), $n) - intdiv($total * $i, $n), true));
            exit(0);
        }
        fclose($pair[1]);
        $children[$pid] = $pair[0];
    }
    foreach ($children as $s) {
        if (fread($s, 1) !== 'r') fail('a writer did not start');
    }
    $start = hrtime(true);
    foreach ($children as $s) fwrite($s, 'g');
    $failed = 0;
    foreach ($children as $pid => $s) {
        pcntl_waitpid($pid, $status);
        if (!pcntl_wifexited($status) || pcntl_wexitstatus($status) !== 0) $failed++;
    }
    $seconds = (hrtime(true) - $start) / 1e9;
    if ($failed > 0) fail("$failed of $n $engine writers failed");
    note(sprintf("  %s, %d writers: %.0f records/s; checking ...", $engine, $n, $total / $seconds));
    $engine === 'kavro' ? kavroCheckWriters($dir, $total, $truth) : ftsCheckWriters($dir, $total, $truth);
    exec('rm -rf ' . escapeshellarg($dir));
    return ['rate' => $total / $seconds];
}

function writerChild($socket, string $dir, string $engine, array $share): void
{
    if ($engine === 'kavro') {
        [, $sp] = kavroOpen($dir);
        fwrite($socket, 'r');
        fread($socket, 1);
        foreach ($share as $mfn => $r) kavroWrite($sp, $r, $mfn);
    } else {
        $db = ftsOpen("$dir/cat.db");
        $insert = ftsInsertStatement($db);
        fwrite($socket, 'r');
        fread($socket, 1);
        foreach ($share as $mfn => $r) {
            // IMMEDIATE takes the write lock at once, through the busy
            // timeout, so that a writer never has to give up its transaction.
            $db->exec('BEGIN IMMEDIATE');
            ftsInsert($db, $insert, $mfn, $r);
            $db->exec('COMMIT');
        }
        $db->close();
    }
}

// Every record once, each sampled term with the generator's number of
// postings, and the walked terms' postings on the right records (field 1
// holds the generator's MFN of each record).
function kavroCheckWriters(string $dir, int $total, array $truth): void
{
    [$app, $sp] = kavroOpen($dir);
    $generatorMfn = $seen = [];
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        if (KavroRecord($sp, 1, $mfn) !== 0) fail("writers: cannot read record $mfn");
        $g = (int)KavroField($sp, 1, KavroFieldN($sp, 1, 1, 1));
        if ($g < 1 || $g > $total || isset($seen[$g])) fail("writers: record $mfn carries number $g");
        $seen[$g] = true;
        $generatorMfn[$mfn] = $g;
    }
    if (count($generatorMfn) !== $total) fail('writers: ' . count($generatorMfn) . " records, expected $total");
    foreach ($truth['lookups'] as [$upper, , $count]) {
        $t = $upper;
        if (KavroFind($sp, $t) !== 0 || KavroNPosts($sp) !== $count) {
            fail("writers: $upper has " . KavroNPosts($sp) . " postings, expected $count");
        }
    }
    foreach ($truth['walked'] as [$upper, , $count, $sum]) {
        $t = $upper;
        if (KavroFind($sp, $t) !== 0) fail("writers: $upper not found");
        $n = $s = 0;
        while (KavroNxtPost($sp) === 0) {
            $s += $generatorMfn[KavroPosting($sp, 1)];
            $n++;
        }
        if ($n !== $count || $s !== $sum) fail("writers: walk of $upper: $n postings, MFN sum $s; expected $count, $sum");
    }
    KavroClose($sp);
    KavroAppClose($app);
}

function ftsCheckWriters(string $dir, int $total, array $truth): void
{
    $db = ftsOpen("$dir/cat.db");
    if ($db->querySingle('SELECT count(*) FROM cat') !== $total) fail('writers: FTS5 record count');
    $vocab = $db->prepare('SELECT cnt FROM vocab WHERE term = ?');
    foreach ($truth['lookups'] as [, $lower, $count]) {
        $vocab->bindValue(1, $lower);
        $row = $vocab->execute()->fetchArray(SQLITE3_NUM);
        $vocab->reset();
        if (($row[0] ?? null) !== $count) fail("writers: FTS5 $lower has " . ($row[0] ?? 'no') . " postings, expected $count");
    }
    $walk = $db->prepare('SELECT count(*), sum(doc) FROM postings WHERE term = ?');
    foreach ($truth['walked'] as [, $lower, $count, $sum]) {
        $walk->bindValue(1, $lower);
        $row = $walk->execute()->fetchArray(SQLITE3_NUM);
        $walk->reset();
        if ($row[0] !== $count || $row[1] !== $sum) fail("writers: FTS5 walk of $lower: {$row[0]}, {$row[1]}; expected $count, $sum");
    }
    $db->close();
}

// ---------------------------------------------------------------------------
// The rates (items a second) of a pass over `items` items run twice: the
// first in a process that has just opened the database (cold), the second
// right after it (warm).
function coldAndWarm(int $items, callable $pass): array
{
    $rates = [];
    foreach (['cold', 'warm'] as $which) {
        $t = hrtime(true);
        $pass();
        $rates[$which] = $items / ((hrtime(true) - $t) / 1e9);
    }
    return $rates;
}

// Exact look-ups of vocabulary words that occur: the term and its number of
// postings. Both passes check every count.
function kavroLookups(string $dir, array $truth): array
{
    [$app, $sp] = kavroOpen($dir);
    $pass = function () use ($sp, $truth): void {
        foreach ($truth['lookups'] as [$upper, , $count]) {
            $term = $upper;
            if (KavroFind($sp, $term) !== 0) fail("Kavro64 does not find $upper");
            if (KavroNPosts($sp) !== $count) fail("Kavro64: $upper has " . KavroNPosts($sp) . " postings, expected $count");
        }
    };
    $rates = coldAndWarm(count($truth['lookups']), $pass);
    KavroClose($sp);
    KavroAppClose($app);
    return $rates;
}

function ftsLookups(string $path, array $truth): array
{
    $db = ftsOpen($path);
    $lookup = $db->prepare('SELECT cnt FROM vocab WHERE term = ?');
    $pass = function () use ($lookup, $truth): void {
        foreach ($truth['lookups'] as [, $lower, $count]) {
            $lookup->bindValue(1, $lower);
            $row = $lookup->execute()->fetchArray(SQLITE3_NUM);
            $lookup->reset();
            if ($row === false || $row[0] !== $count) {
                fail("FTS5: $lower has " . ($row[0] ?? 'no') . " postings, expected $count");
            }
        }
    };
    $rates = coldAndWarm(count($truth['lookups']), $pass);
    $db->close();
    return $rates;
}

// ---------------------------------------------------------------------------
// Boolean queries: the records found, their number and MFN sum checked.
function kavroBoolean(string $dir, array $truth): array
{
    [$app, $sp] = kavroOpen($dir);
    $pass = function () use ($sp, $truth): void {
        foreach ($truth['queries'] as $q) {
            $found = KavroFreeSearch($sp, $q['kavro'], false, false);
            if (count($found) !== $q['count'] || array_sum($found) !== $q['sum']) {
                fail("Kavro64: {$q['kavro']} finds " . count($found) . " records, MFN sum " . array_sum($found)
                    . "; expected {$q['count']}, {$q['sum']}");
            }
        }
    };
    $rates = coldAndWarm(count($truth['queries']), $pass);
    KavroClose($sp);
    KavroAppClose($app);
    return $rates;
}

function ftsBoolean(string $path, array $truth): array
{
    $db = ftsOpen($path);
    $match = $db->prepare('SELECT rowid FROM cat WHERE cat MATCH ?');
    $pass = function () use ($match, $truth): void {
        foreach ($truth['queries'] as $q) {
            $match->bindValue(1, $q['fts']);
            $result = $match->execute();
            $n = $sum = 0;
            while (($row = $result->fetchArray(SQLITE3_NUM)) !== false) {
                $sum += $row[0];
                $n++;
            }
            $match->reset();
            if ($n !== $q['count'] || $sum !== $q['sum']) {
                fail("FTS5: {$q['fts']} finds $n records, MFN sum $sum; expected {$q['count']}, {$q['sum']}");
            }
        }
    };
    $rates = coldAndWarm(count($truth['queries']), $pass);
    $db->close();
    return $rates;
}

// ---------------------------------------------------------------------------
// Posting walks of the most frequent words (every posting's MFN read and
// summed), and every record read and formatted as its brief description
// (the first pass checks every text, the timed one the total length). Both
// warm: the first pass of each is untimed. Field terms (authors, headings)
// are checked once, untimed.
function readAndWalk(string $work, array $truth): array
{
    $records = SyntheticCatalogue::readTsv("$work/catalogue.tsv");
    $n = count($records);
    [$app, $sp] = kavroOpen("$work/kavro");
    $db = ftsOpen("$work/fts/cat.db");

    foreach ($truth['fieldTerms'] as $term => $count) {
        $t = (string)$term;
        if (KavroFind($sp, $t) !== 0 || KavroNPosts($sp) !== $count) fail("Kavro64: field term $term, expected $count postings");
    }

    $kavroWalk = function () use ($sp, $truth): float {
        $t = hrtime(true);
        $walked = 0;
        foreach ($truth['walked'] as [$upper, , $count, $sum]) {
            $term = $upper;
            if (KavroFind($sp, $term) !== 0) fail("Kavro64 does not find $upper");
            $k = $s = 0;
            while (KavroNxtPost($sp) === 0) {
                $s += KavroPosting($sp, 1);
                $k++;
            }
            if ($k !== $count || $s !== $sum) fail("Kavro64 walk of $upper: $k postings, MFN sum $s; expected $count, $sum");
            $walked += $k;
        }
        return $walked / ((hrtime(true) - $t) / 1e9);
    };
    $instances = $db->prepare('SELECT doc FROM postings WHERE term = ?');
    $ftsWalk = function () use ($instances, $truth): float {
        $t = hrtime(true);
        $walked = 0;
        foreach ($truth['walked'] as [, $lower, $count, $sum]) {
            $instances->bindValue(1, $lower);
            $result = $instances->execute();
            $k = $s = 0;
            while (($row = $result->fetchArray(SQLITE3_NUM)) !== false) {
                $s += $row[0];
                $k++;
            }
            $instances->reset();
            if ($k !== $count || $s !== $sum) fail("FTS5 walk of $lower: $k postings, MFN sum $s; expected $count, $sum");
            $walked += $k;
        }
        return $walked / ((hrtime(true) - $t) / 1e9);
    };
    $kavroWalk();
    $ftsWalk();
    $walk = ['kavro' => $kavroWalk(), 'fts' => $ftsWalk()];

    $briefBytes = 0;
    foreach ($records as $r) $briefBytes += strlen(SyntheticCatalogue::brief($r));
    if (Kavro_InitPFT($sp, BRIEF_FORMAT) !== 0) fail('the brief format does not prepare');
    $kavroRead = function (bool $check) use ($sp, $records, $n, $briefBytes): float {
        $t = hrtime(true);
        $bytes = 0;
        for ($mfn = 1; $mfn <= $n; $mfn++) {
            if (KavroRecord($sp, 1, $mfn) !== 0) fail("Kavro64 cannot read record $mfn");
            Kavro_Format($sp, 1, 2, $text);
            $text = rtrim($text);
            if ($check && $text !== SyntheticCatalogue::brief($records[$mfn])) fail("Kavro64 record $mfn formats as \"$text\"");
            $bytes += strlen($text);
        }
        if ($bytes !== $briefBytes) fail("Kavro64 brief texts: $bytes bytes, expected $briefBytes");
        return $n / ((hrtime(true) - $t) / 1e9);
    };
    $select = $db->prepare('SELECT author, title, subjects FROM cat WHERE rowid = ?');
    $ftsRead = function (bool $check) use ($select, $records, $n, $briefBytes): float {
        $t = hrtime(true);
        $bytes = 0;
        for ($mfn = 1; $mfn <= $n; $mfn++) {
            $select->bindValue(1, $mfn, SQLITE3_INTEGER);
            $row = $select->execute()->fetchArray(SQLITE3_NUM);
            $select->reset();
            if ($row === false) fail("FTS5 cannot read record $mfn");
            $text = $row[0] . '. ' . $row[1] . ' / ' . $row[2];
            if ($check && $text !== SyntheticCatalogue::brief($records[$mfn])) fail("FTS5 record $mfn reads as \"$text\"");
            $bytes += strlen($text);
        }
        if ($bytes !== $briefBytes) fail("FTS5 brief texts: $bytes bytes, expected $briefBytes");
        return $n / ((hrtime(true) - $t) / 1e9);
    };
    $kavroRead(true);
    $ftsRead(true);
    $format = ['kavro' => $kavroRead(false), 'fts' => $ftsRead(false)];
    KavroClose($sp);
    KavroAppClose($app);
    $db->exec('PRAGMA wal_checkpoint(TRUNCATE)');
    $db->close();
    return ['walk' => $walk, 'format' => $format];
}
