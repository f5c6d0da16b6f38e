--TEST--
The run-time libraries: make demo and make install build every library of the folder LIBDIR names, make install puts them into one folder under DESTDIR, the README's install table lists them, and its LIBDIR line, pointed at that folder, lets the PDF functions and QR codes work
--SKIPIF--
<?php
exec('make --version 2>/dev/null', $out, $rc);
if ($rc !== 0) die('skip make is not installed');
if (!getenv('KAVRO64_PDFLIBDIR') || !getenv('KAVRO64_PDFGEN')) die('skip the PDF libraries are not built');
?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$root = dirname(__DIR__, 2);
$built = rtrim(getenv('KAVRO64_PDFLIBDIR'), '/');   // what this build loads from LIBDIR
$stage = "$dir/stage";

// What the targets would run, printed and not run, over this build.
function dry(string $target): string {
    global $root, $built, $stage;
    exec('make -n -C ' . escapeshellarg($root) . " $target DEMO=" . escapeshellarg(dirname($built))
         . ' DESTDIR=' . escapeshellarg($stage) . ' 2>&1', $lines, $rc);
    if ($rc !== 0) throw new RuntimeException("make -n $target: " . implode("\n", $lines));
    return implode("\n", $lines);
}
function targets(string $text): string {
    preg_match('/^cmake --build .* --target (.*)$/m', $text, $m);
    return $m[1] ?? '';
}
$install = dry('install');
echo "make demo builds what make install builds: ", var_export(targets(dry('demo')) === targets($install), true), "\n";

// Every library of the build's library folder is installed, into one folder.
$libraries = array_map('basename', glob("$built/*.so"));
sort($libraries);
echo "libraries: ", implode(' ', $libraries), "\n";
preg_match_all('~^install -D -m (\d+) ' . preg_quote($built, '~') . '/(\S+) "?([^"\s]+)"?$~m', $install, $copies,
               PREG_SET_ORDER);
$installed = array_column($copies, 2);
sort($installed);
echo "all installed: ", var_export($installed === $libraries, true), "\n";
$folders = [];
foreach ($copies as [$line]) {
    exec($line, $ignored, $rc);
    if ($rc !== 0) echo "failed: $line\n";
}
foreach ($copies as [, , , $to]) $folders[dirname($to)] = true;
$folder = array_key_first($folders);
echo "folders: ", count($folders), ", under DESTDIR: ", substr($folder, strlen($stage)), "\n";

// The README's install table names each library; its LIBDIR line names the
// folder they went to.
$readme = file_get_contents("$root/README.md");
$section = substr($readme, strpos($readme, "\n## Installing\n"));
$section = substr($section, 0, strpos($section, "\n## ", 5));
foreach ($libraries as $library) {
    echo "$library in the table: ", var_export(preg_match('/^\|.*`' . preg_quote($library) . '`.*\|$/m', $section) === 1, true), "\n";
}
preg_match_all('/^    (LIBDIR=.*)$/m', $section, $lines);
echo "README: ", implode(' ', $lines[1]), "\n";
$libdir = $stage . substr($lines[1][0], strlen('LIBDIR='));
echo "names that folder: ", var_export($libdir === "$folder/", true), "\n";

// A main ini with that line: pages are counted and drawn, QR codes made.
kavro_mkdb($dir, 'books');
$app = KavroAppInit(kavro_write_ini($dir, ['LIBDIR' => $libdir]));
$pdf = "$dir/two.pdf";
$proc = proc_open([getenv('KAVRO64_PDFGEN'), $pdf], [0 => ['pipe', 'r']], $pipes);
fwrite($pipes[0], "page\ntext first\npage\ntext second\n");
fclose($pipes[0]);
proc_close($proc);
echo "pages: ", KavroPDFGetNumPages($app, $pdf, ''), "\n";
$doc = webkavro_pdf_doc_open($app, $pdf, '');
echo "page 2: ", trim(webkavro_pdf_page_text($doc, 2, 1)), "\n";
$sp = KavroInit($app, 'books');
KavroNewRec($sp, 0);
Kavro_InitPFT($sp, "&uf('#200,M,abc')");
Kavro_Format($sp, 0, 1, $qr);
echo "QR code: ", str_starts_with(base64_decode($qr), "\xFF\xD8\xFF") ? 'a JPEG image' : var_export($qr, true), "\n";
?>
--EXPECT--
make demo builds what make install builds: true
libraries: libkavro64_img.so libmupdf4fpc.so libqpdf4fpc.so
all installed: true
folders: 1, under DESTDIR: /usr/local/lib/kavro64
libkavro64_img.so in the table: true
libmupdf4fpc.so in the table: true
libqpdf4fpc.so in the table: true
README: LIBDIR=/usr/local/lib/kavro64/
names that folder: true
pages: 2
page 2: second
QR code: a JPEG image
