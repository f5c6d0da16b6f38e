--TEST--
XPFT: formats prepared and run as XPFT in each record-cache mode, compile errors, writes with index update under an XPFT field-selection table, a later index update, global correction
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
// [n] selects one occurrence: XPFT only.
kavro_mkdb($dir, 'cat', false, ['1 4 v200[1]', "2 0 (v700'%')"]);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
$first = kavro_add_record($sp, [[200, 'Война и мир'], [200, 'Second'], [700, '^aТолстой^gЛ. Н.']]);

echo "-- classic formats refuse [n]\n";
KavroRecord($sp, 0, $first);
var_dump(Kavro_InitPFT($sp, '!v200[2]'), Kavro_Format($sp, 0, 1, $out));

foreach ([0, 1, 2] as $mode) {
    echo "-- XPFT, record-cache mode $mode\n";
    kavro_enable_xpft($app, true, $mode);
    var_dump(KavroAppGetOptions($app)['record_cache_opt']);
    KavroRecord($sp, 0, $first);
    foreach (["!v200[2] ' / ' v700^a", "'\xC7\xE0\xE3\xEB\xE0\xE2\xE8\xE5: ' v200[1]", "!(v200 '; ')", ''] as $format) {
        $rc = Kavro_InitPFT($sp, $format);
        $out = null;
        printf("%d %d %s\n", $rc, Kavro_Format($sp, 0, 1, $out), var_export($out, true));
    }
}

echo "-- a compile error: the parser's code and a warning, then no format\n";
var_dump(Kavro_InitPFT($sp, '!IF P(V1) THEN \'x\''));
$out = 'stale';
var_dump(Kavro_Format($sp, 0, 1, $out), $out);

echo "-- a write with index update under the XPFT table\n";
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'Анна Каренина');
KavroFldAdd($sp, 0, 200, 0, 'Воскресение');
KavroFldAdd($sp, 0, 700, 0, 'Tolstoy');
var_dump(KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i), $w, $i);
$mfn = KavroMfn($sp, 0);
foreach (['КАРЕНИНА', 'ВОСКРЕСЕНИЕ', 'TOLSTOY'] as $term) {
    $t = $term;
    $found = KavroFind($sp, $t);
    $postings = $found === 0 ? KavroNPosts($sp) : 0;
    $first = $found === 0 && KavroNxtPost($sp) === 0 ? KavroPosting($sp, 1) : 0;
    printf("%s %d %d %d\n", $term, $found, $postings, $first);
}

echo "-- written without index update, then updated alone\n";
KavroRecord($sp, 0, $mfn);
KavroFldRep($sp, 0, KavroFieldN($sp, 0, 200, 1), 'Хаджи-Мурат');
var_dump(KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i), KavroRecIfUpdateTime($sp, 0, $mfn, 5));
$t = 'ХАДЖИ';
var_dump(KavroFind($sp, $t), KavroNPosts($sp));

echo "-- global correction on an XPFT context\n";
KavroRecord($sp, 0, $mfn);
$r = KavroGlobal($sp, 0, ['0', 'ADD', '300', '', "!v200[2]", '']);
var_dump($r['err'], $r['changed'], KavroField($sp, 0, KavroNFields($sp, 0)));
?>
--EXPECTF--
-- classic formats refuse [n]
int(0)
int(99)
-- XPFT, record-cache mode 0
int(0)
0 0 'Second / Толстой'
0 0 'Заглавие: Война и мир'
0 0 'Война и мир; Second; ; '
0 0 ''
-- XPFT, record-cache mode 1
int(1)
0 0 'Second / Толстой'
0 0 'Заглавие: Война и мир'
0 0 'Война и мир; Second; ; '
0 0 ''
-- XPFT, record-cache mode 2
int(2)
0 0 'Second / Толстой'
0 0 'Заглавие: Война и мир'
0 0 'Война и мир; Second; ; '
0 0 ''
-- a compile error: the parser's code and a warning, then no format

Warning: Kavro_InitPFT(): %s in %s on line %d
int(15)

Warning: Kavro_Format(): %s in %s on line %d
int(-1)
string(0) ""
-- a write with index update under the XPFT table
int(0)
int(0)
int(0)
КАРЕНИНА 0 1 2
ВОСКРЕСЕНИЕ -202 0 0
TOLSTOY 0 1 2
-- written without index update, then updated alone
int(0)
int(0)
int(0)
int(1)
-- global correction on an XPFT context
string(0) ""
bool(true)
string(22) "Воскресение"
