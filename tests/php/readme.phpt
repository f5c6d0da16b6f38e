--TEST--
README: the command that runs a script after the demo build names the module that build makes; the benchmark summary's rows are those of docs/BENCHMARKS.md
--FILE--
<?php
$root = dirname(__DIR__, 2);
$readme = file_get_contents("$root/README.md");
$makefile = file_get_contents("$root/Makefile");

// The module of `make demo`: $(DEMO)/php/php_kavro64.so, DEMO's default.
preg_match('/^DEMO\s*\?=\s*(\S+)$/m', $makefile, $demo);
preg_match('~^demo:.*?--target php_kavro64~ms', $makefile, $target);
$module = "$demo[1]/php/php_kavro64.so";
echo "make demo builds $module: ", var_export(str_contains($target[0] ?? '', '-B $(DEMO)'), true), "\n";
preg_match_all('~php -d extension=\$PWD/(\S+)~', $readme . file_get_contents("$root/docs/GUIDE.md"), $runs);
foreach ($runs[1] as $path) echo "run with $path: ", var_export($path === $module, true), "\n";

// Each summary row, figures included, stands in the full table.
$full = file_get_contents("$root/docs/BENCHMARKS.md");
$summary = substr($readme, strpos($readme, '## Benchmark'));
preg_match_all('/^\|.*\|$/m', $summary, $rows);
$missing = array_filter($rows[0], fn($row) => !str_contains($full, "\n$row\n"));
echo count($rows[0]) > 2 ? 'summary rows' : 'no summary', ": ", $missing ? 'not in the full table: ' . implode("\n", $missing) : 'all in the full table', "\n";
?>
--EXPECT--
make demo builds build-demo/php/php_kavro64.so: true
run with build-demo/php/php_kavro64.so: true
run with build-demo/php/php_kavro64.so: true
run with build-demo/php/php_kavro64.so: true
summary rows: all in the full table
