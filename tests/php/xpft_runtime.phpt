--TEST--
XPFT: PHP functions called from XPFT formats, the runtime's UNIFOR functions, other records, writes from formats under the update switch, KavroGetFile
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat', false, ['1 0 (v200/)']);
function my_fn($sp, $shelf, $occ, &$arg, &$handled) {
    $handled = true;
    return $arg === '' ? '' : "<$arg:$occ>";
}
$app = KavroAppInit(kavro_write_ini($dir), ['MyFn' => 'my_fn']);
$sp = KavroInit($app, 'cat');
$first = kavro_add_record($sp, [[200, 'ALPHA'], [200, 'BETA']], true);
$second = kavro_add_record($sp, [[200, 'GAMMA']], true);

function run($sp, string $format) {
    $rc = Kavro_InitPFT($sp, $format);
    $out = null;
    $run = Kavro_Format($sp, 0, 1, $out);
    printf("%d %d %s\n", $rc, $run, var_export($out, true));
}

foreach ([0, 2] as $mode) {
    echo "-- XPFT, record-cache mode $mode\n";
    kavro_enable_xpft($app, true, $mode);
    KavroRecord($sp, 0, $first);
    run($sp, "!&MyFn('x') (v200 &MyFn(v200))");
    run($sp, "!&uf('AV200#2') '|' &uf('+1W5#q') &uf('+1R5') '|' &uf('PV200')");
    run($sp, "!REF(2, v200) '|' v200[1]");
}

echo "-- writes from formats need the update switch\n";
KavroRecord($sp, 0, $first);
run($sp, "!V200[1]:=('DELTA') F(SAVE,1,0)");
$t = 'DELTA';
var_dump(KavroFind($sp, $t));
kavro_enable_xpft_update($app, true);
KavroRecord($sp, 0, $first);
run($sp, "!V200[1]:=('DELTA') F(SAVE,1,0)");
$t = 'DELTA';
var_dump(KavroFind($sp, $t), KavroNxtPost($sp), KavroPosting($sp, 1));

echo "-- KavroGetFile\n";
file_put_contents("$dir/cat/notes.txt", "notes\r\n");
var_dump(KavroGetFile($sp, 2, 'notes.txt', "$dir/copy.txt"), file_get_contents("$dir/copy.txt"));
var_dump(KavroGetFile($sp, 2, 'notes.txt', "$dir/copy.txt"));
var_dump(KavroGetFile($sp, 2, '../cat/notes.txt', "$dir/copy2.txt"));
var_dump(KavroGetFile($sp, 1, '/etc/passwd', "$dir/copy3.txt"), file_exists("$dir/copy3.txt"));
?>
--EXPECTF--
-- XPFT, record-cache mode 0
0 0 '<x:0>ALPHA<ALPHA:1>BETA<BETA:2>'
0 0 'BETA|q|ALPHA, BETA'
0 0 'GAMMA|ALPHA'
-- XPFT, record-cache mode 2
0 0 '<x:0>ALPHA<ALPHA:1>BETA<BETA:2>'
0 0 'BETA|q|ALPHA, BETA'
0 0 'GAMMA|ALPHA'
-- writes from formats need the update switch

Warning: Kavro_Format(): V200[1]:=('DELTA') F(SAVE,1,0): Function save not allowed here at line 1, column 22 in %s on line %d
0 -403 '-403'
int(-202)
0 0 ''
int(0)
int(0)
int(1)
-- KavroGetFile
bool(true)
string(7) "notes
"

Warning: KavroGetFile(): file not copied (%i) in %s on line %d
bool(false)

Warning: KavroGetFile(): file not copied (%i) in %s on line %d
bool(false)

Warning: KavroGetFile(): file not copied (%i) in %s on line %d
bool(false)
bool(false)
