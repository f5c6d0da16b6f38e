<?php
// Kavro64 from PHP: creates a small catalogue, writes records with Cyrillic
// text, reads them back, walks the dictionary and the postings of a term.
//
// Run it with `make demo`, which builds the module and the database tool.

$tool = getenv('KAVRO64_MKDB');
if (!extension_loaded('kavro64') || !$tool) {
    fwrite(STDERR, "Run this demo with `make demo`.\n");
    exit(1);
}

$dir = sys_get_temp_dir() . '/kavro64-demo-' . getmypid();
@mkdir($dir, 0700, true);
register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });

function run(array $cmd, string $input = ''): void {
    $proc = proc_open($cmd, [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    fwrite($pipes[0], $input);
    fclose($pipes[0]);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    if (proc_close($proc) !== 0) throw new RuntimeException(implode(' ', $cmd) . ": $out");
}

// Upper case of Cyrillic and Latin UTF-8 text, without mbstring.
function upper(string $s): string {
    static $map = null;
    if ($map === null) {
        $lower = 'абвгдеёжзийклмнопрстуфхцчшщъыьэюя';
        $upper = 'АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ';
        preg_match_all('/./u', $lower, $l);
        preg_match_all('/./u', $upper, $u);
        $map = array_combine($l[0], $u[0]);
    }
    return strtoupper(strtr($s, $map));
}

echo "Kavro64 ", phpversion('kavro64'), " (engine ", KavroDLLVersion(), ")\n\n";

// 1. An empty database "books" in the data folder, and the main ini.
run([$tool, $dir, 'books']);
file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n");
$app = KavroAppInit("$dir/kavro_server.ini");
$sp = KavroInit($app, 'books');
echo "Created database ", KavroDbName($sp), " in $dir\n";

// 2. Three records: title (200 ^a title ^f author), year (210), subjects (606).
$books = [
    ['Война и мир', 'Лев Толстой', 1869, ['Война', 'История']],
    ['Преступление и наказание', 'Фёдор Достоевский', 1866, ['Право', 'Совесть']],
    ['Мастер и Маргарита', 'Михаил Булгаков', 1967, ['Москва', 'Совесть']],
];
$postings = '';
foreach ($books as [$title, $author, $year, $subjects]) {
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 200, 0, "^a$title^f$author");
    KavroFldAdd($sp, 0, 210, 0, (string)$year);
    foreach ($subjects as $s) KavroFldAdd($sp, 0, 606, 0, $s);
    $rc = KavroRecUpdateTime($sp, 0, false, false, 5, $written, $indexed);
    $mfn = KavroMfn($sp, 0);
    printf("Wrote MFN %d (result %d): %s\n", $mfn, $rc, $title);
    // Dictionary entries for the subjects, in upper case as the index keeps them.
    foreach ($subjects as $occ => $s) $postings .= upper($s) . "\t$mfn\t606\t" . ($occ + 1) . "\n";
}

// 3. The dictionary: the database tool adds the subject postings (updating
//    the index from the records themselves comes with the indexing library).
KavroClose($sp);
run([$tool, $dir, 'books', '--terms'], $postings);
$sp = KavroInit($app, 'books');

// 4. Read every record back.
echo "\nRecords (next MFN ", KavroMaxMfn($sp), "):\n";
for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
    $rc = KavroRecord($sp, 0, $mfn);
    $n = KavroFieldN($sp, 0, 200, 1);
    printf("  MFN %d v%d [%d]: «%s» — %s, %s; subjects: %s\n", $mfn, KavroVersion($sp, 0), $rc,
        KavroField($sp, 0, $n, 'a'), KavroField($sp, 0, $n, 'f'),
        KavroField($sp, 0, KavroFieldN($sp, 0, 210, 1)),
        implode(', ', array_map(fn($i) => KavroField($sp, 0, KavroFieldN($sp, 0, 606, $i)),
                                range(1, KavroNocc($sp, 0, 606)))));
}

// 5. Walk the dictionary from its first term, with the postings of each.
echo "\nDictionary:\n";
$term = '';
$rc = KavroFind($sp, $term);
while ($rc === 0 || $rc === -202) {
    $count = KavroNPosts($sp);
    $mfns = [];
    while (KavroNxtPost($sp) === 0) $mfns[] = KavroPosting($sp, 1) . '/' . KavroPosting($sp, 3);
    printf("  %s%s %d posting(s), MFN/occurrence: %s\n", $term, str_repeat(' ', max(0, 10 - preg_match_all('/./u', $term))),
        $count, implode(', ', $mfns));
    $rc = KavroNxtTerm($sp, $term);
}

// 6. A look-up of a term that is not there gives the next one.
$term = 'МИР';
printf("\nKavroFind(\"МИР\") = %d, next term: %s\n", KavroFind($sp, $term), $term);

KavroClose($sp);
KavroAppClose($app);
echo "Done.\n";
