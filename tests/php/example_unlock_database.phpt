--TEST--
examples/unlock_database.php: clears a lock word that a process left behind, and says so when there is none
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books');
$ini = kavro_write_ini($dir);

// A process that locked the database and ended without unlocking.
$sp = KavroInit(KavroAppInit($ini), 'books');
var_dump(KavroLockDBTime($sp, 1));

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function unlock(array $args): void {
    global $m;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . '/examples/unlock_database.php'], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    echo $out, 'exit ', proc_close($p), $err === '' ? "\n" : ", stderr: " . trim($err) . "\n";
}
unlock([$ini, 'books']);
var_dump(KavroIsDBLocked($sp));
unlock([$ini, 'books']);
unlock([$ini]);
?>
--EXPECT--
int(0)
books: lock word cleared
exit 0
int(0)
books is not locked
exit 0
exit 2, stderr: usage: unlock_database.php MAIN_INI DATABASE
