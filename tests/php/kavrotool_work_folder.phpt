--TEST--
The examples' work folder is the one the procedures use: the default beside the main ini, relative and absolute [MAIN] workdir, [MAIN] KAVROPATH
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', false, ['200 0 v200']);
foreach (['workdir', 'work', 'work2', 'abs', 'exec', 'exec/workdir'] as $folder) @mkdir("$dir/$folder");

// The child reports on standard error; the export's protocol goes to
// standard output. The procedures' log shows where the export worked.
file_put_contents("$dir/child.php", <<<'PHP'
<?php
require $argv[2] . '/examples/batch/kavrotool_run.php';
$app = KavroAppInit($argv[1]);
fwrite(STDERR, kavrotool_work_folder($app, $argv[1]) . "\n");
kavrotool_export($app, 'books', dirname($argv[1]) . '/out.txt', '', 0, 0, false);
PHP);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
foreach ([[], ['workdir' => 'work'], ['workdir' => './Work2'], ['workdir' => "$dir/abs"], ['KAVROPATH' => "$dir/exec"]]
         as $main) {
    kavro_write_ini($dir, $main);
    array_map('unlink', glob("$dir/{,*/,*/*/}books_procedures.log", GLOB_BRACE));
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$dir/child.php", "$dir/kavro_server.ini", dirname(__DIR__, 2)],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $folder = trim(stream_get_contents($pipes[2]));
    proc_close($p);
    $logs = glob("$dir/{,*/,*/*/}books_procedures.log", GLOB_BRACE);
    echo str_replace($dir, 'DIR', json_encode($main, JSON_UNESCAPED_SLASHES)), ": $folder ",
         $logs === [$folder . 'books_procedures.log'] ? 'is' : 'is not (' . implode(', ', $logs) . ')',
         " where the export logged\n";
}
?>
--EXPECTF--
[]: %s/workdir/ is where the export logged
{"workdir":"work"}: %s/work/ is where the export logged
{"workdir":"./Work2"}: %s/work2/ is where the export logged
{"workdir":"DIR/abs"}: %s/abs/ is where the export logged
{"KAVROPATH":"DIR/exec"}: %s/exec/workdir/ is where the export logged
