--TEST--
A new catalogue end to end as the guide sets it up: the database tool, records written with index update, a search, the nightly rebuild, a backup, a restore into a new database: the same records and the same dictionary, every script exiting 0
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$table = ["200 0 (v200^a'%')", "700 0 (v700^a'%')", "1 4 v200^a", "2 0 'Y=',v210^d"];
kavro_mkdb($dir, 'catalog', false, $table);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/catalog/work/"]);
if (!is_dir("$dir/catalog/work")) mkdir("$dir/catalog/work", 0700);

// The web catalogue writes its records one by one, with index update.
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'catalog');
$authors = ['Tolstoy, Leo', 'Austen, Jane', 'Čapek, Karel', 'Достоевский, Фёдор'];
for ($k = 1; $k <= 120; $k++) {
    kavro_add_record($sp, [[200, "^aTitle number $k of the shelf^eessays"],
                           [700, '^a' . $authors[$k % 4]],
                           [210, '^cPublisher^d' . (1900 + $k % 50)]], true);
}
$before = kavro_dictionary($sp);
echo "search: ", implode(' ', KavroFreeSearch($sp, '"AUSTEN, JANE" * Y=1909', false, false)), "\n";
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
function run(string $script, array $args): void {
    global $m, $examples, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    stream_get_contents($pipes[1]);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo "$script: exit ", proc_close($p), $err === '' ? '' : ", $err", "\n";
}

// The nightly work: rebuild the dictionary, back up the records.
run('batch/rebuild_dictionary.php', [$ini, 'catalog']);
run('batch/export.php', [$ini, 'catalog', "$dir/catalog.txt", '--text']);

// A restore goes into a new database with the old one's index table.
kavro_mkdb($dir, 'restored', false, $table);
run('restore_backup.php', [$ini, 'restored', "$dir/catalog.txt"]);

$app = KavroAppInit($ini);
$old = KavroInit($app, 'catalog');
$new = KavroInit($app, 'restored');
echo "rebuilt dictionary unchanged: ", var_export(kavro_dictionary($old) === $before, true), "\n";
echo "restored dictionary the same: ", var_export(kavro_dictionary($new) === $before, true), ", ", count($before), " terms\n";
$same = KavroMaxMfn($old) === KavroMaxMfn($new);
for ($mfn = 1; $same && $mfn < KavroMaxMfn($old); $mfn++) {
    KavroRecord($old, 0, $mfn);
    KavroRecord($new, 0, $mfn);
    $same = kavro_fields($old) === kavro_fields($new);
}
echo "restored records the same: ", var_export($same, true), ", ", KavroMaxMfn($new) - 1, " records\n";
?>
--EXPECT--
search: 9 109
batch/rebuild_dictionary.php: exit 0
batch/export.php: exit 0
restore_backup.php: exit 0
rebuilt dictionary unchanged: true
restored dictionary the same: true, 179 terms
restored records the same: true, 120 records
