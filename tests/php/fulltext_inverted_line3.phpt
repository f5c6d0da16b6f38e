--TEST--
The full-text actualisation updates the inverted file that line 3 of the parameter file names: KavroActualizeFullText and kavrotool_actualif leave line 2's folder as it was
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
fwrite($pipes[0], "page\ntext alpha\npage\ntext beta\n");
fclose($pipes[0]);
proc_close($proc);
// Line 2's folder holds an inverted file of its own, empty, as it was made.
mkdir("$dir/line2");
foreach (['ifp', 'l01', 'n01'] as $ext) copy("$dir/books/books.$ext", "$dir/line2/books.$ext");
$par = '';
for ($n = 1; $n <= 11; $n++) $par .= "$n=" . ($n === 2 ? "$dir/line2/" : "$dir/books/") . "\r\n";
file_put_contents("$dir/books.par", $par);
function line2(string $dir): string {
    $sums = [];
    foreach (glob("$dir/line2/*") as $file) $sums[] = basename($file) . ' ' . md5_file($file);
    return implode(', ', $sums);
}
$before = line2($dir);

$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => getenv('KAVRO64_PDFLIBDIR')]));
$sp = KavroInit($app, 'books');
$mfn = kavro_add_record($sp, [[200, 'Title'], [955, '^Adocs/a.pdf']]);
kavro_add_record($sp, [[200, 'Later']]);
KavroRecord($sp, 0, $mfn);
$guid = KavroGetGuid($sp, 0);
KavroClose($sp);

echo "-- the extraction job\n";
var_dump(KavroActualizeFullText($app, $mfn, false, 'docs/a.pdf', 'books', $guid));
echo "-- the actualisation of the records waiting for it\n";
var_dump(kavrotool_actualif($app, 'books'));

// Read through a parameter file that names line 3's folder on every line.
mkdir("$dir/line3");
file_put_contents("$dir/line3/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/line3/\r\n");
file_put_contents("$dir/line3/books.par", str_replace("$dir/line2/", "$dir/books/", $par));
$sp = KavroInit(KavroAppInit("$dir/line3/kavro_server.ini"), 'books');
echo implode(' ', array_keys(kavro_dictionary($sp))), "\n";
var_dump(line2($dir) === $before);
?>
--EXPECT--
-- the extraction job
int(0)
-- the actualisation of the records waiting for it
OpenDB books - Done
ActualIf
Requesting record status list
result 0
Done
Actualizing list
Not actual count 1
Not actual full texts count 0
Done
int(0)
2 LATER TITLE
bool(true)
