<?php
// What the batch-tool scripts of this folder share: their arguments, the
// application context, the messages on standard error, the exit status of
// a cron job, the work folder, and imports that are safe to run again.
//
// Each script runs one or a few tools, from an empty folder of its own
// (job_folder.php); their protocol goes to standard output as they run.
// PHP's warnings and notices, the tools' among them, go to standard error
// as they come, so that cron mails them. The exit status:
//
//   0  done: every tool answered 0
//   1  failed: a tool answered a failure (its code and cause follow on
//      standard error), or the script found before its first write that
//      something it needs is missing
//   2  a wrong command line, a main ini that does not open, or a database
//      that does not open (the warning before says why) or whose parameter
//      file sends the job to another site's files (kavro64_job_par_check)
//   3  stopped by an operator's SIGINT, SIGTERM or SIGUSR1
//   4  done with losses: an import went through, but changed or left out
//      values of some records, left out records without a field or input
//      records it could not read, read a last text record that lacks its
//      end line (the file may be cut there), or holds what a MARC export
//      cannot give back as it came (the notices name them: "Records
//      changed", "Fields dropped", "Records dropped", "Record damaged at
//      input record N", "Input record N: no end line: the file may be
//      cut", "Fields with '^'", ...); or an ISO export wrote a NUL byte of
//      a value as "?" ("Records with NUL bytes"). A MARC export's notices
//      of records it gave MARC 21's usual leader bytes or blank indicators
//      ("Records with default leader bytes", "Records with blank
//      indicators") name what it supplied, which loses nothing: they alone
//      leave the status 0
//   5  a report was written: a diagnostic found something (its notice
//      "Have report" names the report file)

require_once __DIR__ . '/job_folder.php';

const KAVROTOOL_EXIT_FAILED = 1;
const KAVROTOOL_EXIT_USAGE = 2;
const KAVROTOOL_EXIT_STOPPED = 3;
const KAVROTOOL_EXIT_LOSSES = 4;
const KAVROTOOL_EXIT_REPORT = 5;

// Tools whose notices are findings of a check rather than losses.
const KAVROTOOL_CHECKS = ['diagmfn', 'diagrec', 'diagrecft', 'diaglnk'];

// Notices that name records a tool gave values where they had none of use,
// and that lose nothing of them: the MARC export's default leader bytes and
// blank indicators. They leave the exit status as it is.
const KAVROTOOL_NO_LOSS = '/^kavrotool_export\(\): Records with (default leader bytes|blank indicators) \d+ /';

// The codes a tool may answer and what each means when the tool gave no
// warning naming the cause. Several codes have more than one cause: the
// protocol above names the one that happened.
const KAVROTOOL_CODES = [
    -100 => 'out of memory',
    -111 => 'term extraction did not finish: a link file could not be written in the work folder',
    -140 => 'an MFN out of range',
    -141 => 'a damaged record, in the database or in the input file',
    -300 => 'the database is locked, or another job was working on it',
    -301 => 'no exclusive access to the database',
    -400 => 'a file or folder could not be opened, created or written: the database\'s files, the output '
        . 'file or the work folder',
    -401 => 'the inverted file cannot be read, or the dictionary load found its sorted file missing or the '
        . 'database locked',
    -404 => 'not found: the database\'s index table, a task file, a format, or the input (the protocol names it)',
    -500 => 'no answer from the server, or the input could not be converted',
    -516 => 'not enough free disk space for the sort',
    -700 => 'the dictionary load found its sorted file out of order, or a backup met a record whose index '
        . 'update is not done',
    -999 => 'stopped by the operator',
    -5555 => 'refused before it started (no main ini, a bad database name or path), or a file it needs is '
        . 'missing (the protocol names it)',
];

// -1 means something else for each tool that answers it.
const KAVROTOOL_TOOL_CODES = [
    'export' => [-1 => 'records were left out (too big for ISO 2709, or a line break in a value of the text format)'],
    'diaglnk' => [-1 => 'the database is locked: another job holds it, or a killed run left its lock set'],
    'dict' => [-1 => 'worker processes could not start or failed'],
    'terms' => [-1 => 'worker processes could not start or failed'],
    'sort' => [-1 => 'worker processes could not start or failed'],
    'loaddict' => [-1 => 'worker processes could not start or failed'],
    'actualif' => [-1 => 'worker processes could not start or failed'],
];

// The two causes of a refusal (-300) that the database's lock word tells
// apart: the word set, by a job that sets it (a rebuild, a restore) or left
// by a killed run; or another job holding the database while it works (the
// word clear), whose end is all there is to wait for.
const KAVROTOOL_LOCK_WORD = 'the database is locked: another job holds it (run again later), or a killed run left its lock set';
const KAVROTOOL_BUSY = 'another job is working on this database now; run again when it ends';

function kavrotool_meaning(string $tool, int $code): string {
    if ($code > 0) return 'a format failed with this format error (the protocol names the format)';
    return KAVROTOOL_TOOL_CODES[$tool][$code] ?? KAVROTOOL_CODES[$code] ?? 'see the protocol above';
}

// The meaning of code $code of $tool on database $db; a refusal is told
// by the lock word as it is now. $messages: those of the refused call.
function kavrotool_cause(string $tool, int $code, $app, string $db, array $messages = []): string {
    return kavrotool_refusal($tool, $code, $app, $db, $messages)[0] ?: kavrotool_meaning($tool, $code);
}

// The messages the job was given since it had $seen.
function kavrotool_messages_since(int $seen): array {
    return array_slice($GLOBALS['kavrotool_messages'], $seen);
}

// Every PHP message of the job: to standard error at once, and kept with
// the tool that gave it for the job's closing line. A call silenced with
// "@" stays silent.
$kavrotool_messages = [];
$kavrotool_runs = [];
ini_set('display_errors', 'stderr');
set_error_handler(function (int $type, string $text): bool {
    if (!(error_reporting() & $type)) return false;
    $notice = ($type & (E_NOTICE | E_USER_NOTICE)) !== 0;
    $GLOBALS['kavrotool_messages'][] = [$notice, $text];
    fwrite(STDERR, ($notice ? 'Notice' : 'Warning') . ": $text\n");
    return true;
});

// The arguments after the script's name, or the usage and exit status 2.
function kavrotool_args(array $argv, int $count, string $usage): array {
    $args = array_slice($argv, 1);
    if (count($args) < $count) {
        fwrite(STDERR, "usage: " . basename($argv[0]) . " $usage\n");
        exit(KAVROTOOL_EXIT_USAGE);
    }
    return $args;
}

// The application context of the main ini, with the stop signals installed;
// the end of the job (2) when the main ini, or the database $db, does not
// open. The job then goes on in an empty folder of its own, so that no
// stray description file of the starting folder is taken for the
// database's: paths of the command line must be made absolute before
// (kavro64_job_path).
/** @return resource */
function kavrotool_app(string $ini, ?string $db = null) {
    kavrotool_setup_signals();
    $ini = kavro64_job_path($ini);
    $GLOBALS['kavrotool_ini'] = $ini;
    $app = is_file($ini) ? KavroAppInit($ini) : false;
    if ($app === false) {
        fwrite(STDERR, "cannot open the main ini $ini\n");
        exit(KAVROTOOL_EXIT_USAGE);
    }
    // The check below looks where the tools will.
    $GLOBALS['kavrotool_relative'] = kavro64_job_settings($app);
    if ($db !== null) {
        kavro64_job_par_check($app, $db);
        $sp = KavroInit($app, $db);
        if ($sp === false) {
            fwrite(STDERR, "cannot open database $db (the warning above says why)\n");
            exit(KAVROTOOL_EXIT_USAGE);
        }
        KavroClose($sp);
    }
    if (!kavro64_job_folder($app)) kavrotool_fail('job folder', 'cannot make a folder of its own in ' . sys_get_temp_dir());
    return $app;
}

// The space of database $db for a script that works on it itself, once its
// parameter file passed the check of a copied or moved site; the end of the
// job (2) when it does not open (the module's warning says why).
/** @return resource */
function kavrotool_space($app, string $db) {
    kavro64_job_par_check($app, $db);
    $sp = KavroInit($app, $db);
    if ($sp === false) exit(KAVROTOOL_EXIT_USAGE);
    return $sp;
}

// Runs the batch tool kavrotool_<tool> with the arguments and keeps its
// code, its messages and the cause and remedy of a refusal for
// kavrotool_exit; returns the code.
function kavrotool_run(string $tool, ...$args): int {
    global $kavrotool_messages, $kavrotool_runs;
    $first = count($kavrotool_messages);
    $code = ("kavrotool_$tool")(...$args);
    $messages = array_slice($kavrotool_messages, $first);
    [$cause, $remedy] = is_string($args[1] ?? null) ? kavrotool_refusal($tool, $code, $args[0], $args[1], $messages) : ['', ''];
    $kavrotool_runs[] = [$tool, $code, $messages, $remedy, $cause];
    return $code;
}

// What clears the lock word of database $db that a killed run left, as a
// command that runs as it is printed: from the folder the job started in
// when the main ini names folders relative to it, and with the module the
// job's own command loaded by -d extension=... (a module that is not
// installed).
function kavrotool_unlock_hint(string $db): string {
    $ini = $GLOBALS['kavrotool_ini'] ?? 'MAIN_INI';
    return "when no job works on $db any more, clear its lock word with "
        . (($GLOBALS['kavrotool_relative'] ?? false) ? 'cd ' . kavrotool_shell_word(KAVRO64_JOB_START) . ' && ' : '')
        . kavrotool_php_command() . ' ' . kavrotool_shell_word(dirname(__DIR__) . '/unlock_database.php') . ' '
        . kavrotool_shell_word($ini) . ' ' . kavrotool_shell_word($db);
}

// A word of a shell command: as it is, or quoted when it holds characters
// the shell would take apart.
function kavrotool_shell_word(string $word): string {
    return preg_match('~^[\w./=+:,@%-]+$~', $word) ? $word : escapeshellarg($word);
}

// "php", followed by -d extension= and the module's file when the job's
// own command loaded the module so (its options stand in
// /proc/self/cmdline before the script and its arguments).
function kavrotool_php_command(): string {
    $words = explode("\0", rtrim((string)@file_get_contents('/proc/self/cmdline'), "\0"));
    $options = array_slice($words, 1, max(0, count($words) - 1 - count($GLOBALS['argv'] ?? [])));
    foreach ($options as $i => $option) {
        $setting = $option === '-d' ? ($options[$i + 1] ?? '') : (str_starts_with($option, '-d') ? substr($option, 2) : '');
        if (!preg_match('/^\s*extension\s*=\s*(.*kavro64.*)$/', $setting, $m)) continue;
        require_once dirname(__DIR__) . '/module_files.php';
        $module = kavro64_module_folder();
        return 'php -d extension=' . kavrotool_shell_word($module === '' ? $m[1] : "$module/php_kavro64.so");
    }
    return 'php';
}

// The cause and the remedy of a tool's refusal (-300, or -1 from
// kavrotool_diaglnk) on database $db: with its lock word set, the word and
// the command that clears it; with the word clear, another job that held
// the database, named by its process where the refused call's warning
// named it (a tool's, or in a batch job the module's own functions'), and
// no remedy but to wait. ['', ''] for any other answer, when the database
// does not open, or for a rebuild refused because another rebuild of the
// database is running (its warning says so, and the word is that
// rebuild's). $messages: the refused call's messages.
function kavrotool_refusal(string $tool, int $code, $app, string $db, array $messages = []): array {
    if ($code !== -300 && !($tool === 'diaglnk' && $code === -1)) return ['', ''];
    if (preg_grep('/^\w+\(\): Another dictionary build of .* is running /', array_column($messages, 1))) return ['', ''];
    $sp = @KavroInit($app, $db);
    if ($sp === false) return ['', ''];
    $locked = KavroIsDBLocked($sp) === -300;
    KavroClose($sp);
    if ($locked) return [KAVROTOOL_LOCK_WORD, kavrotool_unlock_hint($db)];
    $named = preg_grep('/^\w+\(\): ' . preg_quote(KAVROTOOL_BUSY, '/') . ' \(process \d+\)$/',
                       array_column($messages, 1));
    return [$named ? preg_replace('/^\w+\(\): /', '', reset($named)) : KAVROTOOL_BUSY, ''];
}

// Runs kavrotool_import for a job that loads a file into a catalogue. An
// input record the import cannot read (damaged, cut short by the end of the
// file, refused) costs itself only: the records around it go in, the import
// answers -141 and its notices name each such record ("Record damaged at
// input record N: bytes A-B", ...). For such a job that is a loss, not a
// failure: the run counts as one that went through, so that the job indexes
// what went in and ends with 4. Returns the import's code, 0 in that case.
// (A restore wants every record and runs the import as it is.)
function kavrotool_run_import(...$args): int {
    global $kavrotool_runs;
    $code = kavrotool_run('import', ...$args);
    $last = array_key_last($kavrotool_runs);
    $messages = $kavrotool_runs[$last][2];
    $warned = array_filter($messages, fn($m) => !$m[0]);
    $unread = preg_grep('/^kavrotool_import\(\): Record (damaged|cut|refused) at input record \d+(: bytes \d+-\d+)?$/',
                        array_column($messages, 1));
    if ($code !== -141 || $warned || !$unread) return $code;
    $kavrotool_runs[$last][1] = 0;
    return 0;
}

// Ends the job with a job step of the script's own that failed.
function kavrotool_fail(string $step, string $why): void {
    fwrite(STDERR, "$step: $why\n");
    exit(KAVROTOOL_EXIT_FAILED);
}

// Ends the job. The first tool (or step of the script's own, $steps: name
// => code) that did not answer 0 decides (1, or 3 when stopped), with its
// code and the cause it gave: its first warning, else the cause of its
// refusal or the code's meaning, and for a lock word that refused it what
// clears the word. Otherwise notices decide: 5 after a check's, 4 after
// another tool's. A job that went through clears its rerun note.
function kavrotool_exit(array $steps = []): void {
    global $kavrotool_runs;
    foreach ($steps as $step => $code) $kavrotool_runs[] = [$step, $code, [], '', ''];
    foreach ($kavrotool_runs as [$tool, $code, $messages, $remedy, $refusal]) {
        if ($code === 0) continue;
        $warnings = array_column(array_filter($messages, fn($m) => !$m[0]), 1);
        $cause = $warnings ? preg_replace('/^\w+\(\): /', '', $warnings[0])
                           : ($refusal !== '' ? $refusal : kavrotool_meaning($tool, $code));
        fwrite(STDERR, "$tool: $code $cause" . ($remedy === '' ? '' : "; $remedy") . "\n");
        exit($code === -999 ? KAVROTOOL_EXIT_STOPPED : KAVROTOOL_EXIT_FAILED);
    }
    kavrotool_rerun_done();
    $status = 0;
    foreach ($kavrotool_runs as [$tool, , $messages]) {
        if (!array_filter($messages, fn($m) => $m[0] && !preg_match(KAVROTOOL_NO_LOSS, $m[1]))) continue;
        $check = in_array($tool, KAVROTOOL_CHECKS, true);
        fwrite(STDERR, $check ? "$tool: a report was written (see the notice above)\n"
                              : "$tool: done with losses (see the notices above)\n");
        $status = max($status, $check ? KAVROTOOL_EXIT_REPORT : KAVROTOOL_EXIT_LOSSES);
    }
    exit($status);
}

// ---- the work folder ----------------------------------------------------

// The work folder of the procedures: [MAIN] workdir, taken below the
// executables folder when relative; by default workdir/ in the executables
// folder, which is [MAIN] KAVROPATH when that names a folder, else the
// main ini's own folder.
function kavrotool_work_folder($app, string $ini): string {
    $exec = kavro_server_ini($app, 'MAIN', 'KAVROPATH', '');
    $exec = $exec === '' ? '' : kavro64_job_path($exec);
    if ($exec === '' || !is_dir($exec)) $exec = dirname(realpath(kavro64_job_path($ini)));
    $exec = rtrim($exec, '/') . '/';
    $work = str_replace('\\', '/', kavro_server_ini($app, 'MAIN', 'workdir', ''));
    if ($work === '') return $exec . 'workdir/';
    // As the engine reads a relative folder setting: lower-cased, "./x"
    // and "x" both below the executables folder.
    if (strlen($work) > 2 && $work[0] !== '/') {
        $work = strtolower($work);
        $work = $work[0] === '.' ? substr($exec, 0, -1) . substr($work, 1) : $exec . $work;
    }
    return rtrim($work, '/') . '/';
}

// The work folder, or the end of the job (1) when it is not a folder this
// process can write in.
function kavrotool_need_work_folder($app, string $ini): string {
    $work = kavrotool_work_folder($app, $ini);
    if (!is_dir($work) || !is_writable($work)) {
        kavrotool_fail('work folder', "$work is not a folder this job can write in: make it (mkdir -m 700 $work) "
            . "or name another with [MAIN] workdir in $ini");
    }
    return $work;
}

// ---- imports that are safe to run again ----------------------------------

// An import notes, before its first write, where the database ended and
// which file it reads: a line of <work folder>/<db>_import.run, a file held
// locked while the job runs. Its line goes when the job went through
// (kavrotool_exit). A job that finds a note of the same file (same content)
// left by a run that was killed, stopped or failed first takes back what
// that run wrote:
//   - an import marks those records deleted (with index update; a deleted
//     record is kept and KavroRecUndelete brings it back), then imports the
//     whole file again. Each mark is a new version of the record in the
//     master file: after a run that a full disk ended, the marks begin only
//     when there is room for all of them (a pass that the disk ended
//     half-way would end the job again);
//   - a restore ($restore) empties the database and starts again.
// A note of another file is reported and kept: its records stay until that
// file is imported again. The job notes where that run's records end (the
// database's end now, since no job of the note runs), so that its rerun
// takes back its own records only, never those of the imports after it.
// Another job that holds the note file (an import still running) ends this
// one. Records that other writers add to the database while an import runs
// would be taken for the import's: run imports when no one else adds
// records.
$kavrotool_rerun = null;

// The notes of a note file: one JSON object a line ("file", "sha1",
// "first", and "end" once a later job noted it; "restore" for a restore).
function kavrotool_rerun_notes(string $text): array {
    $notes = [];
    foreach (explode("\n", $text) as $line) {
        $note = json_decode($line, true);
        if (!is_array($note) || !is_string($note['sha1'] ?? null) || !is_int($note['first'] ?? null)) continue;
        $note['file'] = (string)($note['file'] ?? '');
        if (isset($note['end'])) $note['end'] = (int)$note['end'];
        $notes[] = $note;
    }
    return $notes;
}

function kavrotool_rerun_text(array $notes): string {
    return implode('', array_map(fn($note) => json_encode($note) . "\n", $notes));
}

// The database's end (KavroMaxMfn) with every record written counted. A
// new record whose write was killed after its cross-reference entry is a
// finished write that the next change under the database's mutex counts:
// one change that alters nothing else (the index update of the MFN at the
// end, which finds no record there or indexes the one just counted) comes
// first, so that the ranges of the notes hold every record their runs
// wrote. -300 when that change could not be made (another process kept the
// database's mutex): the end is then not known.
function kavrotool_settled_end($sp): int {
    if (KavroRecIfUpdateTime($sp, 0, KavroMaxMfn($sp), 5) === -300) return -300;
    return KavroMaxMfn($sp);
}

// The files this process holds open.
function kavrotool_open_files(): array {
    $files = [];
    foreach (glob('/proc/self/fd/*', GLOB_NOSORT) ?: [] as $fd) {
        $target = @readlink($fd);
        if ($target !== false) $files[$target] = true;
    }
    return $files;
}

// The bytes a version of the record in shelf 0 takes in the master file:
// its leader, a directory entry and the value of each field, a plus
// database's GUID field among them.
function kavrotool_record_size($sp, bool $plus): int {
    $size = 32 + ($plus ? 12 + 38 : 0);
    for ($n = KavroNFields($sp, 0); $n > 0; $n--) $size += 12 + strlen(KavroField($sp, 0, $n));
    return $size;
}

// "2.5 MiB", rounded up to a tenth.
function kavrotool_mib(float $bytes): string {
    return sprintf('%.1f MiB', ceil($bytes / 104857.6) / 10);
}

function kavrotool_rerun_guard($app, string $work, string $db, string $file, bool $restore = false): void {
    global $kavrotool_rerun;
    // The database first: a job that cannot use it leaves no note behind.
    // The master file it opens is where the marks of a rerun go.
    $open = kavrotool_open_files();
    $sp = KavroInit($app, $db);
    if ($sp === false) kavrotool_fail('open', "cannot open database $db (the warning above says why)");
    $master = preg_grep('/\.mst$/', array_keys(array_diff_key(kavrotool_open_files(), $open)));
    $master = $master ? dirname(reset($master)) : '';
    if (KavroIsDBLocked($sp) !== 0) {
        kavrotool_fail('open', "$db is locked: " . KAVROTOOL_LOCK_WORD . '; ' . kavrotool_unlock_hint($db));
    }
    $path = $work . strtolower($db) . '_import.run';
    $handle = @fopen($path, 'c+');
    if ($handle === false) kavrotool_fail('rerun note', "cannot open $path");
    if (!flock($handle, LOCK_EX | LOCK_NB)) kavrotool_fail('rerun note', "another import into $db is running ($path)");
    $sha1 = hash_file('sha1', $file);
    $seen = count($GLOBALS['kavrotool_messages']);
    $end = kavrotool_settled_end($sp);
    if ($end < 0) kavrotool_fail('open', "$db: " . kavrotool_cause('', -300, $app, $db, kavrotool_messages_since($seen)));
    $before = null;
    $others = [];
    foreach (kavrotool_rerun_notes((string)stream_get_contents($handle)) as $note) {
        if ($note['sha1'] === $sha1) {
            $before ??= $note;
        } else {
            $note['end'] ??= $end;
            $others[] = $note;
        }
    }
    if ($restore) {
        // A plus database's companion holds the pages of the documents of
        // the catalogue's records, under their MFNs: it is emptied with the
        // catalogue, and a catalogue that holds no record holds none of
        // them (a catalogue emptied alone left them), or the restored
        // records would be found by the text of documents they do not hold.
        $ft = kavro_is2018plus($sp) ? @kavro_ft_space($sp) : false;
        $emptyCompanion = function () use ($ft, $app, $db) {
            if ($ft === false) return;
            $seen = count($GLOBALS['kavrotool_messages']);
            $rc = KavroDBEmptyTime($ft, 5);
            if ($rc !== 0) {
                kavrotool_fail('empty', "$db--text: $rc " . kavrotool_cause('', $rc, $app, "$db--text", kavrotool_messages_since($seen)));
            }
        };
        if ($before !== null) {
            fwrite(STDERR, "$db: a restore of $file did not finish: the database is emptied and the restore begins again\n");
            $seen = count($GLOBALS['kavrotool_messages']);
            $rc = KavroDBEmptyTime($sp, 5);
            if ($rc !== 0) kavrotool_fail('empty', "$rc " . kavrotool_cause('', $rc, $app, $db, kavrotool_messages_since($seen)));
            $emptyCompanion();
            // Nothing is left of what the runs of the other notes wrote.
            $others = [];
        } elseif ($end <= 1 && $ft !== false && KavroMaxMfn($ft) > 1) {
            fwrite(STDERR, "$db holds no record, and its full-text companion $db--text the pages of documents of records "
                . "it held before: the companion is emptied before the restore\n");
            $emptyCompanion();
        } elseif ($end > 1) {
            // The job empties the database itself only to begin a restore
            // of this file again (above), and then skips this check: the
            // records met here did not come after an emptying of its own.
            // One done before the job, for a restore into the database's
            // own folder, leaves no trace, so the message names both ways
            // in and what records after such an emptying mean.
            kavrotool_fail('restore', "$db holds records already (up to MFN " . ($end - 1)
                . '), and a backup is restored only into an empty database: a new one, or this one emptied first. If '
                . "it was emptied, these were written after the emptying (by a job, page or script still writing to "
                . "it): stop what writes to $db, empty it again and run the restore again; see \"Restoring into the "
                . "database's own folder\" in the guide. Nothing was restored");
        }
    } elseif ($before !== null) {
        $first = max(1, $before['first']);
        $last = min($end, $before['end'] ?? $end) - 1;
        // Room for a deleted version of each record, and for the padding
        // that follows a write of the master file (up to 1 MiB).
        $marks = [];
        $room = 1 << 20;
        $plus = kavro_is2018plus($sp);
        for ($mfn = $first; $mfn <= $last; $mfn++) {
            if (KavroRecord($sp, 0, $mfn) !== 0) continue;   // deleted already, or unreadable
            $marks[] = $mfn;
            $room += kavrotool_record_size($sp, $plus);
        }
        $free = $marks && $master !== '' ? @disk_free_space($master) : false;
        if ($free !== false && $free < $room) {
            kavrotool_fail('rerun', "an import of $file did not finish: before the file goes in again, the " . count($marks)
                . " records it wrote (MFN $first to $last) are marked deleted, which takes " . kavrotool_mib($room)
                . " on the disk of $master/, and " . kavrotool_mib($free) . ' are free. Nothing was marked: make room '
                . 'and run the job again');
        }
        $removed = 0;
        foreach ($marks as $mfn) {
            if (KavroRecord($sp, 0, $mfn) !== 0) continue;
            KavroRecDel($sp, 0);
            $seen = count($GLOBALS['kavrotool_messages']);
            $rc = KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed);
            if ($rc !== 0) {
                kavrotool_fail('rerun', "MFN $mfn could not be marked deleted: $rc "
                    . kavrotool_cause('', $rc, $app, $db, kavrotool_messages_since($seen)));
            }
            $removed++;
        }
        if ($removed > 0) {
            fwrite(STDERR, "$db: an import of $file did not finish: the $removed records it wrote (MFN $first to "
                . "$last) are marked deleted, and the whole file is imported again\n");
        }
    }
    foreach ($others as $note) {
        $what = ($note['restore'] ?? false) ? 'a restore' : 'an import';
        fwrite(STDERR, "$db: $what of {$note['file']} did not finish"
            . ($note['first'] < $note['end'] ? ": its records (MFN {$note['first']} to " . ($note['end'] - 1) . ') stay'
                . ' until that file is imported again' : ' before its first record') . "\n");
    }
    $mine = ['file' => realpath($file), 'sha1' => $sha1, 'first' => KavroMaxMfn($sp)] + ($restore ? ['restore' => true] : []);
    if (isset($ft) && $ft !== false) KavroClose($ft);
    KavroClose($sp);
    $text = kavrotool_rerun_text([...$others, $mine]);
    if (!ftruncate($handle, 0) || fseek($handle, 0) !== 0 || fwrite($handle, $text) !== strlen($text) || !fflush($handle)) {
        kavrotool_fail('rerun note', "cannot write $path");
    }
    fsync($handle);
    $kavrotool_rerun = [$handle, $path, $others];
}

// Takes the job's own note out of the note file; the others stay.
function kavrotool_rerun_done(): void {
    global $kavrotool_rerun;
    if ($kavrotool_rerun === null) return;
    [$handle, $path, $others] = $kavrotool_rerun;
    $text = kavrotool_rerun_text($others);
    if (!ftruncate($handle, 0) || fseek($handle, 0) !== 0 || fwrite($handle, $text) !== strlen($text) || !fflush($handle)) {
        kavrotool_fail('rerun note', "cannot write $path");
    }
    fsync($handle);
}

// ---- text backups -------------------------------------------------------

// The records of a file of the text exchange format as the import reads
// them: [the whole ones (each ended by its end line "*****"), whether a
// record the end of the file cuts short follows the last of them], or false
// when the file cannot be read. After the last end line, only a field line
// ("#tag: ...") begins a record: the import reads such a last record as it
// stands (with a notice that the file may be cut), and takes blank lines,
// a DOS end-of-file byte or other stray lines there for no record at all.
function kavrotool_text_records(string $file): array|false {
    $in = @fopen($file, 'r');
    if ($in === false) return false;
    $whole = 0;
    $open = false;
    for ($n = 0; ($line = fgets($in)) !== false; $n++) {
        if ($n === 0 && str_starts_with($line, "\xEF\xBB\xBF")) $line = substr($line, 3);
        $line = rtrim($line, "\n");
        if (str_ends_with($line, "\r")) $line = substr($line, 0, -1);
        if ($line === '*****') {
            $whole++;
            $open = false;
        } elseif (kavrotool_text_field_line($line)) {
            $open = true;
        }
    }
    fclose($in);
    return [$whole, $open];
}

// True for a line the import takes for a field line: "#", a tag from 0 to
// 2147483647 (blanks and a sign may come before its digits), ": ".
function kavrotool_text_field_line(string $line): bool {
    if (!preg_match('/^# *([+-]?)(\d+): /', $line, $m)) return false;
    $digits = ltrim($m[2], '0');
    if (strlen($digits) > 10) return false;
    $tag = (int)$digits;
    return $m[1] === '-' ? $tag === 0 : $tag <= 2147483647;
}

// The backup's MFN list <file>.mfn (batch/export.php --text writes it), or
// false when there is none.
function kavrotool_mfn_list(string $file): array|false {
    $mfns = is_file("$file.mfn") ? file("$file.mfn", FILE_IGNORE_NEW_LINES | FILE_SKIP_EMPTY_LINES) : false;
    return $mfns === false ? false : array_map('intval', $mfns);
}

// "MFN a, b, c, d, e, ... (n)": the first few MFNs of a list and its length.
function kavrotool_mfn_names(array $mfns): string {
    $shown = array_slice($mfns, 0, 5);
    return 'MFN ' . implode(', ', $shown) . (count($mfns) > count($shown) ? ', ...' : '') . ' (' . count($mfns) . ')';
}
