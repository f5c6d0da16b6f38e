--TEST--
examples/unlock_database.php while a job holds the database (here the inverted-file check, at the warnings it gives about a damaged index): the unlock of the catalogue and of its companion is refused, exit 1, with the warning that names the job and its process; once the job has ended the words are clear
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', true, ['1 4 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$base = "$dir/books/books";
$empty = [file_get_contents("$base.mst"), file_get_contents("$base.xrf")];
$sp = KavroInit(KavroAppInit($ini), 'books');
kavro_add_record($sp, [[200, 'Tolstoy']], true);
KavroClose($sp);
// The index kept while its master file was emptied: the check names it.
file_put_contents("$base.mst", $empty[0]);
file_put_contents("$base.xrf", $empty[1]);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function unlock(string $db): void {
    global $m, $dir, $ini;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . '/examples/unlock_database.php', $ini, $db],
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $said = trim(stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]));
    $said = str_replace([$dir, '(process ' . getmypid() . ')'], ['DIR', '(process PID)'], $said);
    echo "  unlock_database.php $db: exit ", proc_close($p), "\n", preg_replace('/^/m', '    ', $said), "\n";
}
$first = true;
set_error_handler(function ($no, $text) use (&$first) {
    echo "warning: $text\n";
    if ($first) {
        $first = false;
        unlock('books');
        unlock('books--text');
    }
    return true;
});
$rc = kavrotool_diaglnk(KavroAppInit($ini), 'books');
echo "check: $rc\n";
restore_error_handler();
unlock('books');
unlock('books--text');
?>
--EXPECT--
OpenDB books - Done
DiagLnk
error in file IFP Key=TOLSTOY, 1 posting at or past the master file's next MFN 1: MFN 1
warning: kavrotool_diaglnk(): error in file IFP Key=TOLSTOY, 1 posting at or past the master file's next MFN 1: MFN 1
  unlock_database.php books: exit 1
    Warning: KavroUnLockDBTime(): The lock word of DIR/books/books is held by a check at work (process PID): it is cleared when the check ends
    unlock: -300 the database is locked, or another job was working on it
  unlock_database.php books--text: exit 1
    Warning: KavroUnLockDBTime(): The lock word of DIR/books/books--text/text is held by a check at work (process PID): it is cleared when the check ends
    unlock: -300 the database is locked, or another job was working on it
Error -401
check: -401
  unlock_database.php books: exit 0
    books is not locked
  unlock_database.php books--text: exit 0
    books--text is not locked
