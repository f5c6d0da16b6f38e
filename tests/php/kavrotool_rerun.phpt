--TEST--
Import and restore examples run again after a run that was killed or stopped: an import marks the records of the cut-short run deleted, a restore empties the database, and the file goes in once; a second job at the same time is refused
--EXTENSIONS--
posix
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$examples = dirname(__DIR__, 2) . '/examples';

// ISO 2709 records of one field 200 each (no subfield marks, so that both
// import examples store them unchanged), and the same as a text backup.
const RECORDS = 20000;
$iso = fopen("$dir/in.iso", 'w');
$text = fopen("$dir/in.txt", 'w');
for ($i = 1; $i <= RECORDS; $i++) {
    $value = "Title $i\x1E";
    fwrite($iso, sprintf('%05dnam a2200037   4500200%04d00000', 37 + strlen($value) + 1, strlen($value)) . "\x1E$value\x1D");
    fwrite($text, "#200: Title $i\r\n*****\r\n");
}
fclose($iso);
fclose($text);
file_put_contents("$dir/in.txt.mfn", implode("\n", range(1, RECORDS)) . "\n");

function finish($proc, array $pipes): string {
    $err = isset($pipes[2]) ? stream_get_contents($pipes[2]) : '';
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', $err);
    return 'exit ' . proc_close($proc) . ($err === '' ? '' : ', ' . trim($err));
}

foreach ([['batch/import_iso.php', SIGKILL, 'in.iso'], ['batch/import_iso.php', SIGTERM, 'in.iso'],
          ['import_marc.php', SIGKILL, 'in.iso'], ['restore_backup.php', SIGKILL, 'in.txt']] as [$script, $signal, $input]) {
    $run = [PHP_BINARY, '-n', '-d', "extension=$m[0]", "$examples/$script", "$dir/db/kavro_server.ini", 'books', "$dir/$input"];
    echo "== $script, signal $signal\n";
    // A run cut short once it has written some records (the database's end
    // is the event); a machine slow to look may let it finish: then again.
    for ($try = 0; $try < 3; $try++) {
        kavro_rmtree("$dir/db");
        mkdir("$dir/db/work", 0700, true);
        kavro_mkdb("$dir/db", 'books', false, ['1 0 v200']);
        $ini = kavro_write_ini("$dir/db", ['workdir' => "$dir/db/work/", 'RECUPDIF' => 1]);
        $proc = proc_open($run,
                          [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $unused);
        $sp = KavroInit(KavroAppInit($ini), 'books');
        while (proc_get_status($proc)['running'] && KavroMaxMfn($sp) <= 500) usleep(1000);
        posix_kill(proc_get_status($proc)['pid'], $signal);
        $status = proc_close($proc);
        // A record whose write the kill cut after its cross-reference entry is
        // written: the next change under the database's mutex counts it.
        KavroRecIfUpdateTime($sp, 0, KavroMaxMfn($sp), 5);
        $partial = KavroMaxMfn($sp) - 1;
        KavroClose($sp);
        if ($partial < RECORDS) break;
    }
    echo "cut short: ", $partial > 0 && $partial < RECORDS ? 'yes' : "no ($partial)", ", exit ", $signal === SIGKILL ? 'killed' : $status, "\n";

    // While a job holds the note, another is refused.
    $holder = fopen("$dir/db/work/books_import.run", 'c');
    flock($holder, LOCK_EX);
    $p = proc_open($run,
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    echo "beside another: ", str_replace($dir, 'DIR', finish($p, $pipes)), "\n";
    fclose($holder);

    $p = proc_open($run,
                   [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']], $pipes);
    echo "again: ", preg_replace("/\\b$partial\\b/", 'P', str_replace($dir, 'DIR', finish($p, $pipes))), "\n";

    // Every title once among the records that read; the cut-short run's
    // records deleted; the dictionary names live records only, once each.
    $sp = KavroInit(KavroAppInit($ini), 'books');
    echo "records: ", KavroMaxMfn($sp) - 1 === RECORDS + $partial ? 'the file and P' : KavroMaxMfn($sp) - 1, "\n";
    $titles = [];
    $deleted = 0;
    for ($mfn = 1; $mfn < KavroMaxMfn($sp); $mfn++) {
        $rc = KavroRecord($sp, 0, $mfn);
        if ($rc === -603) $deleted++;
        if ($rc !== 0) continue;
        $title = KavroField($sp, 0, KavroFieldN($sp, 0, 200, 1));
        $titles[$title] = ($titles[$title] ?? 0) + 1;
    }
    $dictionary = kavro_dictionary($sp);
    $live = 0;
    foreach ($dictionary as $postings) {
        foreach ($postings as $posting) $live += KavroRecord($sp, 0, (int)$posting) === 0 ? 1 : 0;
    }
    echo "titles: ", count($titles), ", each once: ", var_export(max($titles) === 1, true),
         ", deleted: ", $deleted === $partial ? 'P' : $deleted,
         ", postings of live records: $live of ", array_sum(array_map('count', $dictionary)), "\n";
    KavroClose($sp);
}
?>
--EXPECT--
== batch/import_iso.php, signal 9
cut short: yes, exit killed
beside another: exit 1, rerun note: another import into books is running (DIR/db/work/books_import.run)
again: exit 0, books: an import of DIR/in.iso did not finish: the P records it wrote (MFN 1 to P) are marked deleted, and the whole file is imported again
records: the file and P
titles: 20000, each once: true, deleted: P, postings of live records: 20000 of 20000
== batch/import_iso.php, signal 15
cut short: yes, exit 3
beside another: exit 1, rerun note: another import into books is running (DIR/db/work/books_import.run)
again: exit 0, books: an import of DIR/in.iso did not finish: the P records it wrote (MFN 1 to P) are marked deleted, and the whole file is imported again
records: the file and P
titles: 20000, each once: true, deleted: P, postings of live records: 20000 of 20000
== import_marc.php, signal 9
cut short: yes, exit killed
beside another: exit 1, rerun note: another import into books is running (DIR/db/work/books_import.run)
again: exit 0, books: an import of DIR/in.iso did not finish: the P records it wrote (MFN 1 to P) are marked deleted, and the whole file is imported again
records: the file and P
titles: 20000, each once: true, deleted: P, postings of live records: 20000 of 20000
== restore_backup.php, signal 9
cut short: yes, exit killed
beside another: exit 1, rerun note: another import into books is running (DIR/db/work/books_import.run)
again: exit 0, books: a restore of DIR/in.txt did not finish: the database is emptied and the restore begins again
records: 20000
titles: 20000, each once: true, deleted: 0, postings of live records: 20000 of 20000
