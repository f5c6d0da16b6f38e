--TEST--
A data folder that is a bind mount of the folder the parameter file names (one folder under two paths, as containers mount them) is the site's own: the jobs work on it without a word, and a copy of the site beside it is still refused
--SKIPIF--
<?php
if (trim((string)shell_exec('id -u')) !== '0') die('skip bind mounts need root');
exec('unshare --mount --propagation private true 2>/dev/null', $out, $rc);
if ($rc !== 0) die('skip no private mount namespace here');
?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';

// Runs an example script in a mount namespace of its own, in which
// $dir/mnt is the folder $dir/host mounted there: its exit status and
// standard error, without the progress lines.
function job(string $site, string $script, string ...$args): void {
    global $m, $examples, $dir;
    $p = proc_open(['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
                    'mount --bind "$0" "$1" && cd "$2" && shift 2 && exec "$@"', "$dir/host", "$dir/mnt", "$dir/$site",
                    PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script", 'kavro_server.ini', ...$args],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo "  $script: exit ", proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}

// The site's data lie in $dir/host (the parameter file names that path);
// its main ini reaches them as $dir/mnt.
mkdir("$dir/host", 0700);
mkdir("$dir/mnt", 0700);
mkdir("$dir/site/workdir", 0700, true);
file_put_contents("$dir/site/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/mnt/\r\n");
$p = proc_open([getenv('KAVRO64_MKDB'), "$dir/host", 'books'], [], $pipes);
echo 'kavro64_mkdb: ', proc_close($p), "\n";
file_put_contents("$dir/host/books/books.fst", "1 0 v245^a\r\n");
echo 'books.par names the host path: ', strpos(file_get_contents("$dir/host/books.par"), "1=$dir/host/books/") === 0 ? 'yes' : 'no', "\n";

echo "== through the bind mount\n";
job('site', 'import_marc.php', 'books', "$examples/data/catalogue.mrc");
job('site', 'batch/diagnose.php', 'books');
job('site', 'unlock_database.php', 'books');

echo "== a copy of the data folder, its parameter file still naming the host path\n";
exec('cp -a ' . escapeshellarg("$dir/host") . ' ' . escapeshellarg("$dir/copy"));
mkdir("$dir/copysite/workdir", 0700, true);
file_put_contents("$dir/copysite/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/copy/\r\n");
job('copysite', 'unlock_database.php', 'books');
?>
--EXPECT--
kavro64_mkdb: 0
books.par names the host path: yes
== through the bind mount
  import_marc.php: exit 0
  batch/diagnose.php: exit 0
  unlock_database.php: exit 0
== a copy of the data folder, its parameter file still naming the host path
  unlock_database.php: exit 2, books: the parameter file DIR/copy/books.par names DIR/host/books/ (lines 1 to 11), outside the data folder DIR/copy/, which holds the database's own files in DIR/copy/books/: the site was copied or moved, and the job would work on the other place's files. Nothing was written. Make DIR/copy/books.par name this site's folders (remove it and run kavro64_mkdb DATADIR books --exec EXECDIR, which keeps the database's files and writes relative lines), or move DIR/copy/books/ out of the data folder when the database is kept elsewhere
