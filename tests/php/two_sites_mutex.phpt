--TEST--
Two sites on one machine, the second a copy of the first (cp -a: a database of the same name, files of its own): a job inside the first site's database mutex holds up the first site's writers, also through a link to its folder, and never the copy's; the batch jobs it holds up say that another job works on the database now, naming its process, with no command to clear a lock word
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
function site_ini(string $folder): string {
    file_put_contents("$folder/kavro_server.ini",
        "[MAIN]\r\nDATAPATH=$folder/\r\nworkdir=$folder/work/\r\nRELAY_RECTIME=1\r\n");
    return "$folder/kavro_server.ini";
}
mkdir("$dir/a/work", 0700, true);
kavro_mkdb("$dir/a", 'books', false, ['1 0 v200']);
$iniA = site_ini("$dir/a");
$spA = KavroInit(KavroAppInit($iniA), 'books');
kavro_add_record($spA, [[200, 'War and peace']], true);
// The copy's parameter file names its own folders; a third site reaches
// site A's database folder through a link.
exec('cp -a ' . escapeshellarg("$dir/a") . ' ' . escapeshellarg("$dir/b"));
$iniB = site_ini("$dir/b");
file_put_contents("$dir/b/books.par", str_replace("$dir/a/", "$dir/b/", file_get_contents("$dir/a/books.par")));
symlink("$dir/a/books", "$dir/link");
mkdir("$dir/c");
file_put_contents("$dir/c/books.par", "1=$dir/link/\r\n2=$dir/link/\r\n10=$dir/link/\r\n");
file_put_contents("$dir/c/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/c/\r\n");

// The holder: a record write in site A whose check of the stored version
// (a hook, served under the mutex) waits until this process is done.
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $module);
file_put_contents("$dir/holder.php", <<<'PHP'
<?php
function hold($sp, $mfn) {
    echo getmypid(), "\n";
    fgets(STDIN);
    return KavroReadVersion($sp, $mfn);
}
$sp = KavroInit(KavroAppInit($argv[1], ['KAVROREADVERSION' => 'hold']), 'books');
KavroRecord($sp, 0, 1);
$rc = KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
echo "holder wrote: $rc\n";
PHP);
$holder = proc_open([PHP_BINARY, '-n', '-d', "extension=$module[0]", "$dir/holder.php", $iniA],
                    [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $pipes);
$pid = (int)fgets($pipes[1]);

foreach (['copy' => $iniB, 'link' => "$dir/c/kavro_server.ini", 'site A' => $iniA] as $site => $ini) {
    $sp = KavroInit(KavroAppInit($ini), 'books');
    KavroRecord($sp, 0, 1);
    KavroFldRep($sp, 0, 1, "changed in $site");
    echo "$site: ", KavroRecUpdateTime($sp, 0, false, true, 1, $w, $i), "\n";
}

$examples = dirname(__DIR__, 2) . '/examples';
function example(string $script, array $args): void {
    global $module, $examples, $dir, $pid;
    $p = proc_open(array_merge([PHP_BINARY, '-n', '-d', "extension=$module[0]", "$examples/$script"], $args),
                   [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    echo "$script: exit ", proc_close($p), "\n", str_replace([$dir, "process $pid)"], ['DIR', 'process PID)'], $err);
}
example('batch/rebuild_dictionary.php', [$iniA, 'books']);
example('batch/rebuild_dictionary.php', [$iniB, 'books']);

fwrite($pipes[0], "go\n");
echo stream_get_contents($pipes[1]);
proc_close($holder);
KavroRecord($spA, 0, 1);
echo KavroField($spA, 0, 1, ''), ', version ', KavroVersion($spA, 0), "\n";
?>
--EXPECT--
copy: 0
link: -300
site A: -300
batch/rebuild_dictionary.php: exit 1
Warning: kavrotool_dict(): another job is working on this database now; run again when it ends (process PID)
dict: -300 another job is working on this database now; run again when it ends (process PID)
batch/rebuild_dictionary.php: exit 0
holder wrote: 0
War and peace, version 2
