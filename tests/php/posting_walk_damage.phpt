--TEST--
A posting walk that ends on damage says so: KavroNxtPost answers -401 at the end of a list and on damage alike, warns "Posting walk failed (code -401)" only on damage (a lost page in the middle of a long list or of a chain, a head that counts other postings than the chain holds), with or without a callback table, and never at the end of a sound list or a walk that stops early; a search that reads such a list whole fails with its code
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
mkdir("$dir/work");
kavro_mkdb($dir, 'books', false, ['1 4 v200']);
$ini = kavro_write_ini($dir, ['workdir' => "$dir/work/"]);
set_error_handler(function ($no, $text) {
    echo '  warning: ', $text, "\n";
    return true;
});
// 732 records: PEACE in each, ROSE and SAGE in every other one.
$sp = KavroInit(KavroAppInit($ini), 'books');
for ($i = 1; $i <= 732; $i++) kavro_add_record($sp, [[200, 'Peace ' . ($i % 2 ? 'rose' : 'sage')]], true);
KavroClose($sp);

// The guide's walk: the count, the postings walked, the step's last answer,
// and what KavroPosting and a further step answer after it.
function walk($sp, string $term, int $stopAfter = -1): string {
    $rc = KavroFind($sp, $term);
    $n = KavroNPosts($sp);
    $walked = 0;
    while ($walked !== $stopAfter && ($last = KavroNxtPost($sp)) === 0) $walked++;
    if ($walked === $stopAfter) return "$term: $n, stopped after $walked";
    return "$term: find $rc, $n postings, $walked walked, end $last, then posting " . KavroPosting($sp, 1) .
        ', step ' . KavroNxtPost($sp);
}
function walks(string $what, array $callbacks = []): void {
    global $ini;
    echo "-- $what\n";
    $sp = KavroInit(KavroAppInit($ini, $callbacks), 'books');
    echo walk($sp, 'PEACE', 3), "\n";
    foreach (['PEACE', 'ROSE', 'SAGE'] as $term) echo walk($sp, $term), "\n";
    foreach (['PEACE', 'ROSE + SAGE'] as $q) {
        $found = KavroFreeSearch($sp, $q, false, false);
        echo "search $q: ", count($found), "\n";
    }
    KavroClose($sp);
}
// A hook of the callback table: the walk's own steps have none and reach
// the engine through the table.
function count_postings($sp) { return KavroNPosts($sp); }
function put(string $file, int $at, string $bytes): void {
    $f = fopen($file, 'r+');
    fseek($f, $at);
    fwrite($f, $bytes);
    fclose($f);
}
$ifp = "$dir/books/books.ifp";

// Indexed record by record, each list is a chain of segments that grow.
$sound = file_get_contents($ifp);
walks('chains, sound');
put($ifp, 4 * 4096, str_repeat("\0", 4096));
walks('chains, page 4 of books.ifp lost');
walks('the same through a callback table', ['KAVRONPOSTS' => 'count_postings']);
file_put_contents($ifp, $sound);

// Rebuilt, PEACE is a long list from offset 20 (its count at 28), ROSE and
// SAGE follow it.
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$p = proc_open([PHP_BINARY, '-n', '-d', "extension=$m[0]", dirname(__DIR__, 2) . '/examples/batch/rebuild_dictionary.php', $ini, 'books'],
               [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
stream_get_contents($pipes[1]);
stream_get_contents($pipes[2]);
echo "rebuilt: exit ", proc_close($p), "\n";
$sound = file_get_contents($ifp);
walks('long lists, sound');
put($ifp, 2 * 4096, str_repeat("\0", 4096));
walks('page 2 of books.ifp lost, in the middle of PEACE');
file_put_contents($ifp, $sound);
put($ifp, 28, pack('N', 733));
walks("PEACE's head counting one posting more than its chain holds");
file_put_contents($ifp, $sound);
?>
--EXPECT--
-- chains, sound
PEACE: 732, stopped after 3
PEACE: find 0, 732 postings, 732 walked, end -401, then posting -401, step -401
ROSE: find 0, 366 postings, 366 walked, end -401, then posting -401, step -401
SAGE: find 0, 366 postings, 366 walked, end -401, then posting -401, step -401
search PEACE: 732
search ROSE + SAGE: 732
-- chains, page 4 of books.ifp lost
PEACE: 732, stopped after 3
PEACE: find 0, 732 postings, 732 walked, end -401, then posting -401, step -401
  warning: KavroNxtPost(): Posting walk failed (code -401): the term's list of postings is damaged
ROSE: find 0, 366 postings, 255 walked, end -401, then posting -401, step -401
  warning: KavroNxtPost(): Posting walk failed (code -401): the term's list of postings is damaged
SAGE: find 0, 366 postings, 160 walked, end -401, then posting -401, step -401
search PEACE: 732
  warning: KavroFreeSearch(): Search failed (code -401)
search ROSE + SAGE: 0
-- the same through a callback table
PEACE: 732, stopped after 3
PEACE: find 0, 732 postings, 732 walked, end -401, then posting -401, step -401
  warning: KavroNxtPost(): Posting walk failed (code -401): the term's list of postings is damaged
ROSE: find 0, 366 postings, 255 walked, end -401, then posting -401, step -401
  warning: KavroNxtPost(): Posting walk failed (code -401): the term's list of postings is damaged
SAGE: find 0, 366 postings, 160 walked, end -401, then posting -401, step -401
search PEACE: 732
  warning: KavroFreeSearch(): Search failed (code -401)
search ROSE + SAGE: 0
rebuilt: exit 0
-- long lists, sound
PEACE: 732, stopped after 3
PEACE: find 0, 732 postings, 732 walked, end -401, then posting -401, step -401
ROSE: find 0, 366 postings, 366 walked, end -401, then posting -401, step -401
SAGE: find 0, 366 postings, 366 walked, end -401, then posting -401, step -401
search PEACE: 732
search ROSE + SAGE: 732
-- page 2 of books.ifp lost, in the middle of PEACE
PEACE: 732, stopped after 3
  warning: KavroNxtPost(): Posting walk failed (code -401): the term's list of postings is damaged
PEACE: find 0, 732 postings, 501 walked, end -401, then posting -401, step -401
ROSE: find -401, 0 postings, 0 walked, end -401, then posting -401, step -401
SAGE: find 0, 366 postings, 366 walked, end -401, then posting -401, step -401
  warning: KavroFreeSearch(): Search failed (code -401)
search PEACE: 0
  warning: KavroFreeSearch(): Search failed (code -401)
search ROSE + SAGE: 0
-- PEACE's head counting one posting more than its chain holds
PEACE: 733, stopped after 3
  warning: KavroNxtPost(): Posting walk failed (code -401): the term's list of postings is damaged
PEACE: find 0, 733 postings, 732 walked, end -401, then posting -401, step -401
ROSE: find 0, 366 postings, 366 walked, end -401, then posting -401, step -401
SAGE: find 0, 366 postings, 366 walked, end -401, then posting -401, step -401
  warning: KavroFreeSearch(): Search failed (code -401)
search PEACE: 0
search ROSE + SAGE: 732
