--TEST--
An index kept while its master file was emptied finds records that do not read (-140): the diagnostics name each term whose postings lie at or past the master file's next MFN, with those records, and exit 1 as for a damaged index; the rebuild mends it
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['1 4 v200'], ['AND']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
set_error_handler(function ($no, $text) use ($dir) {
    echo '  warning: ', str_replace($dir, 'DIR', $text), "\n";
    return true;
});
$base = "$dir/books/books";
$empty = [file_get_contents("$base.mst"), file_get_contents("$base.xrf")];
$sp = KavroInit(KavroAppInit($ini), 'books');
foreach (['War and Peace', 'Peace time', 'Anna Karenina'] as $title) kavro_add_record($sp, [[200, $title]], true);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function example(string $script): void {
    global $m, $dir, $ini;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/batch/$script", $ini, 'books'],
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    stream_get_contents($pipes[1]);
    $err = preg_grep('/^[A-Za-z ]+: \d+(?: of \d+)?, \d+\/s$/', explode("\n", trim(stream_get_contents($pipes[2]))), PREG_GREP_INVERT);
    $err = array_filter($err, 'strlen');
    echo "$script: exit ", proc_close($p), "\n", implode('', array_map(fn($l) => "  $l\n", $err));
}
function look(): void {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), 'books');
    echo "PEACE: ", json_encode(KavroFreeSearch($sp, 'PEACE', false, false)), ", record 1: ", KavroRecord($sp, 0, 1), "\n";
    KavroClose($sp);
}
example('diagnose.php');

echo "-- the master file emptied, the index kept\n";
file_put_contents("$base.mst", $empty[0]);
file_put_contents("$base.xrf", $empty[1]);
look();
example('diagnose.php');
example('rebuild_dictionary.php');
look();
example('diagnose.php');
?>
--EXPECT--
diagnose.php: exit 0
-- the master file emptied, the index kept
PEACE: [1,2], record 1: -140
diagnose.php: exit 1
  Warning: kavrotool_diaglnk(): error in file IFP Key=ANNA, 1 posting at or past the master file's next MFN 1: MFN 3
  Warning: kavrotool_diaglnk(): error in file IFP Key=KARENINA, 1 posting at or past the master file's next MFN 1: MFN 3
  Warning: kavrotool_diaglnk(): error in file IFP Key=PEACE, 2 postings at or past the master file's next MFN 1: MFN 1, 2
  Warning: kavrotool_diaglnk(): error in file IFP Key=TIME, 1 posting at or past the master file's next MFN 1: MFN 2
  Warning: kavrotool_diaglnk(): error in file IFP Key=WAR, 1 posting at or past the master file's next MFN 1: MFN 1
  diaglnk: -401 error in file IFP Key=ANNA, 1 posting at or past the master file's next MFN 1: MFN 3
rebuild_dictionary.php: exit 0
PEACE: [], record 1: -140
diagnose.php: exit 0
