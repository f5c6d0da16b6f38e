--TEST--
Sites whose parameter file names folders outside the data folder by intent are worked on: a folder of description files that several databases share, a dictionary on another disk; kavro64_mkdb --exec over an existing parameter file keeps it and says how to have it rewritten
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';

// Runs an example script of the site in $dir/site: its exit status and
// standard error, without the progress lines.
function job(string $script, string ...$args): void {
    global $m, $examples, $dir;
    $p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script", 'kavro_server.ini', ...$args],
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, "$dir/site");
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo "  $script: exit ", proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}

function mkdb(string ...$args): void {
    global $dir;
    $p = proc_open([getenv('KAVRO64_MKDB'), ...$args], [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, "$dir/site");
    $err = stream_get_contents($pipes[2]);
    echo '  kavro64_mkdb ', implode(' ', $args), ': exit ', proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}

function par_lines(string $db, array $lines): void {
    global $dir;
    $par = "$dir/site/data/$db.par";
    $text = file_get_contents($par);
    foreach ($lines as $n => $folder) $text = preg_replace("~^$n=.*$~m", "$n=$folder\r", $text);
    file_put_contents($par, $text);
}

function jobs(string $db): void {
    global $examples;
    job('import_marc.php', $db, "$examples/data/catalogue.mrc");
    job('export_marc.php', $db, 'out.mrc');
    job('batch/diagnose.php', $db);
    job('unlock_database.php', $db);
}

mkdir("$dir/site/data", 0700, true);
mkdir("$dir/site/workdir", 0700);
file_put_contents("$dir/site/kavro_server.ini", "[MAIN]\r\nDATAPATH=data/\r\n");

echo "== a folder of description files shared by several databases (line 10)\n";
mkdb('data', 'books');
mkdir("$dir/shared_formats");
file_put_contents("$dir/shared_formats/books.fst", "1 0 v245^a\r\n");
par_lines('books', [10 => "$dir/shared_formats/"]);
jobs('books');

echo "== the dictionary on another disk (line 2, and line 3 that the actualisation takes)\n";
mkdb('data', 'loans');
file_put_contents("$dir/site/data/loans/loans.fst", "1 0 v245^a\r\n");
mkdir("$dir/disk");
foreach (['ifp', 'l01', 'n01'] as $ext) rename("$dir/site/data/loans/loans.$ext", "$dir/disk/loans.$ext");
par_lines('loans', [2 => "$dir/disk/", 3 => "$dir/disk/"]);
jobs('loans');

echo "== kavro64_mkdb --exec over a parameter file with absolute lines\n";
$before = file_get_contents("$dir/site/data/books.par");
mkdb('data', 'books', '--exec', '.');
echo '  kept: ', file_get_contents("$dir/site/data/books.par") === $before ? 'yes' : 'no', "\n";
unlink("$dir/site/data/books.par");
mkdb('data', 'books', '--exec', '.');
mkdb('data', 'books', '--exec', '.');
echo '  line 1: ', strtok(file_get_contents("$dir/site/data/books.par"), "\r"), "\n";
?>
--EXPECT--
== a folder of description files shared by several databases (line 10)
  kavro64_mkdb data books: exit 0
  import_marc.php: exit 0, books: the parameter file DIR/site/data/books.par names DIR/shared_formats/ (line 10), outside the data folder DIR/site/data/: the job works there
  export_marc.php: exit 0, books: the parameter file DIR/site/data/books.par names DIR/shared_formats/ (line 10), outside the data folder DIR/site/data/: the job works there
  batch/diagnose.php: exit 0, books: the parameter file DIR/site/data/books.par names DIR/shared_formats/ (line 10), outside the data folder DIR/site/data/: the job works there
  unlock_database.php: exit 0, books: the parameter file DIR/site/data/books.par names DIR/shared_formats/ (line 10), outside the data folder DIR/site/data/: the job works there
== the dictionary on another disk (line 2, and line 3 that the actualisation takes)
  kavro64_mkdb data loans: exit 0
  import_marc.php: exit 0, loans: the parameter file DIR/site/data/loans.par names DIR/disk/ (lines 2, 3), outside the data folder DIR/site/data/: the job works there
  export_marc.php: exit 0, loans: the parameter file DIR/site/data/loans.par names DIR/disk/ (lines 2, 3), outside the data folder DIR/site/data/: the job works there
  batch/diagnose.php: exit 0, loans: the parameter file DIR/site/data/loans.par names DIR/disk/ (lines 2, 3), outside the data folder DIR/site/data/: the job works there
  unlock_database.php: exit 0, loans: the parameter file DIR/site/data/loans.par names DIR/disk/ (lines 2, 3), outside the data folder DIR/site/data/: the job works there
== kavro64_mkdb --exec over a parameter file with absolute lines
  kavro64_mkdb data books --exec .: exit 0, kavro64_mkdb: DIR/site/data/books.par is kept as it is: its lines are not the ones this command writes (relative to DIR/site). To have them written, remove DIR/site/data/books.par and run the command again; the database's files are kept
  kept: yes
  kavro64_mkdb data books --exec .: exit 0
  kavro64_mkdb data books --exec .: exit 0
  line 1: 1=.\data\books\
