--TEST--
Formats: external functions served by PHP functions; missing, failing and throwing ones never count as success
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$ini = kavro_write_ini($dir);

$log = [];
function my_unifor($sp, $shelf, $occ, &$arg, &$handled) {
    global $log;
    $log[] = sprintf('unifor(%d, %d, %s) mfn %d', $shelf, $occ, $arg, KavroMfn($sp, $shelf));
    $handled = 1;
    if ($arg === 'Z') return 'zed';
    if ($arg === 'N') return 42;                  // not a string: no output
    return "<$arg>";
}
function my_fn($sp, $shelf, $occ, &$arg, &$handled) {
    global $log;
    $log[] = "fn($occ, $arg)";
    return "[$arg]";
}
function my_darove($sp, $shelf, $occ, &$arg, &$handled) { $handled = true; return "d:$arg"; }
function my_nest($sp, $shelf, $occ, &$arg, &$handled) {
    global $log;
    // Another format over the same shelf, run from inside the outer run: it
    // uses the built-in functions only and leaves the outer output alone.
    Kavro_InitPFT($sp, "!'<'v700^a,&fn('inner'),'>'");
    $rc = Kavro_Format($sp, $shelf, $shelf + 1, $inner);
    $log[] = "nested $rc $inner";
    $handled = true;
    return "($inner)";
}
function my_throw($sp, $shelf, $occ, &$arg, &$handled) {
    global $log;
    $log[] = "throw($arg)";
    throw new RuntimeException("no $arg");
}

$app = KavroAppInit($ini, ['unifor' => 'my_unifor', 'Uf' => 'my_nest', 'MyFn' => 'my_fn', 'fn' => 'my_fn',
                           'DAROVE' => 'my_darove', 'missing' => 'no_such_function', 'boom' => 'my_throw',
                           'empty' => '']);
$sp = KavroInit($app, 'cat');
kavro_add_record($sp, [[200, '^aВойна и мир'], [200, '^aSecond'], [700, '^aТолстой']]);
KavroRecord($sp, 2, 1);

function run($sp, string $format, int $shelf = 2) {
    global $log;
    $log = [];
    $rc = Kavro_InitPFT($sp, $format);
    $out = null;
    $run = Kavro_Format($sp, $shelf, $shelf + 1, $out);
    printf("%d %d %s\n", $rc, $run, var_export($out, true));
    foreach ($log as $line) echo "  $line\n";
}

echo "-- served by PHP functions\n";
run($sp, "!&unifor('Z')");
run($sp, "!'a',&UnIfOr('N'),'b'");
run($sp, "!&unifor('t=',v200^a)");
run($sp, "!(if p(v200) then &myfn(v200^a) fi)");
run($sp, "!&umarci('1x'),' ',&darove('2y')");
run($sp, "!'-',&nosuch('x'),&empty('y'),'-'");   // nothing registered: nothing printed

echo "-- a format run from inside a hook\n";
run($sp, "!'head ',v700^a,' ',&uf('x'),' tail ',v200^a");

echo "-- a name PHP cannot resolve\n";
run($sp, "!'a',&missing('1'),'b',&missing('2'),'c'");

echo "-- a function that throws\n";
try {
    run($sp, "!'a',&boom('1'),&boom('2'),&myfn('3'),'b'");
} catch (RuntimeException $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
    print_r($log);
}
run($sp, "!&unifor('Z')");                      // hooks and table are back

echo "-- without a callbacks table the PHP functions are never called\n";
$plainApp = KavroAppInit($ini);
$plain = KavroInit($plainApp, 'cat');
KavroRecord($plain, 0, 1);
run($plain, "!'a',&myfn('1'),'b'", 0);
?>
--EXPECTF--
-- served by PHP functions
0 0 'zed'
  unifor(2, 0, Z) mfn 1
0 0 'ab'
  unifor(2, 0, N) mfn 1
0 0 '<t=Война и мирSecond>'
  unifor(2, 0, t=Война и мирSecond) mfn 1
0 0 '[Война и мир][Second]'
  fn(1, Война и мир)
  fn(2, Second)
0 0 'd:1x d:2y'
0 0 '--'
-- a format run from inside a hook
0 0 'head Толстой (<Толстой>) tail Война и мирSecond'
  nested 0 <Толстой>
-- a name PHP cannot resolve

Warning: Kavro_Format(): callback function not found: no_such_function in %s on line %d

Warning: Kavro_Format(): callback function not found: no_such_function in %s on line %d
0 103 'abc'
-- a function that throws
RuntimeException: no 1
Array
(
    [0] => throw(1)
)
0 0 'zed'
  unifor(2, 0, Z) mfn 1
-- without a callbacks table the PHP functions are never called
0 0 'ab'
