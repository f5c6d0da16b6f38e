--TEST--
A record's document replaced, corrected and removed: KavroFTSearch finds a version's words only while the record holds it; a companion table without the GUID= line is named and nothing is extracted; kavrotool_actualif removes the pages of a removed document, and fails while the companion cannot be written
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true, ["200 0 v200"]);
$table = "$dir/books/books--text/text.fst";
file_put_contents($table, "952 0 (|TXT=|v952^B/)\r\n");

// A document in the folder texts/ whose every page holds $word; $filler
// makes it longer.
function pdf(string $dir, string $name, int $pages, string $word, string $filler = ''): void {
    $proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/books/texts/$name"], [0 => ['pipe', 'r']], $pipes);
    for ($p = 1; $p <= $pages; $p++) fwrite($pipes[0], "page\ntext $word $filler\n");
    fclose($pipes[0]);
    proc_close($proc);
}
function found($sp, string $word): string {
    return json_encode(KavroFTSearch($sp, $word, '', '', false, 'K=', 'KT=', -1)['mfnlist']);
}

$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR'), 'workdir' => "$dir/workdir/"]));
$sp = KavroInit($app, 'books');
$mfn = kavro_add_record($sp, [[200, 'Title'], [955, '^Aa.pdf']], true);
KavroRecord($sp, 0, $mfn);
$guid = KavroGetGuid($sp, 0);

echo "-- a companion table without the GUID= line\n";
pdf($dir, 'a.pdf', 1, 'first');
var_dump(KavroActualizeFullText($app, $mfn, false, 'a.pdf', 'books', $guid));
echo "found: ", found($sp, 'first'), "\n";

echo "-- with the line: each version's words only while the record holds it\n";
file_put_contents($table, "999 0 'GUID='v999\r\n952 0 (|TXT=|v952^B/)\r\n");
$versions = [['a.pdf', 1, 'first'], ['a.pdf', 2, 'second'], ['b.pdf', 2, 'third'], ['b.pdf', 1, 'fourth'],
             ['a.pdf', 3, 'fifth'], ['a.pdf', 3, 'sixth', 'longer']];
$words = [];
foreach ($versions as $version) {
    [$name, $pages, $word] = $version;
    pdf($dir, $name, $pages, $word, $version[3] ?? '');
    $rc = KavroActualizeFullText($app, $mfn, false, $name, 'books', $guid);
    $earlier = array_map(fn($w) => found($sp, $w), $words);
    $pages = KavroFTSearch($sp, $word, '', '', false, 'K=', 'KT=', -1)['pagelist'][0][1] ?? [];
    echo "$name, $version[1] page(s): $rc, ", found($sp, $word), " pages ", json_encode($pages),
         ", earlier ", implode(' ', $earlier), "\n";
    $words[] = $word;
}

echo "-- corrected at the same size: a deleting run, then the extraction\n";
pdf($dir, 'a.pdf', 3, 'seven', 'longer');
var_dump(KavroActualizeFullText($app, $mfn, true, 'a.pdf', 'books', $guid),
         KavroActualizeFullText($app, $mfn, false, 'a.pdf', 'books', $guid));
echo "seven ", found($sp, 'seven'), ", sixth ", found($sp, 'sixth'), "\n";

echo "-- removed from the record while the companion is locked\n";
KavroRecord($sp, 0, $mfn);
KavroFldRep($sp, 0, KavroFieldN($sp, 0, 955, 1), '');
KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);
$ft = kavro_ft_space($sp);
KavroLockDBTime($ft, 5);
var_dump(KavroActualizeFullText($app, $mfn, true, 'a.pdf', 'books', $guid));
$rc = kavrotool_actualif($app, 'books');
echo "actualif: $rc; found ", found($sp, 'seven'), "\n";
KavroUnLockDBTime($ft, 5);
$rc = kavrotool_actualif($app, 'books');
echo "actualif: $rc; found ", found($sp, 'seven'), "\n";
$rc = kavrotool_actualif($app, 'books');
echo "again: $rc\n";
?>
--EXPECTF--
-- a companion table without the GUID= line

Warning: KavroActualizeFullText(): Index table %s/books/books--text/text.fst of the full-text companion of books makes no GUID= term of a page record's field 999, by which an extraction finds the pages of a record's earlier documents: add the line 999 0 'GUID='v999 to it and rebuild the dictionary of books (kavrotool_dict); nothing was extracted in %s on line %d
int(-404)
found: []
-- with the line: each version's words only while the record holds it
a.pdf, 1 page(s): 0, [1] pages [1], earlier 
a.pdf, 2 page(s): 0, [1] pages [1,2], earlier []
b.pdf, 2 page(s): 0, [1] pages [1,2], earlier [] []
b.pdf, 1 page(s): 0, [1] pages [1], earlier [] [] []
a.pdf, 3 page(s): 0, [1] pages [1,2,3], earlier [] [] [] []
a.pdf, 3 page(s): 0, [1] pages [1,2,3], earlier [] [] [] [] []
-- corrected at the same size: a deleting run, then the extraction
int(0)
int(0)
seven [1], sixth []
-- removed from the record while the companion is locked
int(-300)
OpenDB books - Done
ActualIf
Requesting record status list
result 0
Done
Actualizing list
Not actual count 0
Not actual full texts count 1
Failed count 1
Error -300
actualif: -300; found [1]
OpenDB books - Done
ActualIf
Requesting record status list
result 0
Done
Actualizing list
Not actual count 0
Not actual full texts count 1
Done
actualif: 0; found []
OpenDB books - Done
ActualIf
Requesting record status list
result 0
Done
Nothing to actualize
again: 0
