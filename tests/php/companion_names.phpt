--TEST--
A full-text companion as the current database: XPFT's REF, NEWREC and searches and the UNIFOR members name it by its full name or by the name it prints; a catalogue called "text" keeps its own name
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true);
kavro_mkdb($dir, 'text', false, ['999 0 v999']);
file_put_contents("$dir/books/books--text/text.fst", "999 0 v999\r\n");
$app = KavroAppInit(kavro_write_ini($dir));
kavro_enable_xpft($app, true);
$sp = KavroInit($app, 'books');
$ft = kavro_ft_space($sp);
$direct = KavroInit($app, 'books--text');    // indexes by the companion's own table
$text = KavroInit($app, 'text');
kavro_add_record($direct, [[999, 'PAGE']], true);
foreach (['CATALOGUE ONE', 'CATALOGUE TWO'] as $value) kavro_add_record($text, [[999, $value]], true);
kavro_add_record($sp, [[200, 'Title']]);

function run($sp, string $format): void {
    Kavro_InitPFT($sp, $format);
    $out = null;
    $rc = Kavro_Format($sp, 0, 1, $out);
    echo str_pad($format, 40), " => $rc ", var_export($out, true), "\n";
}

$formats = [
    "!DB",
    "!REF->(DB)(1,v999)",
    "!REF->('text')(1,v999)",
    "!REF->('books--text')(1,v999)",
    "!REF->('text')(2,v999)",
    "!NEWREC->('text')(F(MAXMFN,1,0))",
    "!F(L->('text')('PAGE'),1,0)",
    "!F(NPST->(DB)('PAGE'),1,0)",
    "!F(L->('books--text')('PAGE'),1,0)",
];
foreach (['the companion' => $ft, 'its catalogue' => $sp, 'the catalogue "text"' => $text] as $label => $space) {
    echo "-- on $label\n";
    KavroRecord($space, 0, 1);
    foreach ($formats as $format) run($space, $format);
}
echo "-- classic formats on the companion\n";
kavro_enable_xpft($app, false);
KavroRecord($ft, 0, 1);
foreach (["&uf('D,@1,v999')", "&uf('Dtext,@1,v999')", "&uf('+3J,PAGE')", "&uf('+3Jtext,CATALOGUE ONE')"] as $format)
    run($ft, $format);
echo "-- global correction on the companion: \"*\" is the companion\n";
$maxima = fn() => 'companion ' . (KavroMaxMfn($direct) - 1) . ', catalogue "text" ' . (KavroMaxMfn($text) - 1);
echo $maxima(), "\n";
KavroRecord($ft, 0, 1);
$r = KavroGlobal($ft, 0, ['0', 'NEWREC', "'1'", 'ADD', '999', '', "'MADE'", '', 'END',
                          'CORREC', "'*'", '', "'PAGE'", '', 'ADD', '998', '', "'seen'", '', 'END']);
echo $r['err'], count($r['splist']), " spaces\n";
foreach ($r['splist'] as $s) KavroRecUpdateTime($s, 0, false, false, 5, $w, $i);
echo $maxima(), "\n";
// The postings of PAGE name the run's own record: it is corrected in place.
echo 'own record: ', implode(' ', kavro_fields($ft)), "\n";
echo "-- global correction on the companion: \"text\", in any case, is the companion\n";
KavroRecord($ft, 0, 1);
$r = KavroGlobal($ft, 0, ['0', 'NEWMFN', "'TEXT'", 'ADD', '999', '', "'MADE TOO'", '', 'END',
                          'CORREC', "'Text'", '', "'PAGE'", '', 'ADD', '997', '', "'seen again'", '', 'END']);
echo $r['err'], count($r['splist']), " spaces\n";
foreach ($r['splist'] as $s) KavroRecUpdateTime($s, 0, false, false, 5, $w, $i);
echo $maxima(), "\n";
echo 'own record: ', implode(' ', kavro_fields($ft)), "\n";
echo "-- on the catalogue \"text\", \"text\" is that catalogue\n";
KavroRecord($text, 0, 1);
$r = KavroGlobal($text, 0, ['0', 'CORREC', "'text'", '', "'CATALOGUE TWO'", '', 'ADD', '996', '', "'found'", '', 'END']);
echo $r['err'], count($r['splist']), " spaces\n";
foreach ($r['splist'] as $s) KavroRecUpdateTime($s, 0, false, false, 5, $w, $i);
KavroRecord($text, 0, 2);
echo 'record 2: ', implode(' ', kavro_fields($text)), "\n";
?>
--EXPECT--
-- on the companion
!DB                                      => 0 'TEXT'
!REF->(DB)(1,v999)                       => 0 'PAGE'
!REF->('text')(1,v999)                   => 0 'PAGE'
!REF->('books--text')(1,v999)            => 0 'PAGE'
!REF->('text')(2,v999)                   => 0 ''
!NEWREC->('text')(F(MAXMFN,1,0))         => 0 '2'
!F(L->('text')('PAGE'),1,0)              => 0 '1'
!F(NPST->(DB)('PAGE'),1,0)               => 0 '1'
!F(L->('books--text')('PAGE'),1,0)       => 0 '1'
-- on its catalogue
!DB                                      => 0 'BOOKS'
!REF->(DB)(1,v999)                       => 0 ''
!REF->('text')(1,v999)                   => 0 'CATALOGUE ONE'
!REF->('books--text')(1,v999)            => 0 'PAGE'
!REF->('text')(2,v999)                   => 0 'CATALOGUE TWO'
!NEWREC->('text')(F(MAXMFN,1,0))         => 0 '3'
!F(L->('text')('PAGE'),1,0)              => 0 ''
!F(NPST->(DB)('PAGE'),1,0)               => 0 ''
!F(L->('books--text')('PAGE'),1,0)       => 0 '1'
-- on the catalogue "text"
!DB                                      => 0 'TEXT'
!REF->(DB)(1,v999)                       => 0 'CATALOGUE ONE'
!REF->('text')(1,v999)                   => 0 'CATALOGUE ONE'
!REF->('books--text')(1,v999)            => 0 'PAGE'
!REF->('text')(2,v999)                   => 0 'CATALOGUE TWO'
!NEWREC->('text')(F(MAXMFN,1,0))         => 0 '3'
!F(L->('text')('PAGE'),1,0)              => 0 ''
!F(NPST->(DB)('PAGE'),1,0)               => 0 ''
!F(L->('books--text')('PAGE'),1,0)       => 0 '1'
-- classic formats on the companion
&uf('D,@1,v999')                         => 0 'PAGE'
&uf('Dtext,@1,v999')                     => 0 'PAGE'
&uf('+3J,PAGE')                          => 0 '1'
&uf('+3Jtext,CATALOGUE ONE')             => 0 '0'
-- global correction on the companion: "*" is the companion
companion 1, catalogue "text" 2
1 spaces
companion 2, catalogue "text" 2
own record: 999=PAGE 998=seen
-- global correction on the companion: "text", in any case, is the companion
1 spaces
companion 3, catalogue "text" 2
own record: 999=PAGE 997=seen again
-- on the catalogue "text", "text" is that catalogue
1 spaces
record 2: 999=CATALOGUE TWO 996=found
