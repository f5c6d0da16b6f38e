<?php

/**
 * @generate-function-entries
 * @generate-legacy-arginfo
 */

// Application context

/** @return resource|false */
function KavroAppInit(string $inipath, array $callbacks = []) {}

/** @return resource|false */
function KavroAppInitClient(string $host, string $arm, string $username, string $password, array $callbacks = []) {}

/** @param resource $ctx */
function KavroAppClose($ctx): void {}

/** @param resource $ctx */
function kavro_init_DepositPath($ctx, string $path): void {}

/** @param resource $ctx */
function kavro_init_DataPath($ctx, string $path): void {}

/** @param resource $ctx */
function kavro_init_ExecDir($ctx, string $path): void {}

/** @param resource $ctx */
function kavro_enable_xpft($ctx, bool $enabled, int $mode = 2): void {}

/** @param resource $ctx */
function kavro_enable_xpft_update($ctx, bool $enabled): void {}

/** @param resource $ctx */
function kavro_use_search_cache($ctx, bool $enabled): void {}

/** @param resource $ctx */
function kavro_use_search_compat2017($ctx, bool $enabled): void {}

/** @param resource $ctx */
function KavroAppGetOptions($ctx): array {}

function KavroDLLVersion(): string {}

/** @param resource $ctx */
function kavro_load_user_ini($ctx, string $path): void {}

/** @param resource $ctx */
function kavro_merge_user_ini($ctx, string $text): void {}

// Database spaces

/**
 * @param resource $ctx
 * @return resource|false
 */
function KavroInit($ctx, string $name) {}

/**
 * @param resource $sp
 * @return resource|false
 */
function kavro_ft_space($sp) {}

/** @param resource $sp */
function kavro_is2018plus($sp): bool {}

/** @param resource $sp */
function KavroClose($sp): void {}

/** @param resource $sp */
function KavroDbName($sp): string|false {}

// Records, fields and status

/** @param resource $sp */
function KavroRecord($sp, int $shelf, int $mfn, bool $skipHeaderCheck = false): int {}

/** @param resource $sp */
function KavroRecordBack($sp, int $shelf, int $mfn, int $steps, bool $skipHeaderCheck = false): int {}

/** @param resource $sp */
function KavroReadVersion($sp, int $mfn): int {}

/** @param resource $sp */
function KavroGetGuid($sp, int $shelf): string|false {}

/** @param resource $sp */
function KavroSetGuid($sp, int $shelf, string $guid): int|false {}

/** @param resource $sp */
function KavroIsDBLocked($sp): int {}

/** @param resource $sp */
function KavroIsDeleted($sp, int $shelf): int {}

/** @param resource $sp */
function KavroIsLocked($sp, int $shelf): int {}

/** @param resource $sp */
function KavroIsRealyLocked($sp, int $mfn): int {}

/** @param resource $sp */
function KavroIsActualized($sp, int $shelf): int {}

/** @param resource $sp */
function KavroIsActualizedFT($sp, int $shelf): int {}

/** @param resource $sp */
function KavroIsRealyActualized($sp, int $mfn): int {}

/** @param resource $sp */
function KavroRecDel($sp, int $shelf): void {}

/** @param resource $sp */
function KavroRecUndelete($sp, int $shelf): void {}

/** @param resource $sp */
function KavroRecLock($sp, int $shelf): void {}

/** @param resource $sp */
function KavroRecUnlock($sp, int $shelf): void {}

/** @param resource $sp */
function KavroRecFTActualize($sp, int $shelf): void {}

/** @param resource $sp */
function KavroRecFTUnactualize($sp, int $shelf): void {}

/** @param resource $sp */
function KavroRecUnactualize($sp, int $shelf): void {}

/** @param resource $sp */
function KavroRecStatus($sp, int $shelf, int $option): int {}

/** @param resource $sp */
function KavroFieldN($sp, int $shelf, int $tag, int $occ): int {}

/** @param resource $sp */
function KavroField($sp, int $shelf, int $nf, string $subfields = ""): string {}

/** @param resource $sp */
function KavroFldAdd($sp, int $shelf, int $tag, int $nf, string $field): int {}

/** @param resource $sp */
function KavroFldAddEmpty($sp, int $shelf, int $tag, int $nf): int {}

/** @param resource $sp */
function KavroFldRep($sp, int $shelf, int $nf, string $field): int {}

/** @param resource $sp */
function KavroNFields($sp, int $shelf): int {}

/** @param resource $sp */
function KavroNocc($sp, int $shelf, int $tag): int {}

/** @param resource $sp */
function KavroFldTag($sp, int $shelf, int $nf): int {}

/** @param resource $sp */
function KavroFldEmpty($sp, int $shelf): int {}

/** @param resource $sp */
function KavroNewRec($sp, int $shelf): int {}

/** @param resource $sp */
function KavroChangeMfn($sp, int $shelf, int $newmfn): int {}

/** @param resource $sp */
function KavroChangeVersion($sp, int $shelf, int $newversion): int {}

/** @param resource $sp */
function KavroMfn($sp, int $shelf): int {}

/** @param resource $sp */
function KavroVersion($sp, int $shelf): int {}

/** @param resource $sp */
function KavroMaxMfn($sp): int {}

/** @param resource $sp */
function KavroRecHash($sp, int $shelf): string|false {}

/** @param resource $sp */
function KavroXrfInfo($sp, bool $logdel, bool $physdel, bool $notact, bool $notactft, bool $locked): array {}

// Operations under the database's named mutex

/** @param resource $sp */
function KavroDBEmptyTime($sp, int $seconds): int {}

/** @param resource $sp */
function KavroLockDBTime($sp, int $seconds): int {}

/** @param resource $sp */
function KavroUnLockDBTime($sp, int $seconds): int {}

/** @param resource $sp */
function KavroRecUpdateTime($sp, int $shelf, bool $KeepLock, bool $Updif, int $seconds, mixed &$result_update, mixed &$result_updif): int {}

/** @param resource $sp */
function KavroRecIfUpdateTime($sp, int $shelf, int $mfn, int $seconds): int {}

/** @param resource $sp */
function KavroRecLockTime($sp, int $shelf, int $mfn, int $seconds): int {}

/** @param resource $sp */
function KavroRecUnLockTime($sp, int $mfn, int $seconds): int {}

/** @param resource $sp */
function KavroRecUnactualTime($sp, int $mfn, int $seconds): int {}

/** @param resource $sp */
function KavroSetFullTextActualizedBitTime($sp, int $mfn, bool $FullTextActualized, int $seconds): int {}

// Terms and postings

/** @param resource $sp */
function KavroFind($sp, mixed &$term): int {}

/** @param resource $sp */
function KavroNxtTerm($sp, mixed &$term): int {}

/** @param resource $sp */
function KavroPrevTerm($sp, mixed &$term): int {}

/** @param resource $sp */
function KavroNPosts($sp): int {}

/** @param resource $sp */
function KavroPosting($sp, int $opt): int {}

/** @param resource $sp */
function KavroNxtPost($sp): int {}

// Formats

/** @param resource $sp */
function Kavro_InitPFT($sp, string $Line): int {}

/** @param resource $sp */
function Kavro_Format($sp, int $Curr_Shelf, int $Alt_Shelf, mixed &$fmt): int {}

// Ini files

/** @param resource $ctx */
function kavro_server_ini($ctx, string $section, string $key, string $defaultValue): string {}

/** @param resource $ctx */
function kavro_server_ini_put($ctx, string $section, string $key, string $value): void {}

function kavro_flatten_ini(string $path): string {}

/** @return resource|false */
function kavro_ini_load(string $path) {}

/** @param resource $ctx */
function kavro_ini_close($ctx): void {}

/** @param resource $ctx */
function kavro_ini_save($ctx, int $seconds): int {}

/** @param resource $ctx */
function kavro_ini_get($ctx, string $section, string $key, string $defaultValue): string {}

/** @param resource $ctx */
function kavro_ini_put($ctx, string $section, string $key, string $value): void {}

// Lists, web keys and signals

function Kavro64SortList(array $input): array {}

function webkavro_keyencode(string $barcode): string|false {}

function webkavro_keydecode(string $ctx, int $key, mixed &$barcode): bool {}

/**
 * Makes SIGINT, SIGTERM and SIGUSR1 stop the running batch tool, and every
 * later one of the script, at its next stop check (the tool then answers
 * -999); a write to a closed pipe fails instead of ending the process.
 * The script is a batch job from then on: a call of its own that another
 * job keeps out of a database past the wait (-300) warns as a tool does,
 * naming that job's process, in the application contexts made after it.
 * Command-line PHP only: under a web server it warns and does nothing.
 */
function kavrotool_setup_signals(): void {}

// Batch tools: maintenance procedures with their protocol on standard output

/**
 * Brings the dictionary up to date with records written without index
 * update. Without a range and a list every record marked not actualised is
 * indexed (a locked record makes the scan refuse); $mfnfrom..$mfnto (0 for
 * the first or the last record) re-indexes every record of that range from
 * scratch; $mfnlistpath names a file of MFNs, one a line, to re-index when
 * no range is given. Answers the procedure's code.
 *
 * @param resource $ctx
 */
function kavrotool_actualif($ctx, string $dbname, int $mfnfrom = 0, int $mfnto = 0, string $mfnlistpath = ""): int {}

/**
 * Rebuilds the whole dictionary of $dbname from its records by the index
 * table (term extraction, sort, load; the full-text companion of a plus
 * database with it). Holds the database lock while it runs; needs the work
 * folder ([MAIN] workdir). Answers the procedure's code.
 *
 * @param resource $ctx
 */
function kavrotool_dict($ctx, string $dbname): int {}

/**
 * The first stage of kavrotool_dict alone: the terms of every record into
 * a link file of the work folder. $catalogonly: only the catalogue of a
 * plus database, not its full-text companion. Answers the procedure's code.
 *
 * @param resource $ctx
 */
function kavrotool_terms($ctx, string $dbname, bool $catalogonly): int {}

/**
 * The second stage of kavrotool_dict alone: sorts the link file that
 * kavrotool_terms left in the work folder. Answers the procedure's code.
 *
 * @param resource $ctx
 */
function kavrotool_sort($ctx, string $dbname): int {}

/**
 * The last stage of kavrotool_dict alone: loads the sorted link file as the
 * new dictionary, replacing the old one. Answers the procedure's code.
 *
 * @param resource $ctx
 */
function kavrotool_loaddict($ctx, string $dbname): int {}

/**
 * Imports the records of the file $path into $dbname as new records (or
 * merged ones); the dictionary is updated with each write only when [MAIN]
 * RECUPDIF is 1, else run kavrotool_actualif or kavrotool_dict afterwards.
 * $fst: a reformatting table ("tag method format" lines; a name looked up
 * in the database's folder, the deposit and the work folder, ".fst" added
 * when it has none, or an absolute path; "" for none). A table whose name
 * contains "marc" ([MAIN] PRMARCFORMAT) turns on MARC mode: subfield marks
 * 0x1F become "^" and an ISO record's leader is field 1000; the closing
 * lines count what a MARC export cannot give back. Without it every byte
 * below 0x20 becomes "?". $mergepft: merge each record into the record
 * that this key format (a ".pft" name, or "@" and an MFN or term) finds;
 * $mergegbl: a ".gbl" correction task run on each record instead (not both).
 * $flc: mark records that the database's FLC format rejects as deleted.
 * $iso: the file is ISO 2709, else the text exchange format; always UTF-8.
 * $autoin: run the database's autoin.gbl task on each record.
 * $checkcoding: drop records holding a field that is not valid UTF-8.
 * $mfnlistpath: a file of MFNs, one a line, the MFN of each record of the
 * file in order: each record goes to its MFN (a record there gets a new
 * version), the MFNs skipped before it become physically deleted records,
 * and a record without fields is written all the same; records past the
 * list are refused. A list line that is no MFN (a number from 1 to
 * 2147483647) refuses the whole import, and so does, before anything is
 * written, a list whose MFNs do not ascend or that names an MFN the
 * database holds as a physically deleted record, which no record can be
 * written to (a warning names the first such entry).
 * Answers 0 when every record went in, else the first failure's code (the
 * protocol names the records); -5555 when $path or $mfnlistpath is not a
 * regular file or the list holds a line that is no MFN, is out of order or
 * names a physically deleted record,
 * the table $fst is found nowhere or an argument is refused; a table line
 * that cannot be prepared stops it before the first record with that
 * line's format error (a warning names the file and the line).
 *
 * @param resource $ctx
 */
function kavrotool_import($ctx, string $dbname, string $path, string $fst, string $mergepft, string $mergegbl, bool $flc, bool $iso, bool $autoin, bool $checkcoding, string $mfnlistpath = ""): int {}

/**
 * Writes the records $mfnfrom..$mfnto of $dbname (0, 0: all; deleted
 * records are left out) to the file $path: ISO 2709 when $iso, else the
 * text exchange format, in UTF-8. $fst: a reformatting table as for
 * kavrotool_import ("" for none); with "marc" in its name "^" becomes 0x1F
 * and field 999 gives the leader's bytes 5-9 and 17-19. Answers the
 * procedure's code.
 *
 * @param resource $ctx
 */
function kavrotool_export($ctx, string $dbname, string $path, string $fst, int $mfnfrom, int $mfnto, bool $iso): int {}

/**
 * Runs the global-correction task of the file $path (a path, or a ".gbl"
 * name of the database's folder or the deposit) over the records
 * $mfnfrom..$mfnto (0, 0: all) and writes the changed ones. $updif: update
 * the dictionary with each write; $flc: mark records that the FLC format
 * rejects as deleted; $autoin: run the autoin.gbl task on each record too.
 * Answers the procedure's code.
 *
 * @param resource $ctx
 */
function kavrotool_global($ctx, string $dbname, string $path, int $mfnfrom, int $mfnto, bool $updif, bool $flc, bool $autoin): int {}

/**
 * Checks the records $mfnfrom..$mfnto (0, 0: all) of $dbname: leader,
 * directory and, with $checkcoding, the UTF-8 of every field. A finding
 * makes the protocol say "Have report" (the code stays 0); with
 * $checkcoding the bad records are listed in <name>_protocol.txt in the
 * work folder. $charrep (with $checkcoding): control
 * characters become "?" and the record is saved; $recordsdel: bad records
 * are marked deleted; $recordsexp (with $checkcoding): bad records are
 * written to <name>_wrong_records.txt.
 *
 * @param resource $ctx
 */
function kavrotool_diagrec($ctx, string $dbname, int $mfnfrom, int $mfnto, bool $checkcoding, bool $charrep, bool $recordsdel, bool $recordsexp): int {}

/**
 * Checks the full-text page records of a plus database $dbname against
 * its catalogue records $mfnfrom..$mfnto (0, 0: all) and their documents;
 * -404 for a database without a full-text companion.
 *
 * @param resource $ctx
 */
function kavrotool_diagrecft($ctx, string $dbname, int $mfnfrom, int $mfnto): int {}

/**
 * Checks that the cross-references of the records $mfnfrom..$mfnto (0, 0:
 * all) point to versions carrying their MFN; bad MFNs go to
 * <name>_protocol_<pid>.txt in the work folder ("Have report", code 0).
 *
 * @param resource $ctx
 */
function kavrotool_diagmfn($ctx, string $dbname, int $mfnfrom, int $mfnto): int {}

/**
 * Checks the dictionary (term blocks and postings) of $dbname and of its
 * full-text companion; -401 for a damaged dictionary (rebuild it with
 * kavrotool_dict).
 *
 * @param resource $ctx
 */
function kavrotool_diaglnk($ctx, string $dbname): int {}

/**
 * Rewrites the dictionary of $dbname from itself (dump and load), dropping
 * dead space; the records are not read.
 *
 * @param resource $ctx
 */
function kavrotool_reorgif($ctx, string $dbname): int {}

/**
 * Rewrites the master file of $dbname with the current version of every
 * record, through a backup file in the work folder: old versions and dead
 * space go, MFNs stay.
 *
 * @param resource $ctx
 */
function kavrotool_reorgmf($ctx, string $dbname): int {}

/**
 * Rewrites the master file of $dbname by exporting every record as text,
 * emptying the database and importing them back; rebuild the dictionary
 * afterwards (kavrotool_dict).
 *
 * @param resource $ctx
 */
function kavrotool_reorgexmf($ctx, string $dbname): int {}

// PDF documents

/**
 * @param resource $ctx
 * @return resource|false
 */
function webkavro_pdf_doc_open($ctx, string $filename, string $password) {}

/** @param resource $doc */
function webkavro_pdf_doc_close($doc): void {}

/** @param resource $doc */
function webkavro_pdf_page_count($doc): int {}

/** @param resource $doc */
function webkavro_pdf_page_text($doc, int $pagenum, int $pagecount): string|false {}

/** @param resource $doc */
function webkavro_pdf_page_words($doc, int $pagenum): string|false {}

/** @param resource $doc */
function webkavro_pdf_page_pdf($doc, int $pagenum, int $pagecount, array $words = []): string|false {}

/** @param resource $doc */
function webkavro_pdf_page_png($doc, int $pagenum, int $dpi = 72, array $words = []): string|false {}

function webkavro_pdf_find_words(string $text, array $words): array {}

/** @param resource $ctx */
function KavroPDFGetNumPages($ctx, string $pdfname, string $password): int {}

/** @param resource $ctx */
function KavroExtractPDFPageGroup($ctx, string $pdfname, string $password, int $page, string $pdfpagename, int $extractpagecount): int {}

/** @param resource $ctx */
function KavroPDFGetNumPagesClient($ctx, string $dbname, string $pdfname): int {}

/** @param resource $ctx */
function KavroExtractPDFPageClient($ctx, string $dbname, string $pdfname, int $page, string $pdfpagename): int {}

// Search and text analysis

/** @param resource $sp */
function KavroFreeSearch($sp, string $request, bool $block, bool $updownResult, bool $morphology = false, string $prefix = ""): array {}

/** @param resource $sp */
function KavroSearchCells($sp, array $mfnlist, int $cellcount, string $celltype = "", bool $updownResult = false): array {}

function KavroUnpackSearchExpression(string $expr): array {}

function KavroConvertSearchExpressionToFullText(string $expr, string $prefix): array|false {}

/** @param resource $sp */
function KavroTextToWords_Range($sp, string $request): array {}

/** @param resource $sp */
function KavroFTSearch($sp, string $request, string $request_search, string $request_scan, bool $morphology, string $prefix, string $ftprefix, int $maxwordsdistance): array {}

/** @param resource $sp */
function KavroRangeSearchContext_In($sp, string $request, string $request_in, string $request_search, string $request_scan, bool $morphology, string $prefix, int $maxwordsdistance, array $context, int $maxcountresult): array {}

/** @param resource $sp */
function KavroSearchNearTextsContext($sp, int $mfn, string $prefix, array $context, int $maxcountresult, int $maxrelevationtocontext, int $maxrelevationtotext): array {}

/** @param resource $sp */
function KavroGetStopWords($sp): array {}

/** @param resource $sp */
function KavroTextToWords($sp, string $request, bool $deflex): array {}

/** @param resource $sp */
function KavroExtractTermsFromText($sp, mixed $morph, string $text, bool $deflex): array|false {}

function KavroFlexMN(string $term): int {}

/** @param resource $sp */
function KavroGlobal($sp, int $shelf, array $gbl): array|false {}

/** @param resource $sp */
function KavroGetFile($sp, int $path, string $filename, string $outfilename): bool {}

// Database administration

/** @param resource $ctx */
function KavroNewDB($ctx, string $name, string $description, string $etalonDbName, bool $free, bool $reader, bool $readerweb, mixed &$msg): int {}

/** @param resource $ctx */
function KavroDeleteDB($ctx, string $name, mixed &$msg): int {}

/** @param resource $ctx */
function KavroActualizeFullText($ctx, int $mfn, bool $mfn_del, string $filename, string $dbname, string $guid): int|false {}
