<?php
// A small library catalogue from MARC 21 records: reads an ISO 2709 file in
// plain PHP, writes every record into a new Kavro64 database with index
// update, then searches it and prints the records found.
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

// One record of an ISO 2709 file: the 24-byte leader, a directory of 12-byte
// entries (tag, field length, offset) ended by 0x1E, then the fields from the
// base address. Returns [[tag, value], ...] with the subfields of data fields
// written the Kavro64 way ("^a..."), their two indicators dropped; null for a
// damaged record.
function iso2709_fields(string $record): ?array {
    $digits = fn(string $s) => preg_match('/^[0-9]+$/', $s) === 1;
    if (strlen($record) < 25 || !$digits(substr($record, 12, 5))) return null;
    $base = (int)substr($record, 12, 5);
    $fields = [];
    for ($at = 24; $at + 12 <= $base && $record[$at] !== "\x1E"; $at += 12) {
        $tag = substr($record, $at, 3);
        $length = (int)substr($record, $at + 3, 4);
        $value = rtrim(substr($record, $base + (int)substr($record, $at + 7, 5), $length), "\x1E");
        if (!$digits($tag) || (int)$tag < 1) continue;          // Kavro64 tags are numbers from 1
        if ((int)$tag >= 10) {                                       // a data field: indicators, subfields
            $value = str_replace('^', ' ', substr($value, 2));       // "^" marks subfields here
            $value = str_replace("\x1F", '^', $value);
        }
        $fields[] = [(int)$tag, $value];
    }
    return $fields;
}

function iso2709_records(string $path): Generator {
    $text = file_get_contents($path);
    if ($text === false) throw new RuntimeException("cannot read $path");
    foreach (explode("\x1D", $text) as $record) {
        if (trim($record) === '') continue;
        yield iso2709_fields($record);
    }
}

require __DIR__ . '/module_files.php';

$file = $argv[1] ?? __DIR__ . '/data/catalogue.mrc';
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
$sp = $app ? KavroInit($app, 'marc') : false;
if (!$sp) exit(1);   // the warning says why

$loaded = $failed = 0;
foreach (iso2709_records($file) as $fields) {
    if ($fields === null) { $failed++; continue; }
    KavroNewRec($sp, 0);
    foreach ($fields as [$tag, $value]) {
        if ($tag === 20) $value = str_replace('-', '', $value);    // ISBNs are searched without hyphens
        KavroFldAdd($sp, 0, $tag, 0, $value);
    }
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
