--TEST--
Batch tools' options: text and ISO 2709 files in UTF-8, export and import round trips, merging by task, both merge options refused, term extraction of the catalogue only, actualisation of the records waiting for it
--SKIPIF--
<?php if (trim((string)shell_exec('command -v yaz-marcdump')) === '') die('skip yaz-marcdump is not installed (scripts/install-deps.sh)'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
kavro_mkdb($dir, 'copy');
kavro_mkdb($dir, 'merged');
kavro_mkdb($dir, 'plus', true, ['200 0 v200', '300 5 v300']);
$app = KavroAppInit(kavro_write_ini($dir, ['workdir' => "$dir/work/"]));
$sp = KavroInit($app, 'books');
kavro_add_record($sp, [[200, 'Война и мир'], [700, 'Толстой'], [10, 'isbn']]);
kavro_add_record($sp, [[200, 'second'], [200, 'repeated']]);
KavroClose($sp);

// The tools' protocol shares standard output with the script: a marker
// before and after each call shows its lines in their place.
function tool(string $what, callable $call): int {
    echo ">> $what\n";
    $rc = $call();
    echo "<< $what $rc\n";
    return $rc;
}

echo "-- text and ISO 2709, both UTF-8\n";
tool('export text', fn() => kavrotool_export($app, 'books', "$dir/books.txt", '', 0, 0, false));
tool('export iso', fn() => kavrotool_export($app, 'books', "$dir/books.iso", '', 0, 0, true));
$text = file_get_contents("$dir/books.txt");
$iso = file_get_contents("$dir/books.iso");
var_dump(str_contains($text, 'Война и мир'), preg_match('//u', $text) === 1);
var_dump(preg_match('/^\d{5}/', $iso) === 1, substr_count($iso, "\x1d"), str_contains($iso, 'Война и мир'));
$xml = shell_exec('yaz-marcdump -i marc -o marcxml ' . escapeshellarg("$dir/books.iso") . ' 2>&1');
echo "records read back: ", substr_count($xml, '<record'), "\n";

echo "-- export, import into an empty database, export again\n";
foreach (['text' => false, 'iso' => true] as $kind => $asIso) {
    $first = "$dir/books.$kind";
    $again = "$dir/copy.$kind";
    kavrotool_export($app, 'books', $first, '', 0, 0, $asIso);
    if ($kind === 'iso') {
        foreach (glob("$dir/copy/copy.*") as $f) unlink($f);
        kavro_rmtree("$dir/copy");
        kavro_mkdb($dir, 'copy');
    }
    tool("import $kind", fn() => kavrotool_import($app, 'copy', $first, '', '', '', false, $asIso, false, false));
    kavrotool_export($app, 'copy', $again, '', 0, 0, $asIso);
    echo "$kind identical: ", var_export(file_get_contents($first) === file_get_contents($again), true), "\n";
}

echo "-- merge by task only\n";
file_put_contents("$dir/merged/mark.gbl", "0\r\nADD\r\n900\r\n\r\n'merged'\r\n\r\n");
tool('import', fn() => kavrotool_import($app, 'merged', "$dir/books.text", '', '', 'mark', false, false, false, false));
$sp = KavroInit($app, 'merged');
for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
    KavroRecord($sp, 0, $mfn);
    echo $mfn, ": ", implode(' | ', kavro_fields($sp)), "\n";
}

echo "-- both merge options\n";
tool('import', fn() => kavrotool_import($app, 'merged', "$dir/books.text", '', 'key', 'mark', false, false, false, false));
var_dump(KavroMaxMfn($sp));
KavroClose($sp);

echo "-- term extraction of a plus database\n";
$sp = KavroInit($app, 'plus');
kavro_add_record($sp, [[200, 'catalogue']]);
KavroClose($sp);
foreach ([true, false] as $catalogonly) {
    array_map('unlink', glob("$dir/work/*.ln1"));
    tool('terms ' . var_export($catalogonly, true), fn() => kavrotool_terms($app, 'plus', $catalogonly));
    echo implode(' ', array_map('basename', glob("$dir/work/*.ln1"))), "\n";
}

echo "-- actualisation with two arguments: the records waiting for it\n";
kavro_mkdb($dir, 'scan', false, ['200 0 v200']);
// The inverted file comes from the second line, as everywhere: no third line.
file_put_contents("$dir/scan.par", "10=$dir/scan/\r\n", FILE_APPEND);
$sp = KavroInit($app, 'scan');
foreach (['ALPHA', 'BETA'] as $word) kavro_add_record($sp, [[200, $word]]);
echo "waiting: ", count(KavroXrfInfo($sp, false, false, true, false, false)['notact']), "\n";
KavroClose($sp);
tool('actualif', fn() => kavrotool_actualif($app, 'scan'));
$sp = KavroInit($app, 'scan');
echo "waiting: ", count(KavroXrfInfo($sp, false, false, true, false, false)['notact']), "\n";
echo implode(' ', array_keys(kavro_dictionary($sp))), "\n";
?>
--EXPECT--
-- text and ISO 2709, both UTF-8
>> export text
OpenDB books - Done
Export
Records exported 2
Done
<< export text 0
>> export iso
OpenDB books - Done
Export
Records exported 2
Done
<< export iso 0
bool(true)
bool(true)
bool(true)
int(2)
bool(true)
records read back: 2
-- export, import into an empty database, export again
OpenDB books - Done
Export
Records exported 2
Done
>> import text
OpenDB copy - Done
Import
Records imported total
COPY 2
Records merged 0
Done
<< import text 0
OpenDB copy - Done
Export
Records exported 2
Done
text identical: true
OpenDB books - Done
Export
Records exported 2
Done
>> import iso
OpenDB copy - Done
Import
Records imported total
COPY 2
Records merged 0
Done
<< import iso 0
OpenDB copy - Done
Export
Records exported 2
Done
iso identical: true
-- merge by task only
>> import
OpenDB merged - Done
Import
Records imported total
MERGED 2
Records merged 0
Done
<< import 0
1: 200=Война и мир | 700=Толстой | 10=isbn | 900=merged
2: 200=second | 200=repeated | 900=merged
-- both merge options
>> import
only one option merge by pft or merge by global allowed
<< import -5555
int(3)
-- term extraction of a plus database
>> terms true
OpenDB plus - Done
RecTerms
Recording terms
result 0
Done
<< terms true 0
plus.ln1
>> terms false
OpenDB plus - Done
RecTerms
Recording terms
result 0
Done
<< terms false 0
plus--text.ln1 plus.ln1
-- actualisation with two arguments: the records waiting for it
waiting: 2
>> actualif
OpenDB scan - Done
ActualIf
Requesting record status list
result 0
Done
Actualizing list
Not actual count 2
Not actual full texts count 0
Done
<< actualif 0
waiting: 0
ALPHA BETA