<?php
// Where the files that come with the module lie, for the examples that need
// them: the database tool kavro64_mkdb and the folder of the run-time
// libraries ([MAIN] LIBDIR). A build folder holds the module and the tool
// in php/ and the libraries in pdflib/ (build-demo/ after `make demo`);
// `make install` puts the tool on the PATH (/usr/local/bin) and the
// libraries into /usr/local/lib/kavro64/.

// The folder of the module file this PHP has loaded; '' when it cannot be
// told.
function kavro64_module_folder(): string {
    foreach (@file('/proc/self/maps') ?: [] as $line) {
        if (preg_match('~\s(/.*)/php_kavro64\.so$~', rtrim($line), $m)) return $m[1];
    }
    return '';
}

// The database tool: the one KAVRO64_MKDB names, else the one beside the
// module, else the one on the PATH.
function kavro64_mkdb_tool(): string {
    $tool = getenv('KAVRO64_MKDB');
    if ($tool !== false && $tool !== '') return $tool;
    $beside = kavro64_module_folder() . '/kavro64_mkdb';
    return is_executable($beside) ? $beside : 'kavro64_mkdb';
}

// The folder of the run-time libraries as [MAIN] LIBDIR gives it, with its
// final "/": pdflib/ of the build folder whose module runs, else the folder
// `make install` puts them into.
function kavro64_library_folder(): string {
    $module = kavro64_module_folder();
    $build = dirname($module);
    return $module !== '' && is_dir("$build/pdflib") ? "$build/pdflib/" : '/usr/local/lib/kavro64/';
}
