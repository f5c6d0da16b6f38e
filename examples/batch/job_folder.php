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
// that name the root are left as they are.
/** @param resource $app */
function kavro64_job_settings($app): void {
    $exec = kavro_server_ini($app, 'MAIN', 'KAVROPATH', '');
    if ($exec !== '' && $exec[0] !== '/' && is_dir($exec)) {
        kavro_server_ini_put($app, 'MAIN', 'KAVROPATH', kavro64_job_path($exec));
        kavro_init_ExecDir($app, kavro64_job_path($exec));
    }
    $deposit = kavro_server_ini($app, 'MAIN', 'DEPOSITPATH', '');
    if ($deposit !== '' && $deposit[0] !== '/') kavro_server_ini_put($app, 'MAIN', 'DEPOSITPATH', kavro64_job_path($deposit));
    $data = kavro_server_ini($app, 'MAIN', 'DATAPATH', '');
    if ($data === '') kavro_server_ini_put($app, 'MAIN', 'DATAPATH', rtrim(KAVRO64_JOB_START, '/') . '/');
    elseif ($data[0] !== '/') kavro_server_ini_put($app, 'MAIN', 'DATAPATH', kavro64_job_path($data));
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
