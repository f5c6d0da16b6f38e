--TEST--
Emptying and restoring a plus database the guide's way: empty_database.php empties the companion with the catalogue, so that a record written after the emptying is found by no document's words; a restore into the database's own folder empties a companion that a catalogue emptied alone left, and the documents come back as the only pages, found under their records, also after the companion is rebuilt alone
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true, ["200 0 v200", "9 9 v955^a"]);
mkdir("$dir/books/docs");
foreach (['a' => "page\ntext alpha river\npage\ntext beta\n", 'b' => "page\ntext gamma river\n"] as $name => $text) {
    $proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/books/docs/$name.pdf"], [0 => ['pipe', 'r']], $pipes);
    fwrite($pipes[0], $text);
    fclose($pipes[0]);
    proc_close($proc);
}
$ini = kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
kavro_add_record($sp, [[200, 'no document']], true);
foreach (['a', 'b'] as $name) {
    $mfn = kavro_add_record($sp, [[200, "with $name"], [955, "^Adocs/$name.pdf"]], true);
    KavroRecord($sp, 0, $mfn);
    KavroActualizeFullText($app, $mfn, false, "docs/$name.pdf", 'books', KavroGetGuid($sp, 0));
}
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function php(array $args): string {
    global $m, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]"], $args), [1 => ['pipe', 'w'], 2 => ['pipe', 'w']],
                   $pipes, $dir);
    $out = trim(stream_get_contents($pipes[1]));
    $err = trim(preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2])));
    return 'exit ' . proc_close($p) . ($err === '' ? '' : ', ' . str_replace($dir, 'DIR', $err))
        . (str_contains($out, 'emptied') ? ': ' . str_replace("\n", ', ', $out) : '');
}
// What a page sees: the hits of the words, each with its pages, and the
// companion's page records.
function page(string $when): void {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), 'books');
    $hits = [];
    foreach (['alpha', 'river'] as $word)
        $hits[] = "$word " . json_encode(KavroFTSearch($sp, $word, '', '', false, 'K=', 'KT=', -1)['pagelist']);
    $ft = kavro_ft_space($sp);
    $pages = 0;
    for ($mfn = 1; $mfn < KavroMaxMfn($ft); $mfn++) $pages += KavroRecord($ft, 0, $mfn) === 0 ? 1 : 0;
    echo "$when: ", implode(', ', $hits), "; $pages page records\n";
}
$examples = dirname(__DIR__, 2) . '/examples';
page('extracted');
echo "backup: ", php(["$examples/batch/export.php", $ini, 'books', "$dir/backup.txt", '--text']), "\n";

echo "empty: ", php(["$examples/empty_database.php", $ini, 'books']), "\n";
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[200, 'written after the emptying']], true);
KavroClose($sp);
page('emptied, one record written');
echo "empty: ", php(["$examples/empty_database.php", $ini, 'books']), "\n";
echo "restore: ", php(["$examples/restore_backup.php", $ini, 'books', "$dir/backup.txt"]), "\n";
page('restored');
echo "diagnose: ", php(["$examples/batch/diagnose.php", $ini, 'books']), "\n";

// The catalogue emptied alone, as KavroDBEmptyTime on it does: the restore
// empties the companion it left.
$sp = KavroInit(KavroAppInit($ini), 'books');
var_dump(KavroDBEmptyTime($sp, 5));
KavroClose($sp);
echo "restore: ", php(["$examples/restore_backup.php", $ini, 'books', "$dir/backup.txt"]), "\n";
page('restored');

echo "-- the companion alone\n";
echo "empty: ", php(["$examples/empty_database.php", $ini, 'books--text']), "\n";
page('companion emptied');
echo "rebuild: ", php(["$examples/batch/rebuild_dictionary.php", $ini, 'books']), "\n";
page('rebuilt');
// The companion rebuilt alone, whole.
echo "rebuild: ", php(["$examples/batch/rebuild_dictionary.php", $ini, 'books--text']), "\n";
page('companion rebuilt');
?>
--EXPECTF--
extracted: alpha [[2,[1]]], river [[2,[1]],[3,[1]]]; 3 page records
backup: exit 0
empty: exit 0: books emptied, books--text emptied
emptied, one record written: alpha [], river []; 0 page records
empty: exit 0: books emptied, books--text emptied
restore: exit 0
restored: alpha [[2,[1]]], river [[2,[1]],[3,[1]]]; 3 page records
diagnose: exit 0
int(0)
restore: exit 0, books holds no record, and its full-text companion books--text the pages of documents of records it held before: the companion is emptied before the restore
restored: alpha [[2,[1]]], river [[2,[1]],[3,[1]]]; 3 page records
-- the companion alone
empty: exit 0: books--text emptied
companion emptied: alpha [], river []; 0 page records
rebuild: exit 0
rebuilt: alpha [[2,[1]]], river [[2,[1]],[3,[1]]]; 3 page records
rebuild: exit 0
companion rebuilt: alpha [[2,[1]]], river [[2,[1]],[3,[1]]]; 3 page records
