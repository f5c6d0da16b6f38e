--TEST--
kavrotool_import of a text file and what follows its last end line: a last record without its end line goes in as it stands, with a notice naming it, and an import job passes the notice to standard error and exits 4; blank lines, a tab or a DOS end-of-file byte after the last record are no record and no error
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work", 0700);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$app = KavroAppInit($ini);
$whole = "#200: one\r\n*****\r\n#200: two\r\n*****\r\n#200: three\r\n#300: note\r\n*****\r\n";
$files = [
    'unended' => substr($whole, 0, -7),
    'blank' => "$whole \r\n",
    'tab' => "$whole\t\r\n",
    'eof' => "$whole\x1A",
    'space' => "$whole ",
];

foreach ($files as $name => $text) {
    echo "-- $name\n";
    file_put_contents("$dir/$name.txt", $text);
    kavro_mkdb($dir, $name);
    $rc = kavrotool_import($app, $name, "$dir/$name.txt", '', '', '', false, false, false, false);
    echo "import: $rc\n";
    $sp = KavroInit($app, $name);
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        KavroRecord($sp, 0, $mfn);
        echo "MFN $mfn: ", implode(' ', kavro_fields($sp)), "\n";
    }
    KavroClose($sp);
}

// A job of the batch scripts' kind: one import, then the closing status.
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
file_put_contents("$dir/job.php", "<?php\nrequire '$examples/batch/kavrotool_run.php';\n"
    . "[\$ini, \$db, \$file] = kavrotool_args(\$argv, 3, 'MAIN_INI DATABASE FILE');\n"
    . "\$app = kavrotool_app(\$ini, \$db);\n"
    . "kavrotool_run_import(\$app, \$db, kavro64_job_path(\$file), '', '', '', false, false, false, false);\n"
    . "kavrotool_exit();\n");
foreach (['unended', 'eof'] as $name) {
    kavro_mkdb($dir, "job$name");
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/job.php", $ini, "job$name", "$dir/$name.txt"],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo "job $name: exit ", proc_close($p), $err === '' ? "\n" : ", $err";
}
?>
--EXPECTF--
-- unended
OpenDB unended - Done
Import
Input record 3: no end line: the file may be cut

Notice: kavrotool_import(): Input record 3: no end line: the file may be cut in %s on line %d
Records imported total
UNENDED 3
Records merged 0
Done
import: 0
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three 300=note
-- blank
OpenDB blank - Done
Import
Records imported total
BLANK 3
Records merged 0
Done
import: 0
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three 300=note
-- tab
OpenDB tab - Done
Import
Records imported total
TAB 3
Records merged 0
Done
import: 0
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three 300=note
-- eof
OpenDB eof - Done
Import
Records imported total
EOF 3
Records merged 0
Done
import: 0
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three 300=note
-- space
OpenDB space - Done
Import
Records imported total
SPACE 3
Records merged 0
Done
import: 0
MFN 1: 200=one
MFN 2: 200=two
MFN 3: 200=three 300=note
job unended: exit 4, Notice: kavrotool_import(): Input record 3: no end line: the file may be cut
import: done with losses (see the notices above)
job eof: exit 0
