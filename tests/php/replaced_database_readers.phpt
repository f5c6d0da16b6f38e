--TEST--
A space kept open while another process rewrites its database by export and import and rebuilds the index reads and searches the new files; while its folder is moved away its reads, searches, writes and record locks answer their codes with warnings that name the files, and once the folder is back they answer from it again
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
foreach (['alpha', 'beta', 'gamma', 'delta', 'epsilon'] as $word) kavro_add_record($sp, [[200, $word]], true);
// Record 2 deleted: the rewrite numbers the live records from 1.
KavroRecord($sp, 0, 2);
KavroRecDel($sp, 0);
KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);

function reads($sp): string {
    $max = KavroMaxMfn($sp);
    $values = [];
    for ($mfn = 1; $mfn < $max; $mfn++) $values[] = KavroRecord($sp, 0, $mfn) === 0 ? KavroField($sp, 0, 1) : '-';
    $term = 'GAMMA';
    return "next $max: " . implode(' ', $values) . '; find GAMMA ' . KavroFind($sp, $term)
        . '; search ' . json_encode(KavroFreeSearch($sp, 'ALPHA+GAMMA+EPSILON', false, false));
}
echo "before: ", reads($sp), "\n";

// Another process rewrites the database and rebuilds its index.
file_put_contents("$dir/rewrite.php", '<?php $app = KavroAppInit($argv[1]);
$rc = [kavrotool_reorgexmf($app, "books"), kavrotool_dict($app, "books")]; echo "\n", implode(" ", $rc), "\n";');
$out = shell_exec(implode(' ', array_map('escapeshellarg', [PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/rewrite.php", $ini])));
echo "rewrite and rebuild: ", substr(strrchr("\n" . trim($out), "\n"), 1), "\n";
echo "kept:  ", reads($sp), "\n";
$fresh = KavroInit($app, 'books');
echo "fresh: ", reads($fresh), "\n";
KavroClose($fresh);

// The folder moved away by hand: the space meets it within a tenth of a
// second; no engine tells it.
rename("$dir/books", "$dir/books.away");
$deadline = microtime(true) + 60;
while (($rc = KavroMaxMfn($sp)) !== -400 && microtime(true) < $deadline) usleep(1000);
echo "moved away: max $rc\n";
echo "record: ", KavroRecord($sp, 0, 1), "\n";
$term = 'GAMMA';
echo "find: ", KavroFind($sp, $term), "\n";
$found = KavroFreeSearch($sp, 'GAMMA', false, false);
echo "search: ", json_encode($found), "\n";
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'lost');
$rc = KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);
echo "write: $rc $w/$i\n";
echo "lock: ", KavroRecLockTime($sp, 1, 1, 5), "\n";
rename("$dir/books.away", "$dir/books");
echo "moved back: ", reads($sp), "\n";
echo "write: ", kavro_add_record($sp, [[200, 'zeta']], true), "\n";
$term = 'ZETA';
echo "find ZETA: ", KavroFind($sp, $term), "\n";
?>
--EXPECTF--
before: next 6: alpha - gamma delta epsilon; find GAMMA 0; search [1,3,5]
rewrite and rebuild: 0 0
kept:  next 5: alpha gamma delta epsilon; find GAMMA 0; search [1,2,4]
fresh: next 5: alpha gamma delta epsilon; find GAMMA 0; search [1,2,4]

Warning: KavroMaxMfn(): Read failed: %s/books/books.mst (No such file or directory) in %s on line %d

Warning: KavroMaxMfn(): Read failed: %s/books/books.ifp (No such file or directory) in %s on line %d
moved away: max -400
record: -400
find: -401

Warning: KavroFreeSearch(): Search failed (code -401) in %s on line %d
search: []

Warning: KavroRecUpdateTime(): Write failed: %s/books/books.mst (No such file or directory) in %s on line %d
write: -400 -400/0
lock: -400
moved back: next 5: alpha gamma delta epsilon; find GAMMA 0; search [1,2,4]
write: 5
find ZETA: 0
