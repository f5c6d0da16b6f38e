--TEST--
Import jobs that lose records say so: records a reformatting table gives no field are named and the job exits 4; a damaged record of a MARC or ISO file costs itself only, the others go in and are searchable, the damaged one is named on standard error and the job exits 4
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';

// Runs a script; prints its exit status and standard error.
function run(string $script, array $args): void {
    global $m, $dir;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$m[0]", $script], $args),
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo basename($script), ': exit ', proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}
function searchable(string $db, string $query): string {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), $db);
    $text = (KavroMaxMfn($sp) - 1) . " records, $query: " . count(KavroFreeSearch($sp, $query, false, false));
    KavroClose($sp);
    return $text;
}

// ---- a reformatting table that gives records no field
// A job of the batch scripts' kind: one import, then the closing status.
file_put_contents("$dir/job.php", "<?php\nrequire '$examples/batch/kavrotool_run.php';\n"
    . "[\$ini, \$db, \$file, \$table] = kavrotool_args(\$argv, 4, 'MAIN_INI DATABASE FILE TABLE');\n"
    . "\$app = kavrotool_app(\$ini, \$db);\n"
    . "kavrotool_run('import', \$app, \$db, kavro64_job_path(\$file), kavro64_job_path(\$table), '', '', false, false, false, false);\n"
    . "kavrotool_exit();\n");
$text = '';
for ($i = 1; $i <= 10; $i++) $text .= "#200: Title $i\r\n" . ($i % 4 === 0 ? "#250: 2nd ed.\r\n" : '') . "*****\r\n";
file_put_contents("$dir/in.txt", $text);
foreach (['0 0 v1000', "0 0 if p(v250) then '*' fi", "0 0 ' *'", "0 0 '*'"] as $n => $line) {
    kavro_mkdb($dir, "t$n", false, ['1 4 v200']);
    file_put_contents("$dir/t$n.fst", "$line\r\n");
    echo "table $line\n";
    run("$dir/job.php", [$ini, "t$n", "$dir/in.txt", "$dir/t$n.fst"]);
    $sp = KavroInit(KavroAppInit($ini), "t$n");
    echo 'records: ', KavroMaxMfn($sp) - 1, "\n";
    KavroClose($sp);
}

// ---- a MARC file with one damaged record among 29
function marc_record(string $title): string {
    $fields = [[1, 'id'], [245, "10\x1Fa$title"]];
    $directory = $data = '';
    foreach ($fields as [$tag, $value]) {
        $directory .= sprintf('%03d%04d%05d', $tag, strlen($value) + 1, strlen($data));
        $data .= "$value\x1E";
    }
    $base = 24 + strlen($directory) + 1;
    return sprintf('%05dnam a22%05d   4500', $base + strlen($data) + 1, $base) . "$directory\x1E$data\x1D";
}
$records = [];
for ($i = 1; $i <= 29; $i++) $records[] = marc_record("Title number $i");
$records[16] = '12x45' . substr($records[16], 5);            // a length that is no number
file_put_contents("$dir/in.mrc", implode('', $records));
foreach (['import_marc.php', 'batch/import_iso.php'] as $script) {
    $db = basename($script, '.php');
    kavro_mkdb($dir, $db, false, ["1 8 '/T=/',v245"]);
    run("$examples/$script", [$ini, $db, "$dir/in.mrc"]);
    echo searchable($db, 'T=NUMBER'), ', run note: ', var_export(filesize("$dir/work/{$db}_import.run"), true), "\n";
}
?>
--EXPECT--
table 0 0 v1000
job.php: exit 4, Notice: kavrotool_import(): Records dropped 10 (no field to write: the record was empty, or the reformatting table made no field of it): input record 1, 2, 3, 4, 5, ...
import: done with losses (see the notices above)
records: 0
table 0 0 if p(v250) then '*' fi
job.php: exit 4, Notice: kavrotool_import(): Records dropped 8 (no field to write: the record was empty, or the reformatting table made no field of it): input record 1, 2, 3, 5, 6, ...
import: done with losses (see the notices above)
records: 2
table 0 0 ' *'
job.php: exit 4, Notice: kavrotool_import(): Records dropped 10 (no field to write: the record was empty, or the reformatting table made no field of it): input record 1, 2, 3, 4, 5, ...
import: done with losses (see the notices above)
records: 0
table 0 0 '*'
job.php: exit 0
records: 10
import_marc.php: exit 4, Notice: kavrotool_import(): Record damaged at input record 17: bytes 1159-1231
import: done with losses (see the notices above)
28 records, T=NUMBER: 28, run note: 0
import_iso.php: exit 4, Notice: kavrotool_import(): Record damaged at input record 17: bytes 1159-1231
Notice: kavrotool_import(): Records changed 28 (subfield marks (0x1F) turned into '?'): MFN 1, 2, 3, 4, 5, ...
import: done with losses (see the notices above)
28 records, T=NUMBER: 28, run note: 0
