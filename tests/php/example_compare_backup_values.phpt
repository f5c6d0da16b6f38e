--TEST--
examples/compare_backup.php compares which records read, not their values, and the guide says so: after a restore that stored a NUL and a tab of the backup as '?' (the restore's notice names those records, exit 4) it lists nothing and exits 0
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/workdir", 0700);
$ini = kavro_write_ini($dir);
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
kavro_mkdb($dir, 'books2');
copy("$dir/books/books.fst", "$dir/books2/books2.fst");
$sp = KavroInit(KavroAppInit($ini), 'books');
foreach (['plain', "a\ttab", "a\0nul"] as $value) kavro_add_record($sp, [[200, $value]]);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function run(string $script, array $args): void {
    global $m, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . "/examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $out = stream_get_contents($pipes[1]);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo basename($script), ': exit ', proc_close($p), "\n", str_contains($script, 'compare') ? $out : '',
         str_replace($dir, 'DIR', $err);
}
run('batch/export.php', [$ini, 'books', "$dir/backup.txt", '--text']);
run('restore_backup.php', [$ini, 'books2', "$dir/backup.txt"]);
$restored = KavroInit(KavroAppInit($ini), 'books2');
KavroRecord($restored, 0, 3);
echo 'MFN 3: ', KavroField($restored, 0, 1), "\n";
run('compare_backup.php', [$ini, 'books2', "$dir/backup.txt"]);

// What the guide says of the check after a restore.
$guide = preg_replace('/\s+/', ' ', file_get_contents(dirname(__DIR__, 2) . '/docs/GUIDE.md'));
preg_match('/Check it with `examples\/compare_backup.php` \(below\), [^;]*/', $guide, $said);
echo $said[0], "\n";
?>
--EXPECTF--

Warning: KavroFldAdd(): Value holds a NUL byte (byte 2 of 5): it is stored whole, but KavroField, the formats and the index read the field only up to it, and an ISO export writes it as '?' in %s on line %d
export.php: exit 0
restore_backup.php: exit 4
Notice: kavrotool_import(): Records changed 2 (control characters turned into '?'): MFN 2, 3
import: done with losses (see the notices above)
MFN 3: a?nul
compare_backup.php: exit 0
records that read: 3, deleted: 0, unreadable: 0; in the backup: 3
Check it with `examples/compare_backup.php` (below), which compares which records read, not what they hold: after a restore it lists nothing (exit 0), also where the restore changed a value (a control character of the backup, a NUL or a tab, stored as '?': the restore's notice "Records changed" names those records, and it exits 4)
