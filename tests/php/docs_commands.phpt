--TEST--
README.md and docs/GUIDE.md: every command line that runs php works as written, in a source folder after `make demo` (no KAVRO64_MKDB, no database tool on the PATH: a script finds the tool and the run-time libraries of its module) or, where the text says so, after `make install` and the guide's layout
--SKIPIF--
<?php if (trim((string)shell_exec('command -v yaz-marcdump')) === '') die('skip yaz-marcdump is not installed (scripts/install-deps.sh)'); ?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$root = dirname(__DIR__, 2);
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$module = $m[0];

// A source folder as a checkout has it after `make demo`: the examples, and
// the demo's build folder (this build).
$src = "$dir/src";
mkdir($src);
exec('cp -r ' . escapeshellarg("$root/examples") . ' ' . escapeshellarg("$src/examples"));
symlink(dirname($module, 2), "$src/build-demo");
// What `make install` adds: the tool on the PATH and the module in PHP.
mkdir("$dir/bin");
symlink(dirname($module) . '/kavro64_mkdb', "$dir/bin/kavro64_mkdb");
$env = getenv();
unset($env['KAVRO64_MKDB']);
$demo = ['php() { ' . escapeshellarg(PHP_BINARY) . ' -n "$@"; }', '/usr/bin:/bin'];
$installed = ['php() { ' . escapeshellarg(PHP_BINARY) . ' -n -d extension=' . escapeshellarg($module) . ' "$@"; }',
              "$dir/bin:/usr/bin:/bin"];
// The guide's layout in the scratch folder.
$layout = ['/opt/kavro64' => "$dir/opt/kavro64", '/var/log/kavro64' => "$dir/log", ' /backup' => " $dir/backup"];

function sh(array $setting, string $command, ?string $cwd = null): string {
    global $env, $src, $dir, $layout;
    [$php, $path] = $setting;
    $p = proc_open(['sh', '-c', "$php\n" . strtr($command, $layout)], [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes,
                   $cwd === null ? $src : strtr($cwd, $layout), ['PATH' => $path] + $env);
    $out = stream_get_contents($pipes[1]);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    $rc = proc_close($p);
    $first = strtok($out, "\n");
    return "exit $rc" . ($first === false ? '' : ", prints: $first") . ($err === '' ? '' : ', ' . str_replace($dir, 'DIR', $err));
}

// Every line indented as a command, continued lines joined, that runs php,
// in the folder a "cd" line before it in the same indented block names.
$guide = file_get_contents("$root/docs/GUIDE.md");
$commands = [];
foreach (['README.md', 'docs/GUIDE.md'] as $doc) {
    $text = preg_replace('/\\\\\n\s+/', '', file_get_contents("$root/$doc"));
    preg_match_all('/(?:^    .*\n)+/m', $text, $blocks);
    foreach ($blocks[0] as $block) {
        $cwd = null;
        foreach (explode("\n", rtrim($block)) as $line) {
            $line = substr($line, 4);
            if (preg_match('/^cd (\S+)$/', $line, $cd)) $cwd = $cd[1];
            elseif (preg_match('/^(?:\w+=\S+ )*php /', $line)) $commands[] = [$doc, $line, $cwd];
        }
    }
}

// What the text says comes first, for each command.
file_put_contents("$src/your_script.php", "<?php echo 'kavro64 ', phpversion('kavro64'), \"\\n\";\n");
preg_match_all('/^```php\n(.*?)^```$/ms', $guide, $examples);
preg_match('/^```sh\n(.*?)^```$/ms', substr($guide, strpos($guide, "\n## Running a catalogue\n")), $setup);
copy("$root/examples/data/catalogue.mrc", "$src/incoming.mrc");
$layoutMade = false;
foreach ($commands as [$doc, $command, $cwd]) {
    if (preg_match('~examples/(import|export)_marc\.php|^php -m~', $command)) {
        if (!$layoutMade && str_contains("$cwd $command", '/opt/kavro64')) {
            mkdir("$dir/opt");
            echo "the guide's layout: ", sh($installed, "set -e\n$setup[1]"), "\n";
            copy("$src/incoming.mrc", strtr('/opt/kavro64/incoming.mrc', $layout));
            $layoutMade = true;
        }
        $setting = $installed;
    } else {
        $setting = $demo;
    }
    if (str_contains($command, 'examples/example.php')) {
        // The guide's first example, which makes a database with the tool, and
        // that of PDF documents, which loads the libraries: saved as it says.
        $pdf = array_filter($examples[1], fn($code) => str_contains($code, 'webkavro_pdf_doc_open'));
        foreach ([$examples[1][0], reset($pdf)] as $code) {
            file_put_contents("$src/examples/example.php", $code);
            echo "$doc: $command\n  ", sh($setting, $command), "\n";
        }
        continue;
    }
    echo "$doc: ", $cwd === null ? '' : "cd $cwd; ", "$command\n  ", sh($setting, $command, $cwd), "\n";
}
echo "yaz: ", sh($installed, 'yaz-marcdump incoming.mrc > before.txt; yaz-marcdump check.mrc > after.txt; diff before.txt after.txt',
                 '/opt/kavro64'), "\n";
?>
--EXPECTF--
README.md: php -d extension=$PWD/build-demo/php/php_kavro64.so your_script.php
  exit 0, prints: kavro64 %s
README.md: php -d extension=$PWD/build-demo/php/php_kavro64.so examples/marc_catalogue.php
  exit 0, prints: OpenDB marc - Done
README.md: php -m | grep kavro64
  exit 0, prints: kavro64
docs/GUIDE.md: php -d extension=$PWD/build-demo/php/php_kavro64.so examples/example.php
  exit 0, prints: KavroNewDB: 0
docs/GUIDE.md: php -d extension=$PWD/build-demo/php/php_kavro64.so examples/example.php
  exit 0, prints: pages: 3
the guide's layout: exit 0
docs/GUIDE.md: cd /opt/kavro64; php examples/import_marc.php kavro_server.ini books incoming.mrc
  exit 0, prints: %s
docs/GUIDE.md: cd /opt/kavro64; php examples/export_marc.php kavro_server.ini books check.mrc
  exit 0, prints: %s
yaz: exit 0
