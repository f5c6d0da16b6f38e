--TEST--
Index update: bad shelves and MFNs, a failed write, a locked database and wrong arguments change nothing
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ["200 0 (v200'%')"]);
$app = KavroAppInit(kavro_write_ini($dir));
$a = KavroInit($app, 'cat');
$b = KavroInit($app, 'cat');
$mfn = kavro_add_record($a, [[200, 'first']], true);

function show($sp): void {
    foreach (kavro_dictionary($sp) as $term => $postings) echo "  $term ", $postings ? implode(' ', $postings) : '-', "\n";
}
function attempt(callable $f) {
    try {
        var_dump($f());
    } catch (TypeError $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}

echo "-- shelves and MFNs out of range\n";
$w = 'x'; $i = 'y';
var_dump(KavroRecUpdateTime($a, 9, false, true, 5, $w, $i), $w, $i);
var_dump(KavroRecIfUpdateTime($a, 5, $mfn, 5), KavroRecIfUpdateTime($a, -1, $mfn, 5));
var_dump(KavroRecIfUpdateTime($a, 0, 0, 5), KavroRecIfUpdateTime($a, 0, 99, 5));   // no such record
var_dump(KavroRecUnactualTime($a, 0, 5), KavroRecUnactualTime($a, 99, 5));

echo "-- a write that fails updates no index\n";
KavroRecord($a, 0, $mfn);
KavroRecord($b, 0, $mfn);
KavroFldRep($a, 0, 1, 'second');
var_dump(KavroRecUpdateTime($a, 0, false, true, 5, $w, $i), $w, $i);
KavroFldRep($b, 0, 1, 'stale');
var_dump(KavroRecUpdateTime($b, 0, false, true, 5, $w, $i), $w, $i);   // version conflict
show($a);

echo "-- a locked database\n";
KavroRecord($a, 0, $mfn);
KavroFldRep($a, 0, 1, 'third');
var_dump(KavroRecUpdateTime($a, 0, false, false, 5, $w, $i));   // written, not yet indexed
var_dump(KavroLockDBTime($b, 1));
var_dump(KavroRecIfUpdateTime($a, 0, $mfn, 1), KavroRecUnactualTime($a, $mfn, 1));
KavroRecord($a, 0, $mfn);
$w = 'x'; $i = 'y';
var_dump(KavroRecUpdateTime($a, 0, false, true, 1, $w, $i), $w, $i);
show($a);
var_dump(KavroIsRealyActualized($a, $mfn));
var_dump(KavroUnLockDBTime($b, 1));
var_dump(KavroRecIfUpdateTime($a, 0, $mfn, 0));   // a wait of 0 is taken as 1 second
show($a);
var_dump(KavroIsRealyActualized($a, $mfn));

echo "-- wrong arguments\n";
attempt(fn() => KavroRecIfUpdateTime($app, 0, $mfn, 5));
attempt(fn() => KavroRecIfUpdateTime($a, 'zero', $mfn, 5));
attempt(fn() => KavroRecUnactualTime($app, $mfn, 5));
KavroClose($b);
attempt(fn() => KavroRecIfUpdateTime($b, 0, $mfn, 5));
attempt(fn() => KavroRecUnactualTime($b, $mfn, 5));
?>
--EXPECTF--
-- shelves and MFNs out of range
int(-102)
int(-102)
int(0)
int(-102)
int(-102)
int(-605)
int(-605)
int(-140)
int(-140)
-- a write that fails updates no index
int(0)
int(0)
int(0)
int(-608)
int(-608)
int(0)
  FIRST -
  SECOND 1/200/1/1
-- a locked database
int(0)
int(0)

Warning: KavroRecIfUpdateTime(): The database is locked by a running procedure (or KavroLockDBTime), or by a lock word left by one that ended; only when nothing runs on the database, KavroUnLockDBTime clears a left lock in %s on line %d
int(-300)
int(-300)
int(-300)
int(-300)
int(0)
  FIRST -
  SECOND 1/200/1/1
int(1)
int(0)
int(0)
  FIRST -
  SECOND -
  THIRD 1/200/1/1
int(0)
-- wrong arguments
TypeError: KavroRecIfUpdateTime(): supplied resource is not a valid Kavro64 space resource
TypeError: KavroRecIfUpdateTime(): Argument #2 ($shelf) must be of type int, string given
TypeError: KavroRecUnactualTime(): supplied resource is not a valid Kavro64 space resource
TypeError: KavroRecIfUpdateTime(): supplied resource is not a valid Kavro64 space resource
TypeError: KavroRecUnactualTime(): supplied resource is not a valid Kavro64 space resource
