--TEST--
A parameter file without line 3: the full-text actualisation updates the inverted file in the data folder, as every line the file does not give names the data folder; line 2's stays as it was
--SKIPIF--
<?php if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true, ["200 0 v200", "955 0 v955^N"]);
file_put_contents("$dir/books/books--text/text.fst", "999 0 'GUID='v999\r\n");
mkdir("$dir/books/docs");
$proc = proc_open([getenv('KAVRO64_PDFGEN'), "$dir/books/docs/a.pdf"], [0 => ['pipe', 'r']], $pipes);
fwrite($pipes[0], "page\ntext alpha\n");
fclose($pipes[0]);
proc_close($proc);
// The data folder holds an inverted file of the catalogue's own, empty.
foreach (['ifp', 'l01', 'n01'] as $ext) copy("$dir/books/books.$ext", "$dir/books.$ext");
$par = '';
foreach ([1, 2, 4, 5, 6, 7, 8, 9, 10, 11] as $n) $par .= "$n=$dir/books/\r\n";
file_put_contents("$dir/books.par", $par);
function line2(string $dir): string {
    $sums = [];
    foreach (['ifp', 'l01', 'n01'] as $ext) $sums[] = md5_file("$dir/books/books.$ext");
    return implode(', ', $sums);
}
$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]));
$sp = KavroInit($app, 'books');
$mfn = kavro_add_record($sp, [[200, 'Title'], [955, '^Adocs/a.pdf']]);
KavroRecord($sp, 0, $mfn);
$guid = KavroGetGuid($sp, 0);
KavroClose($sp);
$before = line2($dir);

var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', 'books', $guid));

// Read through a parameter file that names the data folder on line 2.
mkdir("$dir/read");
file_put_contents("$dir/read/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/read/\r\n");
file_put_contents("$dir/read/books.par", "1=$dir/books/\r\n2=$dir/\r\n");
$sp = KavroInit(KavroAppInit("$dir/read/kavro_server.ini"), 'books');
echo implode(' ', array_keys(kavro_dictionary($sp))), "\n";
var_dump(line2($dir) === $before);
?>
--EXPECT--
int(0)
1 TITLE
bool(true)
