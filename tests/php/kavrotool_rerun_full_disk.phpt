--TEST--
An import that a full disk ended, run again: with too little room freed for marking the first run's records deleted it marks none, says how much room that takes and keeps its note; with room it takes them back and imports the file once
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
exec('mount -t tmpfs -o size=16m,mode=0755 kavro64-full ' . escapeshellarg($disk), $out, $rc);
if ($rc !== 0) die("the tmpfs was not mounted\n");
register_shutdown_function(function () use ($disk) {
    kavro_rmtree("$disk/books");
    exec('umount -l ' . escapeshellarg($disk));
});
mkdir("$disk/work", 0700);
kavro_mkdb($disk, 'books', false, ['1 0 v200']);
$ini = kavro_write_ini($disk, ['workdir' => "$disk/work/", 'RECUPDIF' => 1]);

// 3000 ISO records of about 1 KB, beside the small disk.
const RECORDS = 3000;
$iso = fopen("$dir/in.iso", 'w');
for ($i = 1; $i <= RECORDS; $i++) {
    $title = "Title $i\x1E";
    $text = str_repeat('x', 1000) . "\x1E";
    $data = $title . $text;
    fwrite($iso, sprintf('%05dnam a2200049   4500', 24 + 25 + strlen($data) + 1)
        . sprintf('200%04d00000300%04d%05d', strlen($title), strlen($text), strlen($title)) . "\x1E$data\x1D");
}
fclose($iso);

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
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
function import(): void {
    global $m, $dir, $ini, $partial;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . '/examples/batch/import_iso.php',
                    $ini, 'books', "$dir/in.iso"], [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    $err = preg_replace(['/\b(MFN 1 to )' . ($partial ?? 0) . '\b/', '/\bthe ' . ($partial ?? 0) . ' records\b/'],
                        ['$1P', 'the P records'], $err);
    echo 'import_iso.php: exit ', proc_close($p), ', ', str_replace($dir, 'DIR', trim($err)), "\n";
}
function state(): string {
    global $ini;
    $sp = KavroInit(KavroAppInit($ini), 'books');
    $titles = [];
    $deleted = 0;
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        $rc = KavroRecord($sp, 0, $mfn);
        if ($rc === -603) $deleted++;
        if ($rc === 0) $titles[KavroField($sp, 0, KavroFieldN($sp, 0, 200, 1))] = true;
    }
    KavroClose($sp);
    return count($titles) . " titles, $deleted deleted";
}

echo "-- the first run fills the disk\n";
leave($filler, $disk, 1500000);
import();
$sp = KavroInit(KavroAppInit($ini), 'books');
$partial = KavroMaxMfn($sp) - 1;
KavroClose($sp);
echo 'cut short: ', var_export($partial > 0 && $partial < RECORDS, true), ', note kept: ',
     var_export(filesize("$disk/work/books_import.run") > 0, true), "\n";

echo "-- too little room freed\n";
leave($filler, $disk, 600000);
import();
echo str_replace((string)$partial, 'P', state()), ', note kept: ', var_export(filesize("$disk/work/books_import.run") > 0, true), "\n";

echo "-- room\n";
ftruncate($filler, 0);
import();
echo str_replace((string)$partial, 'P', state()), ', note: ', var_export(file_get_contents("$disk/work/books_import.run"), true), "\n";
fclose($filler);
?>
--EXPECTF--
-- the first run fills the disk
import_iso.php: exit 1, %A
cut short: true, note kept: true
-- too little room freed
import_iso.php: exit 1, rerun: an import of DIR/in.iso did not finish: before the file goes in again, the P records it wrote (MFN 1 to P) are marked deleted, which takes %f MiB on the disk of DIR/disk/books/, and %f MiB are free. Nothing was marked: make room and run the job again
P titles, 0 deleted, note kept: true
-- room
import_iso.php: exit 0, books: an import of DIR/in.iso did not finish: the P records it wrote (MFN 1 to P) are marked deleted, and the whole file is imported again
3000 titles, P deleted, note: ''
