<?php
// A small library catalogue from MARC 21 records: loads an ISO 2709 file
// into a new Kavro64 database with the module's own import (as
// import_marc.php does), indexes it, then searches it and prints the
// records found.
//
//   php -d extension=$PWD/build-demo/php/php_kavro64.so examples/marc_catalogue.php [FILE.mrc]
//
// It makes its database with the database tool kavro64_mkdb that comes
// with the module: KAVRO64_MKDB names it, else the one beside the module
// (build-demo/php/ after `make demo`) or on the PATH (after `make install`)
// is taken (module_files.php).
//
// Without a file it reads examples/data/catalogue.mrc (eight records in
// UTF-8, some with their accents stored as combining marks, as many
// catalogues store them). The database lives in a scratch folder that goes
// when the script ends.
//
// The import's protocol comes first. A damaged record of the file costs
// itself only: the import names it by its place in the file and where its
// bytes lie ("Record damaged at input record N: bytes A-B", a notice on
// standard error), the records around it go in, and "Loaded ..." counts it
// as failed; padding after the last record (a DOS end-of-file byte, line
// ends) is no record. The exit status is that of the batch scripts
// (batch/kavrotool_run.php): 0, 4 when the import could not read records
// of the file or changed or left out values (its notices name them), 1
// when it failed.

require __DIR__ . '/module_files.php';
require __DIR__ . '/batch/kavrotool_run.php';

// The input records the import could not read (damaged, cut by the end of
// the file, refused), as its notices count them: each of the first few by
// name, then all of them in one.
function marc_unread_records(): int {
    $texts = array_column(end($GLOBALS['kavrotool_runs'])[2], 1);
    foreach ($texts as $text) {
        if (preg_match('/Records not read (\d+)/', $text, $m)) return (int)$m[1];
    }
    return count(preg_grep('/Record (damaged|cut|refused) at input record \d+(: bytes \d+-\d+)?$/', $texts));
}

// A field as the catalogue keeps it: a data field (tag 10 on) without its
// two indicators ("10^aWar and peace /" becomes "^aWar and peace /"), and
// an ISBN without hyphens, as it is searched.
function marc_catalogue_value(int $tag, string $value): string {
    if ($tag >= 10) $value = substr($value, 2);
    if ($tag === 20) $value = str_replace('-', '', $value);
    return $value;
}

$file = kavro64_job_path($argv[1] ?? __DIR__ . '/data/catalogue.mrc');
if (!is_file($file) || !is_readable($file)) kavrotool_fail('import', "cannot read $file");
$tool = kavro64_mkdb_tool();
$dir = sys_get_temp_dir() . '/kavro64-marc-' . getmypid();
@mkdir($dir, 0700, true);
register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });

// The database and its index table: title words (T=), authors whole (A=),
// subject words (S=), the ISBN without hyphens (I=) and the year (Y=).
exec(implode(' ', array_map('escapeshellarg', [$tool, $dir, 'marc'])) . ' 2>&1', $out, $rc);
if ($rc !== 0) {
    fwrite(STDERR, "kavro64_mkdb failed: " . implode("\n", $out) . "\n");
    exit(1);
}
file_put_contents("$dir/marc/marc.fst", implode("\r\n", [
    "1 8 '/T=/',v245^a,' ',v245^b,' ',v240^a",
    "2 0 (|A=|v100^a|%|),(|A=|v700^a|%|)",
    "3 8 '/S=/',(v650^a' 'v650^x' 'v650^v'%')",
    "4 0 (|I=|v020^a|%|)",
    "5 0 'Y=',v260^c*0.4,v264^c*0.4",
]) . "\r\n");
file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n");
$app = KavroAppInit("$dir/kavro_server.ini");
if (!$app) exit(1);   // the warning says why

// The import reads the file in MARC mode (a reformatting table whose name
// holds "marc"): subfield marks become "^", the leader is kept as field
// 1000. Each record is then written again as the catalogue keeps it, with
// index update.
$import = kavrotool_run_import($app, 'marc', $file, __DIR__ . '/data/marc_import.fst', '', '', false, true, false,
                               false);
if ($import !== 0) kavrotool_exit();   // says why, and ends with 1
$sp = KavroInit($app, 'marc');
if (!$sp) exit(1);   // the warning says why
$loaded = 0;
$failed = marc_unread_records();
for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
    if (KavroRecord($sp, 0, $mfn) !== 0) { $failed++; continue; }
    $fields = [];
    for ($n = 1; $n <= KavroNFields($sp, 0); $n++) {
        $tag = KavroFldTag($sp, 0, $n);
        if ($tag !== 1000) $fields[] = [$tag, marc_catalogue_value($tag, KavroField($sp, 0, $n))];
    }
    KavroFldEmpty($sp, 0);
    foreach ($fields as [$tag, $value]) KavroFldAdd($sp, 0, $tag, 0, $value);
    $rc = KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed);
    if ($rc === 0 && $written === 0 && $indexed === 0) $loaded++; else $failed++;
}
echo "Loaded $loaded records", $failed ? ", $failed failed" : '', " from ", basename($file), "\n";

// A brief description: author, title, edition, publisher and year.
Kavro_InitPFT($sp, "!v100^a,\" \"v245^a,\" \"v250^a,\" \"v260^b,\" \"v264^b,\" \"v260^c,\" \"v264^c");
foreach ([
    'T=PYTHON',                       // a title word
    'T=AÏDA',                         // typed with the precomposed letter; the record has a mark
    'S=GREEK * S=MYTHOLOGY',          // both subject words
    'S=MYTHOLOGY ^ S=POETRY',         // mythology, but not poetry
    '"A=TOLSTOY, LEO,"',              // an author, whole
    'A=ТОЛСТОЙ$ + A=ЧЕХОВ$',          // truncation
    'I=9780596000271',                // an ISBN
    'Y=1900[...]Y=1999',              // a range of years
    'T=ὈΔΎΣΣΕΙΑ',                     // the uniform title, in Greek
] as $expression) {
    $mfns = KavroFreeSearch($sp, $expression, false, false);
    echo "\n$expression: ", count($mfns), " found\n";
    foreach ($mfns as $mfn) {
        KavroRecord($sp, 0, $mfn);
        Kavro_Format($sp, 0, 1, $brief);
        echo "  $mfn. $brief\n";
    }
}
kavrotool_exit();
