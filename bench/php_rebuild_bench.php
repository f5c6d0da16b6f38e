<?php
// The dictionary rebuild of a large catalogue, by hand (never run by `make
// check`): RECORDS records (default 1 100 000) all holding the word
// "common" and every 100th also "zeta", so that COMMON is a list longer
// than the million postings a load keeps in memory and ZETA one after it.
// Each run rebuilds the dictionary with examples/batch/rebuild_dictionary.php
// of the source tree KAVRO_MAIN, under /usr/bin/time, and reports its
// seconds and peak memory (the largest process of the run); then every
// list is walked, ZETA is searched, and diagnose.php checks the index.
//
//   KAVRO64_MKDB=build/php/kavro64_mkdb KAVRO_MAIN=$PWD \
//     php -n -d extension=build/php/php_kavro64.so bench/php_rebuild_bench.php [RECORDS] [RUNS] [DIR]
//
// With DIR the catalogue is made there once and kept, so that builds of
// several versions rebuild the same records. MULTILOAD=n in the
// environment sets [MAIN] MULTILOAD (default: the processor count);
// TITLES=1 gives every record also a title of 8 words drawn from 200 000
// (a catalogue of many terms and lists of every length); PARTS=1 lets the
// sorted link file be loaded in ten parts ([MAIN] CREATE_OLD_INVERTION_FILES
// 0); PLUS=1 makes it a plus database whose table also sends the words of
// every record into the companion (a method-5 line), so that the rebuild
// loads the companion twice beside the catalogue. The load's and
// the read-back's own lines are taken from the database's log in the work
// folder.
// Exit status 1 when a rebuild failed or left a list that does not read
// back whole.

$records = (int)($argv[1] ?? 1100000);
$runs = (int)($argv[2] ?? 3);
$tool = getenv('KAVRO64_MKDB');
$main = getenv('KAVRO_MAIN') ?: dirname(__DIR__);
if (!extension_loaded('kavro64') || !$tool || $records < 1 || $runs < 1) {
    fwrite(STDERR, "usage: KAVRO64_MKDB=... KAVRO_MAIN=... php -d extension=.../php_kavro64.so "
        . "php_rebuild_bench.php [RECORDS] [RUNS] [DIR]\n");
    exit(2);
}
$dir = $argv[3] ?? null;
if ($dir === null) {
    $dir = sys_get_temp_dir() . '/kavro64-rebuild-' . getmypid();
    register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });
}
@mkdir("$dir/work", 0700, true);
$ini = "$dir/kavro_server.ini";
$multiload = getenv('MULTILOAD');
$titles = getenv('TITLES') === '1';
$plus = getenv('PLUS') === '1';
file_put_contents($ini, "[MAIN]\r\nDATAPATH=$dir/\r\nWORKDIR=$dir/work/\r\n"
    . ($multiload !== false ? "MULTILOAD=$multiload\r\n" : '')
    . (getenv('PARTS') === '1' ? "CREATE_OLD_INVERTION_FILES=0\r\n" : ''));

$stamp = "$dir/books/records-$records" . ($titles ? '-titles' : '') . ($plus ? '-plus' : '');
if (!is_file($stamp)) {
    exec('rm -rf ' . escapeshellarg("$dir/books"));
    exec(escapeshellarg($tool) . ' ' . escapeshellarg($dir) . ' books' . ($plus ? ' --plus' : ''), $out, $rc);
    if ($rc !== 0) exit("cannot create the database\n");
    file_put_contents("$dir/books/books.fst", "1 4 v200\r\n2 4 v210\r\n" . ($plus ? "3 5 '/K=/',v200,' ',v210\r\n" : ''));
    $sp = KavroInit(KavroAppInit($ini), 'books');
    $t0 = hrtime(true);
    mt_srand(20261217);
    for ($i = 1; $i <= $records; $i++) {
        KavroNewRec($sp, 0);
        KavroFldAdd($sp, 0, 200, 0, $i % 100 === 0 ? 'common zeta' : 'common');
        if ($titles) {
            $title = '';
            // The cube of a uniform draw favours low ranks.
            for ($k = 0; $k < 8; $k++) {
                // The rank's digits as letters: a word of its own for each rank.
                $title .= strtr((string)(int)(200000 * (mt_rand() / mt_getrandmax()) ** 3), '0123456789', 'abcdefghij')
                    . 'x ';
            }
            KavroFldAdd($sp, 0, 210, 0, $title);
        }
        KavroRecUpdateTime($sp, 0, false, false, 5, $w, $x);
    }
    KavroClose($sp);
    printf("wrote %d records in %.1f s\n", $records, (hrtime(true) - $t0) / 1e9);
    touch($stamp);
}

// Every list walked to its end: the terms whose walk ended short or met
// a posting of no record (MFN 0 or past the last).
function walk_all(string $ini, int $records): array {
    $sp = KavroInit(KavroAppInit($ini), 'books');
    $short = [];
    $counts = [];
    $term = '';
    $rc = KavroFind($sp, $term);
    if ($rc === -204 && $term !== '') $rc = -202;  // a dictionary in parts stands on its first term
    while (($rc === 0 || $rc === -202) && $term !== '') {
        $n = KavroNPosts($sp);
        $got = 0;
        $stray = 0;
        while (@KavroNxtPost($sp) === 0) {
            $got++;
            $mfn = KavroPosting($sp, 1);
            if ($mfn < 1 || $mfn > $records) $stray++;
        }
        $counts[$term] = $got;
        if ($got !== $n || $stray > 0) $short[] = "$term ($got of $n" . ($stray ? ", $stray of no record" : '') . ')';
        $rc = KavroNxtTerm($sp, $term);
    }
    $found = count(@KavroFreeSearch($sp, 'ZETA', false, false));
    KavroClose($sp);
    return [$short, $counts, $found];
}

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$php = [PHP_BINARY, '-n', '-d', "extension=$m[0]"];
$failed = false;
for ($run = 1; $run <= $runs; $run++) {
    $cmd = array_merge(['/usr/bin/time', '-f', 'TIME %e %M'], $php, ["$main/examples/batch/rebuild_dictionary.php", $ini, 'books']);
    $logFile = "$dir/work/books_procedures.log";
    clearstatcache();
    $logFrom = is_file($logFile) ? filesize($logFile) : 0;
    $p = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, "$dir/work");
    stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    $exit = proc_close($p);
    preg_match('/TIME ([\d.]+) (\d+)/', $err, $t);
    [$short, $counts, $found] = walk_all($ini, $records);
    $p = proc_open(array_merge($php, ["$main/examples/batch/diagnose.php", $ini, 'books']),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, "$dir/work");
    stream_get_contents($pipes[1]);
    stream_get_contents($pipes[2]);
    $diagnose = proc_close($p);
    $log = is_file($logFile) ? explode("\n", (string)file_get_contents($logFile, false, null, $logFrom)) : [];
    foreach (preg_grep('/Dictionary build: (load|read back):/', $log) as $line)
        echo '  ', preg_replace('/^.*Dictionary build: /', '', trim($line)), "\n";
    printf("run %d: rebuild exit %d, %.2f s, peak %.0f MB; COMMON %d, ZETA %d postings, ZETA found in %d records; "
        . "%d lists short or astray; diagnose exit %d\n",
        $run, $exit, $t[1] ?? -1, ($t[2] ?? 0) / 1024, $counts['COMMON'] ?? 0, $counts['ZETA'] ?? 0, $found,
        count($short), $diagnose);
    if ($short) echo '  short: ', implode(', ', array_slice($short, 0, 5)), "\n";
    if ($exit !== 0 && $short === []) echo '  ', trim(preg_replace('/TIME .*/', '', $err)), "\n";
    if (($exit === 0) !== ($short === [])) echo "  the exit status does not tell what the index holds\n";
    $failed = $failed || $exit !== 0 || $short !== [];
}
exit($failed ? 1 : 0);
