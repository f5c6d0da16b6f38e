--TEST--
A term's list that lost a page never passes for a shorter one: every search whose walk meets it fails with its code and answers [], the diagnostics name each damaged list by the segment where it breaks and exit 1, as they do for bytes past the logical end of the posting file that are not zero (where every index update then fails), and the rebuild mends both
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['1 4 v200', "2 0 (v10'%')"]);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
set_error_handler(function ($no, $text) use ($dir) {
    echo '  warning: ', str_replace($dir, 'DIR', $text), "\n";
    return true;
});
// 600 records, loaded whole by the rebuild: in books.ifp the lists of
// PEACE (from offset 20), ROSE, SAGE, TEAL and VINE, and ZONE=NORTH.
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($i = 0; $i < 600; $i++)
    kavro_add_record($sp, [[200, 'Peace ' . ['Rose', 'Sage', 'Teal', 'Vine'][$i % 4]], [10, 'ZONE=north']]);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function example(string $script): void {
    global $m, $dir, $ini;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/batch/$script", $ini, 'books'],
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    stream_get_contents($pipes[1]);
    $err = preg_grep('/^[A-Za-z ]+: \d+(?: of \d+)?, \d+\/s$/', explode("\n", trim(stream_get_contents($pipes[2]))), PREG_GREP_INVERT);
    $err = array_filter($err, 'strlen');
    echo "$script: exit ", proc_close($p), "\n", implode('', array_map(fn($l) => "  $l\n", $err));
}
function searches(): void {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), 'books');
    foreach (['Boolean' => fn() => KavroFreeSearch($sp, 'PEACE', false, false),
              'truncated' => fn() => KavroFreeSearch($sp, 'PEA$', false, false),
              'ranked' => fn() => KavroFTSearch($sp, 'peace', '', '', false, '', '', -1)['mfnlist'],
              'ranked in context' => fn() => KavroRangeSearchContext_In($sp, 'peace', '', '', '', false, '', -1, [], 1000)['mfnlist'],
              'cells' => fn() => KavroSearchCells($sp, [1, 2, 600], 10),
              'lists the damage missed' => fn() => KavroFreeSearch($sp, 'ROSE + SAGE', false, false),
             ] as $what => $search) {
        $found = $search();
        echo "$what: ", count($found) > 3 ? count($found) . ' records' : json_encode($found), "\n";
    }
    KavroClose($sp);
}
// The rebuild, and the cells' index, whose terms are inserted after the
// loaded lists: from $loaded, the end of those, on.
function rebuild(): void {
    global $dir, $loaded;
    example('rebuild_dictionary.php');
    $loaded = unpack('N', file_get_contents("$dir/books/books.ifp", false, null, 0, 4))[1];
    file_put_contents("$dir/books/books.cells", "ZONE=\r\n");
    exec(getenv('KAVRO64_CELLS') . ' ' . escapeshellarg("$dir/books/books"));
}
rebuild();
$ifp = "$dir/books/books.ifp";
searches();

echo "-- pages 1 and 4 of books.ifp lost\n";
$f = fopen($ifp, 'r+');
foreach ([1, 4] as $page) {
    fseek($f, 4096 * $page);
    fwrite($f, str_repeat("\0", 4096));
}
fclose($f);
searches();
example('diagnose.php');
rebuild();
searches();

echo "-- the page of books.ifp lost where the cells' terms begin\n";
$f = fopen($ifp, 'r+');
fseek($f, intdiv($loaded, 4096) * 4096);
fwrite($f, str_repeat("\0", 4096));
fclose($f);
$term = '=ZONE=1=NORTH';
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "KavroFind: ", KavroFind($sp, $term), " on $term\n";
$cells = KavroSearchCells($sp, [1, 2, 600], 10);
echo "cells: ", json_encode($cells), "\n";
KavroClose($sp);
example('diagnose.php');
rebuild();

echo "-- eight bytes past the logical end of books.ifp\n";
$end = unpack('N', file_get_contents($ifp, false, null, 0, 4))[1];
$f = fopen($ifp, 'r+');
fseek($f, $end + 8);
fwrite($f, "\1\2\3\4\5\6\7\x08");
fclose($f);
$sp = KavroInit(KavroAppInit($ini), 'books');
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'Peace again');
echo "write: ", KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed), ", index update: $indexed\n";
KavroClose($sp);
example('diagnose.php');
rebuild();
example('diagnose.php');
?>
--EXPECTF--
rebuild_dictionary.php: exit 0
Boolean: 600 records
truncated: 600 records
ranked: 600 records
ranked in context: 600 records
cells: {"ZONE=NORTH":3}
lists the damage missed: 300 records
-- pages 1 and 4 of books.ifp lost
  warning: KavroFreeSearch(): Search failed (code -401)
Boolean: []
  warning: KavroFreeSearch(): Search failed (code -401)
truncated: []
  warning: KavroFTSearch(): Search failed (code -401)
ranked: []
  warning: KavroRangeSearchContext_In(): Search failed (code -401)
ranked in context: []
cells: {"ZONE=NORTH":3}
lists the damage missed: 300 records
diagnose.php: exit 1
  Warning: kavrotool_diaglnk(): error in file IFP Key=PEACE, segment %d
  Warning: kavrotool_diaglnk(): error in file IFP Key=TEAL, segment %d
  Warning: kavrotool_diaglnk(): error in file IFP Key=VINE, segment %d
  Warning: kavrotool_diaglnk(): error in file IFP Key=ZONE=NORTH, segment %d
  diaglnk: -401 error in file IFP Key=PEACE, segment %d
rebuild_dictionary.php: exit 0
Boolean: 600 records
truncated: 600 records
ranked: 600 records
ranked in context: 600 records
cells: {"ZONE=NORTH":3}
lists the damage missed: 300 records
-- the page of books.ifp lost where the cells' terms begin
KavroFind: -401 on =ZONE=1=NORTH
  warning: KavroSearchCells(): Search failed (code -401)
cells: []
diagnose.php: exit 1
  Warning: kavrotool_diaglnk(): error in file IFP Key==ZONE=1=NORTH, segment %d
  Warning: kavrotool_diaglnk(): error in file IFP Key=ZONE=NORTH, segment %d
  diaglnk: -401 error in file IFP Key==ZONE=1=NORTH, segment %d
rebuild_dictionary.php: exit 0
-- eight bytes past the logical end of books.ifp
write: 0, index update: -401
diagnose.php: exit 1
  Notice: kavrotool_diagmfn(): Have report: %s
  Warning: kavrotool_diaglnk(): error in file IFP, bytes past the logical end %d are not zero: at %d
  diaglnk: -401 error in file IFP, bytes past the logical end %d are not zero: at %d
rebuild_dictionary.php: exit 0
diagnose.php: exit 0