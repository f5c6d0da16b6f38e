--TEST--
docs/GUIDE.md: every code the batch jobs explain (examples/batch/kavrotool_run.php) has a row in the guide's result-code table
--FILE--
<?php
$root = dirname(__DIR__, 2);
$guide = file_get_contents("$root/docs/GUIDE.md");
$jobs = file_get_contents("$root/examples/batch/kavrotool_run.php");
preg_match('/const KAVROTOOL_CODES = \[(.*?)\n\];/s', $jobs, $block);
preg_match_all('/^\s*(-\d+) =>/m', $block[1], $codes);
preg_match_all('/^\| (-\d+(?:, -\d+)*) \|/m', $guide, $rows);
$inTable = [];
foreach ($rows[1] as $cell) foreach (explode(', ', $cell) as $code) $inTable[$code] = true;
echo count($codes[1]) > 10 ? 'codes read' : 'no codes read', "\n";
$missing = array_filter($codes[1], fn($code) => !isset($inTable[$code]));
echo $missing ? 'not in the guide: ' . implode(' ', $missing) : 'every code in the guide', "\n";
?>
--EXPECT--
codes read
every code in the guide
