--TEST--
import_iso.php and what follows the last record of an ISO file: padding (a DOS end-of-file byte, line ends, blanks, NULs) is no record and no error, so every record goes in and the job exits 0; the first bytes of a record cut by the end of the file are named and the job exits 4
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$app = KavroAppInit($ini);
kavro_mkdb($dir, 'books');
$sp = KavroInit($app, 'books');
foreach (['one', 'two', 'three'] as $word) kavro_add_record($sp, [[200, $word]]);
KavroClose($sp);
kavrotool_export($app, 'books', "$dir/books.iso", '', 0, 0, true);
$iso = file_get_contents("$dir/books.iso");

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$script = dirname(__DIR__, 2) . '/examples/batch/import_iso.php';
$files = ['eof' => "\x1A", 'lines' => "\r\n\x1A\r\n", 'blanks' => str_repeat(' ', 40), 'nuls' => str_repeat("\0", 512),
          'cut' => "\r\n00123"];
foreach ($files as $name => $tail) {
    file_put_contents("$dir/$name.iso", $iso . $tail);
    kavro_mkdb($dir, $name);
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", $script, $ini, $name, "$dir/$name.iso"],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo "$name: exit ", proc_close($p), $err === '' ? "\n" : ", $err";
    $sp = KavroInit($app, $name);
    $titles = [];
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        KavroRecord($sp, 0, $mfn);
        $titles[] = implode(' ', kavro_fields($sp));
    }
    KavroClose($sp);
    echo '  ', implode(', ', $titles), "\n";
}
?>
--EXPECT--
OpenDB books - Done
Export
Records exported 3
Done
eof: exit 0
  200=one, 200=two, 200=three
lines: exit 0
  200=one, 200=two, 200=three
blanks: exit 0
  200=one, 200=two, 200=three
nuls: exit 0
  200=one, 200=two, 200=three
cut: exit 4, Notice: kavrotool_import(): Record cut at input record 4: bytes 130-134
import: done with losses (see the notices above)
  200=one, 200=two, 200=three
