--TEST--
Formats: a time-out inside an external function ends the script; the application's hooks and callbacks are left as they were
--ENV--
ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$ini = kavro_write_ini($dir);

$calls = 0;
function my_uf($sp, $shelf, $occ, &$arg, &$handled) {
    global $calls;
    $calls++;
    $handled = true;
    if ($arg === 'slow') {
        echo "hook runs\n";
        set_time_limit(1);
        while (true) { }
    }
    return "<$arg>";
}
$app = KavroAppInit($ini, ['UF' => 'my_uf']);
$sp = KavroInit($app, 'cat');
kavro_add_record($sp, [[200, 'Title']]);
KavroRecord($sp, 0, 1);

register_shutdown_function(function () use ($sp) {
    global $calls;
    echo "calls before: $calls\n";
    // The hooks were removed and the callbacks table put back: the next run
    // installs them again and reaches the PHP function once per call.
    var_dump(Kavro_InitPFT($sp, "!v200,' ',&uf('fast')"), Kavro_Format($sp, 0, 1, $out), $out, $calls);
});

Kavro_InitPFT($sp, "!v200,&uf('slow'),&uf('never')");
Kavro_Format($sp, 0, 1, $out);
echo "not reached\n";
?>
--EXPECTF--
hook runs

Fatal error: Maximum execution time of 1 second exceeded in %s on line %d
calls before: 1
int(0)
int(0)
string(12) "Title <fast>"
int(2)
