--TEST--
Plus databases: GUIDs, the full-text companion as a resource, and its reference rules
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
kavro_mkdb($dir, 'books', true);
kavro_mkdb($dir, 'plain');
$app = KavroAppInit(kavro_write_ini($dir));
$sp = KavroInit($app, 'books');
$plain = KavroInit($app, 'plain');
var_dump(kavro_is2018plus($sp), kavro_is2018plus($plain), KavroDbName($sp), KavroDbName($plain));

echo "-- GUIDs\n";
KavroNewRec($sp, 0);
KavroFldAdd($sp, 0, 200, 0, 'with guid');
var_dump(KavroSetGuid($sp, 0, '{0123456789ABCDEF0123456789ABCDEF012}'));       // 37 characters
var_dump(KavroSetGuid($sp, 0, '{0123456789ABCDEF0123456789ABCDEF01234}'));     // 39 characters
$guid = '{01234567-89AB-CDEF-0123-456789ABCDEF}';
var_dump(KavroSetGuid($sp, 0, $guid), KavroGetGuid($sp, 0));
var_dump(KavroRecUpdateTime($sp, 0, false, false, 5, $w, $i));
var_dump(KavroRecord($sp, 1, 1), KavroGetGuid($sp, 1) === $guid, KavroField($sp, 1, KavroFieldN($sp, 1, 200, 1)));
var_dump(KavroSetGuid($plain, 0, $guid), KavroGetGuid($plain, 0));

echo "-- the companion\n";
$ft = kavro_ft_space($sp);
var_dump($ft, KavroDbName($ft), kavro_is2018plus($ft), KavroMaxMfn($ft));
$ft2 = kavro_ft_space($sp);          // another resource for the same companion
KavroClose($sp);                     // the companions hold the parent: nothing happens
var_dump(KavroMaxMfn($sp));
$alias = $ft;
KavroClose($ft);                     // closed even while $alias holds it
try { KavroMaxMfn($alias); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }
var_dump(KavroMaxMfn($ft2), KavroMaxMfn($sp));
KavroClose($ft2);
unset($alias);
KavroClose($sp);                     // no companion left: closed
try { KavroMaxMfn($sp); } catch (TypeError $e) { echo $e->getMessage(), "\n"; }

echo "-- ordinary database\n";
var_dump(kavro_ft_space($plain));
?>
--EXPECTF--
bool(true)
bool(false)
string(5) "books"
string(5) "plain"
-- GUIDs

Warning: KavroSetGuid(): specified value is not GUID {0123456789ABCDEF0123456789ABCDEF012} in %s on line %d
bool(false)

Warning: KavroSetGuid(): specified value is not GUID {0123456789ABCDEF0123456789ABCDEF01234} in %s on line %d
bool(false)
int(0)
string(38) "{01234567-89AB-CDEF-0123-456789ABCDEF}"
int(0)
int(0)
bool(true)
string(9) "with guid"
int(-404)
bool(false)
-- the companion
resource(%d) of type (kavro64_sp)
string(11) "books--text"
bool(true)
int(1)
int(2)
KavroMaxMfn(): supplied resource is not a valid Kavro64 space resource
int(1)
int(2)
KavroMaxMfn(): supplied resource is not a valid Kavro64 space resource
-- ordinary database

Warning: kavro_ft_space(): Could not get reference to full text Kavro64 space in %s on line %d
bool(false)
