--TEST--
examples/marc_catalogue.php: an ISO 2709 file read in PHP becomes a searchable catalogue; a damaged record is counted and skipped
--FILE--
<?php
$module = null;
foreach (file('/proc/self/maps') as $line) {
    if (preg_match('~(/\S*php_kavro64\.so)$~', trim($line), $m)) { $module = $m[1]; break; }
}
function run(string $module, array $args): string {
    $cmd = array_merge([PHP_BINARY, '-n', '-d', "extension=$module", dirname(__DIR__, 2) . '/examples/marc_catalogue.php'], $args);
    $proc = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    $rc = proc_close($proc);
    return $out . "exit $rc\n";
}
echo run($module, []);

// The same file with the base address of its third record spoiled.
$file = sys_get_temp_dir() . '/damaged-' . getmypid() . '.mrc';
$records = explode("\x1D", file_get_contents(dirname(__DIR__, 2) . '/examples/data/catalogue.mrc'));
$records[2] = substr_replace($records[2], 'xxxxx', 12, 5);
file_put_contents($file, implode("\x1D", $records));
echo strstr(run($module, [$file]), "\n", true), "\n";
unlink($file);
?>
--EXPECTF--
Loaded 8 records from catalogue.mrc

T=PYTHON: 1 found
  7. Lutz, Mark. Learning Python / 5th ed. O'Reilly, 2013.

T=AÏDA: 1 found
  2. Verdi, Giuseppe, Aïda : Ricordi, 1913.

S=GREEK * S=MYTHOLOGY: 2 found
  3. Giraudoux, Jean, Électre : Grasset, 1937.
  6. Homer. The Odyssey / Princeton University Press, 1998.

S=MYTHOLOGY ^ S=POETRY: 1 found
  3. Giraudoux, Jean, Électre : Grasset, 1937.

"A=TOLSTOY, LEO,": 1 found
  1. Tolstoy, Leo, War and peace / Penguin, 2005.

A=ТОЛСТОЙ$ + A=ЧЕХОВ$: 2 found
  4. Толстой, Лев Николаевич, Война и мир : Наука, 1981.
  5. Чехов, Антон Павлович, Рассказы и повести / Художественная литература, 1985.

I=9780596000271: 1 found
  8. Wall, Larry. Programming Perl / 3rd ed. O'Reilly, 2000.

Y=1900[...]Y=1999: 5 found
  2. Verdi, Giuseppe, Aïda : Ricordi, 1913.
  3. Giraudoux, Jean, Électre : Grasset, 1937.
  4. Толстой, Лев Николаевич, Война и мир : Наука, 1981.
  5. Чехов, Антон Павлович, Рассказы и повести / Художественная литература, 1985.
  6. Homer. The Odyssey / Princeton University Press, 1998.

T=ὈΔΎΣΣΕΙΑ: 1 found
  6. Homer. The Odyssey / Princeton University Press, 1998.
exit 0
Loaded 7 records, 1 failed from damaged-%d.mrc
