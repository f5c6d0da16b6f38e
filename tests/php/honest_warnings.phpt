--TEST--
Warnings for what returns no code: UTF-8 read as CP1251 (formats, format files, correction programs, stop words), a failing index-table line, a field tag below 1
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', false, ['1 4 v200', '2 0 v700(', '3 0 v210'], ['И']);  // "И" in UTF-8
kavro_mkdb($dir, 'plain', false, ['1 4 v200'], ["\xC8"]);                        // "И" in CP1251
file_put_contents("$dir/books/brief.pft", "'Автор: ',v700");
$app = KavroAppInit(kavro_write_ini($dir));

echo "-- stop words: one warning for the UTF-8 file, the words read as before\n";
$sp = KavroInit($app, 'books');
var_dump(array_map('bin2hex', KavroGetStopWords($sp)));
$plain = KavroInit($app, 'plain');
var_dump(KavroGetStopWords($plain));

echo "-- formats: one warning per text, none with \"!\", for CP1251 or ASCII\n";
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'x');
foreach (["'é',v200", "'é',v200", "!'é',v200", "'\xE9',v200", "'e',v200"] as $f) {
    $out = '';
    printf("%d %d %s\n", Kavro_InitPFT($sp, $f), Kavro_Format($sp, 0, 1, $out), bin2hex($out));
}
var_dump(Kavro_InitPFT($sp, '@brief'), Kavro_InitPFT($sp, '@brief'));

echo "-- global correction: one warning, the program runs as before\n";
$r = KavroGlobal($sp, 0, ['0', 'ADD', '300', '*', "'é'", '', 'ADD', '301', '*', "'ё'", '']);
var_dump($r['err'], bin2hex(KavroField($sp, 0, KavroFieldN($sp, 0, 300, 1))));
$r = KavroGlobal($sp, 0, ['!0', 'ADD', '302', '*', "'é'", '']);
var_dump(KavroField($sp, 0, KavroFieldN($sp, 0, 302, 1)));

echo "-- a failing index-table line: the write succeeds, the index update gives 19, one warning\n";
foreach (['first', 'second'] as $title) {
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 200, 0, $title);
    KavroFldAdd($sp, 0, 700, 0, 'Author');
    var_dump(KavroRecUpdateTime($sp, 0, false, true, 5, $w, $i), $w, $i);
}
var_dump(kavro_dictionary($sp));

echo "-- field tags below 1 add nothing\n";
KavroNewRec($sp, 0);
var_dump(KavroFldAdd($sp, 0, 0, 0, 'a'), KavroFldAdd($sp, 0, -1, 0, 'b'), KavroFldAddEmpty($sp, 0, 0, 0),
         KavroFldAdd($sp, 0, 1, 0, 'c'), kavro_fields($sp));
?>
--EXPECTF--
-- stop words: one warning for the UTF-8 file, the words read as before

Warning: KavroInit(): Stop-word file "%s/books/books.stw" is read as CP1251, but its bytes are UTF-8; stop words are always read as CP1251: save the file in CP1251 in %s on line %d
array(1) {
  [0]=>
  string(8) "d0a0c298"
}
array(1) {
  [0]=>
  string(2) "И"
}
-- formats: one warning per text, none with "!", for CP1251 or ASCII

Warning: Kavro_InitPFT(): Format "'é',v200" is read as CP1251, but its bytes are UTF-8; begin it with "!" to have it read as UTF-8 in %s on line %d
0 0 d093c2a978
0 0 d093c2a978
0 0 c3a978
0 0 d0b978
0 0 6578

Warning: Kavro_InitPFT(): Format file "%s/books/brief.pft" is read as CP1251, but its bytes are UTF-8; begin it with "!" to have it read as UTF-8 in %s on line %d
int(0)
int(0)
-- global correction: one warning, the program runs as before

Warning: KavroGlobal(): Global-correction line 4 ("'é'") is read as CP1251, but its bytes are UTF-8; begin line 0 with "!" (as "!0") to read the whole program as UTF-8, or a line with "!" to read that line as UTF-8 in %s on line %d
string(0) ""
string(8) "d093c2a9"
string(2) "é"
-- a failing index-table line: the write succeeds, the index update gives 19, one warning

Warning: KavroRecUpdateTime(): Index-table line "2 0 v700(" of books failed with code 19: the index update of a record gives that code and indexes nothing until the line is mended in %s on line %d
int(0)
int(0)
int(19)
int(0)
int(0)
int(19)
array(0) {
}
-- field tags below 1 add nothing

Warning: KavroFldAdd(): Field tag 0 is not a tag (1 or more): nothing was added in %s on line %d

Warning: KavroFldAdd(): Field tag -1 is not a tag (1 or more): nothing was added in %s on line %d

Warning: KavroFldAddEmpty(): Field tag 0 is not a tag (1 or more): nothing was added in %s on line %d
int(-200)
int(-200)
int(-200)
int(0)
array(1) {
  [0]=>
  string(3) "1=c"
}
