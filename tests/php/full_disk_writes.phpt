--TEST--
Writes on a full disk: an index update that finds no room for the index's next step and a record write answer -400 with a warning naming the file and the reason; the index still reads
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
kavro_mkdb($disk, 'books', false, ['1 0 (v903/)']);
$sp = KavroInit(KavroAppInit(kavro_write_ini($disk)), 'books');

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

echo "-- room for records, not for the index's next step\n";
kavro_add_record($sp, [[903, 'shelf 1.7']], true);
for ($mfn = 2; $mfn < 1000; $mfn++) {
    leave($filler, $disk, 512 << 10);
    KavroNewRec($sp, 0);
    for ($k = 0; $k < 400; $k++) KavroFldAdd($sp, 0, 903, 0, "shelf $mfn.$k");
    $rc = KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i);
    if ($rc !== 0 || $i !== 0) break;
}
echo "write $rc/$w, index $i, actualised: ", KavroIsActualized($sp, 0), ", records indexed before: ", $mfn > 2 ? 'yes' : 'no', "\n";
$term = 'SHELF 1.7';
echo "the index reads: ", KavroFind($sp, $term), " $term\n";


echo "-- a full disk\n";
leave($filler, $disk, 0);
KavroNewRec($sp, 0);
for ($k = 0; $k < 12; $k++) KavroFldAdd($sp, 0, 900, 0, str_repeat('x', 100000));
$rc = KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
echo "write $rc/$w\n";

echo "-- room again\n";
ftruncate($filler, 0);
echo KavroRecIfUpdateTime($sp, 0, $mfn, 5), "\n";
KavroClose($sp);
fclose($filler);
?>
--EXPECTF--
-- room for records, not for the index's next step

Warning: KavroRecUpdateTime(): Write failed: %s/disk/books/books.%s (No space left on device) in %s on line %d
write 0/0, index -400, actualised: 0, records indexed before: yes
the index reads: 0 SHELF 1.7
-- a full disk

Warning: KavroRecUpdateTime(): Write failed: %s/disk/books/books.mst (No space left on device) in %s on line %d
write -400/-400
-- room again
0
