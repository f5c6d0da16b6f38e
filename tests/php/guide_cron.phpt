--TEST--
docs/GUIDE.md, "Running a catalogue": the set-up with the database tool where `make install` puts it, two nights of the cron table, the steps after a power cut, the restore of a backup into a new database and into the database's own folder run as they stand in a scratch copy of the layout, each job exiting 0; the jobs start in another folder, as cron starts them in the user's home folder, and find the site whose main ini names its folders relative to it
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$root = dirname(__DIR__, 2);
$guide = file_get_contents("$root/docs/GUIDE.md");
$section = substr($guide, strpos($guide, "\n## Running a catalogue\n"));
$section = substr($section, 0, strpos($section, "\n## ", 5));
preg_match_all('/^```(sh|crontab)\n(.*?)^```$/ms', $section, $blocks, PREG_SET_ORDER);
echo count($blocks), " blocks: ", implode(' ', array_column($blocks, 1)), "\n";

// `make install` puts the database tool into a folder of the PATH: its
// own line of the install, run with that folder in the scratch folder.
$build = dirname(getenv('KAVRO64_MKDB'), 2);
exec('make -s -n -C ' . escapeshellarg($root) . ' install DEMO=' . escapeshellarg($build) . ' 2>&1', $install);
$line = array_values(preg_grep('~^install .*/kavro64_mkdb "?/\S+/kavro64_mkdb"?$~', $install))[0] ?? '';
echo 'make install: ', preg_replace('~^.* "?(\S+?)"?$~', '$1', $line), "\n";
exec(str_replace([' /usr/local/bin/', ' "/usr/local/bin/'], [" $dir/bin/", " \"$dir/bin/"], $line), $ignored, $rc);
echo "the tool installed: $rc\n";

// The layout's folders in the scratch folder, the module from the build,
// the database tool as installed, the incoming file from the examples.
preg_match('~\S*php_kavro64\.so~', file_get_contents('/proc/self/maps'), $m);
$paths = ['/opt/kavro64' => "$dir/opt/kavro64", '/var/log/kavro64' => "$dir/log", ' /backup' => " $dir/backup",
          '/srv/incoming/books.mrc' => "$root/examples/data/catalogue.mrc", '\\%' => '%'];
$env = "php() { " . escapeshellarg(PHP_BINARY) . " -n -d extension=" . escapeshellarg($m[0]) . " \"\$@\"; }\n"
     . 'PATH=' . escapeshellarg("$dir/bin") . ":/usr/bin:/bin\n";
function sh(string $label, string $command, ?string $cwd = null): void {
    global $paths, $env, $root, $dir;
    $p = proc_open(['sh', '-c', $env . strtr($command, $paths)], [1 => ['file', '/dev/null', 'w'], 2 => ['pipe', 'w']],
                   $pipes, $cwd ?? $root);
    $err = preg_replace('~^[A-Za-z ]+: \d+(?: of \d+)?, \d+/s\n~m', '', stream_get_contents($pipes[2]));
    echo "$label: exit ", proc_close($p), $err === '' ? "\n" : ', ' . str_replace($dir, 'DIR', $err);
}

// The jobs start in the home folder, as cron starts them; a block's own
// "cd" lines come before each of its other lines.
$home = "$dir/home";
mkdir($home);
function label(string $command): string {
    return preg_match('~\S+\.php\b~', $command, $m) ? basename($m[0]) : strtok($command, ' ');
}
function lines(string $label, string $block, array $replace = []): void {
    global $home;
    $cd = '';
    foreach (explode("\n", trim($block)) as $line) {
        $line = strtr($line, $replace);
        if (str_starts_with($line, 'cd ')) $cd .= "$line && ";
        else sh("$label, " . label($line), $cd . $line, $home);
    }
}

mkdir("$dir/opt");
[$setup, $cron, $restore, $ownFolder, $powerCut] = array_column($blocks, 2);
sh('set-up', "set -e\n$setup");
foreach ([1, 2] as $night) {
    foreach (explode("\n", trim($cron)) as $line) {
        if ($line[0] === '#') continue;
        $command = preg_split('/\s+/', $line, 6)[5];
        sh("night $night, " . label($command), $command, $home);
    }
}
// The site's folders are named relative to it.
chdir("$dir/opt/kavro64");
$sp = KavroInit(KavroAppInit('kavro_server.ini'), 'books');
echo "records: ", KavroMaxMfn($sp) - 1, ", war and peace: ", implode(' ', KavroFreeSearch($sp, 'T=WAR * T=PEACE', false, false)), "\n";
KavroClose($sp);

// The second night's backup is the last one.
$backups = glob("$dir/backup/books-*.txt");
lines('after a power cut', $powerCut, ['/backup/books-Mon.txt' => $backups[0]]);

// The last backup restored into a new database: the same records, found by
// the same table.
lines('restore', $restore, ['/backup/books-Mon.txt' => $backups[0]]);
$sp = KavroInit(KavroAppInit('kavro_server.ini'), 'books2');
echo "restored: ", KavroMaxMfn($sp) - 1, ", war and peace: ", implode(' ', KavroFreeSearch($sp, 'T=WAR * T=PEACE', false, false)), "\n";
KavroClose($sp);

// The same backup back into the database's own folder, the old folder kept.
lines('into its own folder', $ownFolder, ['/backup/books-Mon.txt' => $backups[0]]);
$sp = KavroInit(KavroAppInit('kavro_server.ini'), 'books');
echo "restored: ", KavroMaxMfn($sp) - 1, ", war and peace: ", implode(' ', KavroFreeSearch($sp, 'T=WAR * T=PEACE', false, false)),
     ", the copy kept: ", var_export(is_file("$dir/backup/books-before-restore/books.mst"), true), "\n";
KavroClose($sp);
?>
--EXPECT--
5 blocks: sh crontab sh sh sh
make install: /usr/local/bin/kavro64_mkdb
the tool installed: 0
set-up: exit 0
night 1, export.php: exit 0
night 1, diagnose.php: exit 0
night 1, rebuild_dictionary.php: exit 0
night 1, import_marc.php: exit 0
night 2, export.php: exit 0
night 2, diagnose.php: exit 0
night 2, rebuild_dictionary.php: exit 0
night 2, import_marc.php: exit 0
records: 16, war and peace: 1 9
after a power cut, unlock_database.php: exit 0
after a power cut, diagnose.php: exit 0
after a power cut, compare_backup.php: exit 0
after a power cut, rebuild_dictionary.php: exit 0
restore, kavro64_mkdb: exit 0
restore, cp: exit 0
restore, restore_backup.php: exit 0
restored: 8, war and peace: 1
into its own folder, cp: exit 0
into its own folder, empty_database.php: exit 0
into its own folder, restore_backup.php: exit 0
restored: 8, war and peace: 1, the copy kept: true
