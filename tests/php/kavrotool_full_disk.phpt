--TEST--
Batch tools on a full disk: the index reorganisation, the dictionary build (in the calling process and in worker processes) and the master-file reorganisations answer their codes with a warning naming the file that could not be written and the reason; with room again each succeeds and nothing was lost
--SKIPIF--
<?php
// A small tmpfs of its own, mounted only inside the private mount namespace
// the .phpt run has as root (its own /dev/shm tells).
if (strpos(@file_get_contents('/proc/self/mounts'), 'kavro64-phpt /dev/shm') === false)
    die('skip needs root and the private mount namespace of the test run');
?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$disk = "$dir/disk";
mkdir($disk);
exec('mount -t tmpfs -o size=8m,mode=0755 kavro64-full ' . escapeshellarg($disk), $out, $rc);
if ($rc !== 0) die("the tmpfs was not mounted\n");
register_shutdown_function(function () use ($disk) {
    kavro_rmtree("$disk/books");
    exec('umount -l ' . escapeshellarg($disk));
});
// The database and the work folder on the small disk; one main ini builds
// the dictionary in the calling process, the other in two workers.
mkdir("$disk/work");
kavro_mkdb($disk, 'books', false, ['200 0 v200', '210 4 v210']);
$ini = kavro_write_ini($disk, ['workdir' => "$disk/work/", 'MULTILOAD' => 1]);
$workersIni = "$dir/kavro_server.ini";
file_put_contents($workersIni, str_replace('MULTILOAD=1', 'MULTILOAD=2', file_get_contents($ini)));
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'books');
for ($mfn = 1; $mfn <= 300; $mfn++) kavro_add_record($sp, [[200, "Title $mfn"], [210, "words of record $mfn"]], true);
KavroClose($sp);

// What a reader finds: every record, the whole dictionary, a search.
function content(string $ini): array {
    $sp = KavroInit(KavroAppInit($ini), 'books');
    $records = [];
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        KavroRecord($sp, 0, $mfn);
        $records[] = kavro_fields($sp);
    }
    $content = [$records, kavro_dictionary($sp), KavroFreeSearch($sp, 'RECORD * "TITLE 150"', false, false)];
    KavroClose($sp);
    return $content;
}
$before = content($ini);
echo count($before[0]), " records, ", count($before[1]), " terms, found ", implode(' ', $before[2]), "\n";

// Keeps $free bytes of the disk free with a filler file of real blocks.
$filler = fopen("$disk/filler", 'w+');
function leave($filler, string $disk, int $free): void {
    clearstatcache();
    $size = fstat($filler)['size'];
    $more = (int)disk_free_space($disk) - $free;
    if ($more < 0) ftruncate($filler, max(0, $size + $more));
    fseek($filler, 0, SEEK_END);
    for (; $more > 0; $more -= 65536) fwrite($filler, str_repeat("\0", min($more, 65536)));
}

// The dictionary build of the workers' installation in a script of its own:
// the workers' warnings are warnings of the call in the script's process,
// which its error handler sees, "@" silences and error_get_last() keeps;
// nothing of them goes to standard error by another way.
file_put_contents("$dir/workers.php", <<<'PHP'
<?php
set_error_handler(function (int $type, string $text): bool {
    fwrite(STDERR, "handler: $text\n");
    return true;
});
$rc = kavrotool_dict(KavroAppInit($argv[1]), 'books');
restore_error_handler();
$silenced = @kavrotool_dict(KavroAppInit($argv[1]), 'books');
fwrite(STDERR, "answer $rc, silenced $silenced, last: " . (error_get_last()['message'] ?? 'none') . "\n");
PHP);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function workers(string $dir, string $ini, string $so): void {
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$so", "$dir/workers.php", $ini],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $lines = preg_grep('/^(Warning|handler|answer)/', explode("\n", stream_get_contents($pipes[2])));
    proc_close($p);
    echo str_replace($dir, 'DIR', implode("\n", $lines)), "\n";
}
// The rebuild as cron runs it: its closing line names the file and the
// reason, not only what the code means.
function rebuild(string $dir, string $ini, string $so): void {
    $script = dirname(__DIR__, 2) . '/examples/batch/rebuild_dictionary.php';
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$so", $script, $ini, 'books'],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = explode("\n", trim(stream_get_contents($pipes[2])));
    $status = proc_close($p);
    echo "rebuild_dictionary.php: exit $status, ", str_replace($dir, 'DIR', end($err)), "\n";
}

echo "-- a full disk\n";
leave($filler, $disk, 0);
$rc = kavrotool_reorgif($app, 'books');
echo "reorgif: $rc\n";
$rc = kavrotool_dict($app, 'books');
echo "dict: $rc\n";
workers($dir, $workersIni, $m[0]);
rebuild($dir, $workersIni, $m[0]);
$rc = kavrotool_reorgmf($app, 'books');
echo "reorgmf: $rc\n";
$rc = kavrotool_reorgexmf($app, 'books');
echo "reorgexmf: $rc\n";
echo "nothing lost: ", var_export(content($ini) === $before, true), "\n";

echo "-- room again\n";
ftruncate($filler, 0);
$rc = [kavrotool_reorgif($app, 'books'), kavrotool_reorgmf($app, 'books'), kavrotool_reorgexmf($app, 'books'),
       kavrotool_dict($app, 'books')];
workers($dir, $workersIni, $m[0]);
echo implode(' ', $rc), ", nothing lost: ", var_export(content($ini) === $before, true), "\n";
echo "work folder: ", implode(' ', array_diff(scandir("$disk/work"), ['.', '..', 'books_procedures.log'])), "\n";
fclose($filler);
?>
--EXPECTF--
300 records, %d terms, found 150
-- a full disk
OpenDB books - Done
ReorgIf

Warning: kavrotool_reorgif(): Write failed: %s/disk/work/books%d (No space left on device) in %s on line %d
File not written: %s/disk/work/books%d
Error -400
reorgif: -400
OpenDB books - Done
LoadIfComplete
Recording terms

Warning: kavrotool_dict(): Write failed: %s/disk/work/books.ln1 (No space left on device) in %s on line %d
result -516
Error -516
dict: -516
handler: kavrotool_dict(): Write failed: DIR/disk/work/.kavro-work-%s/w_multi1.ln1 (No space left on device)
handler: kavrotool_dict(): Write failed: DIR/disk/work/.kavro-work-%s/w_multi2.ln1 (No space left on device)
answer -516, silenced -516, last: kavrotool_dict(): Write failed: DIR/disk/work/.kavro-work-%s/w_multi2.ln1 (No space left on device)
rebuild_dictionary.php: exit 1, dict: -516 Write failed: DIR/disk/work/.kavro-work-%s/w_multi1.ln1 (No space left on device)
OpenDB books - Done
ReorgMf

Warning: kavrotool_reorgmf(): Write failed: %s/disk/work/books%d.bkp.tmp%d (No space left on device) in %s on line %d
Error -400
reorgmf: -400
OpenDB books - Done
ReorgExMf

Warning: kavrotool_reorgexmf(): Write failed: %s/disk/work/books%d.txt (No space left on device) in %s on line %d
Record 1 not exported No space left on device
Error -400
reorgexmf: -400
nothing lost: true
-- room again
OpenDB books - Done
ReorgIf
Done
OpenDB books - Done
ReorgMf
Done
OpenDB books - Done
ReorgExMf
Done
Dictionary rebuild is required
OpenDB books - Done
LoadIfComplete
%ADone
answer 0, silenced 0, last: none
0 0 0 0, nothing lost: true
work folder: 
