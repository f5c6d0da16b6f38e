--TEST--
kavro64_mkdb makes a database under the name KavroInit opens it by: a UTF-8 name is lower-cased as the opener lower-cases it
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
$app = KavroAppInit(kavro_write_ini($dir));
foreach ([['жук', 'жук'], ['Ёлка', 'ЁЛКА'], ['Books', 'BOOKS']] as [$made, $opened]) {
    kavro_mkdb($dir, $made);
    $sp = KavroInit($app, $opened);
    echo "$made, opened as $opened: ", is_resource($sp) ? KavroMaxMfn($sp) : 'not opened', "\n";
}
echo implode(' ', array_filter(scandir($dir), fn($f) => substr($f, -4) === '.par')), "\n";
?>
--EXPECT--
жук, opened as жук: 1
Ёлка, opened as ЁЛКА: 1
Books, opened as BOOKS: 1
books.par жук.par ёлка.par
