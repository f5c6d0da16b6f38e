--TEST--
docs/GUIDE.md: every example runs as it stands and prints the output the guide shows
--FILE--
<?php
$module = null;
foreach (file('/proc/self/maps') as $line) {
    if (preg_match('~(/\S*php_kavro64\.so)$~', trim($line), $m)) { $module = $m[1]; break; }
}
$root = dirname(__DIR__, 2);
$guide = file_get_contents("$root/docs/GUIDE.md");
// Each example is a php block followed by its output block.
preg_match_all('/^```php\n(.*?)^```\n\nOutput:\n\n```output\n(.*?)^```$/ms', $guide, $examples, PREG_SET_ORDER);
echo count($examples), " examples, ", substr_count($guide, "```php\n"), " php blocks\n";

$dir = sys_get_temp_dir() . '/kavro64-guide-test-' . getmypid();
mkdir($dir, 0700);
// The examples lie beside the set-up, the files it needs and the data.
copy("$root/examples/guide_setup.php", "$dir/guide_setup.php");
copy("$root/examples/module_files.php", "$dir/module_files.php");
symlink("$root/examples/data", "$dir/data");
foreach ($examples as $n => [, $code, $expected]) {
    file_put_contents("$dir/example.php", $code);
    $proc = proc_open([PHP_BINARY, '-n', '-d', "extension=$module", 'example.php'], [1 => ['pipe', 'w'], 2 => ['pipe', 'w']],
                      $pipes, $dir);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    $rc = proc_close($proc);
    $out = preg_replace('~ in \S*/example\.php on line~', ' in example.php on line', $out);
    // Scratch folders are named by the process: the guide shows one.
    $out = preg_replace('~\S*/(kavro64-guide-[a-z]+)-\d+/~', '/tmp/$1-4242/', $out);
    if (rtrim($out, "\n") === rtrim($expected, "\n") && $rc === 0) continue;
    $title = preg_match_all('/^## (.*)$/m', substr($guide, 0, strpos($guide, $code)), $t) ? end($t[1]) : '?';
    echo "example ", $n + 1, " ($title) exit $rc, printed:\n$out\n";
}
unlink("$dir/example.php");
unlink("$dir/guide_setup.php");
unlink("$dir/module_files.php");
unlink("$dir/data");
rmdir($dir);
echo "done\n";
?>
--EXPECT--
19 examples, 19 php blocks
done
