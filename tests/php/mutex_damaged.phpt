--TEST--
A database whose mutex object is damaged (other bytes, no bytes, a wrong kind word, a lock of a dead thread, a folder, mode 0400) is not busy: the next write, record lock and database lock of a new process go through, and the object is a whole mutex again
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$db = 'dmg' . getmypid();
kavro_mkdb($dir, $db);
$ini = kavro_write_ini($dir);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
file_put_contents("$dir/child.php", <<<'PHP'
<?php
$sp = KavroInit(KavroAppInit($argv[1]), $argv[2]);
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'x');
$w = KavroRecUpdateTime($sp, 0, false, false, 5, $written, $indexed);
$l = KavroRecLockTime($sp, 1, 1, 5);
$u = KavroRecUnLockTime($sp, 1, 5);
$d = KavroLockDBTime($sp, 5);
$e = KavroUnLockDBTime($sp, 5);
echo "write $w, record lock $l, unlock $u, database lock $d, unlock $e\n";
PHP);
function child(): string {
    global $m, $dir, $ini, $db;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/child.php", $ini, $db],
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    proc_close($p);
    return $out;
}
function state(string $object): string {
    clearstatcache();
    if (is_dir($object)) return 'a folder';
    if (!file_exists($object)) return 'none';
    $bytes = file_get_contents($object);
    return sprintf('%d bytes, mode %o, kind %d, lock %d', strlen($bytes), fileperms($object) & 0777,
                   unpack('V', $bytes, 16)[1], unpack('V', $bytes, 0)[1]);
}
echo "sound: ", child();
$st = stat("$dir/$db");
$object = sprintf('/dev/shm/KAVRO64_MUTEX_%x_%x_%s', $st['dev'], $st['ino'], strtoupper($db));
$whole = file_get_contents($object);
echo 'object: ', state($object), "\n";
$p = proc_open(['true'], [], $pipes);
$dead = proc_get_status($p)['pid'];
proc_close($p);
mt_srand(20270303);
$stray = '';
for ($i = 0; $i < 40; $i++) $stray .= chr(mt_rand(0, 255));
$cases = [
    'stray bytes' => $stray,
    '0xff bytes' => str_repeat("\xff", 40),
    'no bytes' => '',
    'more bytes' => $whole . str_repeat("\x55", 200),
    'kind word of a private mutex' => substr_replace($whole, pack('V', 0), 16, 4),
    'kind word of another type' => substr_replace($whole, pack('V', 0x12345), 16, 4),
    'lock of a dead thread' => substr_replace($whole, pack('V', $dead), 0, 4),
    'a folder' => null,
    'mode 0400' => 0400,
];
foreach ($cases as $what => $damage) {
    if (is_dir($object)) rmdir($object);
    if ($damage === null) {
        unlink($object);
        mkdir($object);
    } elseif (is_int($damage)) {
        chmod($object, $damage);
    } else {
        file_put_contents($object, $damage);
    }
    echo "$what: ", child();
    echo '  then: ', state($object), "\n";
}
?>
--EXPECT--
sound: write 0, record lock 0, unlock 0, database lock 0, unlock 0
object: 40 bytes, mode 660, kind 144, lock 0
stray bytes: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
0xff bytes: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
no bytes: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
more bytes: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
kind word of a private mutex: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
kind word of another type: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
lock of a dead thread: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
a folder: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
mode 0400: write 0, record lock 0, unlock 0, database lock 0, unlock 0
  then: 40 bytes, mode 660, kind 144, lock 0
