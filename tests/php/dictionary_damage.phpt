--TEST--
A dictionary that cannot be read never passes for terms that are not there: a cut header, or a root word past the file, keeps the database closed ("unreadable inverted file"); a block that lost its keys, or a node key that lost a byte, fails every search that meets it with its code, an index update through it answers -401, the diagnostics name the block and exit 1, and the rebuild mends it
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
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[200, 'War and Peace'], [10, 'KIND=novel']], true);
kavro_add_record($sp, [[200, 'Peace time'], [10, 'KIND=novel']], true);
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

echo "-- the header of books.n01\n";
$n01 = "$dir/books/books.n01";
$sound = file_get_contents($n01);
foreach (['cut to 10 bytes' => substr($sound, 0, 10),
          'the root word past the end' => pack('N', intdiv(strlen($sound), 2048) + 5) . substr($sound, 4)] as $what => $bytes) {
    echo "$what\n";
    file_put_contents($n01, $bytes);
    var_dump(KavroInit(KavroAppInit($ini), 'books'));
}
file_put_contents($n01, $sound);

echo "-- a block that lost its keys\n";
// A larger dictionary, loaded whole by the rebuild.
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($i = 3; $i <= 300; $i++) kavro_add_record($sp, [[200, "Volume $i " . str_repeat(chr(65 + $i % 26), 4 + $i % 9)]]);
KavroClose($sp);
example('rebuild_dictionary.php');
file_put_contents("$dir/books/books.cells", "KIND=\r\n");
exec(getenv('KAVRO64_CELLS') . ' ' . escapeshellarg("$dir/books/books"));
$f = fopen($n01, 'r+');
fseek($f, 1024);
fwrite($f, str_repeat("\0", 1024));
fclose($f);
$sp = KavroInit(KavroAppInit($ini), 'books');
foreach (['Boolean' => fn() => KavroFreeSearch($sp, 'PEACE', false, false),
          'truncated' => fn() => KavroFreeSearch($sp, 'PEA$', false, false),
          'ranked' => fn() => KavroFTSearch($sp, 'peace', '', '', false, '', '', -1)['mfnlist'],
          'ranked in context' => fn() => KavroRangeSearchContext_In($sp, 'peace', '', '', '', false, '', -1, [], 10)['mfnlist'],
          'cells' => fn() => KavroSearchCells($sp, [1, 2], 10),
         ] as $what => $search) {
    $found = $search();
    echo "$what: ", json_encode($found), "\n";
}
$term = 'PEACE';
echo "KavroFind: ", KavroFind($sp, $term), "\n";
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'Peace again');
echo "write: ", KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed), ", index update: $indexed\n";
KavroClose($sp);
example('diagnose.php');
example('rebuild_dictionary.php');
$sp = KavroInit(KavroAppInit($ini), 'books');
echo "after the rebuild: ", json_encode(KavroFreeSearch($sp, 'PEACE', false, false)), "\n";
KavroClose($sp);

echo "-- a node key one byte shorter\n";
// The root's second item names leaf 2, which begins with its key; cut by a
// byte, the key would send the look-ups of the terms near it to the wrong
// leaf, where they are not.
$sound = file_get_contents($n01);
['len' => $len, 'off' => $off] = unpack('nlen/noff', $sound, 28);
$key = substr($sound, $off, $len);
file_put_contents($n01, substr_replace($sound, pack('n', $len - 1), 28, 2));
$sp = KavroInit(KavroAppInit($ini), 'books');
$term = $key;
echo "KavroFind: ", KavroFind($sp, $term), "\n";
$found = KavroFreeSearch($sp, $key, false, false);
echo "search: ", json_encode($found), "\n";
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, "Another $key");
echo "write: ", KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed), ", index update: $indexed\n";
KavroClose($sp);
example('diagnose.php');
?>
--EXPECTF--
-- the header of books.n01
cut to 10 bytes
  warning: KavroInit(): Could not initialize a new Kavro64 space: books (unreadable inverted file: DIR/books/books.n01)
bool(false)
the root word past the end
  warning: KavroInit(): Could not initialize a new Kavro64 space: books (unreadable inverted file: DIR/books/books.n01)
bool(false)
-- a block that lost its keys
rebuild_dictionary.php: exit 0
  warning: KavroFreeSearch(): Search failed (code -401)
Boolean: []
  warning: KavroFreeSearch(): Search failed (code -401)
truncated: []
  warning: KavroFTSearch(): Search failed (code -401)
ranked: []
  warning: KavroRangeSearchContext_In(): Search failed (code -401)
ranked in context: []
  warning: KavroSearchCells(): Search failed (code -401)
cells: []
KavroFind: -401
write: 0, index update: -401
diagnose.php: exit 1
  Notice: kavrotool_diagmfn(): Have report: %s
  Warning: kavrotool_diaglnk(): error in file N01, block 1
  diaglnk: -401 error in file N01, block 1
rebuild_dictionary.php: exit 0
after the rebuild: [1,2,301]
-- a node key one byte shorter
KavroFind: -401
  warning: KavroFreeSearch(): Search failed (code -401)
search: []
write: 0, index update: -401
diagnose.php: exit 1
  Notice: kavrotool_diagmfn(): Have report: %s
  Warning: kavrotool_diaglnk(): error in file N01, block 1
  diaglnk: -401 error in file N01, block 1
