<?php
// What the side-by-side benchmark's driver (php_compare_bench.php) and its
// child processes (compare_worker.php) share: how each engine's database is
// made, opened and written, and small measuring helpers.

require_once __DIR__ . '/catalogue_gen.php';

// The brief description, in Kavro64's format language.
const BRIEF_FORMAT = "!v700,'. ',v200^a,' / ',(v606+|; |)";

function fail(string $what): never
{
    fwrite(STDERR, "CHECK FAILED: $what\n");
    exit(1);
}

/** The builds named on the command line, "<name>=<build dir>": name => dir. */
function kavroBuilds(array $args): array
{
    $builds = [];
    foreach ($args as $arg) {
        [$name, $dir] = explode('=', $arg, 2) + [1 => ''];
        $dir = rtrim($dir, '/');
        if ($name === '' || !is_file("$dir/php/php_kavro64.so") || !is_file("$dir/php/kavro64_mkdb")) {
            fail("$arg: no php/php_kavro64.so and php/kavro64_mkdb there");
        }
        $builds[$name] = $dir;
    }
    return $builds;
}

/** Runs a command; its standard output, and its standard error after it with `$errors`. */
function run(array $cmd, bool $errors = false): string
{
    $p = proc_open($cmd, [1 => ['pipe', 'w'], 2 => $errors ? ['pipe', 'w'] : STDERR], $pipes);
    $out = stream_get_contents($pipes[1]) . ($errors ? stream_get_contents($pipes[2]) : '');
    if (proc_close($p) !== 0) fail(implode(' ', $cmd) . " failed:\n$out");
    return $out;
}

function median(array $v): float
{
    sort($v);
    $n = count($v);
    return $n % 2 ? $v[intdiv($n, 2)] : ($v[$n / 2 - 1] + $v[$n / 2]) / 2;
}

function note(string $text): void
{
    fwrite(STDERR, $text . "\n");
}

function folderBytes(string $dir): int
{
    $bytes = 0;
    foreach (scandir($dir) as $f) {
        if (is_file("$dir/$f")) $bytes += filesize("$dir/$f");
    }
    return $bytes;
}

/** User + system CPU seconds of this process so far. */
function cpuSeconds(): float
{
    $u = getrusage();
    return $u['ru_utime.tv_sec'] + $u['ru_utime.tv_usec'] / 1e6 + $u['ru_stime.tv_sec'] + $u['ru_stime.tv_usec'] / 1e6;
}

/** The round with the median rate (of an even count, the lower middle one). */
function medianRound(array $runs): array
{
    usort($runs, fn(array $a, array $b) => $a['rate'] <=> $b['rate']);
    return $runs[intdiv(count($runs) - 1, 2)];
}

/** Peak resident memory of this process so far, in bytes. */
function peakRss(): int
{
    return getrusage()['ru_maxrss'] * 1024;
}

// ---------------------------------------------------------------------------
// The Kavro64 database's name. Writers of databases of one name share one
// named mutex wherever their folders lie, so every run names its own and
// does not wait for another run on the machine.
function kavroName(): string
{
    return getenv('KAVRO_BENCH_DB') ?: 'cat';
}

// Kavro64: the database in $dir with its field-selection table: the author
// and each subject heading as one term, every word of the title and the
// annotation. Returns the path of the ini file to open it with.
function kavroCreate(string $dir): string
{
    $tool = getenv('KAVRO64_MKDB');
    if (!is_dir($dir)) mkdir($dir, 0700, true);
    $name = kavroName();
    exec(implode(' ', array_map('escapeshellarg', [$tool, $dir, $name])) . ' 2>&1', $out, $rc);
    if ($rc !== 0) fail('kavro64_mkdb: ' . implode("\n", $out));
    file_put_contents("$dir/$name/$name.fst", implode("\r\n", [
        '1 0 v700',
        '2 4 v200^a',
        "3 0 (v606'%')",
        '4 4 v331',
    ]) . "\r\n");
    file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n");
    return "$dir/kavro_server.ini";
}

/** [$app, $sp] of the database in $dir. */
function kavroOpen(string $dir): array
{
    $app = KavroAppInit("$dir/kavro_server.ini");
    $sp = KavroInit($app, kavroName());
    if (!is_resource($sp)) fail("cannot open the Kavro64 database in $dir");
    return [$app, $sp];
}

/**
 * Writes one record with index update; returns its MFN. $number, when given,
 * goes into field 1 (the writers' runs keep the generator's MFN there).
 */
function kavroWrite($sp, array $r, int $number = 0): int
{
    KavroNewRec($sp, 0);
    if ($number > 0) KavroFldAdd($sp, 0, 1, 0, (string)$number);
    KavroFldAdd($sp, 0, 700, 0, $r['author']);
    KavroFldAdd($sp, 0, 200, 0, '^a' . $r['title']);
    foreach ($r['subjects'] as $s) KavroFldAdd($sp, 0, 606, 0, $s);
    KavroFldAdd($sp, 0, 331, 0, $r['annotation']);
    $rc = KavroRecUpdateTime($sp, 0, false, true, 60, $written, $indexed);
    if ($rc !== 0 || $written !== 0 || $indexed !== 0) fail("Kavro64 write: $rc/$written, index update $indexed");
    return KavroMfn($sp, 0);
}

// ---------------------------------------------------------------------------
// SQLite FTS5: the same fields as columns; the brief description is built
// from the stored columns. remove_diacritics 0 keeps every letter as written.
// WAL and synchronous=OFF: the engine does not fsync either.
function ftsOpen(string $path, bool $create = false): SQLite3
{
    $db = new SQLite3($path);
    $db->busyTimeout(600000);
    $db->exec('PRAGMA journal_mode=WAL');
    $db->exec('PRAGMA synchronous=OFF');
    if ($create) {
        $db->exec("CREATE VIRTUAL TABLE cat USING fts5(author, title, subjects, annotation,
                   tokenize = 'unicode61 remove_diacritics 0')");
        $db->exec("CREATE VIRTUAL TABLE vocab USING fts5vocab(cat, 'row')");
        $db->exec("CREATE VIRTUAL TABLE postings USING fts5vocab(cat, 'instance')");
    }
    return $db;
}

function ftsInsertStatement(SQLite3 $db): SQLite3Stmt
{
    return $db->prepare('INSERT INTO cat(rowid, author, title, subjects, annotation) VALUES (?, ?, ?, ?, ?)');
}

function ftsInsert(SQLite3 $db, SQLite3Stmt $insert, int $mfn, array $r): void
{
    $insert->bindValue(1, $mfn, SQLITE3_INTEGER);
    $insert->bindValue(2, $r['author']);
    $insert->bindValue(3, $r['title']);
    $insert->bindValue(4, implode('; ', $r['subjects']));
    $insert->bindValue(5, $r['annotation']);
    if ($insert->execute() === false) fail("FTS5 insert of record $mfn: " . $db->lastErrorMsg());
    $insert->reset();
}

function ftsSize(string $path): int
{
    $bytes = 0;
    foreach (glob("$path*") as $f) $bytes += filesize($f);
    return $bytes;
}
