--TEST--
UNIFOR services from formats: records of other databases ('7', 'D'), searches ('+3S') and counters ('++C')
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', false, ['1 0 (v1/)']);
kavro_mkdb($dir, 'count', false, ["1 0 'I='v1"]);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'books');
kavro_add_record($sp, [[1, 'K=HISTORY'], [200, 'First']], true);
kavro_add_record($sp, [[1, 'K=OTHER'], [200, 'Second']], true);
kavro_add_record($sp, [[1, 'K=HISTORY'], [200, 'Third']], true);
$count = KavroInit($app, 'count');
kavro_add_record($count, [[1, 'INV'], [2, 'INV-00042'], [3, 'INV-*****']], true);

KavroRecord($sp, 0, 2);
foreach ([
    "&uf('7books,/K=HISTORY/ v200\"|\"')",
    "&uf('Dbooks,@3,v200')",
    "&uf('D,/K=OTHER/ v200')",
    "&uf('+3Sbooks,0,/K=HISTORY/')",
    "&uf('+3S,2,/K=HISTORY/,v200')",
    "&uf('++CINV#1'),' ',&uf('++CINV#1')",
    "&uf('++Cinv#0')",
    // the caller's record stays in its shelf
    "v200",
] as $format) {
    Kavro_InitPFT($sp, '!' . $format);
    $rc = Kavro_Format($sp, 0, 1, $out);
    echo $rc, ' ', var_export($out, true), "\n";
}
KavroAppClose($app);
?>
--EXPECT--
0 'First|Third|'
0 'Third'
0 'Second'
0 '2'
0 'FirstThird'
0 'INV-00043 INV-00044'
0 'INV-00044'
0 'Second'
