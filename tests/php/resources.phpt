--TEST--
Resources: type names, reference rules of KavroClose and KavroAppClose, use after close
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'cat');
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'cat');
$ini = kavro_ini_load("$dir/kavro_server.ini");
var_dump($app, $sp, $ini);

function attempt(callable $f) {
    try {
        var_dump($f());
    } catch (TypeError $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}

echo "-- wrong resource type\n";
attempt(fn() => KavroInit($sp, 'cat'));
attempt(fn() => KavroMaxMfn($app));
attempt(fn() => KavroMaxMfn("not a resource"));

echo "-- the application stays while a space holds it\n";
attempt(fn() => KavroAppClose($app));
attempt(fn() => KavroMaxMfn(KavroInit($app, 'cat')));   // still usable
$copy = $sp;
KavroClose($sp);                                        // a second holder: nothing happens
attempt(fn() => KavroMaxMfn($sp));
unset($copy);
KavroClose($sp);                                        // now closed, its reference given back
attempt(fn() => KavroMaxMfn($sp));
var_dump($sp);

echo "-- a space whose variable is dropped keeps its application open\n";
$dropped = KavroInit($app, 'cat');
unset($dropped);
KavroAppClose($app);
attempt(fn() => KavroMaxMfn(KavroInit($app, 'cat')));

echo "-- an application without spaces closes\n";
$app2 = KavroAppInit("$dir/kavro_server.ini");
$sp2 = KavroInit($app2, 'cat');
KavroClose($sp2);
KavroAppClose($app2);
attempt(fn() => KavroAppGetOptions($app2));
attempt(fn() => KavroInit($app2, 'cat'));

echo "-- ini resource\n";
kavro_ini_close($ini);
attempt(fn() => kavro_ini_close($ini));
attempt(fn() => kavro_ini_get($ini, 'MAIN', 'DATAPATH', ''));
?>
--EXPECTF--
resource(%d) of type (kavro64_app)
resource(%d) of type (kavro64_sp)
resource(%d) of type (kavro64_ini)
-- wrong resource type
TypeError: KavroInit(): supplied resource is not a valid Kavro64 app context resource
TypeError: KavroMaxMfn(): supplied resource is not a valid Kavro64 space resource
TypeError: KavroMaxMfn(): Argument #1 ($sp) must be of type resource, string given
-- the application stays while a space holds it
NULL
int(1)
int(1)
TypeError: KavroMaxMfn(): supplied resource is not a valid Kavro64 space resource
resource(%d) of type (Unknown)
-- a space whose variable is dropped keeps its application open
int(1)
-- an application without spaces closes
TypeError: KavroAppGetOptions(): supplied resource is not a valid Kavro64 app context resource
TypeError: KavroInit(): supplied resource is not a valid Kavro64 app context resource
-- ini resource
TypeError: kavro_ini_close(): supplied resource is not a valid Kavro64 ini context resource
TypeError: kavro_ini_get(): supplied resource is not a valid Kavro64 ini context resource
