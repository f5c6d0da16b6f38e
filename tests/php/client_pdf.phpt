--TEST--
Client mode: page count and one page of a PDF document kept by the database server
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();

echo "-- local application: nothing to ask\n";
$local = KavroAppInit(kavro_write_ini($dir));
var_dump(KavroPDFGetNumPagesClient($local, 'docs', 'doc.pdf'));
var_dump(KavroExtractPDFPageClient($local, 'docs', 'doc.pdf', 1, "$dir/local.pdf"), file_exists("$dir/local.pdf"));
KavroAppClose($local);

echo "-- client mode\n";
mkdir("$dir/store");
$page = "%PDF-1.4\r\n\0\x1e\x1f binary page three\n%%EOF";
file_put_contents("$dir/store/doc.pdf.3", $page);
$state = [
    'users' => ['u' => ['password' => 'pw', 'ini' => "[MAIN]\r\n"]],
    'files' => ['11' => "$dir/store"],
    'pdfpages' => ['doc.pdf' => 12],
    'databases' => ['docs' => new stdClass()],
];
file_put_contents("$dir/state.json", json_encode($state));
$proc = proc_open(['python3', getenv('KAVRO64_TEST_SERVER'), '--log', "$dir/requests.log", '--state', "$dir/state.json"],
                  [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
$port = (int)fgets($pipes[1]);
register_shutdown_function(function () use ($proc) { proc_terminate($proc); proc_close($proc); });
$app = KavroAppInitClient("127.0.0.1:$port", 'C', 'u', 'pw');

var_dump(KavroPDFGetNumPagesClient($app, 'docs', 'doc.pdf'));
var_dump(KavroPDFGetNumPagesClient($app, 'docs', 'other.pdf'));
var_dump(KavroExtractPDFPageClient($app, 'docs', 'doc.pdf', 3, "$dir/p3.pdf"));
var_dump(file_get_contents("$dir/p3.pdf") === $page);
// No such page on the server; a page path that cannot be written.
var_dump(KavroExtractPDFPageClient($app, 'docs', 'doc.pdf', 4, "$dir/p4.pdf"), file_exists("$dir/p4.pdf"));
var_dump(KavroExtractPDFPageClient($app, 'docs', 'doc.pdf', 3, "$dir/nofolder/p3.pdf"));

echo "-- names refused before anything is sent\n";
$before = count(file("$dir/requests.log"));
foreach (["a'b.pdf", "a,b.pdf", "a).pdf", "a\nb.pdf", "a\0b.pdf"] as $bad) {
    var_dump(KavroPDFGetNumPagesClient($app, 'docs', $bad));
}
var_dump(KavroExtractPDFPageClient($app, 'docs', "a\r\nb.pdf", 3, "$dir/bad.pdf"));
var_dump(count(file("$dir/requests.log")) - $before);

KavroAppClose($app);
$log = array_map(fn($l) => json_decode($l, true), file("$dir/requests.log"));
foreach ($log as $r) {
    if ($r['command'] === 'G' || $r['command'] === 'L') echo $r['command'], ' ', $r['params'][0], ' ', $r['params'][1] ?? '', "\n";
}
?>
--EXPECT--
-- local application: nothing to ask
int(0)
int(-1)
bool(false)
-- client mode
int(12)
int(-1)
int(0)
bool(true)
int(-1)
bool(false)
int(-1)
-- names refused before anything is sent
int(-100)
int(-100)
int(-100)
int(-100)
int(-100)
int(-1)
int(0)
G docs !&uf('+9Y+12,docs,doc.pdf')
G docs !&uf('+9Y+12,docs,other.pdf')
L 11/3.docs.@doc.pdf 
L 11/4.docs.@doc.pdf 
L 11/3.docs.@doc.pdf 
