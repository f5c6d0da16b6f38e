<?php
// A process's first write to a database, for builds of Kavro64 from
// different commits side by side: a fresh PHP process opens the database,
// writes one new record (no index update) and closes it, as a web request
// does. For each database and build it prints the instructions of the write
// call (KavroRecUpdateTime) and of the open, write and close together,
// counted by callgrind, and the read calls (read, pread64) and the bytes
// they read, counted by strace: the median of $KAVRO_BENCH_ROUNDS processes
// (default 5) after one that the database had not seen from that build.
//
//   php -n bench/first_write_versions.php <work dir> <name>=<build dir> [...]
//
// A build dir is a release build of one commit with the targets
// php_kavro64 and kavro64_mkdb (cmake -DCMAKE_BUILD_TYPE=Release
// -DKAVRO_TESTS=OFF). The databases are made once in the work folder by the
// first build and serve every build: 20 000 and 200 000 records of a brief
// catalogue, and the 20 000 with 256 MB of zeros past the master file's
// padding ($KAVRO_BENCH_DATABASES: a comma list of record counts, a count
// followed by "+256m" for the long tail). The last column of each table
// ("<name>, after a power cut") runs the last build with the machine's
// record of the database's settled tails removed before each process, as a
// power cut leaves it. Needs strace and valgrind.

if (($argv[1] ?? '') === '--worker') {
    // One process's open, write and close, between markers that strace
    // sees (a stat of a path that is not there) and calls callgrind counts.
    [, , $ini, $db] = $argv;
    $app = KavroAppInit($ini);
    @stat('/kavro-bench-open');
    $sp = KavroInit($app, $db);
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 200, 0, 'A title written by the first write of a process');
    KavroFldAdd($sp, 0, 700, 0, 'Someone, A.');
    @stat('/kavro-bench-write');
    $rc = KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
    @stat('/kavro-bench-written');
    KavroClose($sp);
    @stat('/kavro-bench-closed');
    exit($rc === 0 ? 0 : 1);
}
if (($argv[1] ?? '') === '--fill') {
    // The database's records, written in one process.
    [, , $ini, $db, $count] = $argv;
    $sp = KavroInit(KavroAppInit($ini), $db);
    mt_srand(20000);
    $words = ['library', 'catalogue', 'history', 'river', 'northern', 'poems', 'letters', 'science', 'garden',
              'war', 'music', 'city', 'travels', 'notes', 'early', 'modern', 'collected', 'works', 'sea', 'stone'];
    for ($n = 1; $n <= (int)$count; $n++) {
        $title = [];
        for ($k = mt_rand(3, 9); $k > 0; $k--) $title[] = $words[mt_rand(0, count($words) - 1)];
        KavroNewRec($sp, 0);
        KavroFldAdd($sp, 0, 10, 0, sprintf('978-5-%04d-%04d-%d', mt_rand(0, 9999), $n % 10000, $n % 10));
        KavroFldAdd($sp, 0, 200, 0, ucfirst(implode(' ', $title)));
        KavroFldAdd($sp, 0, 700, 0, 'Author ' . mt_rand(1, 5000) . ', ' . chr(65 + mt_rand(0, 25)) . '.');
        KavroFldAdd($sp, 0, 210, 0, (string)mt_rand(1900, 2026));
        if (KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i) !== 0) exit(1);
    }
    KavroClose($sp);
    exit(0);
}

require __DIR__ . '/compare_lib.php';

function php(string $so, array $args): array {
    return array_merge([PHP_BINARY, '-n', '-d', "extension=$so", __FILE__], $args);
}

// The read calls and bytes between each pair of markers of a worker's trace.
function reads(string $so, string $ini, string $db, string $log): array {
    run(array_merge(['strace', '-qq', '-e', 'trace=read,pread64,stat,newfstatat,statx', '-o', $log],
                    php($so, ['--worker', $ini, $db])), true);
    $phase = '';
    $out = ['write' => [0, 0], 'all' => [0, 0]];
    foreach (file($log) as $line) {
        if (preg_match('~"/kavro-bench-(\w+)"~', $line, $m)) {
            $phase = $m[1];
            continue;
        }
        if (!preg_match('~^p?read(?:64)?\(.*= (\d+)$~', trim($line), $m)) continue;
        foreach (['write' => ['write'], 'all' => ['open', 'write', 'written']] as $what => $phases) {
            if (!in_array($phase, $phases, true)) continue;
            $out[$what][0]++;
            $out[$what][1] += (int)$m[1];
        }
    }
    unlink($log);
    return $out;
}

// The instructions of the write call and of the open, write and close.
// `$before` runs before each process.
function instructions(string $so, string $ini, string $db, string $out, callable $before): array {
    $counts = [];
    foreach (['write' => ['zif_KavroRecUpdateTime'], 'all' => ['zif_KavroInit', 'zif_KavroRecUpdateTime', 'zif_KavroClose']]
             as $what => $calls) {
        $before();
        $toggles = array_map(fn($c) => "--toggle-collect=$c(*", $calls);
        run(array_merge(['valgrind', '--tool=callgrind', "--callgrind-out-file=$out"], $toggles,
                        php($so, ['--worker', $ini, $db])), true);
        preg_match('~^(?:summary|totals): (\d+)~m', file_get_contents($out), $m) or fail("no totals in $out");
        $counts[$what] = (int)$m[1];
        unlink($out);
    }
    return $counts;
}

$work = rtrim($argv[1] ?? '', '/');
$builds = kavroBuilds(array_slice($argv, 2));
if ($work === '' || !$builds) fail('usage: php -n first_write_versions.php <work dir> <name>=<build dir> ...');
$rounds = max(1, (int)(getenv('KAVRO_BENCH_ROUNDS') ?: 5));
$databases = explode(',', getenv('KAVRO_BENCH_DATABASES') ?: '20000,200000,20000+256m');
@mkdir($work, 0700, true);
file_put_contents("$work/kavro_server.ini", "[MAIN]\r\nDATAPATH=$work/\r\n");
$ini = "$work/kavro_server.ini";
$first = reset($builds);
$lastName = array_key_last($builds);

foreach ($databases as $spec) {
    [$count, $tail] = explode('+', $spec, 2) + [1 => ''];
    $db = 'books' . $count . ($tail !== '' ? 'tail' : '');
    $mst = "$work/$db/$db.mst";
    if (!is_file($mst)) {
        run(["$first/php/kavro64_mkdb", $work, $db], true);
        run(php("$first/php/php_kavro64.so", ['--fill', $ini, $db, $count]), true);
        if ($tail !== '') {
            clearstatcache();
            $f = fopen($mst, 'r+');
            ftruncate($f, filesize($mst) + 256 * 1048576);
            fclose($f);
        }
    }
    clearstatcache();
    $st = stat($mst);
    $object = sprintf('/dev/shm/KAVRO64_TAIL_%x_%x', $st['dev'], $st['ino']);
    $columns = $builds + ["$lastName, after a power cut" => $builds[$lastName]];
    $rows = [];
    foreach ($columns as $name => $dir) {
        $so = "$dir/php/php_kavro64.so";
        $cut = str_ends_with($name, 'after a power cut');
        $before = function () use ($cut, $object) {
            if ($cut) @unlink($object);
        };
        // The first process of a build on the database.
        $before();
        run(php($so, ['--worker', $ini, $db]), true);
        $r = ['write' => [[], []], 'all' => [[], []]];
        for ($i = 0; $i < $rounds; $i++) {
            $before();
            foreach (reads($so, $ini, $db, "$work/strace.log") as $what => [$calls, $bytes]) {
                $r[$what][0][] = $calls;
                $r[$what][1][] = $bytes;
            }
        }
        $ir = instructions($so, $ini, $db, "$work/callgrind.out", $before);
        $rows[$name] = [$ir, $r];
    }
    clearstatcache();
    $control = unpack('N2', file_get_contents($mst, false, null, 8, 8));
    printf("\n%s records%s (master file %.1f MB, %s bytes past its free end)\n\n", number_format((int)$count, 0, '.', ' '),
           $tail !== '' ? ', 256 MB of zeros past the padding' : '', filesize($mst) / 1048576,
           number_format(filesize($mst) - ($control[1] | $control[2] << 32), 0, '.', ' '));
    echo '| first write | ', implode(' | ', array_keys($rows)), " |\n";
    echo '|---', str_repeat('|---', count($rows)), "|\n";
    $line = function (string $label, callable $f) use ($rows) {
        echo "| $label | ", implode(' | ', array_map($f, $rows)), " |\n";
    };
    $n = fn($v) => number_format($v, 0, '.', ' ');
    $line('instructions, write call', fn($row) => $n($row[0]['write']));
    $line('instructions, open + write + close', fn($row) => $n($row[0]['all']));
    $line('read calls, write call', fn($row) => $n(median($row[1]['write'][0])));
    $line('bytes read, write call', fn($row) => $n(median($row[1]['write'][1])));
    $line('read calls, open + write + close', fn($row) => $n(median($row[1]['all'][0])));
    $line('bytes read, open + write + close', fn($row) => $n(median($row[1]['all'][1])));
}
