--TEST--
An import killed between a new record's cross-reference entry and its control record: that record is a finished write, and the rerun of the file takes it back with the others, so that every record of the file is in once; a job that cannot count such a record (another process keeps the database's mutex) stops before its first write, naming that process
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';

const RECORDS = 10;
$out = fopen("$dir/a.iso", 'w');
for ($i = 1; $i <= RECORDS; $i++) {
    $value = "Title $i\x1E";
    fwrite($out, sprintf('%05dnam a2200037   4500200%04d00000', 37 + strlen($value) + 1, strlen($value)) . "\x1E$value\x1D");
}
fclose($out);
mkdir("$dir/db/work", 0700, true);
kavro_mkdb("$dir/db", 'books', false, ['1 0 v200']);
$ini = kavro_write_ini("$dir/db", ['workdir' => "$dir/db/work/", 'RECUPDIF' => 1]);

// What a run of import_iso.php killed at its fifth record leaves: its note,
// four records, and the fifth one's version and entry without the control
// record that counts it (the control record as it stood before that write).
file_put_contents("$dir/db/work/books_import.run",
                  json_encode(['file' => realpath("$dir/a.iso"), 'sha1' => sha1_file("$dir/a.iso"), 'first' => 1]) . "\n");
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($i = 1; $i <= 4; $i++) kavro_add_record($sp, [[200, "Title $i"]], true);
$mst = "$dir/db/books/books.mst";
$control = substr(file_get_contents($mst), 0, 36);
kavro_add_record($sp, [[200, 'Title 5']], true);
$file = fopen($mst, 'r+');
fwrite($file, $control);
fclose($file);
echo 'counted before the rerun: ', KavroMaxMfn($sp) - 1, "\n";
KavroClose($sp);

$p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/batch/import_iso.php", $ini, 'books', "$dir/a.iso"],
               [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
$err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
echo 'rerun: exit ', proc_close($p), ', ', trim(str_replace($dir, 'DIR', $err)), "\n";

$sp = KavroInit(KavroAppInit($ini), 'books');
$titles = [];
$deleted = 0;
for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
    $rc = KavroRecord($sp, 0, $mfn);
    if ($rc === -603) $deleted++;
    if ($rc !== 0) continue;
    $title = KavroField($sp, 0, KavroFieldN($sp, 0, 200, 1));
    $titles[$title] = ($titles[$title] ?? 0) + 1;
}
$live = 0;
$dictionary = kavro_dictionary($sp);
foreach ($dictionary as $postings) {
    foreach ($postings as $posting) $live += KavroRecord($sp, 0, (int)$posting) === 0 ? 1 : 0;
}
echo 'records: ', KavroMaxMfn($sp) - 1, ", titles: ", count($titles), ', each once: ', var_export(max($titles) === 1, true),
     ", deleted: $deleted, postings of live records: $live of ", array_sum(array_map('count', $dictionary)), "\n";

// Another process holds the database's mutex (a write whose check of the
// stored version waits on this test): the job cannot count what a killed
// write left, so it writes nothing.
file_put_contents("$dir/holder.php", <<<'PHP'
<?php
function hold($sp, $mfn) {
    echo "held\n";
    fgets(STDIN);
    return KavroReadVersion($sp, $mfn);
}
$sp = KavroInit(KavroAppInit($argv[1], ['KAVROREADVERSION' => 'hold']), 'books');
KavroRecord($sp, 0, 6);
KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
PHP);
$holder = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/holder.php", $ini],
                    [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $hold);
echo 'holder: ', fgets($hold[1]);
$p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/batch/import_iso.php", $ini, 'books', "$dir/a.iso"],
               [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
$err = stream_get_contents($pipes[2]);
echo 'beside a writer: exit ', proc_close($p), ', ',
     str_replace('(process ' . proc_get_status($holder)['pid'] . ')', '(process PID)', trim($err)), "\n";
fwrite($hold[0], "go\n");
fclose($hold[0]);
fclose($hold[1]);
proc_close($holder);
echo 'records: ', KavroMaxMfn($sp) - 1, ', note: ', var_export(file_get_contents("$dir/db/work/books_import.run"), true), "\n";
?>
--EXPECT--
counted before the rerun: 4
rerun: exit 0, books: an import of DIR/a.iso did not finish: the 5 records it wrote (MFN 1 to 5) are marked deleted, and the whole file is imported again
records: 15, titles: 10, each once: true, deleted: 5, postings of live records: 10 of 10
holder: held
beside a writer: exit 1, Warning: KavroRecIfUpdateTime(): another job is working on this database now; run again when it ends (process PID)
open: books: another job is working on this database now; run again when it ends (process PID)
records: 15, note: ''
