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

// The codes a tool may answer, and what an operator does about them.
const KAVROTOOL_CODES = [
    -1 => 'refused: the database or a worker failed (see the protocol)',
    -100 => 'out of memory, or the database could not be opened',
    -111 => 'term extraction failed: a link file could not be written',
    -140 => 'MFN out of range',
    -141 => 'damaged record or input file',
    -300 => 'the database is locked by another job; run again later',
    -301 => 'no exclusive access to the database',
    -400 => 'a file could not be created or written (folder missing, disk full)',
    -401 => 'the inverted file is damaged: rebuild the dictionary',
    -404 => 'not found or not supported (task file, format, input)',
    -500 => 'no answer from the server, or the input could not be converted',
    -516 => 'no room left for the sort work files',
    -700 => 'the dictionary load failed: a link file is out of order or unreadable',
    -999 => 'stopped by the operator',
    -5555 => 'refused before it started: main ini, database name or path (see the warning)',
];

function kavrotool_meaning(int $code): string {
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
        fwrite(STDERR, "$tool: $code " . kavrotool_meaning($code) . "\n");
        exit($code === -999 ? KAVROTOOL_EXIT_STOPPED : KAVROTOOL_EXIT_FAILED);
    }
    exit(0);
}
