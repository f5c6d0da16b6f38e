<?php
// What the batch-tool scripts of this folder share: their arguments, the
// application context, and the exit of a cron job.
//
// Each script runs one or a few tools; their protocol goes to standard
// output as they run. The script exits with status 0 when every tool
// answered 0; otherwise it prints the first failing code and its meaning to
// standard error and exits with status 1 (2 for bad arguments, 3 when an
// operator's SIGINT, SIGTERM or SIGUSR1 stopped the run), so that cron mails
// the failure.

const KAVROTOOL_EXIT_FAILED = 1;
const KAVROTOOL_EXIT_USAGE = 2;
const KAVROTOOL_EXIT_STOPPED = 3;

// The codes a tool may answer and what each can mean. Several codes have
// more than one cause: the protocol above and the warnings on standard
// error name the one that happened.
const KAVROTOOL_CODES = [
    -1 => 'records were left out (too big for ISO 2709, or a line break in a value of the text format), '
        . 'or worker processes could not start or failed',
    -100 => 'out of memory',
    -111 => 'term extraction did not finish: a link file could not be written in the work folder',
    -140 => 'an MFN out of range',
    -141 => 'a damaged record, in the database or in the input file',
    -300 => 'the database is locked: another job holds it (run again later), or a killed run left its lock set',
    -301 => 'no exclusive access to the database',
    -400 => 'a file or folder could not be opened, created or written: the database\'s files, the output '
        . 'file or the work folder (the warning names it)',
    -401 => 'the inverted file cannot be read, or the dictionary load found its sorted file missing or the '
        . 'database locked',
    -404 => 'not found: the database\'s index table, a task file, a format, or the input (the protocol names it)',
    -500 => 'no answer from the server, or the input could not be converted',
    -516 => 'not enough free disk space for the sort',
    -700 => 'the dictionary load found its sorted file out of order, or a backup met a record whose index '
        . 'update is not done',
    -999 => 'stopped by the operator',
    -5555 => 'refused before it started (no main ini, a bad database name or path: see the warning), '
        . 'or a file it needs is missing (the protocol names it)',
];

function kavrotool_meaning($code): string {
    if (!is_int($code)) return 'the tool did not run: its arguments were refused (see the warning)';
    if ($code > 0) return 'a format failed with this format error (the protocol names the format)';
    return KAVROTOOL_CODES[$code] ?? 'see the protocol above';
}

// The arguments after the script's name, or the usage and exit status 2.
function kavrotool_args(array $argv, int $count, string $usage): array {
    $args = array_slice($argv, 1);
    if (count($args) < $count) {
        fwrite(STDERR, "usage: " . basename($argv[0]) . " $usage\n");
        exit(KAVROTOOL_EXIT_USAGE);
    }
    return $args;
}

// The application context of the main ini, with the stop signals installed.
/** @return resource */
function kavrotool_app(string $ini) {
    kavrotool_setup_signals();
    $app = is_file($ini) ? KavroAppInit($ini) : false;
    if ($app === false) {
        fwrite(STDERR, "cannot open the main ini $ini\n");
        exit(KAVROTOOL_EXIT_USAGE);
    }
    return $app;
}

// Ends the job with the first code that is not 0.
function kavrotool_exit(array $codes): void {
    foreach ($codes as $tool => $code) {
        if ($code === 0) continue;
        fwrite(STDERR, "$tool: " . var_export($code, true) . ' ' . kavrotool_meaning($code) . "\n");
        exit($code === -999 ? KAVROTOOL_EXIT_STOPPED : KAVROTOOL_EXIT_FAILED);
    }
    exit(0);
}
