--TEST--
KavroGlobal: result keys, the changed flag, an untouched disk, handed-back spaces and bad shelves
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books');
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'books');
$mfn = kavro_add_record($sp, [[200, 'Old text'], [1, '23']]);
KavroRecord($sp, 0, $mfn);

// Nothing changes: the keys in their order, empty texts, no spaces.
$r = KavroGlobal($sp, 0, ['0', 'DEL', '999', '*', '', '']);
var_dump(array_keys($r), $r['err'], $r['log'], $r['changed'], $r['splist']);

// A text change, written to the shelf only.
$r = KavroGlobal($sp, 0, ['0', 'CHA', '200', '*', "'old'", "'New'", 'PUTLOG', "'done'"]);
var_dump($r['changed'], $r['log'], KavroField($sp, 0, 2));
KavroRecord($sp, 1, $mfn);
var_dump(KavroField($sp, 1, 1));

// Tag 1 "23" and tag 12 "3" hash alike; the change is still seen.
KavroRecord($sp, 0, $mfn);
$r = KavroGlobal($sp, 0, ['0', 'DEL', '1', '*', '', '', 'DEL', '200', '*', '', '', 'ADD', '1', '', "'2'", '', 'ADD', '12', '', "'3'", '']);
var_dump($r['changed']);
KavroRecord($sp, 0, $mfn);
// Rewritten with the same value in the same place: no change.
$r = KavroGlobal($sp, 0, ['0', 'REP', '1', '*', "'23'", '']);
var_dump($r['changed']);
// A logical deletion changes only the flags.
$r = KavroGlobal($sp, 0, ['0', 'DELR', '', '', '', '']);
var_dump($r['changed']);

// Errors are reported, not raised.
KavroRecord($sp, 0, $mfn);
$r = KavroGlobal($sp, 0, ['0', 'EMPTY']);
var_dump($r['err'], $r['changed']);

// Empty program.
var_dump(KavroGlobal($sp, 0, []));

// A new record handed back; it outlives the caller's space and application.
KavroRecord($sp, 0, $mfn);
$r = KavroGlobal($sp, 0, ['0', 'NEWREC', "'1'", 'ADD', '300', '', "'made'", '', 'END']);
var_dump(count($r['splist']), $r['changed']);
$new = $r['splist'][0];
KavroClose($sp);
unset($sp, $app, $r);
var_dump(KavroRecUpdateTime($new, 0, false, false, 5, $w, $i), KavroMfn($new, 0));
var_dump(KavroRecord($new, 1, 2), KavroField($new, 1, 1));

// Shelves out of range.
var_dump(KavroGlobal($new, 99, ['0']));
var_dump(KavroGlobal($new, -1, ['0']));
KavroClose($new);
?>
--EXPECTF--
array(4) {
  [0]=>
  string(3) "err"
  [1]=>
  string(3) "log"
  [2]=>
  string(7) "changed"
  [3]=>
  string(6) "splist"
}
string(0) ""
string(0) ""
bool(false)
array(0) {
}
bool(true)
string(20) "GBL_PROTOCOL=done@@@"
string(8) "New text"
string(8) "Old text"
bool(true)
bool(false)
bool(true)
string(32) "GBL_ERROR=EMPTY@@@IND_ERROR=2@@@"
bool(false)
array(4) {
  ["err"]=>
  string(0) ""
  ["log"]=>
  string(0) ""
  ["changed"]=>
  bool(false)
  ["splist"]=>
  array(0) {
  }
}
int(1)
bool(false)
int(0)
int(2)
int(0)
string(4) "made"

Warning: KavroGlobal(): shelf 99 is out of range in %s on line %d
bool(false)

Warning: KavroGlobal(): shelf -1 is out of range in %s on line %d
bool(false)
