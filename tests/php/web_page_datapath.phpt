--TEST--
A web page under PHP's built-in web server runs in its document root, not in the site's folder (made the guide's way, "books" by kavro64_mkdb data books --exec .): a main ini whose DATAPATH names no root warns "Data folder (DATAPATH) not found" and no database opens; the guide's page, which enters the site's folder and puts the absolute data folder into the main ini, opens the catalogue at every request, and so does a page in a folder of its own whose own main ini names the data folder and, as KAVROPATH, the site's folder by their absolute paths, while one that names the data folder only looks the parameter file's relative lines up below the page's folder
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$site = kavro_test_dir();
mkdir("$site/data");
mkdir("$site/www");
mkdir("$site/www2");
file_put_contents("$site/kavro_server.ini", "[MAIN]\r\nDATAPATH=data/\r\n");
// The database of the guide's setting up: its parameter file's lines are
// relative to the site's folder (.\data\books\).
$mkdb = proc_open([getenv('KAVRO64_MKDB'), 'data', 'books', '--exec', '.'], [1 => ['file', '/dev/null', 'w']], $pipes, $site);
if (proc_close($mkdb) !== 0) throw new RuntimeException('kavro64_mkdb failed');
chdir($site);   // as the site's jobs start
$sp = KavroInit(KavroAppInit("$site/kavro_server.ini"), 'books');
kavro_add_record($sp, [[200, 'War and peace']]);
KavroClose($sp);

$warn = 'set_error_handler(function ($no, $text) { echo "warning: $text\n"; return true; });';
$show = 'KavroRecord($sp, 0, 1); echo "records: ", KavroMaxMfn($sp) - 1, ", first: ", KavroField($sp, 0, 1), "\n";';
// The page of the guide, and one that takes the site's main ini as it is.
file_put_contents("$site/www/guide.php", "<?php $warn" . <<<'PHP'

$site = dirname(__DIR__);                 // the page lies in the site's folder www/
chdir($site);                             // the main ini's folders are the site's
$app = KavroAppInit("$site/kavro_server.ini");
kavro_server_ini_put($app, 'MAIN', 'DATAPATH', "$site/data/");
$sp = KavroInit($app, 'books');
PHP . "\n$show");
file_put_contents("$site/www/plain.php", "<?php $warn" . <<<'PHP'

$app = KavroAppInit(dirname(__DIR__) . '/kavro_server.ini');
var_dump(KavroInit($app, 'books'));
PHP);
// Pages with a main ini of their own: the guide's, and one without KAVROPATH.
file_put_contents("$site/www2/kavro_server.ini", "[MAIN]\nDATAPATH=$site/data/\nKAVROPATH=$site/\n");
file_put_contents("$site/www2/datapath_only.ini", "[MAIN]\nDATAPATH=$site/data/\n");
foreach (['search' => 'kavro_server.ini', 'datapath_only' => 'datapath_only.ini'] as $page => $ini) {
    file_put_contents("$site/www2/$page.php", "<?php $warn\n\$app = KavroAppInit(__DIR__ . '/$ini');\n"
        . "\$sp = KavroInit(\$app, 'books');\nif (\$sp !== false) { $show }\n");
}

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
// Serves $root and prints what each of $paths answers.
function serve(string $root, array $paths): void {
    global $m, $site;
    $probe = stream_socket_server('tcp://127.0.0.1:0');
    $port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
    fclose($probe);
    $server = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", '-S', "127.0.0.1:$port", '-t', $root],
                        [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, $root);
    // The server says on standard error when it listens.
    while (($line = fgets($pipes[2])) !== false && !str_contains($line, 'started'));
    foreach ($paths as $path) {
        echo "== $path\n", str_replace($site, 'SITE', file_get_contents("http://127.0.0.1:$port$path"));
    }
    proc_terminate($server);
    proc_close($server);
}
serve("$site/www", ['/plain.php', '/guide.php', '/guide.php']);
serve("$site/www2", ['/datapath_only.php', '/search.php', '/search.php']);
?>
--EXPECT--
== /plain.php
warning: KavroAppInit(): Data folder (DATAPATH) not found: data/
warning: KavroInit(): Could not initialize a new Kavro64 space: books (no such folder: data/)
bool(false)
== /guide.php
records: 1, first: War and peace
== /guide.php
records: 1, first: War and peace
== /datapath_only.php
warning: KavroInit(): Could not initialize a new Kavro64 space: books (no such folder: SITE/www2/data/books/, named by line 1 of SITE/data/books.par)
== /search.php
records: 1, first: War and peace
== /search.php
records: 1, first: War and peace
