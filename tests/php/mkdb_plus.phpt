--TEST--
kavro64_mkdb --plus writes the companion's index table that the extraction needs, so that a replaced document's old pages go with nothing added by hand; run again over a plus database made without it, it adds the table, and a table of the site's own is kept
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true, ["200 0 v200"]);
$table = "$dir/books/books--text/text.fst";
var_dump(file_get_contents($table));

mkdir("$dir/books/docs");
foreach (['a' => "page\ntext alpha\npage\ntext beta\n", 'b' => "page\ntext gamma\n"] as $name => $text) {
    $proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/books/docs/$name.pdf"], [0 => ['pipe', 'r']], $pipes);
    fwrite($pipes[0], $text);
    fclose($pipes[0]);
    proc_close($proc);
}
$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]));
$sp = KavroInit($app, 'books');
$mfn = kavro_add_record($sp, [[200, 'Title'], [955, '^Adocs/a.pdf']], true);
KavroRecord($sp, 0, $mfn);
$guid = KavroGetGuid($sp, 0);
KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', 'books', $guid);
// The document replaced by another: the first one's pages go.
KavroRecord($sp, 0, $mfn);
KavroFldRep($sp, 0, KavroFieldN($sp, 0, 955, 1), '^Adocs/b.pdf');
KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);
KavroActualizeFullText($app, $mfn, false, 'docs/b.pdf', 'books', $guid);
$ft = kavro_ft_space($sp);
$pages = 0;
for ($m = 1; $m < KavroMaxMfn($ft); $m++) $pages += KavroRecord($ft, 0, $m) === 0 ? 1 : 0;
echo "page records: $pages, alpha: ", json_encode(KavroFTSearch($sp, 'alpha', '', '', false, 'K=', 'KT=', -1)['mfnlist']),
     ", gamma: ", json_encode(KavroFTSearch($sp, 'gamma', '', '', false, 'K=', 'KT=', -1)['mfnlist']), "\n";
KavroClose($ft);
KavroClose($sp);

// A plus database made before the tool wrote the table.
unlink($table);
kavro_mkdb($dir, 'books', true);
var_dump(file_get_contents($table));
file_put_contents($table, "999 0 'GUID='v999\r\n952 0 v952^C\r\n");
kavro_mkdb($dir, 'books', true);
var_dump(file_get_contents($table));
?>
--EXPECT--
string(19) "999 0 'GUID='v999
"
page records: 1, alpha: [], gamma: [1]
string(19) "999 0 'GUID='v999
"
string(33) "999 0 'GUID='v999
952 0 v952^C
"
