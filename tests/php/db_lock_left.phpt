--TEST--
A database lock left by a process that ended without unlocking: the first refused change of each database says how to clear it
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['1 0 v200']);
$ini = kavro_write_ini($dir);
$app = KavroAppInit($ini);
$sp = KavroInit($app, 'cat');
$mfn = kavro_add_record($sp, [[200, 'one']]);

// Another application locks the database and goes away without unlocking:
// the lock word stays in the files.
$gone = KavroAppInit($ini);
$holder = KavroInit($gone, 'cat');
var_dump(KavroLockDBTime($holder, 1));
KavroClose($holder);
KavroAppClose($gone);

echo "-- the first refused change warns\n";
KavroRecord($sp, 0, $mfn);
KavroFldRep($sp, 0, 1, 'two');
var_dump(KavroRecUpdateTime($sp, 0, false, true, 1, $w, $i), $w, $i);

echo "-- later ones of the same database do not, through any space\n";
var_dump(KavroRecIfUpdateTime($sp, 0, $mfn, 1));
var_dump(KavroRecUnactualTime($sp, $mfn, 1));
var_dump(KavroRecLockTime($sp, 1, $mfn, 1));
var_dump(KavroRecUnLockTime($sp, $mfn, 1));
var_dump(KavroLockDBTime($sp, 1));
$again = KavroInit(KavroAppInit($ini), 'cat');
for ($k = 0; $k < 50; ++$k) $rc = KavroRecUpdateTime($sp, 0, false, true, 0, $w, $i);
var_dump($rc, KavroRecLockTime($again, 1, $mfn, 1));

echo "-- another locked database warns once of its own\n";
kavro_mkdb($dir, 'books');
$books = KavroInit($app, 'books');
var_dump(KavroLockDBTime($books, 1), KavroLockDBTime($books, 1), KavroLockDBTime($books, 1));

echo "-- asking is no failure\n";
var_dump(KavroIsDBLocked($sp));

echo "-- cleared\n";
var_dump(KavroUnLockDBTime($sp, 1), KavroIsDBLocked($sp));
var_dump(KavroRecUpdateTime($sp, 0, false, true, 1, $w, $i), $w, $i);
var_dump(kavro_fields($sp, 0));
?>
--EXPECTF--
int(0)
-- the first refused change warns

Warning: KavroRecUpdateTime(): The database is locked by a running procedure (or KavroLockDBTime), or by a lock word left by one that ended; only when nothing runs on the database, KavroUnLockDBTime clears a left lock in %s on line %d
int(-300)
int(-300)
int(0)
-- later ones of the same database do not, through any space
int(-300)
int(-300)
int(-300)
int(-300)
int(-300)
int(-300)
int(-300)
-- another locked database warns once of its own

Warning: KavroLockDBTime(): The database is locked by a running procedure (or KavroLockDBTime), or by a lock word left by one that ended; only when nothing runs on the database, KavroUnLockDBTime clears a left lock in %s on line %d
int(0)
int(-300)
int(-300)
-- asking is no failure
int(-300)
-- cleared
int(0)
int(0)
int(0)
int(0)
int(0)
array(1) {
  [0]=>
  string(7) "200=two"
}
