--TEST--
Formats: the built-in UNIFOR and DAROVE functions, PHP callbacks in front of them, secrets and menus
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$ini = kavro_write_ini($dir, ['MAILPASSWORD' => 'hunter2', 'MAILHOST' => 'smtp.example']);

function run($sp, string $format, int $shelf = 0) {
    Kavro_InitPFT($sp, $format);
    $out = null;
    $rc = Kavro_Format($sp, $shelf, $shelf + 1, $out);
    printf("%d %s\n", $rc, var_export($out, true));
}

$app = KavroAppInit($ini);
$sp = KavroInit($app, 'cat');
kavro_add_record($sp, [[200, '^aВойна и мир^eроман'], [200, '^aSecond'], [700, '^aТолстой']]);
KavroRecord($sp, 0, 1);

echo "-- built-in functions\n";
run($sp, "!&uf('Av200^a#2'),'|',&unifor('+N200'),'|',&UF('E2a b c'),'|',&uf('+D'),'|',&uf('+Babc')");
run($sp, "!(if p(v200) then &uf('+E200#*'),'/',&uf('1?v200^a.5') fi)");
run($sp, "!&uf('+1W3#x'),&uf('+1R3'),'|',g3");
echo "-- DAROVE without a callback\n";
run($sp, "!&umarci('1200#a,1'),'|',&darove('2200#О'),'|',&Umarci('5700')");
echo "-- secrets stay hidden\n";
run($sp, "!&uf('IMAIN,MAILPASSWORD,x'),'|',&uf('IMAIN,MAILHOST')");
echo "-- menus: a text without a separator names no menu\n";
run($sp, "!'a',&uf('+Omenu,x'),'b'");
run($sp, "!'a',&uf('Kmenu,x'),'b'");

echo "-- PHP callbacks in front of the built-in functions\n";
function uf_text($sp, $shelf, $occ, &$arg, &$handled) { $handled = false; return '<cb>'; }
function uf_only($sp, $shelf, $occ, &$arg, &$handled) { $handled = true; return '<only>'; }
function uf_arg($sp, $shelf, $occ, &$arg, &$handled) { $arg = '1' . $arg; return ''; }
$app2 = KavroAppInit($ini, ['UNIFOR' => 'uf_text', 'UF' => 'uf_only', 'DAROVE' => 'uf_arg']);
$sp2 = KavroInit($app2, 'cat');
KavroRecord($sp2, 0, 1);
run($sp2, "!&unifor('QAB'),'|',&uf('QAB'),'|',&umarci('200#e,1')");
?>
--EXPECTF--
-- built-in functions
0 'Second|2|a b|CAT|294'
0 '1/Война2/Secon'
0 'x|x'
-- DAROVE without a callback
0 'Война и мир|2|^aТолстой'
-- secrets stay hidden
0 '********|smtp.example'
-- menus: a text without a separator names no menu
0 'ab'
0 'ab'
-- PHP callbacks in front of the built-in functions
0 '<cb>ab|<only>|роман'
