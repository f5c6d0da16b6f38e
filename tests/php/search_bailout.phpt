--TEST--
Boolean search with the lock switch: a time-out inside a find hook ends the script with the database's mutex released
--ENV--
ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['200 4 v200']);
$ini = kavro_write_ini($dir);
$plainApp = KavroAppInit($ini);
$plain = KavroInit($plainApp, 'cat');
kavro_add_record($plain, [[200, 'first']], true);

function slow_find($sp, &$term) {
    echo "hook runs for $term\n";
    set_time_limit(1);
    while (true) { }
}
register_shutdown_function(function () use ($plain) {
    // A writer waits one second at most for the same named mutex.
    var_dump(kavro_add_record($plain, [[200, 'second']], true));
    var_dump(KavroFreeSearch($plain, 'FIRST + SECOND', true, false));
});

$app = KavroAppInit($ini, ['KAVROFIND' => 'slow_find']);
$sp = KavroInit($app, 'cat');
KavroFreeSearch($sp, 'FIRST', true, false);
echo "not reached\n";
?>
--EXPECTF--
hook runs for FIRST

Fatal error: Maximum execution time of 1 second exceeded in %s on line %d
int(2)
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
