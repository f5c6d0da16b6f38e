--TEST--
Operations under the database's mutex while another process holds it: -300, nothing changed, and the write's own result says -300 too; a hook that fails without setting the write's result
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$db = 'busy' . getmypid();
kavro_mkdb($dir, $db, false, ["200 0 (v200'%')"]);
$ini = kavro_write_ini($dir);
$app = KavroAppInit($ini);
$sp = KavroInit($app, $db);
$mfn = kavro_add_record($sp, [[200, 'first']], true);

// The holder: a record write of a second process, whose check of the stored
// version (served by a hook, under the mutex) waits until this one is done.
$module = null;
foreach (file('/proc/self/maps') as $line) {
    if (preg_match('~(/\S*php_kavro64\.so)$~', trim($line), $m)) { $module = $m[1]; break; }
}
file_put_contents("$dir/holder.php", <<<'PHP'
<?php
function hold($sp, $mfn) {
    echo "held\n";
    fgets(STDIN);
    return KavroReadVersion($sp, $mfn);
}
$app = KavroAppInit($argv[1], ['KAVROREADVERSION' => 'hold']);
$sp = KavroInit($app, $argv[2]);
KavroRecord($sp, 0, 1);
$rc = KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i);
echo "holder wrote: $rc\n";
PHP);
$holder = proc_open([PHP_BINARY, '-n', '-d', "extension=$module", "$dir/holder.php", $ini, $db],
                    [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $pipes);
echo fgets($pipes[1]);

// Each waits the shortest time, one second.
KavroRecord($sp, 0, $mfn);
KavroFldRep($sp, 0, 1, 'second');
$w = 'x'; $i = 'y';
echo "write: ", KavroRecUpdateTime($sp, 0, false, true, 0, $w, $i), " written $w indexed $i\n";
KavroNewRec($sp, 1);
foreach ([
    'index update' => fn() => KavroRecIfUpdateTime($sp, 0, $mfn, 1),
    'record lock' => fn() => KavroRecLockTime($sp, 1, $mfn, 1),
    'record unlock' => fn() => KavroRecUnLockTime($sp, $mfn, 1),
    'not actualised' => fn() => KavroRecUnactualTime($sp, $mfn, 1),
    'database lock' => fn() => KavroLockDBTime($sp, 1),
    'database unlock' => fn() => KavroUnLockDBTime($sp, 1),
    'emptying' => fn() => KavroDBEmptyTime($sp, 1),
] as $what => $call) echo "$what: ", $call(), "\n";

fwrite($pipes[0], "go\n");
echo stream_get_contents($pipes[1]);
fclose($pipes[0]);
fclose($pipes[1]);
proc_close($holder);

echo "-- nothing changed\n";
var_dump(KavroMfn($sp, 1), KavroMaxMfn($sp), KavroIsDBLocked($sp), KavroIsRealyLocked($sp, $mfn));
KavroRecord($sp, 0, $mfn);
echo implode(' ', kavro_fields($sp)), ', version ', KavroVersion($sp, 0), "\n";
foreach (kavro_dictionary($sp) as $term => $postings) echo "$term ", implode(' ', $postings), "\n";

echo "-- a hook that refuses the write\n";
function refuse($sp, $shelf, $keepLock, $updif, $seconds, &$written, &$indexed) { return -602; }
$hooked = KavroInit(KavroAppInit($ini, ['KAVRORECUPDATETIME' => 'refuse']), $db);
KavroRecord($hooked, 0, $mfn);
$w = 'x'; $i = 'y';
echo KavroRecUpdateTime($hooked, 0, false, true, 1, $w, $i), " written $w indexed $i\n";
?>
--EXPECT--
held
write: -300 written -300 indexed 0
index update: -300
record lock: -300
record unlock: -300
not actualised: -300
database lock: -300
database unlock: -300
emptying: -300
holder wrote: 0
-- nothing changed
int(0)
int(2)
int(0)
int(0)
200=first, version 2
FIRST 1/200/1/1
-- a hook that refuses the write
-602 written -602 indexed 0
