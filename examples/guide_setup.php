<?php
// The set-up that the examples of docs/GUIDE.md share: a scratch data folder
// with a main ini and the catalogue "books", made by the database tool
// kavro64_mkdb with the index table and stop words an example gives. The
// folder goes when the script ends.
//
// The tool comes with the module (build-demo/php/kavro64_mkdb after `make
// demo`, /usr/local/bin/kavro64_mkdb after `make install`), and so do the
// run-time libraries that [MAIN] LIBDIR names: module_files.php finds both
// for the module that runs (kavro64_mkdb_tool, kavro64_library_folder);
// KAVRO64_MKDB names another tool.
require_once __DIR__ . '/module_files.php';

// Makes database $name in the data folder $dir with the tool. $fst: lines of
// the index table ("line-id method format"); $stop: stop words (the file is
// CP1251, so give them in CP1251 or ASCII); $plus: a plus database, with its
// full-text companion (kavro64_mkdb --plus).
function guide_make_database(string $dir, string $name, array $fst = [], array $stop = [], bool $plus = false): void {
    $command = [kavro64_mkdb_tool(), $dir, $name];
    if ($plus) $command[] = '--plus';
    exec(implode(' ', array_map('escapeshellarg', $command)) . ' 2>&1', $out, $rc);
    if ($rc !== 0) throw new RuntimeException('kavro64_mkdb failed: ' . implode("\n", $out));
    $base = "$dir/$name/$name";
    if ($fst) file_put_contents("$base.fst", implode("\r\n", $fst) . "\r\n");
    if ($stop) file_put_contents("$base.stw", implode("\r\n", $stop) . "\r\n");
}

// A scratch data folder holding "books" (a plus database with $plus) and a
// main ini (with the [MAIN] lines of $main); returns the folder, the
// application and the open space.
function guide_catalogue(array $fst = [], array $stop = [], array $main = [], bool $plus = false): array {
    $dir = sys_get_temp_dir() . '/kavro64-guide-' . getmypid() . '-' . bin2hex(random_bytes(4));
    mkdir($dir, 0700, true);
    register_shutdown_function(function () use ($dir) { exec('rm -rf ' . escapeshellarg($dir)); });
    guide_make_database($dir, 'books', $fst, $stop, $plus);
    $ini = "[MAIN]\r\nDATAPATH=$dir/\r\n";
    foreach ($main as $key => $value) $ini .= "$key=$value\r\n";
    file_put_contents("$dir/kavro_server.ini", $ini);
    $app = KavroAppInit("$dir/kavro_server.ini");
    return [$dir, $app, KavroInit($app, 'books')];
}

// Writes a new record of fields [[tag, value], ...] with index update and
// returns its MFN.
function guide_add($sp, array $fields): int {
    KavroNewRec($sp, 0);
    foreach ($fields as [$tag, $value]) KavroFldAdd($sp, 0, $tag, 0, $value);
    $rc = KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed);
    if ($rc !== 0 || $indexed !== 0) throw new RuntimeException("write $written, index update $indexed");
    return KavroMfn($sp, 0);
}

// The MFNs a search expression finds, as text.
function guide_search($sp, string $expression): string {
    return implode(' ', KavroFreeSearch($sp, $expression, false, false)) ?: '-';
}
