--TEST--
A read-only /dev/shm leaves no database a mutex: writes and locks answer -300, and a warning names the folder and the mutex
--SKIPIF--
<?php
if (trim((string)shell_exec('id -u')) !== '0') die('skip mounting needs root');
exec('unshare --mount --propagation private true 2>/dev/null', $out, $rc);
if ($rc !== 0) die('skip no private mount namespace here');
?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$db = 'ro' . getmypid();
kavro_mkdb($dir, $db);
$ini = kavro_write_ini($dir);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
file_put_contents("$dir/child.php", <<<'PHP'
<?php
$sp = KavroInit(KavroAppInit($argv[1]), $argv[2]);
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'x');
$w = KavroRecUpdateTime($sp, 0, false, false, 1, $written, $indexed);
$l = KavroLockDBTime($sp, 1);
echo "write: $w\ndatabase lock: $l\n";
echo 'records: ', KavroMaxMfn($sp) - 1, "\n";
PHP);
// In a mount namespace of its own, /dev/shm is an empty read-only tmpfs.
$p = proc_open(['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
                'mount -t tmpfs -o ro,size=1m kavro64-ro /dev/shm && exec "$@"', 'sh',
                PHP_BINARY, '-n', '-d', "extension=$m[0]", '-d', 'display_errors=stdout', '-d', 'html_errors=0',
                "$dir/child.php", $ini, $db],
               [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
$out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
echo 'exit ', proc_close($p), "\n";
$st = stat("$dir/$db");
$object = sprintf('/dev/shm/KAVRO64_MUTEX_%x_%x_%s', $st['dev'], $st['ino'], strtoupper($db));
echo str_replace([$object, $db, $dir], ['OBJECT', 'DB', 'DIR'], trim($out)), "\n";
?>
--EXPECT--
exit 0
Warning: KavroRecUpdateTime(): No job can work on database DB now: the shared-memory folder /dev/shm is read-only, so its mutex OBJECT cannot be made or opened there; /dev/shm must be writable in DIR/child.php on line 5
write: -300
database lock: -300
records: 0
