--TEST--
KavroActualizeFullText: the pages of a record's PDF document in the companion, found by KavroFTSearch; refused GUIDs and database names (too long ones too) open nothing
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true, ["200 0 v200"]);
$par = '';
for ($n = 1; $n <= 11; $n++) $par .= "$n=$dir/books/\r\n";
file_put_contents("$dir/books.par", $par);
file_put_contents("$dir/books/books--text/text.fst", "999 0 'GUID='v999\r\n");
mkdir("$dir/books/docs");
$proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/books/docs/a.pdf"], [0 => ['pipe', 'r']], $pipes);
fwrite($pipes[0], "page\ntext alpha beta\npage\ntext gamma alpha\n");
fclose($pipes[0]);
proc_close($proc);

$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]));
$sp = KavroInit($app, 'books');
$mfn = kavro_add_record($sp, [[200, 'Title'], [955, '^Adocs/a.pdf']]);
KavroRecord($sp, 0, $mfn);
$guid = KavroGetGuid($sp, 0);

echo "-- refused arguments\n";
var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', 'books', substr($guid, 0, 37)));
var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', 'books', '{0000000"-0000-0000-0000-000000000000}'));
var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', 'books', '{ZZZZZZZZ-0000-0000-0000-000000000000}'));
var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', '../x', $guid));
var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', str_repeat('b', 300), $guid));
var_dump(file_exists("$dir/workdir/cashdir"));

echo "-- extracted\n";
var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', 'books', $guid));
KavroRecord($sp, 0, $mfn);
var_dump(KavroField($sp, 0, KavroFieldN($sp, 0, 955, 1), ''));
$r = KavroFTSearch($sp, 'alpha', '', '', false, 'K=', 'KT=', -1);
var_dump($r['mfnlist']);
echo json_encode($r['pagelist']), "\n";
echo "-- again, nothing changes\n";
var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', 'books', $guid));
?>
--EXPECTF--
-- refused arguments

Warning: KavroActualizeFullText(): specified value is not GUID %s in %s on line %d
bool(false)

Warning: KavroActualizeFullText(): specified value is not GUID {0000000"-0000-0000-0000-000000000000} in %s on line %d
bool(false)

Warning: KavroActualizeFullText(): specified value is not GUID {ZZZZZZZZ-0000-0000-0000-000000000000} in %s on line %d
bool(false)

Warning: KavroActualizeFullText(): specified value is not a database name ../x in %s on line %d
bool(false)

Warning: KavroActualizeFullText(): specified value is not a database name bbbbbbbbbb%s in %s on line %d
bool(false)
bool(false)
-- extracted
int(0)
string(15) "^Adocs\a.pdf^N2"
array(1) {
  [0]=>
  int(1)
}
[[1,[1,2]]]
-- again, nothing changes
int(0)
