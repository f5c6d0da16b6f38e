--TEST--
Hooks: a time-out inside a hook that runs under the database's mutex ends the script with the mutex released
--ENV--
ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$ini = kavro_write_ini($dir);
$plainApp = KavroAppInit($ini);
$plain = KavroInit($plainApp, 'cat');
kavro_add_record($plain, [[200, 'first']]);

// The record write checks the stored version while it holds the database's
// named mutex; that check is served by this hook.
function slow_version($sp, $mfn) {
    echo "hook runs\n";
    set_time_limit(1);
    while (true) { }
}
register_shutdown_function(function () use ($plain) {
    // Waits one second at most for the same named mutex.
    KavroRecord($plain, 0, 1);
    KavroFldAdd($plain, 0, 300, 0, 'after the time-out');
    var_dump(KavroRecUpdateTime($plain, 0, false, false, 1, $w, $i), KavroIsDBLocked($plain));
    KavroRecord($plain, 0, 1);
    var_dump(KavroVersion($plain, 0), kavro_fields($plain, 0));
});

$app = KavroAppInit($ini, ['KAVROREADVERSION' => 'slow_version']);
$sp = KavroInit($app, 'cat');
KavroRecord($sp, 1, 1);
KavroFldAdd($sp, 1, 300, 0, 'never written');
$w = 0; $i = 0;
KavroRecUpdateTime($sp, 1, false, false, 1, $w, $i);
echo "not reached\n";
?>
--EXPECTF--
hook runs

Fatal error: Maximum execution time of 1 second exceeded in %s on line %d
int(0)
int(0)
int(2)
array(2) {
  [0]=>
  string(9) "200=first"
  [1]=>
  string(22) "300=after the time-out"
}
