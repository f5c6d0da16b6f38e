--TEST--
Information page without settings: the web-key digit table shows as the default, the CA file as unset
--FILE--
<?php
ob_start();
phpinfo(INFO_MODULES);
$info = ob_get_clean();
preg_match('/^kavro64$.*?(?=^\S+$\n\n|\z)/ms', $info, $m);
echo $m[0] ?? 'no section', "\n";
?>
--EXPECT--
kavro64

PHP kavro64 => enabled

Directive => Local Value => Master Value
kavro64.curl_cainfo => no value => no value
kavro64.webkey_digits => default => default
