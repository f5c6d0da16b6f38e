--TEST--
examples/batch/rebuild_dictionary.php started while another rebuild of the database is inside its sort: refused (exit 1, -300) naming the running build and no command to clear the lock word, before it makes, writes or removes a file; the running rebuild goes on and ends 0 with the whole dictionary
--SKIPIF--
<?php if (!getenv('KAVRO64_CRASH_SHIM')) die('skip the crash-point shim is not built'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/workdir", 0700);
kavro_mkdb($dir, 'rga', false, ['1 0 v200', '2 4 v210']);
$ini = kavro_write_ini($dir, ['MULTILOAD' => 1]);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'rga');
for ($i = 1; $i <= 30; $i++) kavro_add_record($sp, [[200, "Title $i"], [210, 'common word']]);
KavroClose($sp);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$script = dirname(__DIR__, 2) . '/examples/batch/rebuild_dictionary.php';
// The rebuild; under the shim, stopped before the $at-th write in the work
// folder (0: each write only reported).
function rebuild(int $at = -1) {
    global $m, $script, $ini, $dir;
    $env = getenv();
    if ($at >= 0) {
        $env['LD_PRELOAD'] = trim(($env['LD_PRELOAD'] ?? '') . ':' . getenv('KAVRO64_CRASH_SHIM'), ':');
        $env['ASAN_OPTIONS'] = ($env['ASAN_OPTIONS'] ?? '') . ':handle_segv=0:detect_leaks=0';
        $env += ['KAVRO_CRASH_DIR' => "$dir/workdir", 'KAVRO_CRASH_REPORT' => "$dir/writes.txt",
                 'KAVRO_CRASH_SIGNAL' => 'STOP'];
        $env['KAVRO_CRASH_AT'] = $at;
    }
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", $script, $ini, 'rga'],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, null, $env);
    return [$p, $pipes[2]];
}
// The files of the work and the database folder, with what a write, a
// removal or a new file changes.
function files(): array {
    global $dir;
    clearstatcache();
    $out = [];
    foreach (array_merge(glob("$dir/workdir/{,.}*", GLOB_BRACE), glob("$dir/rga/*")) as $f) {
        $st = lstat($f);
        $out[$f] = "$st[ino] $st[size] $st[mtime]";
    }
    return $out;
}

// The write of the sorted file, counted in a rebuild of its own.
[$counting] = rebuild(0);
proc_close($counting);
$at = 0;
foreach (file("$dir/writes.txt") as $line) {
    if (explode(' ', $line)[2] === 'rga.lk1') { $at = (int)$line; break; }
}
echo $at > 0 ? "the sort's write found\n" : "no write of the sort\n";

[$held] = rebuild($at);
for ($st = proc_get_status($held); $st['running'] && !$st['stopped']; $st = proc_get_status($held)) usleep(1000);
echo "-- the first rebuild is stopped in its sort\n";
$before = files();
[$second, $err] = rebuild();
$said = str_replace($dir, 'DIR', trim(stream_get_contents($err)));
echo 'second: exit ', proc_close($second), ", stderr: $said\n";
echo files() === $before ? "no file made, written or removed\n" : "files changed\n";

proc_terminate($held, 18);  // SIGCONT
echo 'first: exit ', proc_close($held), "\n";
$sp = KavroInit($app, 'rga');
$t = 'COMMON';
var_dump(KavroFind($sp, $t), KavroNPosts($sp), KavroIsDBLocked($sp));
?>
--EXPECT--
the sort's write found
-- the first rebuild is stopped in its sort
second: exit 1, stderr: Warning: kavrotool_dict(): Another dictionary build of rga is running (it holds DIR/workdir/rga_build.lock): nothing was done; try again when it has ended
dict: -300 Another dictionary build of rga is running (it holds DIR/workdir/rga_build.lock): nothing was done; try again when it has ended
no file made, written or removed
first: exit 0
int(0)
int(30)
int(0)
