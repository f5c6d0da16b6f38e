--TEST--
examples/marc_catalogue.php: an ISO 2709 file loaded by the module's import becomes a searchable catalogue; damaged records are named and counted as the import names them, padding after the last record is no record, and the job exits 4
--FILE--
<?php
$module = null;
foreach (file('/proc/self/maps') as $line) {
    if (preg_match('~(/\S*php_kavro64\.so)$~', trim($line), $m)) { $module = $m[1]; break; }
}
// Standard output, then standard error, then the exit status; with $brief,
// of standard output only the line "Loaded ...".
function run(string $module, array $args, bool $brief = false): string {
    $cmd = array_merge([PHP_BINARY, '-n', '-d', "extension=$module", dirname(__DIR__, 2) . '/examples/marc_catalogue.php'], $args);
    $proc = proc_open($cmd, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    $rc = proc_close($proc);
    if ($brief) $out = preg_match('/^Loaded .*\n/m', $out, $m) ? $m[0] : '';
    return $out . $err . "exit $rc\n";
}
echo run($module, []);

$file = sys_get_temp_dir() . '/damaged-' . getmypid() . '.mrc';
$records = array_map(fn($r) => "$r\x1D", explode("\x1D", rtrim(file_get_contents(dirname(__DIR__, 2) . '/examples/data/catalogue.mrc'), "\x1D")));
// The base address of the third record spoiled.
$spoiled = $records;
$spoiled[2] = substr_replace($spoiled[2], 'xxxxx', 12, 5);
file_put_contents($file, implode('', $spoiled));
echo run($module, [$file], true);
// The third record cut in the middle, junk in the directory of the sixth,
// and a DOS end-of-file byte after the last.
$records[2] = substr($records[2], 0, intdiv(strlen($records[2]), 2));
$records[5] = substr_replace($records[5], 'x!', 27, 2);
file_put_contents($file, implode('', $records) . "\x1A");
echo run($module, [$file], true);
unlink($file);
?>
--EXPECTF--
OpenDB marc - Done
Import
Records imported total
MARC 8
Records merged 0
Done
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
Notice: kavrotool_import(): Record damaged at input record 3: bytes 578-818
import: done with losses (see the notices above)
exit 4
Loaded 6 records, 2 failed from damaged-%d.mrc
Notice: kavrotool_import(): Record damaged at input record 3: bytes 578-697
Notice: kavrotool_import(): Record damaged at input record 6: bytes 1462-1785
import: done with losses (see the notices above)
exit 4
