--TEST--
A web page under PHP's built-in web server runs in its document root, not in the site's folder: a main ini whose DATAPATH names no root warns "Data folder (DATAPATH) not found" and no database opens, while the guide's page, which enters the site's folder and puts the absolute data folder into the main ini, opens the catalogue at every request
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$site = kavro_test_dir();
mkdir("$site/data");
mkdir("$site/www");
kavro_mkdb("$site/data", 'books');
file_put_contents("$site/kavro_server.ini", "[MAIN]\r\nDATAPATH=data/\r\n");
chdir($site);   // as the site's jobs start
$sp = KavroInit(KavroAppInit("$site/kavro_server.ini"), 'books');
kavro_add_record($sp, [[200, 'War and peace']]);
KavroClose($sp);

// The page of the guide, and one that takes the main ini as it is.
file_put_contents("$site/www/guide.php", <<<'PHP'
<?php
set_error_handler(function ($no, $text) { echo "warning: $text\n"; return true; });
$site = dirname(__DIR__);                 // the page lies in the site's folder www/
chdir($site);                             // the main ini's folders are the site's
$app = KavroAppInit("$site/kavro_server.ini");
kavro_server_ini_put($app, 'MAIN', 'DATAPATH', "$site/data/");
$sp = KavroInit($app, 'books');
KavroRecord($sp, 0, 1);
echo "records: ", KavroMaxMfn($sp) - 1, ", first: ", KavroField($sp, 0, 1), "\n";
PHP);
file_put_contents("$site/www/plain.php", <<<'PHP'
<?php
set_error_handler(function ($no, $text) { echo "warning: $text\n"; return true; });
$app = KavroAppInit(dirname(__DIR__) . '/kavro_server.ini');
var_dump(KavroInit($app, 'books'));
PHP);

preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$server = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", '-S', "127.0.0.1:$port", '-t', "$site/www"],
                    [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes, "$site/www");
// The server says on standard error when it listens.
while (($line = fgets($pipes[2])) !== false && !str_contains($line, 'started'));
foreach (['/plain.php', '/guide.php', '/guide.php'] as $path) {
    echo "== $path\n", str_replace($site, 'SITE', file_get_contents("http://127.0.0.1:$port$path"));
}
proc_terminate($server);
proc_close($server);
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
