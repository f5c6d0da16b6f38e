--TEST--
make install builds only what it installs (the module, kavro64_mkdb and the run-time libraries) and, given DESTDIR, puts every file under it and enables nothing
--SKIPIF--
<?php
exec('make --version 2>/dev/null', $out, $rc);
if ($rc !== 0) die('skip make is not installed');
?>
--FILE--
<?php
$root = dirname(__DIR__, 2);
$stage = sys_get_temp_dir() . '/kavro64-stage-' . getmypid();
// What the target would run, printed and not run.
exec('make -n -C ' . escapeshellarg($root) . ' install DESTDIR=' . escapeshellarg($stage) . ' 2>&1', $lines, $rc);
echo "dry run: $rc\n";
$text = implode("\n", $lines);
preg_match_all('/cmake --build \S+(.*)$/m', $text, $builds);
foreach ($builds[1] as $args) echo 'builds:', preg_replace('/ -j \S+/', '', $args), "\n";
preg_match_all('/^\s*install -D -m \d+ (\S+) (\S+)/m', $text, $copies, PREG_SET_ORDER);
foreach ($copies as [, $from, $to]) {
    echo basename($from), ' under DESTDIR: ', var_export(str_starts_with(trim($to, '"'), $stage), true), "\n";
}
// phpenmod changes the running system: with DESTDIR it is only offered, never run.
preg_match_all('/[^\n]*phpenmod[^\n]*/', $text, $enables);
foreach ($enables[0] as $line) {
    echo 'phpenmod guarded by DESTDIR: ', var_export(str_contains($line, "if [ -z \"$stage\" ]") || str_contains($line, 'echo'), true), "\n";
}
?>
--EXPECT--
dry run: 0
builds: --target php_kavro64 kavro64_mkdb kavro_pdf_runtime kavro_img_runtime
php_kavro64.so under DESTDIR: true
kavro64_mkdb under DESTDIR: true
libmupdf4fpc.so under DESTDIR: true
libqpdf4fpc.so under DESTDIR: true
libkavro64_img.so under DESTDIR: true
kavro64.ini under DESTDIR: true
phpenmod guarded by DESTDIR: true
phpenmod guarded by DESTDIR: true
