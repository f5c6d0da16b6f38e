--TEST--
Opening a database whose parameter or master file this process may not read: the warning says "no permission" and names the file
--EXTENSIONS--
posix
--SKIPIF--
<?php
if (posix_geteuid() === 0 && !posix_getpwnam('nobody')) die('skip root reads every file and there is no user nobody to open them as');
?>
--FILE--
<?php
require __DIR__ . '/include/setup.inc';
$dir = kavro_test_dir();
chmod($dir, 0755);
set_error_handler(function ($no, $text) use ($dir) {
    if (!(error_reporting() & $no)) return false;
    echo 'Warning: ', str_replace($dir, 'DIR', $text), "\n";
    return true;
});
kavro_mkdb($dir, 'cat');
kavro_mkdb($dir, 'books');
$app = KavroAppInit(kavro_write_ini($dir));

// Root reads every file whatever its mode: the opens then go as nobody.
function open_unprivileged($app, string $name) {
    $root = posix_geteuid() === 0;
    if ($root) {
        $nobody = posix_getpwnam('nobody');
        posix_setegid($nobody['gid']);
        posix_seteuid($nobody['uid']);
    }
    $sp = KavroInit($app, $name);
    if ($root) {
        posix_seteuid(0);
        posix_setegid(0);
    }
    return $sp;
}

chmod("$dir/cat.par", 0);
var_dump(open_unprivileged($app, 'cat'));
chmod("$dir/books/books.mst", 0);
var_dump(open_unprivileged($app, 'books'));
chmod("$dir/books/books.mst", 0644);
echo get_resource_type(open_unprivileged($app, 'books')), "\n";
?>
--EXPECT--
Warning: KavroInit(): Could not initialize a new Kavro64 space: cat (no permission: DIR/cat.par)
bool(false)
Warning: KavroInit(): Could not initialize a new Kavro64 space: books (no permission: DIR/books/books.mst)
bool(false)
kavro64_sp
