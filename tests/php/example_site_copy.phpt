--TEST--
A site copied or moved whole (its main ini naming KAVROPATH=Lib/ and DATAPATH=Lib/Data/ relative to the site's folder): a database made with kavro64_mkdb --exec works on the copy's own files; one whose parameter file names the old place's folders by absolute path makes the job end before it writes (exit 2, naming the file and the folder), whether that folder is still there or gone; a database kept outside the data folder by intent is named and worked on
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';
$marc = "$examples/data/catalogue.mrc";

function sh(string $command, string $cwd): int {
    $p = proc_open(['sh', '-c', $command], [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes, $cwd);
    return proc_close($p);
}

// The import of the MARC file into $db, started in the site's folder $site
// as the guide says: its exit status and standard error.
function import(string $site, string $db): void {
    global $m, $examples, $marc, $dir;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/import_marc.php", 'Lib/kavro_server.ini', $db, $marc],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, "$dir/$site");
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo "$site, $db: exit ", proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}

// The records in the database files of the folder $folder, whichever
// parameter file names them.
function records(string $folder, string $db): string {
    global $dir;
    if (!is_file("$folder/$db.mst")) return 'none';
    @mkdir("$dir/look");
    file_put_contents("$dir/look/$db.par", "1=$folder/\r\n2=$folder/\r\n");
    file_put_contents("$dir/look/look.ini", "[MAIN]\r\nDATAPATH=$dir/look/\r\n");
    $sp = KavroInit(KavroAppInit("$dir/look/look.ini"), $db);
    $n = KavroMaxMfn($sp) - 1;
    KavroClose($sp);
    return (string)$n;
}

function state(array $sites, string $db): void {
    global $dir;
    $counts = [];
    foreach ($sites as $site) $counts[] = "$site " . records("$dir/$site/Lib/Data/$db", $db);
    echo "  $db records: ", implode(', ', $counts), "\n";
}

// The site: "books" made with the executables folder given (lines relative
// to it), "old" as the tool makes it without (absolute lines).
mkdir("$dir/site/Lib/Data", 0700, true);
mkdir("$dir/site/Lib/workdir", 0700);
file_put_contents("$dir/site/Lib/kavro_server.ini", "[MAIN]\r\nKAVROPATH=Lib/\r\nDATAPATH=Lib/Data/\r\n");
$tool = escapeshellarg(getenv('KAVRO64_MKDB'));
echo 'kavro64_mkdb --exec: ', sh("$tool Lib/Data books --exec Lib", "$dir/site"), "\n";
echo 'kavro64_mkdb: ', sh("$tool Lib/Data old", "$dir/site"), "\n";
echo 'books.par: ', strtok(file_get_contents("$dir/site/Lib/Data/books.par"), "\r"), "\n";
foreach (['books', 'old'] as $db) file_put_contents("$dir/site/Lib/Data/$db/$db.fst", "1 0 v245^a\r\n");
mkdir("$dir/elsewhere");
echo 'a data folder outside it: ', sh("$tool ../elsewhere books --exec Lib", "$dir/site"), ', made: ',
     implode(' ', array_diff(scandir("$dir/elsewhere"), ['.', '..'])), "\n";

echo "== copied\n";
sh('cp -a site copy', $dir);
import('copy', 'books');
import('copy', 'old');
state(['site', 'copy'], 'books');
state(['site', 'copy'], 'old');

echo "== moved\n";
sh('mv site moved', $dir);
import('moved', 'books');
import('copy', 'old');
state(['moved', 'copy'], 'books');

echo "== kept on another disk\n";
mkdir("$dir/disk");
rename("$dir/copy/Lib/Data/old", "$dir/disk/old");
file_put_contents("$dir/copy/Lib/Data/old.par", implode('', array_map(fn($n) => "$n=$dir/disk/old/\r\n", range(1, 11))));
import('copy', 'old');
echo '  old records: ', records("$dir/disk/old", 'old'), "\n";
?>
--EXPECTF--
kavro64_mkdb --exec: 0
kavro64_mkdb: 0
books.par: 1=.\Data\books\
a data folder outside it: 1, made: 
== copied
copy, books: exit 0
copy, old: exit 2, old: the parameter file DIR/copy/Lib/Data/old.par names DIR/site/Lib/Data/old/ (lines 1 to 11), outside the data folder DIR/copy/Lib/Data/, which holds the database's own files in DIR/copy/Lib/Data/old/: the site was copied or moved, and the job would work on the other place's files. Nothing was written. Make DIR/copy/Lib/Data/old.par name this site's folders (remove it and run kavro64_mkdb DATADIR old --exec EXECDIR, which keeps the database's files and writes relative lines), or move DIR/copy/Lib/Data/old/ out of the data folder when the database is kept elsewhere
  books records: site 0, copy 8
  old records: site 0, copy 0
== moved
moved, books: exit 0
copy, old: exit 2, Warning: KavroInit(): Could not initialize a new Kavro64 space: old (no such folder: DIR/site/Lib/Data/old/, named by line 1 of DIR/copy/Lib/Data/old.par)
cannot open database old (the warning above says why)
  books records: moved 8, copy 8
== kept on another disk
copy, old: exit 0, old: the parameter file DIR/copy/Lib/Data/old.par names DIR/disk/old/ (lines 1 to 11), outside the data folder DIR/copy/Lib/Data/: the job works there
  old records: 8
