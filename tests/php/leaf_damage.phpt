--TEST--
One word of a rebuilt books.l01 that look-ups and searches meet as damage (the high word of a list's offset, the number of leaf block 1, the term count of leaf block 2): KavroFind answers -401, the search fails, and the diagnostics name the damage and exit 1 instead of calling the dictionary sound
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['1 4 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
set_error_handler(function ($no, $text) use ($dir) {
    echo '  warning: ', str_replace($dir, 'DIR', $text), "\n";
    return true;
});
// Words of their own in 300 records: a dictionary of several leaves.
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($i = 1; $i <= 300; $i++) kavro_add_record($sp, [[200, 'Volume ' . strtr(sprintf('%04d', $i), '0123456789', 'abcdefghij')]]);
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
example('rebuild_dictionary.php');

$l01 = "$dir/books/books.l01";
$sound = file_get_contents($l01);
// The key of item $i of leaf block $b.
$key = function (int $b, int $i) use ($sound): string {
    ['length' => $length, 'at' => $at] = unpack('nlength/nat', $sound, 2048 * ($b - 1) + 16 + 12 * ($i - 1));
    return substr($sound, 2048 * ($b - 1) + $at, $length);
};
foreach (["the high word of the offset of item 3's list" => [16 + 12 * 2 + 8, "\xFF\xFF\xFF\xFF", $key(1, 3)],
          'leaf block 1 numbered 3' => [0, pack('N', 3), $key(1, 3)],
          'leaf block 2 without terms' => [2048 + 12, "\0\0", $key(2, 1)],
         ] as $what => [$at, $word, $term]) {
    echo "-- $what\n";
    file_put_contents($l01, substr_replace($sound, $word, $at, strlen($word)));
    $sp = KavroInit(KavroAppInit($ini), 'books');
    $t = $term;
    echo "KavroFind: ", KavroFind($sp, $t), "\n";
    $found = KavroFreeSearch($sp, $term, false, false);
    echo "search: ", json_encode($found), "\n";
    KavroClose($sp);
    example('diagnose.php');
}
file_put_contents($l01, $sound);
example('diagnose.php');
?>
--EXPECTF--
rebuild_dictionary.php: exit 0
-- the high word of the offset of item 3's list
KavroFind: -401
  warning: KavroFreeSearch(): Search failed (code -401)
search: []
diagnose.php: exit 1
  Warning: kavrotool_diaglnk(): error in file IFP Key=AAAD, segment -%d
  diaglnk: -401 error in file IFP Key=AAAD, segment -%d
-- leaf block 1 numbered 3
KavroFind: -401
  warning: KavroFreeSearch(): Search failed (code -401)
search: []
diagnose.php: exit 1
  Warning: kavrotool_diaglnk(): error in file L01, block 1
  diaglnk: -401 error in file L01, block 1
-- leaf block 2 without terms
KavroFind: -401
  warning: KavroFreeSearch(): Search failed (code -401)
search: []
diagnose.php: exit 1
  Warning: kavrotool_diaglnk(): error in file L01, block 2
  diaglnk: -401 error in file L01, block 2
diagnose.php: exit 0
