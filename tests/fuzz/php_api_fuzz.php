<?php
// Random and damaged input through the PHP module, to be run under the
// sanitizer build (see run_php_fuzz.sh, which sets that up). Not part of
// `make check`: a run looks for crashes and sanitizer reports, not answers.
//
//   php -d extension=.../php_kavro64.so php_api_fuzz.php <mode> <iterations> <seed> <scratch dir>
//
// Modes:
//   args      every function of the module, with arguments drawn at random
//   calls     random sequences of calls over all the functions
//   format    formats put together from pieces of the language
//   xformat   the same with the extended format language switched on
//   search    search expressions put together from their pieces
//   global    correction programs put together from their commands
//   damage    small databases with bytes flipped, cut or zeroed in one file,
//             then read, searched and written
//   import    ISO and text exports with bytes changed, imported
//   ini       ini texts put together from their pieces
//   client    client mode against the loopback test server, through a proxy
//             that damages half of its answers (mangling_proxy.py)
//   pdf       damaged PDF documents counted, split, read, searched and drawn
//             (needs KAVRO64_PDFGEN and KAVRO64_PDFLIBDIR, as run_php_fuzz.sh sets)
//
// Everything happens inside the scratch directory (it becomes the current
// directory, and no drawn string names a path outside it), which must exist.
// Each call is written to <scratch>/last.txt before it is made, so that a
// crash leaves the call that caused it. The run prints "ok <mode>" at the end.

[, $mode, $iterations, $seed, $dir] = $argv + [null, null, null, null, null];
if ($dir === null || !is_dir($dir)) {
    fwrite(STDERR, "usage: php_api_fuzz.php <mode> <iterations> <seed> <scratch dir>\n");
    exit(2);
}
chdir($dir);
$dir = getcwd();
mt_srand((int)$seed);
$iterations = (int)$iterations;
$mkdb = getenv('KAVRO64_MKDB') ?: '';

function pick(array $a) { return $a[mt_rand(0, count($a) - 1)]; }
function pieces(array $tokens, int $max): string
{
    $s = '';
    for ($i = mt_rand(1, $max); $i > 0; --$i) $s .= pick($tokens) . (mt_rand(0, 3) ? '' : ' ');
    return $s;
}
function note(string $what): void { file_put_contents($GLOBALS['dir'] . '/last.txt', $what . "\n"); }

// A database of a few records in folder $base, its ini beside it.
function makeDatabase(string $base, string $name, int $records): void
{
    @mkdir($base);
    exec(escapeshellarg($GLOBALS['mkdb']) . ' ' . escapeshellarg($base) . ' ' . escapeshellarg($name) . ' 2>&1', $out, $rc);
    if ($rc !== 0) { fwrite(STDERR, "cannot make a database: " . implode("\n", $out) . "\n"); exit(2); }
    file_put_contents("$base/$name/$name.fst", "1 0 v700\r\n2 4 v200^a\r\n3 0 (v606'%')\r\n4 8 v331\r\n5 0 mfn\r\n");
    file_put_contents("$base/kavro_server.ini", "[MAIN]\r\nDATAPATH=$base/\r\n");
    $app = KavroAppInit("$base/kavro_server.ini");
    $sp = KavroInit($app, $name);
    for ($i = 1; $i <= $records; $i++) {
        KavroNewRec($sp, 0);
        KavroFldAdd($sp, 0, 700, 0, "Author$i, A.");
        KavroFldAdd($sp, 0, 200, 0, "^aTitle word$i^eother^f$i");
        KavroFldAdd($sp, 0, 606, 0, "Subj" . ($i % 3));
        KavroFldAdd($sp, 0, 331, 0, "annotation " . str_repeat("w" . ($i % 7) . " ", 10 + $i));
        KavroFldAdd($sp, 0, 920, 0, "PAZK");
        KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed);
    }
    // Changed records: older versions and moved lists.
    for ($i = 1; $i <= $records; $i += 3) {
        KavroRecord($sp, 0, $i, false);
        KavroFldAdd($sp, 0, 606, 0, "Added$i");
        KavroRecUpdateTime($sp, 0, false, true, 5, $written, $indexed);
    }
    KavroClose($sp);
    KavroAppClose($app);
}

$name = 'fz' . $seed;  // a name of its own: its mutexes are this run's
makeDatabase("$dir/data", $name, 30);
$app = KavroAppInit("$dir/data/kavro_server.ini");
$sp = KavroInit($app, $name);

$ints = [0, 1, -1, 2, 3, 5, 9, 100, 2147483647, -2147483648, PHP_INT_MAX, PHP_INT_MIN, 65536, 4294967296];
$strings = ['', 'x', str_repeat('A', 70000), "a\0b", '..x', "\xff\xfe\xc3", '^a', 'v1 v2 (v3)', 'AUTHOR', 'K=WORD$',
    '"A" * "B"', '(((((', str_repeat('(', 5000), '%', "mfn,'\r\n'", 'TITLE WORD1', '&unifor("A")', '#', "\r\n",
    str_repeat("\xd0\x96", 3000), $name, "ini\n[x]\ny=1", 'out.txt', 'in.iso'];
$arrays = [[], [1], ['a'], [[1, 2]], ['x' => 'y'], array_fill(0, 1000, 'K=A'), [null], [1 => ['a' => [1]]], [-1, 2147483647]];
// Functions left out: a client would wait for a server, and signal handlers
// would outlive the call.
$functions = array_values(array_filter(get_extension_funcs('kavro64'),
    fn($f) => !preg_match('/AppInitClient|setup_signals|Client$/', $f)));

// Arguments for $function: mostly of the declared type, resources mostly
// the open ones, now and then a closed one or a string.
function drawArguments(string $function, $app, $sp, $closedSp): array
{
    global $ints, $strings, $arrays;
    $args = [];
    foreach ((new ReflectionFunction($function))->getParameters() as $p) {
        if ($p->isOptional() && mt_rand(0, 2) == 0) break;
        $type = (string)($p->getType() ?? 'mixed');
        $r = mt_rand(0, 9);
        $args[] = match ($type) {
            'int' => pick($ints),
            'string' => pick($strings),
            'bool' => (bool)mt_rand(0, 1),
            'array' => pick($arrays),
            default => $r < 6 ? ($p->getName() === 'ctx' ? $app : $sp) : [$sp, $app, $closedSp, pick($strings)][$r - 6],
        };
    }
    return $args;
}

function describe(string $function, array $args): string
{
    $shown = array_map(fn($a) => is_string($a) ? substr($a, 0, 40) : (is_scalar($a) || is_array($a) ? $a : gettype($a)), $args);
    return $function . ' ' . json_encode($shown, JSON_INVALID_UTF8_SUBSTITUTE | JSON_PARTIAL_OUTPUT_ON_ERROR);
}

function callQuietly(string $function, array $args): void
{
    note(describe($function, $args));
    try { @$function(...$args); } catch (\Throwable $e) {}
}

$appClosed = KavroAppInit("$dir/data/kavro_server.ini");
$closedSp = KavroInit($appClosed, $name);
KavroClose($closedSp);

$formatPieces = ['v700', 'v200^a', 'v200^e', 'v606', 'v331', 'v1', 'v99999', 'v200[1]', 'v606[2..]', 'v331*3.5',
    'v331.10', 'mfn', 'mfn(3)', "'lit'", '"cond"', '|rep|', '(', ')', '#', '/', '%', ',', 'if', 'then', 'else', 'fi',
    'p(v700)', 'a(v1)', 'ref(', 'l(', "'K='", '&unifor(', "'A'", "'+7'", "'Q'", 's(', 'f(', 'val(', 'rsum(', 'size(',
    'mid(', 'instr(', 'n700', 'd700', 'x5', 'c10', 'mpl', 'mdu', 'mhl', '+', '-', '*', ':', '>', '<', '=', 'and', 'or',
    'not', '0', '1', '-1', '999999999', '[', ']', '{', '}', 'e1:=', 'e1', 's1:=', 's1', 'while', 'do', 'select',
    'case', 'elsecase', 'end', 'break', "'\xff'", '@', '@x', 'proc(', 'lw(', 'nocc(', 'occ', 'iocc', 'f2(', 'date',
    'replace(', 'cat(', '&uf(', "'6#'", "'Av700'", 'v700^*', '^', '$', ';'];
$searchPieces = ['K=', 'A=', 'T=', 'WORD', 'TITLE', 'AUTHOR1', 'W1', 'SUBJ1', '$', '*', '+', '^', '(G)', '(F)', '(',
    ')', '"', '#', '/(700)', '/(200,606)', '.', '<.>', '<', '>', '=', 'K=W3$', '"K=SUBJ0"', '-', '!', ' ', '(G) ',
    'ANNOTATION', "\xd0\x96", "\xff", 'MFN=1', '0', '99999999'];
$globalPieces = ['ADD', 'REP', 'DEL', 'CHA', 'CHAC', 'IF', 'FI', 'ALL', 'UNDEL', 'DELR', 'UNDOR', 'CORREC', 'NEWMFN',
    'END', 'REPEAT', 'UNTIL', 'PUTLOG', 'EMPTY', 'FORM', '700', '200^a', '606', '331', '1', 'F', '*', "'new'", 'v700',
    "'x'/'y'", '#', 'XXXXXX', '"a"', '(v700)', "'1'", '0', '999', "'Author1, A.'", "if p(v700) then 'y' fi"];
$iniPieces = ["[MAIN]", "[x]", "[", "]", "=", "KEY=value", "DATAPATH=", "\r\n", "\n", ";comment", "A=B=C",
    str_repeat('K', 3000) . "=v", "=v", "[" . str_repeat('S', 500) . "]", "\0", "\xff\xfe", "\xef\xbb\xbf",
    "KEY=\xd0\x96", " ", "\t"];

// Changes one copy of $bytes in a few places.
function damage(string $bytes): string
{
    for ($k = mt_rand(1, 8); $k > 0 && $bytes !== ''; --$k) {
        $len = strlen($bytes);
        $p = mt_rand(0, $len - 1);
        $bytes = match (mt_rand(0, 6)) {
            0 => substr_replace($bytes, chr(mt_rand(0, 255)), $p, 1),
            1 => substr($bytes, 0, $p),
            2 => substr_replace($bytes, str_repeat("\0", 64), $p, 64),
            3 => substr_replace($bytes, pack('N', pick([0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 2048, 4096])), $p & ~3, 4),
            4 => substr_replace($bytes, pack('V', pick([0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 2048, 4096])), $p & ~3, 4),
            5 => substr($bytes, 0, $p) . str_repeat(chr(mt_rand(0, 255)), mt_rand(1, 300)) . substr($bytes, $p),
            6 => substr($bytes, 0, $p) . "\x1e\x1f\x1d" . substr($bytes, $p),
        };
    }
    return $bytes;
}

if ($mode === 'import') {
    $exportedIso = "$dir/exported.iso";
    $exportedText = "$dir/exported.txt";
    kavrotool_export($app, $name, $exportedIso, '', 1, 30, true);
    kavrotool_export($app, $name, $exportedText, '', 1, 30, false);
    $seeds = [file_get_contents($exportedIso), file_get_contents($exportedText)];
    exec(escapeshellarg($mkdb) . ' ' . escapeshellarg("$dir/data") . ' target 2>&1');
}
if ($mode === 'damage') KavroClose($sp);
if ($mode === 'pdf') {
    $pdfgen = getenv('KAVRO64_PDFGEN') ?: '';
    $pdflib = getenv('KAVRO64_PDFLIBDIR') ?: '';
    if (!is_file($pdfgen) || !is_dir($pdflib)) { fwrite(STDERR, "no PDF generator or libraries\n"); exit(2); }
    file_put_contents("$dir/pdf.ini", "[MAIN]\r\nDATAPATH=$dir/data/\r\nLIBDIR=$pdflib/\r\n");
    $papp = KavroAppInit("$dir/pdf.ini");
    $pdfs = [];
    $gen = proc_open([$pdfgen, "$dir/seed0.pdf"], [0 => ['pipe', 'r']], $genPipes);
    fwrite($genPipes[0], "page\ntext one alpha\npage\ntext two beta\npage\ntext three\npage\ntext four\n");
    fclose($genPipes[0]);
    proc_close($gen);
    exec(escapeshellarg($pdfgen) . ' --dense 3 ' . escapeshellarg("$dir/seed1.pdf"));
    foreach ([0, 1] as $i) $pdfs[] = file_get_contents("$dir/seed$i.pdf");
    exec(escapeshellarg($pdfgen) . ' --encrypt ' . escapeshellarg("$dir/seed0.pdf") . ' ' . escapeshellarg("$dir/seed2.pdf") . ' u o');
    $pdfs[] = file_get_contents("$dir/seed2.pdf");
    @mkdir("$dir/pages");
}
if ($mode === 'client') {
    mkdir("$dir/formats");
    file_put_contents("$dir/formats/brief.pft", "'MFN='mfn,' '(v200/)");
    $records = [];
    $terms = [];
    for ($i = 1; $i <= 20; $i++) {
        $records[(string)$i] = [[200, "Title $i"], [700, "Author$i"], [606, "Subj" . ($i % 3)]];
        $terms["W$i"] = [[$i, 200, 1, 1]];
        $terms['SUBJ' . ($i % 3)][] = [$i, 606, 1, 1];
    }
    $state = ['users' => ['u' => ['password' => 'p', 'ini' => "[MAIN]\r\nMAXCYCLE=77\r\n"]],
        'files' => ['2' => "$dir/formats"],
        'databases' => ['cat' => ['guid' => true, 'records' => $records, 'terms' => $terms,
            'searches' => ['K=W1' => [1], 'K=SUBJ1' => [1, 4, 7]]]]];
    file_put_contents("$dir/state.json", json_encode($state));
    $server = proc_open(['python3', __DIR__ . '/../client/testutil/kavro_test_server.py', '--log', '/dev/null',
        '--state', "$dir/state.json"], [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $serverPipes);
    $serverPort = (int)fgets($serverPipes[1]);
    $proxy = proc_open(['python3', __DIR__ . '/mangling_proxy.py', (string)$serverPort, (string)$seed],
        [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $proxyPipes);
    $proxyPort = (int)fgets($proxyPipes[1]);
    register_shutdown_function(function () use ($server, $proxy) {
        proc_terminate($proxy);
        proc_terminate($server);
    });
    $capp = null;
    $csp = null;
}
if ($mode === 'xformat') kavro_enable_xpft($app, true);

for ($it = 0; $it < $iterations; $it++) {
    switch ($mode) {
        case 'args':
            foreach ($functions as $f) callQuietly($f, drawArguments($f, $app, $sp, $closedSp));
            break;
        case 'calls':
            $f = pick($functions);
            callQuietly($f, drawArguments($f, $app, $sp, $closedSp));
            break;
        case 'format':
        case 'xformat':
            $format = pieces($formatPieces, 25);
            note("format $format");
            KavroRecord($sp, 0, mt_rand(1, 31), false);
            @Kavro_Format($sp, 0, 1, $format);
            break;
        case 'search':
            $q = pieces($searchPieces, 12);
            note("search $q");
            @KavroFreeSearch($sp, $q, (bool)mt_rand(0, 1), (bool)mt_rand(0, 1), (bool)mt_rand(0, 1), pick(['', 'K=', 'A=']));
            @KavroUnpackSearchExpression($q);
            @KavroConvertSearchExpressionToFullText($q, 'FT=');
            break;
        case 'global':
            $program = [];
            for ($i = mt_rand(1, 20); $i > 0; --$i) $program[] = pieces($globalPieces, 3);
            note("global " . implode("\n", $program));
            KavroRecord($sp, 0, mt_rand(1, 30), false);
            try { @KavroGlobal($sp, 0, $program); } catch (\Throwable $e) {}
            break;
        case 'damage':
            $copy = "$dir/copy";
            exec('rm -rf ' . escapeshellarg($copy) . ' && cp -r ' . escapeshellarg("$dir/data") . ' ' . escapeshellarg($copy));
            file_put_contents("$copy/kavro_server.ini", "[MAIN]\r\nDATAPATH=$copy/\r\n");
            $files = glob("$copy/$name/*");
            $file = pick($files);
            file_put_contents($file, damage(file_get_contents($file)));
            copy($file, "$dir/last.damaged");
            note("damage $it " . basename($file) . " (the damaged file: last.damaged)");
            $a = KavroAppInit("$copy/kavro_server.ini");
            $s = @KavroInit($a, $name);
            if ($s) {
                $max = (int)@KavroMaxMfn($s);
                for ($m = 1; $m <= min(60, max(0, $max + 2)); $m++) {
                    @KavroRecord($s, 0, $m, (bool)($m & 1));
                    $format = "v700, v200^a, (v606/), v331.20, mfn";
                    @Kavro_Format($s, 0, 0, $format);
                }
                $t = '';
                @KavroFind($s, $t);
                for ($k = 0; $k < 300 && @KavroNxtTerm($s, $t) == 0; $k++)
                    for ($q = 0; $q < 50 && @KavroNxtPost($s) == 0; $q++) @KavroPosting($s, 1);
                $t = 'W3';
                @KavroFind($s, $t);
                for ($k = 0; $k < 50 && @KavroPrevTerm($s, $t) == 0; $k++);
                @KavroFreeSearch($s, '"W1" * "SUBJ1"', false, false);
                if (mt_rand(0, 1)) {
                    KavroNewRec($s, 0);
                    KavroFldAdd($s, 0, 331, 0, "w1 w2 fresh words");
                    @KavroRecUpdateTime($s, 0, false, true, 1, $written, $indexed);
                }
                if (@KavroRecord($s, 0, mt_rand(1, 35), false) == 0) {
                    @KavroFldAdd($s, 0, 606, 0, "Later");
                    @KavroRecUpdateTime($s, 0, false, true, 1, $written, $indexed);
                }
                @KavroClose($s);
            }
            KavroAppClose($a);
            break;
        case 'import':
            $iso = (bool)mt_rand(0, 1);
            file_put_contents("$dir/in.dat", damage($seeds[$iso ? 0 : 1]));
            note("import iso=" . (int)$iso . " (the file: in.dat)");
            @kavrotool_import($app, 'target', "$dir/in.dat", '', '', '', (bool)mt_rand(0, 1), $iso, (bool)mt_rand(0, 1), (bool)mt_rand(0, 1));
            break;
        case 'ini':
            $text = pieces($iniPieces, 40);
            file_put_contents("$dir/f.ini", $text);
            note("ini (the text: f.ini)");
            if ($c = @kavro_ini_load("$dir/f.ini")) {
                @kavro_ini_get($c, 'MAIN', 'KEY', 'd');
                @kavro_ini_put($c, 'x', 'y', 'z');
                @kavro_ini_save($c, 1);
                @kavro_ini_close($c);
            }
            @kavro_flatten_ini("$dir/f.ini");
            @kavro_merge_user_ini($app, $text);
            @kavro_load_user_ini($app, "$dir/f.ini");
            break;
        case 'client':
            if (!$capp) {
                note("client login");
                $capp = @KavroAppInitClient("127.0.0.1:$proxyPort", 'C', 'u', 'p');
                $csp = $capp ? @KavroInit($capp, 'cat') : null;
                if (!$csp) { $capp = null; break; }
            }
            $m = mt_rand(1, 22);
            $what = mt_rand(0, 11);
            note("client step $what mfn $m");
            switch ($what) {
                case 0: @KavroRecord($csp, 0, $m); @KavroField($csp, 0, 1); @KavroNFields($csp, 0); break;
                case 1: @KavroMaxMfn($csp); break;
                case 2: $t = pick(['W1', 'SUBJ1', 'A', '']); @KavroFind($csp, $t); @KavroNPosts($csp);
                    for ($k = 0; $k < 30 && @KavroNxtPost($csp) == 0; $k++) @KavroPosting($csp, 1);
                    for ($k = 0; $k < 10 && @KavroNxtTerm($csp, $t) == 0; $k++);
                    break;
                case 3: @Kavro_InitPFT($csp, pick(['@brief', "'x'v200", '@missing'])); @KavroRecord($csp, 0, $m);
                    @Kavro_Format($csp, 0, 0, $out); break;
                case 4: @KavroFreeSearch($csp, pick(['K=W1', 'K=SUBJ1', '"K=W2" * "K=SUBJ2"']), false, false); break;
                case 5: @KavroGetStopWords($csp); break;
                case 6: @KavroNewRec($csp, 1); @KavroFldAdd($csp, 1, 200, 0, "new $m");
                    @KavroRecUpdateTime($csp, 1, false, true, 1, $written, $indexed); break;
                case 7: @KavroRecord($csp, 0, $m); @KavroFldAdd($csp, 0, 300, 0, 'more');
                    @KavroRecUpdateTime($csp, 0, false, true, 1, $written, $indexed); break;
                case 8: @KavroPDFGetNumPagesClient($capp, 'cat', 'doc.pdf'); break;
                case 9: @KavroGetFile($csp, 2, 'brief.pft', "$dir/got.pft"); break;
                case 10: @KavroSearchCells($csp, [1, 2, 3], 3, 'K', false); break;
                case 11: @KavroClose($csp); @KavroAppClose($capp); $capp = null; break;
            }
            break;
        case 'pdf':
            $which = mt_rand(0, count($pdfs) - 1);
            file_put_contents("$dir/doc.pdf", mt_rand(0, 4) ? damage($pdfs[$which]) : $pdfs[$which]);
            note("pdf $it from seed$which.pdf (the file: doc.pdf)");
            $password = pick(['', 'u', 'o', 'x']);
            $page = pick([0, 1, 2, 3, 7, -1, 1000]);
            @KavroPDFGetNumPages($papp, "$dir/doc.pdf", $password);
            @KavroExtractPDFPageGroup($papp, "$dir/doc.pdf", $password, $page, "$dir/pages/p.pdf", pick([1, 2, 5]));
            if ($doc = @webkavro_pdf_doc_open($papp, "$dir/doc.pdf", $password)) {
                $n = @webkavro_pdf_page_count($doc);
                $text = (string)@webkavro_pdf_page_text($doc, $page, pick([1, 2]));
                @webkavro_pdf_page_words($doc, $page);
                @webkavro_pdf_find_words($text, ['a', 'text', '']);
                @webkavro_pdf_page_pdf($doc, $page, 1, mt_rand(0, 1) ? [] : ['text', 'a']);
                if (mt_rand(0, 3) == 0) @webkavro_pdf_page_png($doc, $page, pick([10, 36, 72]), ['text']);
                @webkavro_pdf_doc_close($doc);
            }
            break;
        default:
            fwrite(STDERR, "unknown mode $mode\n");
            exit(2);
    }
}
echo "ok $mode\n";
