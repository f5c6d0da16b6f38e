--TEST--
A plus database set up as the guide's "A full-text catalogue" says, through seeded sequences of extractions (new, replaced, removed and not yet extracted documents), nightly rebuilds, emptyings and restores: after each step every full-text hit names the records whose current documents hold the word, with those pages, and the nightly check answers 0 after each rebuild, emptying and restore (KAVRO64_FT_SEEDS=n runs n seeds)
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$module = $m[0];
$examples = dirname(__DIR__, 2) . '/examples';
// Words of four letters, none the start of another: the ranked search
// takes each as it stands.
const WORDS = ['alfa', 'bark', 'cove', 'dune', 'echo', 'fern', 'gale', 'hill', 'isle', 'jade', 'kelp', 'lynx'];

function script(string $name, array $args): int {
    global $module, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$module", "$examples/$name"], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $err = stream_get_contents($pipes[2]);
    $rc = proc_close($p);
    if ($rc !== 0) echo "$name: exit $rc $err\n";
    return $rc;
}

// A document of 1 to 3 pages of 1 to 4 words each; its words by page.
function document(string $path): array {
    $pages = [];
    for ($p = 1, $n = mt_rand(1, 3); $p <= $n; $p++) {
        $pages[$p] = [];
        for ($w = 0, $k = mt_rand(1, 4); $w < $k; $w++) $pages[$p][] = WORDS[mt_rand(0, count(WORDS) - 1)];
    }
    $proc = proc_open([getenv('KAVRO64_PDFGEN'), $path], [0 => ['pipe', 'r']], $pipes);
    foreach ($pages as $words) fwrite($pipes[0], "page\ntext " . implode(' ', $words) . "\n");
    fclose($pipes[0]);
    proc_close($proc);
    return $pages;
}

function field955($sp, int $mfn, ?string $value): void {
    KavroRecord($sp, 0, $mfn);
    $n = KavroFieldN($sp, 0, 955, 1);
    if ($n > 0) KavroFldRep($sp, 0, $n, $value ?? '');
    elseif ($value !== null) KavroFldAdd($sp, 0, 955, 0, $value);
    KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);
}

function extract_document($app, $sp, int $mfn, string $name, bool $del): void {
    KavroRecord($sp, 0, $mfn);
    $rc = KavroActualizeFullText($app, $mfn, $del, $name, 'books', KavroGetGuid($sp, 0));
    if ($rc !== 0) echo "extraction of MFN $mfn: $rc\n";
}

// Every word's hits against the records whose extracted documents hold it;
// with $diagnose, the guide's nightly check too.
function check(string $step, array $records, bool $diagnose): bool {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), 'books');
    $ok = true;
    foreach (WORDS as $word) {
        $want = [];
        foreach ($records as $mfn => $r) {
            if ($r['doc'] === null || !$r['extracted']) continue;
            $pages = array_keys(array_filter($r['pages'], fn($words) => in_array($word, $words, true)));
            if ($pages) $want[$mfn] = $pages;
        }
        ksort($want);
        $got = [];
        foreach (KavroFTSearch($sp, $word, '', '', false, 'K=', 'KT=', -1)['pagelist'] as [$mfn, $pages]) $got[$mfn] = $pages;
        ksort($got);
        if ($got !== $want) {
            echo "$step: $word found in ", json_encode($got), ", held by ", json_encode($want), "\n";
            $ok = false;
        }
    }
    KavroClose($sp);
    return $ok && (!$diagnose || script('batch/diagnose.php', [$ini, 'books']) === 0);
}

$seeds = max(1, (int)(getenv('KAVRO64_FT_SEEDS') ?: 2));
$failed = 0;
for ($seed = 1; $seed <= $seeds; $seed++) {
    mt_srand($seed);
    $dir = kavro_test_dir() . "/seed$seed";
    mkdir($dir);
    kavro_mkdb($dir, 'books', true, ["200 0 v200", "9 9 v955^a"]);
    // Every other seed's companion table also makes terms of the page text.
    if ($seed % 2 === 0) file_put_contents("$dir/books/books--text/text.fst", "999 0 'GUID='v999\r\n27 8 '/KT=/',v27\r\n");
    mkdir("$dir/books/docs");
    $ini = kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]);
    $app = KavroAppInit($ini);
    $sp = KavroInit($app, 'books');
    $records = [];  // MFN => ['doc' => name or null, 'pages' => words by page, 'extracted' => bool]
    $backup = null;
    $docs = 0;
    $steps = ['new', 'new', 'plain', 'new', 'replace', 'later', 'remove', 'rebuild', 'backup', 'new', 'replace',
              'empty', 'new', 'plain', 'restore', 'later', 'rebuild', 'remove', 'new'];
    for ($i = 0; $i < 8; $i++) $steps[] = ['new', 'plain', 'replace', 'remove', 'later', 'rebuild', 'backup',
                                            'empty', 'restore'][mt_rand(0, 8)];
    foreach ($steps as $n => $step) {
        $withDoc = array_keys(array_filter($records, fn($r) => $r['doc'] !== null && $r['extracted']));
        switch ($step) {
            case 'new':
            case 'later':
            case 'replace':
                $name = 'docs/d' . ++$docs . '.pdf';
                $pages = document("$dir/books/$name");
                if ($step === 'replace') {
                    if (!$withDoc) continue 2;
                    $mfn = $withDoc[mt_rand(0, count($withDoc) - 1)];
                    field955($sp, $mfn, "^A$name");
                } else {
                    $mfn = kavro_add_record($sp, [[200, "record $n"], [955, "^A$name"]], true);
                }
                $records[$mfn] = ['doc' => $name, 'pages' => $pages, 'extracted' => $step !== 'later'];
                if ($step !== 'later') extract_document($app, $sp, $mfn, $name, false);
                break;
            case 'plain':
                $records[kavro_add_record($sp, [[200, "record $n"]], true)] = ['doc' => null, 'pages' => [], 'extracted' => true];
                break;
            case 'remove':
                if (!$withDoc) continue 2;
                $mfn = $withDoc[mt_rand(0, count($withDoc) - 1)];
                KavroRecord($sp, 0, $mfn);
                $old = KavroField($sp, 0, KavroFieldN($sp, 0, 955, 1), 'A');
                field955($sp, $mfn, null);
                extract_document($app, $sp, $mfn, $old, true);
                $records[$mfn] = ['doc' => null, 'pages' => [], 'extracted' => true];
                break;
            case 'rebuild':
                KavroClose($sp);
                script('batch/rebuild_dictionary.php', [$ini, 'books']);
                foreach ($records as &$r) $r['extracted'] = true;
                unset($r);
                $sp = KavroInit($app, 'books');
                break;
            case 'backup':
                KavroClose($sp);
                script('batch/export.php', [$ini, 'books', "$dir/backup.txt", '--text']);
                $backup = $records;
                $sp = KavroInit($app, 'books');
                break;
            case 'empty':
            case 'restore':
                if ($step === 'restore' && $backup === null) continue 2;
                KavroClose($sp);
                script('empty_database.php', [$ini, 'books']);
                $records = [];
                if ($step === 'restore') {
                    script('restore_backup.php', [$ini, 'books', "$dir/backup.txt"]);
                    $records = $backup;
                    foreach ($records as &$r) $r['extracted'] = true;
                    unset($r);
                }
                $sp = KavroInit($app, 'books');
                break;
        }
        $last = $n === array_key_last($steps);
        if (!check("seed $seed, step $n ($step)", $records, $last || in_array($step, ['rebuild', 'empty', 'restore'], true))) {
            $failed++;
            break;
        }
    }
    KavroClose($sp);
}
echo $failed === 0 ? "every hit names the records that hold the word\n" : "$failed seeds failed\n";
?>
--EXPECT--
every hit names the records that hold the word
