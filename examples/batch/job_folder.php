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
// that the module takes against the current folder, are taken against the
// folder the job was started in (kavro64_job_path, kavro64_job_folder),
// before the job leaves it.

define('KAVRO64_JOB_START', (string)getcwd());

// A path of the command line, made absolute against the starting folder.
function kavro64_job_path(string $path): string {
    return $path === '' || $path[0] === '/' ? $path : rtrim(KAVRO64_JOB_START, '/') . "/$path";
}

// The folders of the application's main ini that the module takes as they
// are written, against the current folder: the data folder ([MAIN]
// DATAPATH; none names the current folder), the deposit ([MAIN]
// DEPOSITPATH) and the executables folder ([MAIN] KAVROPATH, when it names
// a folder). A relative one is made absolute against the starting folder,
// so that it names the same folder once the job has left it.
/** @param resource $app */
function kavro64_job_settings($app): void {
    $data = kavro_server_ini($app, 'MAIN', 'DATAPATH', '');
    if ($data === '') kavro_init_DataPath($app, rtrim(KAVRO64_JOB_START, '/') . '/');
    elseif ($data[0] !== '/') kavro_init_DataPath($app, kavro64_job_path($data));
    $deposit = kavro_server_ini($app, 'MAIN', 'DEPOSITPATH', '');
    if ($deposit !== '' && $deposit[0] !== '/') kavro_init_DepositPath($app, kavro64_job_path($deposit));
    $exec = kavro_server_ini($app, 'MAIN', 'KAVROPATH', '');
    if ($exec !== '' && $exec[0] !== '/' && is_dir($exec)) kavro_init_ExecDir($app, kavro64_job_path($exec));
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
