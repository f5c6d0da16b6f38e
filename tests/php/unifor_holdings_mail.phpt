--TEST--
UNIFOR services from formats: 'Z' expands the copies of a record that the script then stores; '@' sends mail
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books');
// The SMTP sink of the client tests, beside the protocol server.
$sink = dirname(getenv('KAVRO64_TEST_SERVER')) . '/smtp_sink.py';
mkdir("$dir/sink");
$proc = proc_open(['python3', $sink, '--dir', "$dir/sink"], [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']],
                  $pipes);
$port = (int)fgets($pipes[1]);
register_shutdown_function(function () use ($proc) { proc_terminate($proc); proc_close($proc); });

$app = KavroAppInit(kavro_write_ini($dir, ['MAILHOST' => '127.0.0.1', 'MAILPORT' => $port,
                                           'MAILFROM' => 'library@test.local', 'MAILBODY1' => "v2,' ',v3"]));
$sp = KavroInit($app, 'books');
kavro_add_record($sp, [[200, 'Title'], [910, '^AR^B3/0098^HBC001^DMain']]);

echo "-- 'Z' changes the shelf; the script stores it\n";
KavroRecord($sp, 0, 1);
Kavro_InitPFT($sp, "!&uf('Z')");
echo Kavro_Format($sp, 0, 1, $out), ' ', var_export($out, true), "\n";
echo KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i), "\n";
KavroNewRec($sp, 0);
KavroRecord($sp, 0, 1);
echo implode("\n", kavro_fields($sp)), "\n";

echo "-- '@' mails to the sink\n";
Kavro_InitPFT($sp, "!&uf('@1r@test.local,Ann,Lee'),'|',&uf('@1,Ann')");
echo Kavro_Format($sp, 0, 1, $out), ' ', var_export($out, true), "\n";
$events = file_get_contents("$dir/sink/events.log");
echo substr_count($events, 'RCPT <r@test.local>'), ' ', substr_count($events, 'DATA'), "\n";
echo strpos(file_get_contents("$dir/sink/data-1.eml"), "Ann Lee") !== false ? "body found" : "no body", "\n";
KavroAppClose($app);
?>
--EXPECT--
-- 'Z' changes the shelf; the script stores it
0 ''
0
200=Title
910=^A0^B0098^HBC001^DMain
910=^A0^B0099^HBC002^DMain
910=^A0^B0100^HBC003^DMain
-- '@' mails to the sink
0 '|E-mail - не задан адрес'
1 1
body found
