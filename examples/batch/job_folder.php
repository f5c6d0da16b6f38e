<?php
// The folder a job runs its tools in.
//
// When the main ini names no deposit ([MAIN] DEPOSITPATH), the engine looks
// a description file up (a database's index table <db>.fst, its stop words,
// an autoin or FLC task, a format) first by its bare name in the current
// folder, then in the database's own folder. A job started from a folder
// that holds, say, a books.fst being edited would rebuild the dictionary of
// books by that table, while the catalogue's own writes index by the
// database's table. So a job runs its tools from an empty folder of its own,
// made in the system's temporary folder and removed when the job ends:
// nothing is found there, and every lookup goes on to the database's
// folder. Paths given on the command line, and the folders of the main ini
// that name no root, are taken against the folder the job was started in
// (kavro64_job_path, kavro64_job_settings), before the job leaves it.

define('KAVRO64_JOB_START', (string)getcwd());

// A path of the command line, made absolute against the starting folder.
function kavro64_job_path(string $path): string {
    return $path === '' || $path[0] === '/' ? $path : rtrim(KAVRO64_JOB_START, '/') . "/$path";
}

// The folders of the application's main ini that name no root: the
// executables folder ([MAIN] KAVROPATH, when it names a folder), the deposit
// ([MAIN] DEPOSITPATH) and the data folder ([MAIN] DATAPATH; none names the
// current folder). The module takes such a folder two ways: KavroInit and
// the formats as it is written, against the current folder, while the batch
// tools read it from the main ini at every call and take it below the
// executables folder. Each is made absolute against the starting folder and
// put into the application's main ini (in memory: the file stays as it is),
// so that KavroInit, every tool and every check of the job name the same
// folder, also once the job has left the starting folder. (Putting
// DATAPATH or DEPOSITPATH applies the main ini's options again; putting
// KAVROPATH does not, hence the executables folder is set as well.) Folders
// that name the root are left as they are. True when a folder was taken
// against the starting folder: the job's site is then that folder's.
/** @param resource $app */
function kavro64_job_settings($app): bool {
    $relative = false;
    $exec = kavro_server_ini($app, 'MAIN', 'KAVROPATH', '');
    if ($exec !== '' && $exec[0] !== '/' && is_dir($exec)) {
        kavro_server_ini_put($app, 'MAIN', 'KAVROPATH', kavro64_job_path($exec));
        kavro_init_ExecDir($app, kavro64_job_path($exec));
        $relative = true;
    }
    $deposit = kavro_server_ini($app, 'MAIN', 'DEPOSITPATH', '');
    if ($deposit !== '' && $deposit[0] !== '/') {
        kavro_server_ini_put($app, 'MAIN', 'DEPOSITPATH', kavro64_job_path($deposit));
        $relative = true;
    }
    $data = kavro_server_ini($app, 'MAIN', 'DATAPATH', '');
    if ($data === '') kavro_server_ini_put($app, 'MAIN', 'DATAPATH', rtrim(KAVRO64_JOB_START, '/') . '/');
    elseif ($data[0] !== '/') kavro_server_ini_put($app, 'MAIN', 'DATAPATH', kavro64_job_path($data));
    return $relative || $data === '' || $data[0] !== '/';
}

// The parameter file of database $db (in the data folder, named after the
// database in lower case), its lines that name a folder by its absolute path
// outside the data folder, and the master file that its line 1 names when
// that line is such a folder: [file, [folder => [line numbers]], master file
// or null]. A relative line names a folder below the executables folder and
// moves with the site; an absolute one keeps naming the place where the site
// was when the file was written. Folders that are not there are left to the
// open, which names them and the file.
/** @param resource $app */
function kavro64_job_par_folders($app, string $db): array {
    $data = rtrim(kavro_server_ini($app, 'MAIN', 'DATAPATH', ''), '/') . '/';
    $name = explode('--text', preg_match('//u', $db) && function_exists('mb_strtolower')
        ? mb_strtolower($db, 'UTF-8') : strtolower($db))[0];
    $par = "$data$name.par";
    $text = is_file($par) ? @file_get_contents($par) : false;
    $inside = @stat($data);
    if ($text === false || $inside === false) return [$par, [], null];
    $lines = [];
    foreach (preg_split('/\r\n|\r|\n/', $text) as $line) {
        [$n, $folder] = array_pad(explode('=', $line, 2), 2, null);
        $n = trim($n);
        if ($folder !== null && preg_match('/^\d+$/', $n) && $n >= 1 && $n <= 11) $lines[(int)$n] = str_replace('\\', '/', $folder);
    }
    ksort($lines);
    $outside = [];
    $master = null;
    foreach ($lines as $n => $folder) {
        if (strlen($folder) <= 2 || $folder[0] !== '/' || !file_exists($folder) || kavro64_job_within($folder, $inside)) continue;
        $outside[$folder][] = $n;
        if ($n === 1) $master = rtrim($folder, '/') . "/$name.mst";
    }
    return [$par, $outside, $master];
}

// Whether the folder $folder is the folder whose stat() is $top or lies
// below it. Folders are told apart by device and inode, as the kernel does:
// a path string does not show a bind mount (a container's data folder
// mounted from the host's) or a second name of the same folder.
function kavro64_job_within(string $folder, array $top): bool {
    $at = realpath($folder);
    while ($at !== false) {
        $st = @stat($at);
        if ($st !== false && $st['dev'] === $top['dev'] && $st['ino'] === $top['ino']) return true;
        if ($at === '/' || $at === '.') return false;
        $at = dirname($at);
    }
    return false;
}

// Before its first write a job names the folders of another place that the
// parameter file of database $db sends it to. A site copied or moved whole
// keeps files whose absolute lines still name the old place, and a job there
// would work on the old place's database in silence: when line 1 names a
// master file outside the data folder while the data folder holds the
// database's own one (<data>/<db>/<db>.mst), and the two are not one file
// (device and inode: a bind mount or a link may show one file under two
// names), the site is such a copy and the job ends (2) before it writes
// anything. Any other line outside the data folder (a folder of description
// files that several databases share, a dictionary on another disk), or a
// master file kept elsewhere with none in the data folder, is the site's own
// layout: the job names those folders and goes on.
/** @param resource $app */
function kavro64_job_par_check($app, string $db): void {
    [$par, $outside, $master] = kavro64_job_par_folders($app, $db);
    if (!$outside) return;
    $named = [];
    foreach ($outside as $folder => $numbers) {
        $named[] = "$folder (line" . (count($numbers) > 1 ? 's ' : ' ') . kavro64_job_numbers($numbers) . ')';
    }
    $data = dirname($par) . '/';
    $own = $data . basename($par, '.par');
    $theirs = $master === null ? false : @stat($master);
    $ours = @stat($own . '/' . basename($own) . '.mst');
    if ($theirs !== false && $ours !== false && ($theirs['dev'] !== $ours['dev'] || $theirs['ino'] !== $ours['ino'])) {
        fwrite(STDERR, "$db: the parameter file $par names " . implode(', ', $named) . ", outside the data folder $data,"
            . " which holds the database's own files in $own/: the site was copied or moved, and the job would work on"
            . " the other place's files. Nothing was written. Make $par name this site's folders (remove it and run"
            . " kavro64_mkdb DATADIR $db --exec EXECDIR, which keeps the database's files and writes relative lines),"
            . " or move $own/ out of the data folder when the database is kept elsewhere\n");
        exit(2);
    }
    fwrite(STDERR, "$db: the parameter file $par names " . implode(', ', $named) . ", outside the data folder $data:"
        . " the job works there\n");
}

// "1 to 3, 7": line numbers in order, runs joined.
function kavro64_job_numbers(array $numbers): string {
    $runs = [];
    foreach ($numbers as $n) {
        $last = array_key_last($runs);
        if ($last !== null && $runs[$last][1] === $n - 1) $runs[$last][1] = $n;
        else $runs[] = [$n, $n];
    }
    return implode(', ', array_map(fn($r) => $r[1] - $r[0] > 1 ? "$r[0] to $r[1]" : implode(', ', array_unique($r)), $runs));
}

// Makes the job's own empty folder (mode 0700) the current one, and removes
// it when the job ends; the folders of the application's main ini keep
// naming what they named (kavro64_job_settings). False when no such folder
// could be made.
/** @param resource $app */
function kavro64_job_folder($app): bool {
    kavro64_job_settings($app);
    $base = rtrim(sys_get_temp_dir(), '/');
    // The folders of jobs killed outright, whose process is gone (only the
    // empty ones go; others' are not ours to remove).
    foreach (glob("$base/kavro64-job-*", GLOB_ONLYDIR | GLOB_NOSORT) ?: [] as $old) {
        if (preg_match('~/kavro64-job-(\d+)-[0-9a-f]+$~', $old, $m) && !file_exists("/proc/$m[1]")) @rmdir($old);
    }
    for ($try = 0; $try < 10; $try++) {
        $folder = sprintf('%s/kavro64-job-%d-%s', $base, getmypid(), bin2hex(random_bytes(4)));
        if (!@mkdir($folder, 0700)) continue;
        if (!chdir($folder)) {
            rmdir($folder);
            return false;
        }
        // A folder something was written into is left as it is.
        register_shutdown_function(function () use ($folder) {
            chdir('/');
            @rmdir($folder);
        });
        return true;
    }
    return false;
}
