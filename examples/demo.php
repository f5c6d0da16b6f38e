<?php
// Kavro64 from PHP: a small catalogue whose dictionary the module keeps up
// to date as records are written; terms are looked up, their postings walked
// and the records found printed with a catalogue format.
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

echo "Kavro64 ", phpversion('kavro64'), " (engine ", KavroDLLVersion(), ")\n\n";

// 1. An empty database "books" in the data folder, its field-selection table
//    (which terms a record gives: line id, indexing method, format), a stop
//    word ("И", the file is CP1251) and the main ini.
exec(implode(' ', array_map('escapeshellarg', [$tool, $dir, 'books'])) . ' 2>&1', $out, $rc);
if ($rc !== 0) exit("kavro64_mkdb failed: " . implode("\n", $out) . "\n");
file_put_contents("$dir/books/books.fst", implode("\r\n", [
    '1 4 v200^a',        // every word of the title
    '2 0 v200^f',        // the author as one term
    "3 0 (v606'%')",     // each subject heading as one term
    '4 0 v210',          // the year
]) . "\r\n");
file_put_contents("$dir/books/books.stw", "\xC8\r\n");
file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nDATAPATH=$dir/\r\n");
$app = KavroAppInit("$dir/kavro_server.ini");
$sp = KavroInit($app, 'books');
echo "Created database ", KavroDbName($sp), " in $dir\n";

// Pads UTF-8 text to a width in characters.
function pad(string $s, int $width): string { return $s . str_repeat(' ', max(0, $width - preg_match_all('/./u', $s))); }

// Writes the record in shelf 0 with index update and says what happened.
function save($sp, string $what): void {
    $rc = KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed);
    printf("  %s MFN %d, version %d: write %d, index update %d\n", $what, KavroMfn($sp, 0), KavroVersion($sp, 0),
        $written, $indexed);
    if ($rc !== 0 || $indexed !== 0) exit("failed\n");
}

// 2. Three records: title (200 ^a title ^f author), year (210), subjects (606).
echo "\nWriting records:\n";
$books = [
    ['Война и мир', 'Толстой Л. Н.', 1869, ['Война', 'История']],
    ['Преступление и наказание', 'Достоевский Ф. М.', 1866, ['Право', 'Совесть']],
    ['Мастер и Маргарита', 'Булгаков М. А.', 1967, ['Москва', 'Совесть']],
];
foreach ($books as [$title, $author, $year, $subjects]) {
    KavroNewRec($sp, 0);
    KavroFldAdd($sp, 0, 200, 0, "^a$title^f$author");
    KavroFldAdd($sp, 0, 210, 0, (string)$year);
    foreach ($subjects as $s) KavroFldAdd($sp, 0, 606, 0, $s);
    save($sp, 'new');
}

// 3. A correction: the third record gets another subject instead of "Москва".
KavroRecord($sp, 0, 3);
KavroFldRep($sp, 0, KavroFieldN($sp, 0, 606, 1), 'Мистика');
save($sp, 'changed');

// 4. The dictionary, term by term, with each posting as
//    MFN/line id/occurrence/word position.
echo "\nDictionary:\n";
$term = '';
$rc = KavroFind($sp, $term);
while (($rc === 0 || $rc === -202) && $term !== '') {
    $postings = [];
    while (KavroNxtPost($sp) === 0) {
        $postings[] = implode('/', array_map(fn($part) => KavroPosting($sp, $part), [1, 2, 3, 4]));
    }
    printf("  %s %s\n", pad($term, 20), $postings ? implode(' ', $postings) : '(no postings left)');
    $rc = KavroNxtTerm($sp, $term);
}

// 5. Look terms up and print the records they lead to with a brief
//    catalogue format (a leading "!" marks a UTF-8 format text). "МОСКВА"
//    lost its only posting with the correction; "ТОЛСТОЙ" is not a term of
//    its own, so the look-up gives the next term.
$brief = "!v200^f,'  ',v200^a,' (',v210,')'/'    Темы: '(v606+|; |)";
echo "\nCatalogue format: $brief\n";
Kavro_InitPFT($sp, $brief);
foreach (['СОВЕСТЬ', 'МИР', 'МОСКВА', 'ТОЛСТОЙ'] as $wanted) {
    $term = $wanted;
    $rc = KavroFind($sp, $term);
    $count = $rc === 0 ? KavroNPosts($sp) : 0;
    printf("\nKavroFind(\"%s\") = %d, %d posting(s)%s\n", $wanted, $rc, $count,
        $rc === -202 ? ", next term \"$term\"" : '');
    $mfns = [];
    while ($count > 0 && KavroNxtPost($sp) === 0) $mfns[] = KavroPosting($sp, 1);
    foreach (array_unique($mfns) as $mfn) {
        KavroRecord($sp, 1, $mfn);
        Kavro_Format($sp, 1, 2, $text);
        printf("  MFN %d: %s\n", $mfn, str_replace("\r", "\n  ", rtrim($text)));
    }
}

KavroClose($sp);
KavroAppClose($app);
echo "\nDone.\n";
