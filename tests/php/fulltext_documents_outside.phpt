--TEST--
A document reached through a symbolic link below the document folders is not extracted: KavroActualizeFullText and the dictionary rebuild name the link and the rule, the call answers -400, the record is left as it was; the folder of line 11 made the link itself serves the documents
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true, ["200 0 v200", "955 9 v955^A"]);
file_put_contents("$dir/books/books--text/text.fst", "999 0 'GUID='v999\r\n");
mkdir("$dir/elsewhere");
$proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/elsewhere/a.pdf"], [0 => ['pipe', 'r']], $pipes);
fwrite($pipes[0], "page\ntext alpha\npage\ntext beta\n");
fclose($pipes[0]);
proc_close($proc);
symlink("$dir/elsewhere", "$dir/books/texts/shelf");

$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR'), 'workdir' => "$dir/workdir/"]));
$sp = KavroInit($app, 'books');
$mfn = kavro_add_record($sp, [[200, 'Title'], [955, '^Ashelf/a.pdf']], true);
KavroRecord($sp, 0, $mfn);
$guid = KavroGetGuid($sp, 0);
function found($sp): string {
    return json_encode(KavroFTSearch($sp, 'alpha', '', '', false, 'K=', 'KT=', -1)['mfnlist']);
}

echo "-- a link below the folder of line 11\n";
var_dump(KavroActualizeFullText($app, $mfn, false, 'shelf/a.pdf', 'books', $guid));
KavroRecord($sp, 0, $mfn);
echo KavroField($sp, 0, KavroFieldN($sp, 0, 955, 1), ''), "; found ", found($sp), "\n";
echo "-- the rebuild says so too\n";
$rc = kavrotool_dict(KavroAppInit("$dir/kavro_server.ini"), 'books');
echo "rebuild $rc; found ", found($sp), "\n";

echo "-- the folder of line 11 is the link\n";
unlink("$dir/books/texts/shelf");
rmdir("$dir/books/texts");
symlink("$dir/elsewhere", "$dir/books/texts");
var_dump(KavroActualizeFullText($app, $mfn, false, 'a.pdf', 'books', $guid));
echo "found ", found($sp), "\n";
?>
--EXPECTF--
-- a link below the folder of line 11

Warning: KavroActualizeFullText(): Document shelf/a.pdf of books is not extracted: %s/books/texts/shelf is a symbolic link to %s/elsewhere, outside the document folders of books (%s/books/, %s/books/texts/, lines 10 and 11 of %s/books.par), and a document is read only from inside them by its real path; name the folder it leads to in line 11 of %s/books.par instead in %s on line %d
int(-400)
^Ashelf/a.pdf; found []
-- the rebuild says so too
%A
Warning: kavrotool_dict(): Document shelf/a.pdf of books is not extracted: %s in %s on line %d
%A
rebuild 0; found []
-- the folder of line 11 is the link
int(0)
found [1]
