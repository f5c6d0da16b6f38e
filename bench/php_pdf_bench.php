<?php
// Page text of a dense N-page PDF (default 1000) through webkavro_pdf_page_text,
// page by page, beside poppler's pdftotext on the same file.
// Target: at least 0.4 times the pages per second of pdftotext.
//
//   KAVRO64_PDFGEN=build-bench/fulltext/kavro64_pdfgen KAVRO64_PDFLIBDIR=build-bench/pdflib/ \
//     php -n -d extension=build/php/php_kavro64.so bench/php_pdf_bench.php [N]

$n = (int)($argv[1] ?? 1000);
$gen = getenv('KAVRO64_PDFGEN');
$lib = getenv('KAVRO64_PDFLIBDIR');
if (!extension_loaded('kavro64') || !$gen || !$lib) {
    fwrite(STDERR, "usage: KAVRO64_PDFGEN=... KAVRO64_PDFLIBDIR=... php -d extension=.../php_kavro64.so php_pdf_bench.php [N]\n");
    exit(2);
}
$dir = sys_get_temp_dir() . '/kavro64-pdfbench-' . getmypid();
mkdir($dir, 0700, true);
register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });
$pdf = "$dir/dense.pdf";
exec(escapeshellarg($gen) . " --dense $n " . escapeshellarg($pdf), $out, $rc);
if ($rc !== 0) exit("cannot write the document\n");
file_put_contents("$dir/kavro_server.ini", "[MAIN]\r\nLIBDIR=$lib\r\n");
$app = KavroAppInit("$dir/kavro_server.ini");

$t0 = hrtime(true);
$doc = webkavro_pdf_doc_open($app, $pdf, '');
$bytes = 0;
for ($p = 1; $p <= $n; $p++) $bytes += strlen(webkavro_pdf_page_text($doc, $p, 1));
webkavro_pdf_doc_close($doc);
$ours = (hrtime(true) - $t0) / 1e9;

$t0 = hrtime(true);
exec('pdftotext -enc UTF-8 ' . escapeshellarg($pdf) . ' /dev/null', $out, $rc);
$poppler = (hrtime(true) - $t0) / 1e9;

printf("webkavro_pdf_page_text: %d pages in %.3f s (%.0f pages/s, %d bytes)\n", $n, $ours, $n / $ours, $bytes);
printf("pdftotext:              %d pages in %.3f s (%.0f pages/s)%s\n", $n, $poppler, $n / $poppler,
       $rc === 0 ? '' : ' (failed)');
printf("ratio: %.2f\n", $poppler / $ours);
