--TEST--
A library's day on a plus database made by kavro64_mkdb --plus and set up as the guide's "A full-text catalogue" says: cataloguers, librarians whose documents are new, replaced, corrected and removed, and searchers work at once while the nightly rebuild, check and backup run; after each phase, with the writers stopped, every acknowledged record and extraction is there once, every full-text hit names a record whose current document holds the word on that page (by the page text the PDF library gives) and none is missing, the check answers 0 and no lock word is left set (KAVRO64_DAY_SEEDS=n runs n seeds)
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
require __DIR__ . '/include/library_day_words.inc';
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$module = $m[0];
$worker = __DIR__ . '/include/library_day_worker.php';
$examples = dirname(__DIR__, 2) . '/examples';
const WRITERS = [['cataloguer', 1], ['cataloguer', 2], ['librarian', 1], ['librarian', 2], ['searcher', 1]];

function start(string $role, int $id, int $seed, int $phase) {
    global $module, $worker, $dir;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$module", $worker, $role, $id, $seed, $phase, $dir, $module],
                   [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['file', "$dir/stderr.$role$id", 'a']], $pipes, $dir);
    return [$p, $pipes];
}

// The day's journals: the records the writers were told were written, with
// their titles and documents, and every line that is not such a record.
function journals(): array {
    global $dir;
    $records = [];   // MFN => ['title' => ..., 'doc' => name or '', 'writer' => ...]
    $other = [];
    foreach (glob("$dir/journal.*") as $file) {
        $writer = substr(basename($file), 8);
        foreach (file($file, FILE_IGNORE_NEW_LINES) as $line) {
            $w = explode(' ', $line, 3);
            switch ($w[0]) {
                case 'add':
                    if (isset($records[(int)$w[1]])) $other[] = "$writer: MFN $w[1] given twice";
                    $records[(int)$w[1]] = ['title' => $w[2], 'doc' => '', 'writer' => $writer];
                    break;
                case 'edit': $records[(int)$w[1]]['title'] = $w[2]; break;
                case 'delete': $records[(int)$w[1]]['deleted'] = true; break;
                case 'document': $records[(int)$w[1]]['doc'] = $w[2] ?? ''; break;
                case 'done': break;
                case 'job':
                    // A job beside the writers answers 0. The check may be kept
                    // out by a write under way (-300), never call the index
                    // damaged; the backup refuses to give a list of MFNs that
                    // records deleted meanwhile made wrong, and asks to be run
                    // again (as it is once the writers have stopped).
                    [, $script, $rest] = explode(' ', $line, 3);
                    [$rc, $err] = explode(' ', $rest, 2) + [1 => ''];
                    $busy = $script === 'batch/diagnose.php' && str_contains($err, '-300') && !str_contains($err, '-401');
                    $again = $script === 'batch/export.php' && str_contains($err, 'records were deleted or brought back during the export');
                    if ($rc !== '0' && !($rc === '1' && ($busy || $again))) $other[] = "$writer: $line";
                    break;
                default: $other[] = "$writer: $line";
            }
        }
    }
    return [$records, $other];
}

// The words of each page of a document, as the PDF library reads them.
function page_words($app, string $path): array {
    $doc = webkavro_pdf_doc_open($app, $path, '');
    $pages = [];
    for ($p = 1, $n = webkavro_pdf_page_count($doc); $p <= $n; $p++) {
        preg_match_all('/[a-z]+/', strtolower(webkavro_pdf_page_text($doc, $p, 1)), $w);
        $pages[$p] = array_unique($w[0]);
    }
    webkavro_pdf_doc_close($doc);
    return $pages;
}

// What must hold once the writers have stopped; the differences found.
function check(array $records): array {
    global $ini, $dir, $module, $examples;
    $app = KavroAppInit($ini);
    $sp = KavroInit($app, 'books');
    $ft = kavro_ft_space($sp);
    $bad = [];
    // Every record read and found once by its own word; no other record.
    $titles = [];
    for ($mfn = 1, $max = KavroMaxMfn($sp); $mfn < $max; $mfn++) {
        $rc = KavroRecord($sp, 0, $mfn);
        $r = $records[$mfn] ?? null;
        if ($r === null) {
            $bad[] = "MFN $mfn ($rc) written by nobody";
            continue;
        }
        if (isset($r['deleted'])) {
            if ($rc !== -603) $bad[] = "MFN $mfn deleted, reads $rc";
            continue;
        }
        $title = KavroField($sp, 0, KavroFieldN($sp, 0, 200, 1));
        if ($rc !== 0 || $title !== $r['title']) $bad[] = "MFN $mfn reads $rc '$title', not '$r[title]'";
        foreach (explode(' ', $r['title']) as $word) $titles[$word][] = $mfn;
        $field = KavroFieldN($sp, 0, 955, 1) > 0 ? KavroField($sp, 0, KavroFieldN($sp, 0, 955, 1)) : '';
        if ($r['doc'] === '') {
            if ($field !== '') $bad[] = "MFN $mfn holds no document, 955 '$field'";
            continue;
        }
        // The extraction's pages: each page of the document once, under the
        // record's GUID.
        $pages = page_words($app, "$dir/books/texts/$r[doc]");
        $records[$mfn]['pages'] = $pages;
        if ($field !== "^A$r[doc]^N" . count($pages)) $bad[] = "MFN $mfn: 955 '$field', document $r[doc] of " . count($pages) . ' pages';
        $term = 'GUID=' . strtoupper(KavroGetGuid($sp, 0));
        $found = [];
        if (KavroFind($ft, $term) === 0) {
            while (KavroNxtPost($ft) === 0) {
                $rc = KavroRecord($ft, 1, $page = KavroPosting($ft, 1));
                $found[] = ($rc === 0 ? '' : "($rc) ") . KavroField($ft, 1, KavroFieldN($ft, 1, 952, 1), 'U');
            }
        }
        sort($found);
        $want = array_map(fn($p) => ":books:$r[doc]:$p", array_keys($pages));
        sort($want);
        if ($found !== $want) $bad[] = "MFN $mfn: pages " . json_encode($found) . ', document ' . json_encode($want);
    }
    foreach ($records as $mfn => $r) {
        if ($mfn >= KavroMaxMfn($sp)) $bad[] = "MFN $mfn of $r[writer] missing";
    }
    // Catalogue searches: each title word finds the records whose titles hold it.
    foreach ($titles as $word => $want) {
        $got = KavroFreeSearch($sp, "T=" . strtoupper($word), false, false);
        sort($got);
        sort($want);
        if ($got !== $want) $bad[] = "T=$word finds " . json_encode($got) . ', held by ' . json_encode($want);
    }
    // Full-text searches: each word finds the records whose documents hold
    // it, with the pages that hold it.
    foreach (WORDS as $word) {
        $want = [];
        foreach ($records as $mfn => $r) {
            $pages = array_keys(array_filter($r['pages'] ?? [], fn($words) => in_array($word, $words, true)));
            if ($pages) $want[$mfn] = $pages;
        }
        $got = [];
        foreach (KavroFTSearch($sp, $word, '', '', false, 'K=', 'KT=', -1)['pagelist'] as [$mfn, $pages]) {
            sort($pages);
            $got[$mfn] = $pages;
        }
        ksort($want);
        ksort($got);
        if ($got !== $want) $bad[] = "$word: found in " . json_encode($got) . ', held by ' . json_encode($want);
    }
    foreach (['books' => $sp, 'books--text' => $ft] as $name => $space) {
        if (($rc = KavroIsDBLocked($space)) !== 0) $bad[] = "$name: lock word $rc";
    }
    KavroClose($sp);
    // The check, and the backup, whose list names every record that reads.
    foreach (['batch/diagnose.php' => [], 'batch/export.php' => ["$dir/backup.txt", '--text']] as $script => $args) {
        $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$module", "$examples/$script", $ini, 'books'], $args),
                       [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
        $err = stream_get_contents($pipes[2]);
        if (($rc = proc_close($p)) !== 0) $bad[] = "$script: exit $rc $err";
    }
    $live = array_keys(array_filter($records, fn($r) => !isset($r['deleted'])));
    sort($live);
    if (file("$dir/backup.txt.mfn", FILE_IGNORE_NEW_LINES) != $live) $bad[] = 'the backup does not list the records that read';
    return $bad;
}

$seeds = max(1, (int)(getenv('KAVRO64_DAY_SEEDS') ?: 2));
$failed = 0;
for ($seed = 1; $seed <= $seeds && !$failed; $seed++) {
    // The guide's set-up: the catalogue and its companion made by the tool,
    // the catalogue's index table and the run-time libraries.
    $dir = kavro_test_dir();
    kavro_mkdb($dir, 'books', true, ["1 8 '/T=/',v200", '9 9 v955^a']);
    $ini = kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]);
    for ($phase = 1; $phase <= 3 && !$failed; $phase++) {
        $running = [];
        foreach (WRITERS as [$role, $id]) $running[] = start($role, $id, $seed, $phase);
        // The nightly jobs start once every writer is at work, and the
        // writers stop once the jobs have ended.
        foreach ($running as [, $pipes]) fgets($pipes[1]);
        [$nightly] = start('nightly', 1, $seed, $phase);
        proc_close($nightly);
        foreach ($running as [$p, $pipes]) fclose($pipes[0]);
        foreach ($running as [$p, $pipes]) {
            stream_get_contents($pipes[1]);
            if (($rc = proc_close($p)) !== 0) echo "seed $seed phase $phase: a worker exited $rc\n";
        }
        [$records, $other] = journals();
        $bad = array_merge($other, check($records));
        foreach (glob("$dir/stderr.*") as $file) {
            if (filesize($file) > 0) $bad[] = basename($file) . ': ' . file_get_contents($file);
        }
        if ($bad) {
            echo "seed $seed phase $phase:\n  ", implode("\n  ", array_slice($bad, 0, 20)), "\n";
            $failed++;
        }
    }
}
echo $failed ? "the day failed\n" : "every acknowledged record and extraction is there once, and found\n";
?>
--EXPECT--
every acknowledged record and extraction is there once, and found
