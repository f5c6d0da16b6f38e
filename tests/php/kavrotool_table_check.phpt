--TEST--
Table checks of the import and the dictionary build refuse a line only when its format cannot be prepared: a line that fails on an empty record runs on real ones, and a missing format file is named in both format modes
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
// Lines that divide by a field: a division by zero on an empty record only.
kavro_mkdb($dir, 'books', false, ['200 0 v200', '301 0 f(100/val(v300),1,0)']);
kavro_mkdb($dir, 'bad', false, ['200 0 v200', '303 0 @nosuchformat']);
file_put_contents("$dir/books/conv.fst", "200 0 v200\r\n300 0 f(10/val(v1),1,0)\r\n");
file_put_contents("$dir/in.txt", "#1: 4\r\n#200: one\r\n*****\r\n#1: 5\r\n#200: two\r\n*****\r\n");
kavro_write_ini($dir, ['workdir' => "$dir/work/"]);

// The tools' protocol goes to standard output; the script reports on
// standard error.
file_put_contents("$dir/script.php", <<<'PHP'
<?php
$dir = $argv[1];
$app = KavroAppInit("$dir/kavro_server.ini");
$say = fn(string $s) => fwrite(STDERR, str_replace($dir, 'DIR', $s) . "\n");
set_error_handler(function (int $type, string $text) use ($say): bool {
    $say("warning: $text");
    return true;
});
foreach (['classic' => false, 'XPFT' => true] as $mode => $xpft) {
    kavro_enable_xpft($app, $xpft);
    $say($mode);
    $say('import: ' . kavrotool_import($app, 'books', "$dir/in.txt", 'conv', '', '', false, false, true, false));
    $say('dict: ' . kavrotool_dict($app, 'books'));
    $say('dict of a missing format file: ' . kavrotool_dict($app, 'bad'));
}
kavro_enable_xpft($app, false);
$sp = KavroInit($app, 'books');
for ($mfn = 1; $mfn < KavroMaxMfn($sp); ++$mfn) {
    KavroRecord($sp, 0, $mfn);
    $say("record $mfn: " . KavroField($sp, 0, KavroFieldN($sp, 0, 300, 1)));
}
$term = '50';
$say('term 50: ' . KavroFind($sp, $term) . ", postings " . KavroNPosts($sp));
PHP);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/script.php", $dir],
               [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
echo stream_get_contents($pipes[2]), 'exit ', proc_close($p), "\n";
?>
--EXPECT--
classic
import: 0
dict: 0
warning: kavrotool_dict(): Index table DIR/bad/bad.fst, line 2, cannot be prepared (format file not found: nosuchformat): 303 0 @nosuchformat; nothing was rebuilt
dict of a missing format file: -5555
XPFT
import: 0
dict: 0
warning: kavrotool_dict(): Index table DIR/bad/bad.fst, line 2, cannot be prepared (format file not found: nosuchformat): 303 0 @nosuchformat; nothing was rebuilt
dict of a missing format file: -404
record 1: 2
record 2: 2
record 3: 2
record 4: 2
term 50: 0, postings 4
exit 0
