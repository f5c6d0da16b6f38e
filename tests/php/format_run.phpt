--TEST--
Formats: inline and file formats over a shelf, result codes, shelves out of range, XPFT, bad arguments
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
kavro_add_record($sp, [[200, '^aВойна и мир^eроман'], [200, '^aSecond'], [700, '^aТолстой^gЛ. Н.']]);
kavro_add_record($sp, [[200, '^aАнна Каренина']]);
file_put_contents("$dir/cat/brief.pft", "!v700^a /* author */\r\n,' / 'v200^a+|; |");
file_put_contents("$dir/cat/cp.pft", "'\xC0\xE2\xF2\xEE\xF0: 'v700^a");   // CP1251: "Автор: "

echo "-- a space that has formatted nothing yet\n";
var_dump(Kavro_Format($sp, 9, 10, $out), $out);

KavroRecord($sp, 0, 1);
echo "-- prepare and run\n";
$cases = [
    'utf-8 inline'   => "!v200^a+|; |,' ('v200^e')'",
    'cp1251 inline'  => "'\xC7\xE0\xE3\xEB\xE0\xE2\xE8\xE5: 'v700^g",   // "Заглавие: "
    'file'           => '@brief',
    'file, any case' => '@BRIEF',
    'cp1251 file'    => '@cp',
    'no FI'          => "!'before ',if p(v200) then 'x'",
    'out of range'   => "!'n=',f(1e999,0,0)",
    'REF'            => "!ref(2,v200^a),' | 'mfn",
];
foreach ($cases as $what => $format) {
    $rc = Kavro_InitPFT($sp, $format);
    $out = ['an', 'array'];            // replaced by the output
    $run = Kavro_Format($sp, 0, 0, $out);
    printf("%-15s %d %d %s\n", $what, $rc, $run, var_export($out, true));
}
// REF given base shelf 0 still reads above the run's own shelf.
var_dump(KavroMfn($sp, 0), kavro_fields($sp, 0)[0]);

echo "-- format files that are not there, or outside the database's folders\n";
var_dump(Kavro_InitPFT($sp, '@nosuch'), Kavro_InitPFT($sp, '@/etc/passwd'), Kavro_InitPFT($sp, '@../../brief'));
var_dump(Kavro_Format($sp, 0, 1, $out), $out);

echo "-- shelves the space does not have leave the previous output\n";
Kavro_InitPFT($sp, '!v700^a');
var_dump(Kavro_Format($sp, 0, 1, $out), $out);
foreach ([5, -1, 1 << 32 | 7] as $shelf) {
    $out = null;
    var_dump(@Kavro_Format($sp, $shelf, 1, $out), $out);   // the last one beyond an int, with a warning
}

echo "-- XPFT switched on: the format runs as XPFT\n";
kavro_enable_xpft($app, true);
var_dump(Kavro_InitPFT($sp, '!v200^a'), Kavro_Format($sp, 0, 1, $out), $out);
kavro_enable_xpft($app, false);
var_dump(Kavro_InitPFT($sp, '!v200^a'), Kavro_Format($sp, 0, 1, $out), $out);

echo "-- bad arguments\n";
try { Kavro_Format($app, 0, 1, $out); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
try { Kavro_InitPFT($sp); } catch (ArgumentCountError $e) { echo $e->getMessage(), "\n"; }
try { Kavro_Format($sp, 'first', 1, $out); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
unset($e);                             // its trace holds $sp
KavroClose($sp);
try { Kavro_InitPFT($sp, 'v200'); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
?>
--EXPECT--
-- a space that has formatted nothing yet
int(-102)
string(0) ""
-- prepare and run
utf-8 inline    0 0 'Война и мир; Second (роман)'
cp1251 inline   0 0 'Заглавие: Л. Н.'
file            0 0 'Толстой / Война и мир; Second'
file, any case  0 0 'Толстой / Война и мир; Second'
cp1251 file     0 0 'Автор: Толстой'
no FI           0 53 'before x'
out of range    0 103 'n='
REF             0 0 'Анна Каренина | 0000000001'
int(1)
string(38) "200=^aВойна и мир^eроман"
-- format files that are not there, or outside the database's folders
int(-5555)
int(-5555)
int(-5555)
int(0)
string(0) ""
-- shelves the space does not have leave the previous output
int(0)
string(14) "Толстой"
int(-102)
string(14) "Толстой"
int(-102)
string(14) "Толстой"
int(-102)
string(14) "Толстой"
-- XPFT switched on: the format runs as XPFT
int(0)
int(0)
string(26) "Война и мирSecond"
int(0)
int(0)
string(26) "Война и мирSecond"
-- bad arguments
Kavro_Format(): supplied resource is not a valid Kavro64 space resource
Kavro_InitPFT() expects exactly 2 arguments, 1 given
Kavro_Format(): Argument #2 ($Curr_Shelf) must be of type int, string given
Kavro_InitPFT(): supplied resource is not a valid Kavro64 space resource
