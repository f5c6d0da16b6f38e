<?php
// One process of the library's day (fulltext_library_day.phpt):
//
//   php library_day_worker.php ROLE ID SEED PHASE DIR MODULE
//
// cataloguer: adds, edits and deletes records without documents;
// librarian: adds records with documents, replaces, corrects and removes
//   them, and deletes such records, each followed by its extraction
//   (KavroActualizeFullText);
// searcher: full-text and catalogue searches;
// nightly: the guide's nightly jobs (rebuild, check, backup) in the seed's
//   order, each a script of the examples as cron runs it.
//
// The writers and the searcher say "ready" on standard output after their
// first step and go on until their standard input ends, then finish the
// step at hand and exit. Each acknowledged change is a line of the
// process's journal ("<dir>/journal.<role><id>"), written after the call
// that answered 0; anything unexpected is a line "error ...". A write or
// an extraction refused with -300 (a job holds the database) is tried
// again after a short pause, as a site's page would.

require __DIR__ . '/library_day_words.inc';

[, $role, $id, $seed, $phase, $dir, $module] = $argv;
$id = (int)$id;
mt_srand(crc32("$seed $phase $role $id"));
// The records of this writer's earlier phases: MFN => document name ('' none).
$live = [];
foreach (is_file("$dir/journal.$role$id") ? file("$dir/journal.$role$id", FILE_IGNORE_NEW_LINES) : [] as $line) {
    $w = explode(' ', $line);
    if ($w[0] === 'add') $live[(int)$w[1]] = '';
    elseif ($w[0] === 'delete') unset($live[(int)$w[1]]);
    elseif ($w[0] === 'document') $live[(int)$w[1]] = $w[2] ?? '';
}
$journal = fopen("$dir/journal.$role$id", 'a');
function note(string $line): void {
    global $journal;
    fwrite($journal, "$line\n");
    fflush($journal);
}

// Warnings of refused writes are expected (the database is held); any
// other message is an error of the day.
$refusals = 0;
set_error_handler(function (int $type, string $text) {
    if (str_contains($text, 'The database is locked by a running procedure')) return true;
    note('error message: ' . str_replace("\n", ' ', $text));
    return true;
});

$ini = "$dir/kavro_server.ini";
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
if ($sp === false) {
    note('error: books does not open');
    exit(1);
}

// Runs $call until it answers something else than -300; gives its answer.
function retried(callable $call): int {
    global $refusals;
    $deadline = microtime(true) + 600;
    while (($rc = $call()) === -300 && microtime(true) < $deadline) {
        $refusals++;
        usleep(20000);
    }
    return $rc;
}

// A write of shelf 0 with index update: 0 once written and indexed.
function write($sp): int {
    return retried(function () use ($sp) {
        $rc = KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed);
        if ($rc === 0 && $indexed !== 0) note("error: written, index update $indexed");
        return $rc;
    });
}

stream_set_blocking(STDIN, false);
function stop_asked(): bool {
    fgets(STDIN);
    return feof(STDIN);
}

// A word of letters that no other step of the day makes.
function unique_word(int $n): string {
    global $role, $id, $phase;
    $s = '';
    for (; $n > 0 || $s === ''; $n = intdiv($n, 26)) $s = chr(ord('a') + $n % 26) . $s;
    return 'q' . $role[0] . chr(ord('a') + $id) . chr(ord('a') + (int)$phase) . $s;
}

function title(string $uid): string {
    return $uid . ' ' . WORDS[mt_rand(0, count(WORDS) - 1)];
}

// A document of 1 to 3 pages of 1 to 4 words each, written by the tests'
// PDF writer at $path.
function make_document(string $path): void {
    $script = '';
    for ($p = 1, $n = mt_rand(1, 3); $p <= $n; $p++) {
        $words = [];
        for ($w = 0, $k = mt_rand(1, 4); $w < $k; $w++) $words[] = WORDS[mt_rand(0, count(WORDS) - 1)];
        $script .= "page\ntext " . implode(' ', $words) . "\n";
    }
    $proc = proc_open([getenv('KAVRO64_PDFGEN'), "$path.new"], [0 => ['pipe', 'r']], $pipes);
    fwrite($pipes[0], $script);
    fclose($pipes[0]);
    if (proc_close($proc) !== 0 || !rename("$path.new", $path)) note("error: document $path not written");
}

function extract_document($app, $sp, int $mfn, bool $del, string $name): int {
    KavroRecord($sp, 0, $mfn);
    $guid = KavroGetGuid($sp, 0);
    return retried(fn() => KavroActualizeFullText($app, $mfn, $del, $name, 'books', $guid));
}

// Field 955 of shelf 0 set to $value (removed when empty).
function set_document($sp, string $value): void {
    $n = KavroFieldN($sp, 0, 955, 1);
    if ($n > 0) KavroFldRep($sp, 0, $n, $value);
    elseif ($value !== '') KavroFldAdd($sp, 0, 955, 0, $value);
}

// A script of the examples on a database ($db), as cron starts it: the
// process and its standard output and error.
function start_script(string $script, array $args, string $db = 'books'): array {
    global $module, $ini, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$module", dirname(__DIR__, 3) . "/examples/$script",
                                $ini, $db], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    return [$p, $pipes[1], $pipes[2]];
}

// Runs unlock_database.php on $db to its end; an error unless it exits
// $exit and says one of $says.
function unlock(string $db, array $says, int $exit = 0): void {
    [$p, $out, $err] = start_script('unlock_database.php', [], $db);
    $said = stream_get_contents($out) . stream_get_contents($err);
    $rc = proc_close($p);
    if ($rc !== $exit || !array_filter($says, fn($s) => str_contains($said, $s))) {
        note("error: unlock_database.php $db exit $rc: " . str_replace("\n", ' | ', trim($said)));
    }
}

$ops = 0;
$docs = 0;
switch ($role) {
    case 'cataloguer':
        do {
            // While it holds 40 records or more, it edits and deletes only.
            $kind = !$live ? 1 : mt_rand(count($live) < 40 ? 1 : 6, 10);
            if ($kind <= 5) {
                $uid = unique_word($ops);
                KavroNewRec($sp, 0);
                KavroFldAdd($sp, 0, 200, 0, $t = title($uid));
                if (($rc = write($sp)) !== 0) note("error: add $rc");
                else {
                    $live[$mfn = KavroMfn($sp, 0)] = '';
                    note("add $mfn $t");
                }
            } else {
                $mfn = array_rand($live);
                KavroRecord($sp, 0, $mfn);
                if ($kind <= 8) {
                    $uid = explode(' ', KavroField($sp, 0, KavroFieldN($sp, 0, 200, 1)))[0];
                    KavroFldRep($sp, 0, KavroFieldN($sp, 0, 200, 1), $t = title($uid));
                    if (($rc = write($sp)) !== 0) note("error: edit $mfn $rc");
                    else note("edit $mfn $t");
                } else {
                    KavroRecDel($sp, 0);
                    if (($rc = write($sp)) !== 0) note("error: delete $mfn $rc");
                    else {
                        unset($live[$mfn]);
                        note("delete $mfn");
                    }
                }
            }
            if (++$ops === 1) echo "ready\n";
        } while (!stop_asked());
        break;

    case 'librarian':
        // Each document has a name of its own; a corrected one keeps it.
        $new_document = function () use ($dir, $id, $phase, &$docs): string {
            $name = sprintf('l%dp%dd%d.pdf', $id, $phase, ++$docs);
            make_document("$dir/books/texts/$name");
            return $name;
        };
        do {
            $with = array_keys(array_filter($live, fn($d) => $d !== ''));
            $kind = $with ? mt_rand(1, 10) : 1;
            if ($kind <= 4 || !$with) {
                // A new record with its document.
                $name = $new_document();
                KavroNewRec($sp, 0);
                KavroFldAdd($sp, 0, 200, 0, $t = title(unique_word($ops)));
                KavroFldAdd($sp, 0, 955, 0, "^A$name");
                if (($rc = write($sp)) !== 0) {
                    note("error: add $rc");
                } else {
                    $mfn = KavroMfn($sp, 0);
                    note("add $mfn $t");
                    if (($rc = extract_document($app, $sp, $mfn, false, $name)) !== 0) note("error: extract $mfn $rc");
                    else note("document $mfn $name");
                    $live[$mfn] = $name;
                }
            } else {
                $mfn = $with[mt_rand(0, count($with) - 1)];
                $old = $live[$mfn];
                if ($kind <= 7) {
                    // Replaced by another document.
                    $name = $new_document();
                    KavroRecord($sp, 0, $mfn);
                    set_document($sp, "^A$name");
                    if (($rc = write($sp)) !== 0) note("error: replace $mfn $rc");
                    elseif (($rc = extract_document($app, $sp, $mfn, false, $name)) !== 0) note("error: extract $mfn $rc");
                    else {
                        note("document $mfn $name");
                        $live[$mfn] = $name;
                    }
                } elseif ($kind <= 8) {
                    // Corrected under its name: its pages taken away, then
                    // extracted anew, as the guide brings such a document in.
                    make_document("$dir/books/texts/$old");
                    if (($rc = extract_document($app, $sp, $mfn, true, $old)) !== 0
                        || ($rc = extract_document($app, $sp, $mfn, false, $old)) !== 0) {
                        note("error: correct $mfn $rc");
                    } else {
                        note("document $mfn $old");
                    }
                } elseif ($kind <= 9) {
                    // Removed: field 955 emptied, its pages taken away.
                    KavroRecord($sp, 0, $mfn);
                    set_document($sp, '');
                    if (($rc = write($sp)) !== 0) note("error: remove $mfn $rc");
                    elseif (($rc = extract_document($app, $sp, $mfn, true, $old)) !== 0) note("error: remove extract $mfn $rc");
                    else {
                        note("document $mfn");
                        $live[$mfn] = '';
                    }
                } else {
                    // The record deleted, and its pages taken away.
                    KavroRecord($sp, 0, $mfn);
                    KavroRecDel($sp, 0);
                    if (($rc = write($sp)) !== 0) note("error: delete $mfn $rc");
                    elseif (($rc = extract_document($app, $sp, $mfn, true, $old)) !== 0) note("error: delete extract $mfn $rc");
                    else {
                        note("delete $mfn");
                        unset($live[$mfn]);
                    }
                }
            }
            if (++$ops === 1) echo "ready\n";
        } while (!stop_asked());
        break;

    case 'searcher':
        do {
            $word = WORDS[mt_rand(0, count(WORDS) - 1)];
            $hits = KavroFTSearch($sp, $word, '', '', false, 'K=', 'KT=', -1);
            if (!is_array($hits) || !isset($hits['pagelist'])) note("error: full-text search $word");
            if (!is_array(KavroFreeSearch($sp, "T=" . strtoupper($word), false, false))) note("error: search T=$word");
            if (++$ops === 1) echo "ready\n";
        } while (!stop_asked());
        break;

    case 'nightly':
        // The jobs, as cron starts them, in the seed's order while the
        // others work. The rebuild is stopped at the catalogue's sort: while
        // it holds the database there, an unlock is refused naming it. In
        // phase 2 it is killed there instead, and the administrator does
        // what the guide says: clears the words it left and runs it again.
        $jobs = ['batch/rebuild_dictionary.php' => [], 'batch/diagnose.php' => [],
                 'batch/export.php' => ["$dir/backup.txt", '--text']];
        $order = array_keys($jobs);
        for ($i = count($order) - 1; $i > 0; $i--) {
            $j = mt_rand(0, $i);
            [$order[$i], $order[$j]] = [$order[$j], $order[$i]];
        }
        foreach ($order as $script) {
            [$p, $out, $err] = start_script($script, $jobs[$script]);
            $rc = null;
            if ($script === 'batch/rebuild_dictionary.php') {
                while (($line = fgets($out)) !== false && rtrim($line) !== 'Sorting terms catalog');
                proc_terminate($p, 19);  // SIGSTOP
                do {
                    $st = proc_get_status($p);
                } while ($st['running'] && !$st['stopped'] && usleep(1000) === null);
                if (!$st['running']) $rc = $st['exitcode'];
                // Only the stopped rebuild sets a word now.
                $held = KavroIsDBLocked($sp) === -300;
                $ops += $held;
                if ($phase == 2 && $st['running']) {
                    proc_terminate($p, 9);
                    proc_close($p);
                    unlock('books', $held ? ['lock word cleared'] : ['is not locked']);
                    unlock('books--text', ['lock word cleared', 'is not locked']);
                    [$p, $out, $err] = start_script($script, []);
                } else {
                    if ($held) unlock('books', ['is held by a dictionary build at work'], 1);
                    proc_terminate($p, 18);  // SIGCONT
                }
            }
            stream_get_contents($out);
            $said = stream_get_contents($err);
            $closed = proc_close($p);
            note("job $script " . ($rc ?? $closed) . ' ' . str_replace("\n", ' | ', trim($said)));
        }
        break;
}
note("done $ops steps, $refusals refusals");
