--TEST--
Words with combining marks: a letter and its mark index and search as the precomposed letter (Latin, Cyrillic, Greek), by words and whole lines
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', false, ['1 4 v200', '2 0 v700']);
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'books');
// Record 1 stores every accent as a separate mark, record 2 precomposed.
kavro_add_record($sp, [[200, "Ai\u{0308}da и\u{0306}од е\u{0308}лка α\u{0301}γιος"], [700, "E\u{0301}lectre"]], true);
kavro_add_record($sp, [[200, "Aïda йод ёлка άγιος"], [700, "Électre"]], true);
foreach (kavro_dictionary($sp) as $term => $postings) echo $term, ' ', bin2hex($term), ' ', implode(' ', $postings), "\n";
echo "-- searched in either form (d: with a mark)\n";
$queries = [
    'AÏDA' => "AÏDA", 'AÏDA d' => "AI\u{0308}DA", 'ЙОД' => "ЙОД", 'ЙОД d' => "И\u{0306}ОД",
    'ЁЛКА d' => "Е\u{0308}ЛКА", 'ΆΓΙΟΣ' => "ΆΓΙΟΣ", 'ΆΓΙΟΣ d' => "Α\u{0301}ΓΙΟΣ", 'ÉLECTRE' => "ÉLECTRE",
    'ÉLECTRE d' => "E\u{0301}LECTRE", 'ÉLEC$ d' => "E\u{0301}LEC$", '"ÉLECTRE"/(2) d' => "\"E\u{0301}LECTRE\"/(2)",
    'ÉLECTRE/(1) d' => "E\u{0301}LECTRE/(1)", 'range d' => "E\u{0301}[...]E\u{0301}LECTRE",
];
foreach ($queries as $label => $t) echo $label, ': ', implode(',', KavroFreeSearch($sp, $t, false, false)), "\n";
echo "-- text to words\n";
foreach (KavroTextToWords($sp, "Ai\u{0308}da \u{0301}x", false) as $word => $position) echo "$word $position\n";
?>
--EXPECT--
AÏDA 41c38f4441 1/1/1/1 2/1/1/1
ÉLECTRE c3894c4543545245 1/2/1/1 2/2/1/1
ΆΓΙΟΣ ce86ce93ce99ce9fcea3 1/1/1/4 2/1/1/4
ЁЛКА d081d09bd09ad090 1/1/1/3 2/1/1/3
ЙОД d099d09ed094 1/1/1/2 2/1/1/2
-- searched in either form (d: with a mark)
AÏDA: 1,2
AÏDA d: 1,2
ЙОД: 1,2
ЙОД d: 1,2
ЁЛКА d: 1,2
ΆΓΙΟΣ: 1,2
ΆΓΙΟΣ d: 1,2
ÉLECTRE: 1,2
ÉLECTRE d: 1,2
ÉLEC$ d: 1,2
"ÉLECTRE"/(2) d: 1,2
ÉLECTRE/(1) d: 
range d: 1,2
-- text to words
AÏDA 1
X 2
