--TEST--
Index update: writes with Updif keep the dictionary in step; a later index update and marking a record not actualised
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
// Title words (line 1) and one term per author (line 2); "и" is a stop word
// (the stop-word file is CP1251).
kavro_mkdb($dir, 'cat', false, ['1 4 v200', "2 0 (v700'%')"], ["\xC8"]);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');

function show($sp): void {
    foreach (kavro_dictionary($sp) as $term => $postings) echo "  $term ", $postings ? implode(' ', $postings) : '-', "\n";
}
// Not-actualised state: in the shelf (after a read) and on disk.
function state($sp, int $mfn): string {
    KavroRecord($sp, 1, $mfn);
    return sprintf('actualised %d, on disk not actualised %d', KavroIsActualized($sp, 1), KavroIsRealyActualized($sp, $mfn));
}

echo "-- a new record with index update\n";
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'Война и мир');
KavroFldAdd($sp, 0, 700, 0, 'Толстой');
KavroFldAdd($sp, 0, 700, 0, 'Tolstoy');
$w = 'before'; $i = 'before';
var_dump(KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i), $w, $i, KavroIsActualized($sp, 0));
$mfn = KavroMfn($sp, 0);
echo state($sp, $mfn), "\n";
show($sp);
$t = 'МИР';
var_dump(KavroFind($sp, $t), $t, KavroNPosts($sp), KavroNxtPost($sp), KavroPosting($sp, 1));

echo "-- a changed field, written again\n";
KavroRecord($sp, 0, $mfn);
KavroFldRep($sp, 0, KavroFieldN($sp, 0, 200, 1), 'Анна Каренина');
var_dump(KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i), $w, $i);
echo state($sp, $mfn), "\n";
show($sp);
$t = 'ВОЙНА';
var_dump(KavroFind($sp, $t), KavroNPosts($sp));   // the term stays, without the posting
$t = 'КАРЕНИНА';
var_dump(KavroFind($sp, $t), KavroNPosts($sp));

echo "-- written without index update, then updated alone\n";
$second = kavro_add_record($sp, [[200, 'Анна Каренина'], [700, 'Толстой']]);
KavroRecord($sp, 0, $mfn);
KavroFldRep($sp, 0, KavroFieldN($sp, 0, 200, 1), 'Воскресение');
var_dump(KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i), $w, $i);
echo state($sp, $mfn), "\n";
var_dump(KavroXrfInfo($sp, false, false, true, false, false)['notact']);
show($sp);                                    // as before the two writes
var_dump(KavroRecIfUpdateTime($sp, 0, $mfn, 5), KavroRecIfUpdateTime($sp, 2, $second, 5));
echo state($sp, $mfn), "; ", state($sp, $second), "\n";
var_dump(KavroXrfInfo($sp, false, false, true, false, false)['notact']);
show($sp);
var_dump(KavroRecIfUpdateTime($sp, 0, $mfn, 5));   // nothing left to do

echo "-- marked not actualised, then updated again\n";
var_dump(KavroRecUnactualTime($sp, $mfn, 5));
echo state($sp, $mfn), "\n";
var_dump(KavroRecIfUpdateTime($sp, 0, $mfn, 5));
echo state($sp, $mfn), "\n";
show($sp);                                    // no posting stored twice

echo "-- a deleted record leaves the index\n";
KavroRecord($sp, 0, $second);
KavroRecDel($sp, 0);
var_dump(KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i), $i);
show($sp);

echo "-- a fresh space sees the same dictionary\n";
KavroClose($sp);
$sp = KavroInit($app, 'cat');
show($sp);
?>
--EXPECT--
-- a new record with index update
int(0)
int(0)
int(0)
int(1)
actualised 1, on disk not actualised 0
  TOLSTOY 1/2/2/1
  ВОЙНА 1/1/1/1
  МИР 1/1/1/3
  ТОЛСТОЙ 1/2/1/1
int(0)
string(6) "МИР"
int(1)
int(0)
int(1)
-- a changed field, written again
int(0)
int(0)
int(0)
actualised 1, on disk not actualised 0
  TOLSTOY 1/2/2/1
  АННА 1/1/1/1
  ВОЙНА -
  КАРЕНИНА 1/1/1/2
  МИР -
  ТОЛСТОЙ 1/2/1/1
int(0)
int(0)
int(0)
int(1)
-- written without index update, then updated alone
int(0)
int(0)
int(0)
actualised 0, on disk not actualised 1
array(2) {
  [0]=>
  int(1)
  [1]=>
  int(2)
}
  TOLSTOY 1/2/2/1
  АННА 1/1/1/1
  ВОЙНА -
  КАРЕНИНА 1/1/1/2
  МИР -
  ТОЛСТОЙ 1/2/1/1
int(0)
int(0)
actualised 1, on disk not actualised 0; actualised 1, on disk not actualised 0
array(0) {
}
  TOLSTOY 1/2/2/1
  АННА 2/1/1/1
  ВОЙНА -
  ВОСКРЕСЕНИЕ 1/1/1/1
  КАРЕНИНА 2/1/1/2
  МИР -
  ТОЛСТОЙ 1/2/1/1 2/2/1/1
int(0)
-- marked not actualised, then updated again
int(0)
actualised 0, on disk not actualised 1
int(0)
actualised 1, on disk not actualised 0
  TOLSTOY 1/2/2/1
  АННА 2/1/1/1
  ВОЙНА -
  ВОСКРЕСЕНИЕ 1/1/1/1
  КАРЕНИНА 2/1/1/2
  МИР -
  ТОЛСТОЙ 1/2/1/1 2/2/1/1
-- a deleted record leaves the index
int(0)
int(0)
  TOLSTOY 1/2/2/1
  АННА -
  ВОЙНА -
  ВОСКРЕСЕНИЕ 1/1/1/1
  КАРЕНИНА -
  МИР -
  ТОЛСТОЙ 1/2/1/1
-- a fresh space sees the same dictionary
  TOLSTOY 1/2/2/1
  АННА -
  ВОЙНА -
  ВОСКРЕСЕНИЕ 1/1/1/1
  КАРЕНИНА -
  МИР -
  ТОЛСТОЙ 1/2/1/1
