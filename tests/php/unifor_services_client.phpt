--TEST--
Client mode: UNIFOR services from formats read the server's records and terms, and hand searches and counters to it
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$state = [
    'users' => ['u' => ['password' => 'pw', 'ini' => "[MAIN]\r\n"]],
    'databases' => ['books' => [
        'records' => ['1' => [[200, 'First']], '2' => [[200, 'Second']], '3' => [[200, 'Third']]],
        'terms' => ['K=HISTORY' => [[1, 200, 1, 1], [3, 200, 1, 1]]],
    ]],
    'formats' => [
        "!&uf('+3Sbooks,2,/K=HISTORY/,mfn(1)#')" => "1\r\n3\r\n",
        "!&uf('++CINV#1')" => "INV-00043\r\n",
    ],
];
file_put_contents("$dir/state.json", json_encode($state));
$proc = proc_open(['python3', getenv('KAVRO64_TEST_SERVER'), '--log', "$dir/requests.log", '--state', "$dir/state.json"],
                  [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
$port = (int)fgets($pipes[1]);
register_shutdown_function(function () use ($proc) { proc_terminate($proc); proc_close($proc); });
$app = KavroAppInitClient("127.0.0.1:$port", 'C', 'u', 'pw');
$sp = KavroInit($app, 'books');
KavroRecord($sp, 0, 2);
foreach ([
    "&uf('7books,/K=HISTORY/ v200\"|\"')",
    "&uf('Dbooks,@3,v200')",
    "&uf('+3Sbooks,2,/K=HISTORY/,v200')",
    "&uf('++CINV#1')",
] as $format) {
    Kavro_InitPFT($sp, '!' . $format);
    $rc = Kavro_Format($sp, 0, 1, $out);
    echo $rc, ' ', var_export($out, true), "\n";
}
KavroAppClose($app);
$log = array_map(fn($l) => json_decode($l, true), file("$dir/requests.log"));
foreach ($log as $r) {
    if ($r['command'] === 'G') echo 'G ', $r['params'][0], ' ', $r['params'][1], "\n";
}
?>
--EXPECT--
0 'First|Third|'
0 'Third'
0 'FirstThird'
0 'INV-00043'
G books !&uf('+3Sbooks,2,/K=HISTORY/,mfn(1)#')
G books !&uf('++CINV#1')
