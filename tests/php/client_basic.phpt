--TEST--
Client mode: login against the loopback server, records, terms, postings and a server format file
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/formats");
file_put_contents("$dir/formats/brief.pft", "'MFN='mfn,' '(v200/)");
mkdir("$dir/descr");
file_put_contents("$dir/descr/cat.stw", "AND\r\nTHE\r\n");
$state = [
    'users' => ['u' => ['password' => 's3cret', 'ini' => "[MAIN]\r\nMAXCYCLE=77\r\n"]],
    'files' => ['2' => "$dir/formats", '3' => "$dir/descr"],
    'databases' => ['cat' => ['guid' => true,
        'records' => ['1' => [[200, 'Война и мир']], '2' => [[200, 'second']]],
        'terms' => ['MIR' => [[1, 200, 1, 1], [2, 200, 1, 3]]]]],
];
file_put_contents("$dir/state.json", json_encode($state));
$proc = proc_open(['python3', getenv('KAVRO64_TEST_SERVER'), '--log', "$dir/requests.log", '--state', "$dir/state.json"],
                  [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
$port = (int)fgets($pipes[1]);
register_shutdown_function(function () use ($proc) { proc_terminate($proc); proc_close($proc); });

// A wrong password: FALSE and the warning, the password nowhere in it.
var_dump(KavroAppInitClient("127.0.0.1:$port", 'C', 'u', 'wrong'));

$app = KavroAppInitClient("127.0.0.1:$port", 'C', 'u', 's3cret');
var_dump(is_resource($app), KavroAppGetOptions($app)['pft_loop_max']);
$sp = KavroInit($app, 'cat');
var_dump(KavroRecord($sp, 0, 1), KavroField($sp, 0, 1));
var_dump(KavroMaxMfn($sp));

var_dump(KavroNewRec($sp, 1), KavroFldAdd($sp, 1, 200, 0, 'new record'));
var_dump(KavroRecUpdateTime($sp, 1, false, true, 5, $w, $i), $w, KavroMfn($sp, 1), KavroVersion($sp, 1));
// A value that record text cannot carry: refused, nothing sent.
var_dump(KavroFldAdd($sp, 1, 300, 0, "two\nlines"));
var_dump(KavroRecUpdateTime($sp, 1, false, true, 5, $w, $i), $w);

$term = 'MIR';
var_dump(KavroFind($sp, $term), $term, KavroNPosts($sp));
while (KavroNxtPost($sp) == 0) echo KavroPosting($sp, 1), '/', KavroPosting($sp, 4), "\n";

var_dump(Kavro_InitPFT($sp, '@brief'));
var_dump(Kavro_Format($sp, 0, 0, $out), $out);
var_dump(Kavro_InitPFT($sp, '@missing'));
var_dump(KavroGetStopWords($sp));
// What the protocol has no command for fails at once and sends nothing.
$before = count(file("$dir/requests.log"));
var_dump(KavroLockDBTime($sp, 1), KavroDBEmptyTime($sp, 1), KavroIsRealyLocked($sp, 1));
var_dump(count(file("$dir/requests.log")) - $before);

KavroClose($sp);
KavroAppClose($app);
$log = file_get_contents("$dir/requests.log");
var_dump(strpos($log, 's3cret'), substr_count($log, '"command": "B"'));
?>
--EXPECTF--
Warning: KavroAppInitClient(): Could not initialize a new Kavro64 app client context in %s on line %d
bool(false)
bool(true)
int(77)
int(0)
string(%d) "Война и мир"
int(3)
int(0)
int(0)
int(0)
int(0)
int(3)
int(1)
int(0)
int(-100)
int(-100)
int(0)
string(3) "MIR"
int(2)
1/1
2/3
int(0)
int(0)
string(%d) "MFN=0000000001 Война и мир%A"
int(-5555)
array(2) {
  [0]=>
  string(3) "AND"
  [1]=>
  string(3) "THE"
}
int(-400)
int(-400)
int(-400)
int(0)
bool(false)
int(1)
