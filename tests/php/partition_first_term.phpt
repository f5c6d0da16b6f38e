--TEST--
Walks that start below the first term of a partitioned dictionary find what they find in a whole one: ranked search, next and previous terms, code groups, prefix corrections, the inverted-file check and its reorganisation, also when the first term ends in a control byte
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
// Ranked words under "K=", filler words "M..." of letters (enough of them for the
// dictionary rebuild to split it into partitions), inventory codes under "A=",
// and a first term that ends in a control byte (record 1's field 400), which a
// look-up would cut.
$fst = ["1 8 '/K=/',v200", '2 4 v300', '3 0 "A="v910', '4 0 v400'];

function format_text($sp, string $format): string {
    if (Kavro_InitPFT($sp, "!$format") !== 0) return 'format refused';
    Kavro_Format($sp, 0, 0, $out);
    return $out;
}

foreach (['whole' => 1, 'part' => 0] as $name => $oldFiles) {
    kavro_mkdb($dir, $name, false, $fst);
    $ini = "$dir/$name.ini";
    file_put_contents($ini, "[MAIN]\r\nDATAPATH=$dir/\r\nWORKDIR=$dir/work/\r\nCREATE_OLD_INVERTION_FILES=$oldFiles\r\n");
    $app = KavroAppInit($ini);
    $sp = KavroInit($app, $name);
    kavro_add_record($sp, [[200, 'Война книга'], [400, "\x01"]]);
    foreach (['Книга', 'Война'] as $title) kavro_add_record($sp, [[200, $title]]);
    for ($i = 0; $i < 800; $i++) {
        $words = [];
        for ($k = 0; $k < 80; $k++) $words[] = 'M' . strtr(substr(md5("$i/$k"), 0, 12), '0123456789', 'ghijklmnop');
        $filler = kavro_add_record($sp, [[300, implode(' ', $words)]]);
    }
    KavroClose($sp);
    $rc = kavrotool_dict($app, $name);
    echo "$name: rebuilt $rc, ", file_exists("$dir/$name/$name.inv") ? 'partitioned' : 'whole', "\n";

    // "K=ВОЙНА" is the first term: the stem "ВОЙН$" lies below it. The
    // words of record 1 stand within 3 positions of each other.
    $sp = KavroInit($app, $name);
    $r = KavroRangeSearchContext_In($sp, 'книгами войну', '', '', '', false, 'K=', 3, [], 10);
    echo "  ranked: ", implode(' ', $r['mfnlist']), ' ', json_encode($r['requestlist'], JSON_UNESCAPED_UNICODE), "\n";
    KavroRecord($sp, 0, $filler);
    echo "  next term after K=ВОЙ: ", format_text($sp, "&uf('+9N,K=ВОЙ')"), "\n";
    echo "  first term: ", bin2hex(format_text($sp, "&uf('+9N,')")), "\n";
    $last = format_text($sp, "&uf('+9P,N')");
    echo "  last term: ", $last, ", before it: ", format_text($sp, "&uf('+9P,$last')"), "\n";

    // Inventory codes written with the index update become the first terms.
    foreach (['K-0001', 'K-0002'] as $code) kavro_add_record($sp, [[910, $code]], true);
    KavroRecord($sp, 0, $filler);
    echo "  next term after A=: ", format_text($sp, "&uf('+9N,A=')"), "\n";
    echo "  next code under A=: ", format_text($sp, "&uf('+XA=#K-0005#A-9')"), "\n";
    $g = KavroGlobal($sp, 0, ['0', 'CORREC', "'*'", '', "'A=K'\$", '', 'ADD', '20', '', "'seen'", '', 'END']);
    echo "  corrected by A=K\$: ";
    foreach ($g['splist'] as $target) {
        echo KavroMfn($target, 0), ' ';
        KavroClose($target);
    }
    echo "\n";
    KavroClose($sp);
    $rc = kavrotool_diaglnk($app, $name);
    echo "  inverted-file check: $rc\n";
    $rc = kavrotool_reorgif($app, $name);
    $sp = KavroInit($app, $name);
    KavroRecord($sp, 0, $filler);
    echo "  reorganised $rc: first term ", bin2hex(format_text($sp, "&uf('+9N,')")), ", next after K=ВОЙ ",
        format_text($sp, "&uf('+9N,K=ВОЙ')"), "\n";
    KavroClose($sp);
}
?>
--EXPECT--
OpenDB whole - Done
LoadIfComplete
Recording terms
result 0
Sorting terms
result 0
Loading dictionary
result 0
Done
whole: rebuilt 0, whole
  ranked: 1 {"КНИГ$+ВОЙН$":1}
  next term after K=ВОЙ: K=ВОЙНА
  first term: 01
  last term: MPPPPPFAAGJGL, before it: MPPPPKLCNENKP
  next term after A=: A=K-0001
  next code under A=: K-0001@K-0006
  corrected by A=K$: 804 805 
OpenDB whole - Done
DiagLnk
Everything ok
Done
  inverted-file check: 0
OpenDB whole - Done
ReorgIf
Done
  reorganised 0: first term 01, next after K=ВОЙ K=ВОЙНА
OpenDB part - Done
LoadIfComplete
Recording terms
result 0
Sorting terms
result 0
Loading dictionary
result 0
Done
part: rebuilt 0, partitioned
  ranked: 1 {"КНИГ$+ВОЙН$":1}
  next term after K=ВОЙ: K=ВОЙНА
  first term: 01
  last term: MPPPPPFAAGJGL, before it: MPPPPKLCNENKP
  next term after A=: A=K-0001
  next code under A=: K-0001@K-0006
  corrected by A=K$: 804 805 
OpenDB part - Done
DiagLnk
Everything ok
Done
  inverted-file check: 0
OpenDB part - Done
ReorgIf
Done
  reorganised 0: first term 01, next after K=ВОЙ K=ВОЙНА
