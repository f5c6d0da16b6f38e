--TEST--
Records: version conflict, deleted and locked records with their codes, cross-reference lists
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$app = KavroAppInit(kavro_write_ini($dir));
$a = KavroInit($app, 'cat');
$b = KavroInit($app, 'cat');
foreach (['one', 'two', 'three', 'four'] as $t) kavro_add_record($a, [[200, $t]]);

echo "-- version conflict\n";
var_dump(KavroRecord($a, 0, 1), KavroRecord($b, 0, 1));
KavroFldRep($a, 0, 1, 'one (a)');
var_dump(KavroRecUpdateTime($a, 0, false, false, 5, $w, $i), $w);
KavroFldRep($b, 0, 1, 'one (b)');
$w = "stale"; $i = "stale";
var_dump(KavroRecUpdateTime($b, 0, false, true, 5, $w, $i), $w, $i);
var_dump(KavroRecord($b, 0, 1), KavroField($b, 0, 1), KavroVersion($b, 0));

echo "-- logically deleted\n";
KavroRecord($a, 0, 2);
KavroRecDel($a, 0);
var_dump(KavroIsDeleted($a, 0), KavroRecUpdateTime($a, 0, false, false, 5, $w, $i));
var_dump(KavroRecord($b, 0, 2), KavroIsDeleted($b, 0), KavroField($b, 0, 1));
KavroRecUndelete($b, 0);
var_dump(KavroIsDeleted($b, 0));

echo "-- locked\n";
var_dump(KavroRecord($b, 2, 3));                     // loaded before the lock: not a holder
var_dump(KavroRecLockTime($a, 1, 3, 5), KavroIsLocked($a, 1), KavroIsRealyLocked($b, 3));
var_dump(KavroRecLockTime($b, 3, 3, 5));             // already locked by the other space
KavroFldAdd($b, 2, 300, 0, 'from b');
var_dump(KavroRecUpdateTime($b, 2, false, false, 5, $w, $i), $w);
KavroFldAdd($a, 1, 300, 0, 'note');
var_dump(KavroRecUpdateTime($a, 1, true, false, 5, $w, $i), KavroIsRealyLocked($b, 3));   // the holder keeps it
var_dump(KavroRecUnLockTime($b, 3, 5), KavroIsRealyLocked($b, 3));
var_dump(KavroRecLock($a, 3), KavroIsLocked($a, 3), KavroRecUnlock($a, 3), KavroIsLocked($a, 3));

echo "-- status bits and database lock\n";
KavroRecord($a, 0, 4);
var_dump(KavroIsActualized($a, 0), KavroIsRealyActualized($a, 4), KavroIsActualizedFT($a, 0));
var_dump(KavroRecStatus($a, 0, 0) & 0x20, KavroRecStatus($a, 0, 1) & 0x8, KavroRecStatus($a, 0, 2));
var_dump(KavroIsDBLocked($a), KavroLockDBTime($a, 1), KavroIsDBLocked($b), KavroLockDBTime($b, 1));
var_dump(KavroRecUpdateTime($b, 0, false, false, 1, $w, $i));
var_dump(KavroUnLockDBTime($b, 1), KavroIsDBLocked($a));
var_dump(KavroSetFullTextActualizedBitTime($a, 4, false, 1), KavroRecUnactualTime($a, 4, 1));
var_dump(KavroRecUnLockTime($a, 99, 1), KavroRecLockTime($a, 0, 99, 1));

echo "-- cross-reference lists\n";
KavroRecLockTime($a, 0, 2, 5);   // deleted and locked: in both lists
var_dump(KavroXrfInfo($a, false, false, false, false, false));
var_dump(KavroXrfInfo($a, false, false, false, false, true));
var_dump(KavroXrfInfo($a, true, true, true, true, true));
?>
--EXPECTF--
-- version conflict
int(0)
int(0)
int(0)
int(0)
int(-608)
int(-608)
int(0)
int(0)
string(7) "one (a)"
int(2)
-- logically deleted
int(1)
int(0)
int(-603)
int(1)
string(3) "two"
int(0)
-- locked
int(0)
int(0)
int(1)
int(-602)
int(-602)
int(-602)
int(-602)
int(0)
int(-602)
int(0)
int(0)
NULL
int(1)
NULL
int(0)
-- status bits and database lock
int(0)
int(1)
int(1)
int(32)
int(8)
int(0)

Warning: KavroLockDBTime(): The database is locked by a running procedure (or KavroLockDBTime), or by a lock word left by one that ended; only when nothing runs on the database, KavroUnLockDBTime clears a left lock in %s on line %d
int(0)
int(0)
int(-300)
int(-300)
int(-300)
int(0)
int(0)
int(0)
int(0)
int(-140)
int(-140)
-- cross-reference lists
array(0) {
}
array(1) {
  ["locked"]=>
  array(1) {
    [0]=>
    int(2)
  }
}
array(5) {
  ["logdel"]=>
  array(1) {
    [0]=>
    int(2)
  }
  ["physdel"]=>
  array(0) {
  }
  ["notact"]=>
  array(4) {
    [0]=>
    int(1)
    [1]=>
    int(2)
    [2]=>
    int(3)
    [3]=>
    int(4)
  }
  ["notactft"]=>
  array(0) {
  }
  ["locked"]=>
  array(1) {
    [0]=>
    int(2)
  }
}
