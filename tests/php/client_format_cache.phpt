--TEST--
Client mode: a format file is asked for by its lower-cased name and fetched once per database
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/formats");
// The server's file names are case-sensitive: only the lower-cased name exists.
file_put_contents("$dir/formats/brief.pft", "'MFN='mfn");
$state = [
    'users' => ['u' => ['password' => 'pw', 'ini' => "[MAIN]\r\nMAXCYCLE=77\r\n"]],
    'files' => ['2' => "$dir/formats"],
    'databases' => ['cat' => ['records' => ['1' => [[200, 'one']]]], 'books' => ['records' => ['1' => [[200, 'b']]]]],
];
file_put_contents("$dir/state.json", json_encode($state));
$proc = proc_open(['python3', getenv('KAVRO64_TEST_SERVER'), '--log', "$dir/requests.log", '--state', "$dir/state.json"],
                  [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
$port = (int)fgets($pipes[1]);
register_shutdown_function(function () use ($proc) { proc_terminate($proc); proc_close($proc); });

// The format files asked for so far.
function fetched(string $dir): array {
    $names = [];
    foreach (file("$dir/requests.log") as $line) {
        $r = json_decode($line, true);
        if ($r['command'] === 'L') $names[] = $r['params'][0];
    }
    return $names;
}

$app = KavroAppInitClient("127.0.0.1:$port", 'C', 'u', 'pw');
$sp = KavroInit($app, 'cat');
var_dump(KavroRecord($sp, 0, 1));
foreach (['@Brief', '@brief', '@BRIEF'] as $name) {
    $out = '';
    var_dump(Kavro_InitPFT($sp, $name), Kavro_Format($sp, 0, 0, $out), $out);
}
// A file the server does not have is asked for again each time.
var_dump(Kavro_InitPFT($sp, '@Missing'), Kavro_InitPFT($sp, '@missing'));
// Another database's file of the same name is its own.
$books = KavroInit($app, 'books');
var_dump(Kavro_InitPFT($books, '@brief'), Kavro_InitPFT($books, '@Brief'));
print_r(fetched($dir));
?>
--EXPECT--
int(0)
int(0)
int(0)
string(14) "MFN=0000000001"
int(0)
int(0)
string(14) "MFN=0000000001"
int(0)
int(0)
string(14) "MFN=0000000001"
int(-5555)
int(-5555)
int(0)
int(0)
Array
(
    [0] => 2.cat.@/brief.pft
    [1] => 2.cat.@/missing.pft
    [2] => 2.cat.@/missing.pft
    [3] => 2.books.@/brief.pft
)
