--TEST--
Signals stop long operations without ending the process; the information page and the digit-table key
--EXTENSIONS--
posix
--INI--
kavro64.webkey_digits=5432109876
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
kavro_add_record($sp, [[200, 'one']]);

var_dump(kavrotool_setup_signals());
posix_kill(getmypid(), SIGUSR1);
echo "still running\n";
KavroRecord($sp, 0, 1);
var_dump(KavroRecUpdateTime($sp, 0, false, false, 1, $w, $i));     // a stop was requested
var_dump(KavroXrfInfo($sp, false, false, true, false, false));      // the scan gives up at once

echo "-- information page\n";
ob_start();
phpinfo(INFO_MODULES);
$info = ob_get_clean();
preg_match('/^kavro64$.*?(?=^\S+$\n\n|\z)/ms', $info, $m);
echo $m[0] ?? 'no section', "\n";
var_dump(strpos($info, '5432109876'));
?>
--EXPECT--
NULL
still running
int(-300)
array(1) {
  ["notact"]=>
  array(0) {
  }
}
-- information page
kavro64

PHP kavro64 => enabled

Directive => Local Value => Master Value
kavro64.curl_cainfo => no value => no value
kavro64.webkey_digits => set => set


bool(false)
