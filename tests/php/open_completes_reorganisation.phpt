--TEST--
A catalogue rewrite killed after it committed its switch is completed by whichever way opens the database next: a script, a procedure, an XPFT REF to another database, a UNIFOR other-database code, a morphology search, the full-text actualisation of a record, a dictionary build with worker processes
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");

// The prepared records of a rewrite: a backup file (control record with
// the database type, then each record as its only, current version,
// numbered from 1).
function prepared_backup(string $path, array $records, int $type): void {
    $body = '';
    foreach ($records as $i => $fields) {
        $entries = '';
        $data = '';
        foreach ($fields as [$tag, $value]) {
            $entries .= pack('N3', $tag, strlen($data), strlen($value));
            $data .= $value;
        }
        $base = 32 + strlen($entries);
        $body .= pack('N8', $i + 1, $base + strlen($data), 0, 0, $base, count($fields), 1, 0x20) . $entries . $data;
    }
    file_put_contents($path, pack('N9', 0, count($records) + 1, 36 + strlen($body), 0, 0, 0, $type, 0, 0) . $body);
}

// Database $name holds $old, indexed; a rewrite of it committed its switch
// to $new (the marker beside the master file names the prepared file) and
// was killed before it switched anything.
function half_switched($app, string $dir, string $name, array $fst, array $old, array $new, bool $plus): void {
    kavro_mkdb($dir, $name, $plus, $fst);
    // The companion finds a record's pages by their GUID= term.
    if ($plus) file_put_contents("$dir/$name/$name--text/text.fst", "999 0 'GUID='v999\r\n");
    $sp = KavroInit($app, $name);
    foreach ($old as $fields) kavro_add_record($sp, $fields, true);
    KavroClose($sp);
    prepared_backup("$dir/work/$name.rex", $new, $plus ? 65552 : 15);
    file_put_contents("$dir/$name/$name.rexcommit", "$dir/work/$name.rex\n");
}

function run_format($sp, string $format): string {
    Kavro_InitPFT($sp, $format);
    $out = null;
    $rc = Kavro_Format($sp, 0, 1, $out);
    return "$rc " . var_export($out, true);
}

$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
$app = KavroAppInit($ini);
file_put_contents("$dir/multi.ini", file_get_contents($ini) . "MULTILOAD=4\r\n");
$multi = KavroAppInit("$dir/multi.ini");
const GUID_TAG = 2147483647;
const NEW_GUID = '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}';
$xpft = KavroAppInit($ini);
kavro_enable_xpft($xpft, true);

// The formats run in a catalogue of their own; the morphology search runs
// in it too ("MORPH" names the morphology database by default).
kavro_mkdb($dir, 'cat', false, ['200 4 v200']);
$cat = KavroInit($app, 'cat');
foreach (['в лесу', 'леса', 'лесом'] as $title) kavro_add_record($cat, [[200, $title]], true);
KavroRecord($cat, 0, 1);
$xcat = KavroInit($xpft, 'cat');
KavroRecord($xcat, 0, 1);

$fst = ['200 0 v200'];
$old = [[[200, 'old one']], [[200, 'old two']], [[200, 'old three']]];
$new = [[[200, 'new one']], [[200, 'new two']]];
$routes = [
    'script' => [$fst, $old, $new, function (string $db) use ($app) {
        $sp = KavroInit($app, $db);
        KavroRecord($sp, 0, 1);
        $seen = (KavroMaxMfn($sp) - 1) . ' records, the first ' . implode(' ', kavro_fields($sp));
        KavroClose($sp);
        return $seen;
    }],
    'procedure' => [$fst, $old, $new, fn(string $db) => kavrotool_export($app, $db, "$dir/work/$db.txt", '', 0, 0, false)],
    'XPFT REF' => [$fst, $old, $new, fn(string $db) => run_format($xcat, "!REF->$db(1, v200) '|' REF->$db(3, v200)")],
    'UNIFOR D' => [$fst, $old, $new, fn(string $db) => run_format($cat, "&uf('D$db,@1,v200'),'|',&uf('D$db,@3,v200')")],
    // The switch empties the index with the catalogue: the word forms of
    // the old records are gone until the dictionary is rebuilt.
    'morphology' => [["10 0 ('K='v10'%')", "20 0 ('K='v20'%')"], [[[10, 'лес'], [20, 'леса'], [20, 'лесу']]],
                     [[[10, 'лес'], [20, 'лесом']]],
                     fn(string $db) => json_encode(KavroFreeSearch($cat, 'ЛЕС@', false, false, true))],
    // The prepared records of a plus database keep their GUIDs; the one
    // naming a document waits for its text.
    'full-text actualisation' => [$fst, $old, [[[GUID_TAG, NEW_GUID], [200, 'new one'], [955, '^Adocs/a.pdf']]],
                                  fn(string $db) => 'code ' . KavroActualizeFullText($app, 1, false, 'docs/a.pdf', $db, NEW_GUID),
                                  true],
    // Past 15 records the terms are extracted by worker processes.
    'dictionary build with workers' => [$fst, $old, array_map(fn($i) => [[200, "new $i"]], range(1, 16)),
                                        function (string $db) use ($multi, $dir) {
        $rc = kavrotool_dict($multi, $db);
        preg_match('~extraction: \d+ records in \d+ workers~', file_get_contents("$dir/work/{$db}_procedures.log"), $m);
        $sp = KavroInit($multi, $db);
        $terms = array_keys(kavro_dictionary($sp));
        KavroClose($sp);
        return "$rc, $m[0], " . count($terms) . ' terms from ' . $terms[0] . ' to ' . end($terms);
    }, false],
];
$n = 0;
foreach ($routes as $route => $row) {
    [$routeFst, $routeOld, $routeNew, $open, $plus] = $row + [4 => false];
    $db = $route === 'morphology' ? 'morph' : 'db' . ++$n;
    half_switched($app, $dir, $db, $routeFst, $routeOld, $routeNew, $plus);
    echo "== $route\n", $open($db), "\n";
    echo 'marker ', file_exists("$dir/$db/$db.rexcommit") ? 'left' : 'gone';
    echo ', prepared file ', file_exists("$dir/work/$db.rex") ? 'left' : 'gone', "\n";
}

echo "-- what the morphology database holds now\n";
$m = KavroInit($app, 'morph');
KavroRecord($m, 0, 1);
echo KavroMaxMfn($m) - 1, ' record: ', implode(' ', kavro_fields($m)), "\n";
?>
--EXPECT--
== script
2 records, the first 200=new one
marker gone, prepared file gone
== procedure
OpenDB db2 - Done
Export
Records exported 2
Done
0
marker gone, prepared file gone
== XPFT REF
0 'new one|'
marker gone, prepared file gone
== UNIFOR D
0 'new one|'
marker gone, prepared file gone
== morphology
[]
marker gone, prepared file gone
== full-text actualisation
code 0
marker gone, prepared file gone
== dictionary build with workers
OpenDB db6 - Done
LoadIfComplete
Recording terms
result 0
Sorting terms
result 0
Loading dictionary
result 0
Done
0, extraction: 16 records in 4 workers, 16 terms from NEW 1 to NEW 9
marker gone, prepared file gone
-- what the morphology database holds now
1 record: 10=лес 20=лесом
