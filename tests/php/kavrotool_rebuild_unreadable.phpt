--TEST--
The dictionary rebuild as cron runs it mends an inverted file whose dictionary cannot be read (a damaged or a cut header of books.n01, with which the database opens for nobody): it makes that file anew from the records, in worker processes, and leaves the master file as it was; the other scripts still refuse the database until then
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/", 'MULTILOAD' => 2]);
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($i = 1; $i <= 30; $i++) kavro_add_record($sp, [[200, "title $i"]], true);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function example(string $script, array $args): void {
    global $m, $dir;
    $script = dirname(__DIR__, 2) . "/examples/batch/$script";
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", $script], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $said = preg_grep('/^Inverted file/', explode("\n", stream_get_contents($pipes[1])));
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    $status = proc_close($p);
    echo basename($script), ": exit $status\n", str_replace($dir, 'DIR', implode('', array_map(fn($l) => "$l\n", $said)) . $err);
}
// What a reader finds.
function titles(string $ini): string {
    $sp = KavroInit(KavroAppInit($ini), 'books');
    if ($sp === false) return 'the database does not open';
    $found = 0;
    for ($i = 1; $i <= 30; $i++) {
        $term = "TITLE $i";
        $found += KavroFind($sp, $term) === 0 && KavroNPosts($sp) === 1;
    }
    KavroClose($sp);
    return "$found of 30 titles found";
}
$master = md5_file("$dir/books/books.mst") . md5_file("$dir/books/books.xrf");
echo titles($ini), "\n";

$damages = [
    'a damaged header' => fn(string $n01) => "\xff\xff\xff\xf0" . substr($n01, 4),
    'a cut header' => fn(string $n01) => substr($n01, 0, 2),
];
foreach ($damages as $what => $damage) {
    echo "-- $what\n";
    file_put_contents("$dir/books/books.n01", $damage(file_get_contents("$dir/books/books.n01")));
    echo @titles($ini), "\n";
    example('diagnose.php', [$ini, 'books']);
    example('rebuild_dictionary.php', [$ini, 'books']);
    echo titles($ini), ", the master file ",
        md5_file("$dir/books/books.mst") . md5_file("$dir/books/books.xrf") === $master ? 'as it was' : 'changed', "\n";
}
echo "work folder: ", implode(' ', array_diff(scandir("$dir/work"), ['.', '..', 'books_procedures.log'])), "\n";
?>
--EXPECT--
30 of 30 titles found
-- a damaged header
the database does not open
diagnose.php: exit 2
Warning: KavroInit(): Could not initialize a new Kavro64 space: books (unreadable inverted file: DIR/books/books.n01)
cannot open database books (the warning above says why)
rebuild_dictionary.php: exit 0
Inverted file cannot be read: DIR/books/books.n01; the rebuild makes it anew from the records
Warning: KavroInit(): Could not initialize a new Kavro64 space: books (unreadable inverted file: DIR/books/books.n01)
30 of 30 titles found, the master file as it was
-- a cut header
the database does not open
diagnose.php: exit 2
Warning: KavroInit(): Could not initialize a new Kavro64 space: books (unreadable inverted file: DIR/books/books.n01)
cannot open database books (the warning above says why)
rebuild_dictionary.php: exit 0
Inverted file cannot be read: DIR/books/books.n01; the rebuild makes it anew from the records
Warning: KavroInit(): Could not initialize a new Kavro64 space: books (unreadable inverted file: DIR/books/books.n01)
30 of 30 titles found, the master file as it was
work folder: 
