--TEST--
Client mode: KavroFreeSearch runs the expression on the database server
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$state = [
    'users' => ['u' => ['password' => 'pw', 'ini' => "[MAIN]\r\n"]],
    'databases' => ['cat' => ['searches' => ['K=WAR' => [3, 1, 2]]]],
];
file_put_contents("$dir/state.json", json_encode($state));
$proc = proc_open(['python3', getenv('KAVRO64_TEST_SERVER'), '--log', "$dir/requests.log", '--state', "$dir/state.json"],
                  [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
$port = (int)fgets($pipes[1]);
register_shutdown_function(function () use ($proc) { proc_terminate($proc); proc_close($proc); });
$app = KavroAppInitClient("127.0.0.1:$port", 'C', 'u', 'pw');
$sp = KavroInit($app, 'cat');

echo implode(' ', KavroFreeSearch($sp, 'K=WAR', false, false)), "\n";
echo implode(' ', KavroFreeSearch($sp, 'K=WAR', true, true)), "\n";
var_dump(KavroFreeSearch($sp, 'K=PEACE', false, false));

KavroAppClose($app);
$log = array_map(fn($l) => json_decode($l, true), file("$dir/requests.log"));
foreach ($log as $r) {
    if ($r['command'] === 'K') echo 'K ', $r['params'][0], ' ', $r['params'][1], "\n";
}
?>
--EXPECT--
3 1 2
2 1 3
array(0) {
}
K cat K=WAR
K cat K=WAR
K cat K=PEACE
