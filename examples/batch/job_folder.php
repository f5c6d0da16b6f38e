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
// folder. Paths given on the command line are taken against the folder the
// job was started in (kavro64_job_path), before the job leaves it.

define('KAVRO64_JOB_START', (string)getcwd());

// A path of the command line, made absolute against the starting folder.
function kavro64_job_path(string $path): string {
    return $path === '' || $path[0] === '/' ? $path : rtrim(KAVRO64_JOB_START, '/') . "/$path";
}

// Makes the job's own empty folder (mode 0700) the current one, and removes
// it when the job ends. False when no such folder could be made.
function kavro64_job_folder(): bool {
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
