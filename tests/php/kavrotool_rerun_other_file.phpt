--TEST--
An import killed outright, imports of other files, then the first file again: the note of the unfinished import survives the other import, and its rerun takes back only its own records, so that every record of both files is in once
--EXTENSIONS--
posix
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';

// ISO 2709 records of one field 200 each.
function iso(string $path, string $prefix, int $count): void {
    $out = fopen($path, 'w');
    for ($i = 1; $i <= $count; $i++) {
        $value = "$prefix $i\x1E";
        fwrite($out, sprintf('%05dnam a2200037   4500200%04d00000', 37 + strlen($value) + 1, strlen($value)) . "\x1E$value\x1D");
    }
    fclose($out);
}
const A = 20000;
const B = 300;
iso("$dir/a.iso", 'Title', A);
iso("$dir/b.iso", 'Other', B);
iso("$dir/c.iso", 'Third', B);

mkdir("$dir/db/work", 0700, true);
kavro_mkdb("$dir/db", 'books', false, ['1 0 v200']);
$ini = kavro_write_ini("$dir/db", ['workdir' => "$dir/db/work/", 'RECUPDIF' => 1]);
$note = "$dir/db/work/books_import.run";

function import(string $file): string {
    global $m, $examples, $ini, $dir;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/batch/import_iso.php", $ini, 'books', $file],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    return 'exit ' . proc_close($p) . ($err === '' ? '' : ', ' . trim(str_replace($dir, 'DIR', $err)));
}

// The import of A killed once it has written some records (the database's
// end is the event); a machine slow to look may let it finish: then again.
for ($try = 0; $try < 3; $try++) {
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/batch/import_iso.php", $ini, 'books', "$dir/a.iso"],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $unused);
    $sp = KavroInit(KavroAppInit($ini), 'books');
    while (proc_get_status($p)['running'] && KavroMaxMfn($sp) <= 500) usleep(1000);
    posix_kill(proc_get_status($p)['pid'], SIGKILL);
    proc_close($p);
    // A record whose write the kill cut after its cross-reference entry is
    // written: the next change under the database's mutex counts it.
    KavroRecIfUpdateTime($sp, 0, KavroMaxMfn($sp), 5);
    $partial = KavroMaxMfn($sp) - 1;
    KavroClose($sp);
    if ($partial < A) break;
    kavro_rmtree("$dir/db/books");
    kavro_mkdb("$dir/db", 'books', false, ['1 0 v200']);
    unlink($note);
}
echo 'A cut short: ', $partial > 0 && $partial < A ? 'yes' : "no ($partial)", "\n";
$mask = fn(string $s) => preg_replace("/\\b$partial\\b/", 'P', $s);

echo 'B: ', $mask(import("$dir/b.iso")), "\n";
echo 'notes after B: ', count(file($note)), "\n";
echo 'C: ', $mask(import("$dir/c.iso")), "\n";
echo 'A again: ', $mask(import("$dir/a.iso")), "\n";
echo 'notes after A: ', count(file($note)), "\n";

// Every record of both files once among the records that read; what the
// cut-short run wrote is deleted, those of B and C are untouched.
$sp = KavroInit(KavroAppInit($ini), 'books');
$titles = [];
$deleted = [];
for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
    $rc = KavroRecord($sp, 0, $mfn);
    if ($rc === -603) $deleted[] = $mfn;
    if ($rc !== 0) continue;
    $title = KavroField($sp, 0, KavroFieldN($sp, 0, 200, 1));
    $titles[$title] = ($titles[$title] ?? 0) + 1;
}
echo 'titles: ', count($titles), ' of ', A + 2 * B, ', each once: ', var_export(max($titles) === 1, true), "\n";
echo 'deleted: ', $deleted === range(1, $partial) ? 'MFN 1 to P' : implode(' ', $deleted), "\n";
$postings = array_sum(array_map('count', kavro_dictionary($sp)));
echo "postings: ", $postings === count($titles) ? 'one per record that reads' : $postings, "\n";
?>
--EXPECT--
A cut short: yes
B: exit 0, books: an import of DIR/a.iso did not finish: its records (MFN 1 to P) stay until that file is imported again
notes after B: 1
C: exit 0, books: an import of DIR/a.iso did not finish: its records (MFN 1 to P) stay until that file is imported again
A again: exit 0, books: an import of DIR/a.iso did not finish: the P records it wrote (MFN 1 to P) are marked deleted, and the whole file is imported again
notes after A: 0
titles: 20600 of 20600, each once: true
deleted: MFN 1 to P
postings: one per record that reads
