<?php
// Empties a database: its records and its dictionary, and for a plus
// database its full-text companion after them (the pages of the documents
// its records named, with their words). KavroDBEmptyTime empties the one
// space it is given: a catalogue emptied alone keeps its companion, whose
// words name the old records' MFNs, so that a record written after the
// emptying is found by the text of a document it does not hold.
// Given a companion's name (books--text), it empties the companion alone;
// the next dictionary rebuild of the catalogue (rebuild_dictionary.php)
// extracts the documents of its records again. Stop what writes to the
// database before: the cron jobs, and the pages and scripts that write
// records.
//
//   php -d extension=php_kavro64.so empty_database.php MAIN_INI DATABASE
//
// Exit status: 0 emptied, 1 when the database or its companion could not
// be emptied (the code and the cause on standard error; run it again), 2
// for a wrong command line, main ini or database.
require __DIR__ . '/batch/kavrotool_run.php';

[$ini, $db] = kavrotool_args($argv, 2, 'MAIN_INI DATABASE');
$app = kavrotool_app($ini);
$sp = kavrotool_space($app, $db);
$spaces = [$db => $sp];
if (kavro_is2018plus($sp) && !str_ends_with(strtolower($db), '--text')) {
    $ft = @kavro_ft_space($sp);
    if ($ft !== false) $spaces["$db--text"] = $ft;
}
foreach ($spaces as $name => $space) {
    $seen = count($kavrotool_messages);
    $rc = KavroDBEmptyTime($space, 5);
    if ($rc !== 0) kavrotool_fail('empty', "$name: $rc " . kavrotool_cause('', $rc, $app, $name, kavrotool_messages_since($seen)));
    echo "$name emptied\n";
}
kavrotool_exit();
