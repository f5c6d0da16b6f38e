/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 360475616ff82bf2aeeca0a1a6b991ef630dfab1 */

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroAppInit, 0, 0, 1)
	ZEND_ARG_INFO(0, inipath)
	ZEND_ARG_INFO(0, callbacks)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroAppInitClient, 0, 0, 4)
	ZEND_ARG_INFO(0, host)
	ZEND_ARG_INFO(0, arm)
	ZEND_ARG_INFO(0, username)
	ZEND_ARG_INFO(0, password)
	ZEND_ARG_INFO(0, callbacks)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroAppClose, 0, 0, 1)
	ZEND_ARG_INFO(0, ctx)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_init_DepositPath, 0, 0, 2)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, path)
ZEND_END_ARG_INFO()

#define arginfo_kavro_init_DataPath arginfo_kavro_init_DepositPath

#define arginfo_kavro_init_ExecDir arginfo_kavro_init_DepositPath

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_enable_xpft, 0, 0, 2)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, enabled)
	ZEND_ARG_INFO(0, mode)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_enable_xpft_update, 0, 0, 2)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, enabled)
ZEND_END_ARG_INFO()

#define arginfo_kavro_use_search_cache arginfo_kavro_enable_xpft_update

#define arginfo_kavro_use_search_compat2017 arginfo_kavro_enable_xpft_update

#define arginfo_KavroAppGetOptions arginfo_KavroAppClose

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroDLLVersion, 0, 0, 0)
ZEND_END_ARG_INFO()

#define arginfo_kavro_load_user_ini arginfo_kavro_init_DepositPath

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_merge_user_ini, 0, 0, 2)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, text)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroInit, 0, 0, 2)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, name)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_ft_space, 0, 0, 1)
	ZEND_ARG_INFO(0, sp)
ZEND_END_ARG_INFO()

#define arginfo_kavro_is2018plus arginfo_kavro_ft_space

#define arginfo_KavroClose arginfo_kavro_ft_space

#define arginfo_KavroDbName arginfo_kavro_ft_space

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroRecord, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, mfn)
	ZEND_ARG_INFO(0, skipHeaderCheck)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroRecordBack, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, mfn)
	ZEND_ARG_INFO(0, steps)
	ZEND_ARG_INFO(0, skipHeaderCheck)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroReadVersion, 0, 0, 2)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, mfn)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroGetGuid, 0, 0, 2)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroSetGuid, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, guid)
ZEND_END_ARG_INFO()

#define arginfo_KavroIsDBLocked arginfo_kavro_ft_space

#define arginfo_KavroIsDeleted arginfo_KavroGetGuid

#define arginfo_KavroIsLocked arginfo_KavroGetGuid

#define arginfo_KavroIsRealyLocked arginfo_KavroReadVersion

#define arginfo_KavroIsActualized arginfo_KavroGetGuid

#define arginfo_KavroIsActualizedFT arginfo_KavroGetGuid

#define arginfo_KavroIsRealyActualized arginfo_KavroReadVersion

#define arginfo_KavroRecDel arginfo_KavroGetGuid

#define arginfo_KavroRecUndelete arginfo_KavroGetGuid

#define arginfo_KavroRecLock arginfo_KavroGetGuid

#define arginfo_KavroRecUnlock arginfo_KavroGetGuid

#define arginfo_KavroRecFTActualize arginfo_KavroGetGuid

#define arginfo_KavroRecFTUnactualize arginfo_KavroGetGuid

#define arginfo_KavroRecUnactualize arginfo_KavroGetGuid

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroRecStatus, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, option)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFieldN, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, tag)
	ZEND_ARG_INFO(0, occ)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroField, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, nf)
	ZEND_ARG_INFO(0, subfields)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFldAdd, 0, 0, 5)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, tag)
	ZEND_ARG_INFO(0, nf)
	ZEND_ARG_INFO(0, field)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFldAddEmpty, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, tag)
	ZEND_ARG_INFO(0, nf)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFldRep, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, nf)
	ZEND_ARG_INFO(0, field)
ZEND_END_ARG_INFO()

#define arginfo_KavroNFields arginfo_KavroGetGuid

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroNocc, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, tag)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFldTag, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, nf)
ZEND_END_ARG_INFO()

#define arginfo_KavroFldEmpty arginfo_KavroGetGuid

#define arginfo_KavroNewRec arginfo_KavroGetGuid

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroChangeMfn, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, newmfn)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroChangeVersion, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, newversion)
ZEND_END_ARG_INFO()

#define arginfo_KavroMfn arginfo_KavroGetGuid

#define arginfo_KavroVersion arginfo_KavroGetGuid

#define arginfo_KavroMaxMfn arginfo_kavro_ft_space

#define arginfo_KavroRecHash arginfo_KavroGetGuid

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroXrfInfo, 0, 0, 6)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, logdel)
	ZEND_ARG_INFO(0, physdel)
	ZEND_ARG_INFO(0, notact)
	ZEND_ARG_INFO(0, notactft)
	ZEND_ARG_INFO(0, locked)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroDBEmptyTime, 0, 0, 2)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, seconds)
ZEND_END_ARG_INFO()

#define arginfo_KavroLockDBTime arginfo_KavroDBEmptyTime

#define arginfo_KavroUnLockDBTime arginfo_KavroDBEmptyTime

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroRecUpdateTime, 0, 0, 7)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, KeepLock)
	ZEND_ARG_INFO(0, Updif)
	ZEND_ARG_INFO(0, seconds)
	ZEND_ARG_INFO(1, result_update)
	ZEND_ARG_INFO(1, result_updif)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroRecIfUpdateTime, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, mfn)
	ZEND_ARG_INFO(0, seconds)
ZEND_END_ARG_INFO()

#define arginfo_KavroRecLockTime arginfo_KavroRecIfUpdateTime

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroRecUnLockTime, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, mfn)
	ZEND_ARG_INFO(0, seconds)
ZEND_END_ARG_INFO()

#define arginfo_KavroRecUnactualTime arginfo_KavroRecUnLockTime

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroSetFullTextActualizedBitTime, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, mfn)
	ZEND_ARG_INFO(0, FullTextActualized)
	ZEND_ARG_INFO(0, seconds)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFind, 0, 0, 2)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(1, term)
ZEND_END_ARG_INFO()

#define arginfo_KavroNxtTerm arginfo_KavroFind

#define arginfo_KavroPrevTerm arginfo_KavroFind

#define arginfo_KavroNPosts arginfo_kavro_ft_space

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroPosting, 0, 0, 2)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, opt)
ZEND_END_ARG_INFO()

#define arginfo_KavroNxtPost arginfo_kavro_ft_space

ZEND_BEGIN_ARG_INFO_EX(arginfo_Kavro_InitPFT, 0, 0, 2)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, Line)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_Kavro_Format, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, Curr_Shelf)
	ZEND_ARG_INFO(0, Alt_Shelf)
	ZEND_ARG_INFO(1, fmt)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_server_ini, 0, 0, 4)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, section)
	ZEND_ARG_INFO(0, key)
	ZEND_ARG_INFO(0, defaultValue)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_server_ini_put, 0, 0, 4)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, section)
	ZEND_ARG_INFO(0, key)
	ZEND_ARG_INFO(0, value)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_flatten_ini, 0, 0, 1)
	ZEND_ARG_INFO(0, path)
ZEND_END_ARG_INFO()

#define arginfo_kavro_ini_load arginfo_kavro_flatten_ini

#define arginfo_kavro_ini_close arginfo_KavroAppClose

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavro_ini_save, 0, 0, 2)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, seconds)
ZEND_END_ARG_INFO()

#define arginfo_kavro_ini_get arginfo_kavro_server_ini

#define arginfo_kavro_ini_put arginfo_kavro_server_ini_put

ZEND_BEGIN_ARG_INFO_EX(arginfo_Kavro64SortList, 0, 0, 1)
	ZEND_ARG_INFO(0, input)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_keyencode, 0, 0, 1)
	ZEND_ARG_INFO(0, barcode)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_keydecode, 0, 0, 3)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, key)
	ZEND_ARG_INFO(1, barcode)
ZEND_END_ARG_INFO()

#define arginfo_kavrotool_setup_signals arginfo_KavroDLLVersion

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavrotool_actualif, 0, 0, 2)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, mfnfrom)
	ZEND_ARG_INFO(0, mfnto)
	ZEND_ARG_INFO(0, mfnlistpath)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavrotool_dict, 0, 0, 2)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavrotool_terms, 0, 0, 3)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, catalogonly)
ZEND_END_ARG_INFO()

#define arginfo_kavrotool_sort arginfo_kavrotool_dict

#define arginfo_kavrotool_loaddict arginfo_kavrotool_dict

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavrotool_import, 0, 0, 10)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, path)
	ZEND_ARG_INFO(0, fst)
	ZEND_ARG_INFO(0, mergepft)
	ZEND_ARG_INFO(0, mergegbl)
	ZEND_ARG_INFO(0, flc)
	ZEND_ARG_INFO(0, iso)
	ZEND_ARG_INFO(0, autoin)
	ZEND_ARG_INFO(0, checkcoding)
	ZEND_ARG_INFO(0, mfnlistpath)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavrotool_export, 0, 0, 7)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, path)
	ZEND_ARG_INFO(0, fst)
	ZEND_ARG_INFO(0, mfnfrom)
	ZEND_ARG_INFO(0, mfnto)
	ZEND_ARG_INFO(0, iso)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavrotool_global, 0, 0, 8)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, path)
	ZEND_ARG_INFO(0, mfnfrom)
	ZEND_ARG_INFO(0, mfnto)
	ZEND_ARG_INFO(0, updif)
	ZEND_ARG_INFO(0, flc)
	ZEND_ARG_INFO(0, autoin)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavrotool_diagrec, 0, 0, 8)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, mfnfrom)
	ZEND_ARG_INFO(0, mfnto)
	ZEND_ARG_INFO(0, checkcoding)
	ZEND_ARG_INFO(0, charrep)
	ZEND_ARG_INFO(0, recordsdel)
	ZEND_ARG_INFO(0, recordsexp)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_kavrotool_diagrecft, 0, 0, 4)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, mfnfrom)
	ZEND_ARG_INFO(0, mfnto)
ZEND_END_ARG_INFO()

#define arginfo_kavrotool_diagmfn arginfo_kavrotool_diagrecft

#define arginfo_kavrotool_diaglnk arginfo_kavrotool_dict

#define arginfo_kavrotool_reorgif arginfo_kavrotool_dict

#define arginfo_kavrotool_reorgmf arginfo_kavrotool_dict

#define arginfo_kavrotool_reorgexmf arginfo_kavrotool_dict

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_pdf_doc_open, 0, 0, 3)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, filename)
	ZEND_ARG_INFO(0, password)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_pdf_doc_close, 0, 0, 1)
	ZEND_ARG_INFO(0, doc)
ZEND_END_ARG_INFO()

#define arginfo_webkavro_pdf_page_count arginfo_webkavro_pdf_doc_close

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_pdf_page_text, 0, 0, 3)
	ZEND_ARG_INFO(0, doc)
	ZEND_ARG_INFO(0, pagenum)
	ZEND_ARG_INFO(0, pagecount)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_pdf_page_words, 0, 0, 2)
	ZEND_ARG_INFO(0, doc)
	ZEND_ARG_INFO(0, pagenum)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_pdf_page_pdf, 0, 0, 3)
	ZEND_ARG_INFO(0, doc)
	ZEND_ARG_INFO(0, pagenum)
	ZEND_ARG_INFO(0, pagecount)
	ZEND_ARG_INFO(0, words)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_pdf_page_png, 0, 0, 2)
	ZEND_ARG_INFO(0, doc)
	ZEND_ARG_INFO(0, pagenum)
	ZEND_ARG_INFO(0, dpi)
	ZEND_ARG_INFO(0, words)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_webkavro_pdf_find_words, 0, 0, 2)
	ZEND_ARG_INFO(0, text)
	ZEND_ARG_INFO(0, words)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroPDFGetNumPages, 0, 0, 3)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, pdfname)
	ZEND_ARG_INFO(0, password)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroExtractPDFPageGroup, 0, 0, 6)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, pdfname)
	ZEND_ARG_INFO(0, password)
	ZEND_ARG_INFO(0, page)
	ZEND_ARG_INFO(0, pdfpagename)
	ZEND_ARG_INFO(0, extractpagecount)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroPDFGetNumPagesClient, 0, 0, 3)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, pdfname)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroExtractPDFPageClient, 0, 0, 5)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, pdfname)
	ZEND_ARG_INFO(0, page)
	ZEND_ARG_INFO(0, pdfpagename)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFreeSearch, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, request)
	ZEND_ARG_INFO(0, block)
	ZEND_ARG_INFO(0, updownResult)
	ZEND_ARG_INFO(0, morphology)
	ZEND_ARG_INFO(0, prefix)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroSearchCells, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, mfnlist)
	ZEND_ARG_INFO(0, cellcount)
	ZEND_ARG_INFO(0, celltype)
	ZEND_ARG_INFO(0, updownResult)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroUnpackSearchExpression, 0, 0, 1)
	ZEND_ARG_INFO(0, expr)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroConvertSearchExpressionToFullText, 0, 0, 2)
	ZEND_ARG_INFO(0, expr)
	ZEND_ARG_INFO(0, prefix)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroTextToWords_Range, 0, 0, 2)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, request)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFTSearch, 0, 0, 8)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, request)
	ZEND_ARG_INFO(0, request_search)
	ZEND_ARG_INFO(0, request_scan)
	ZEND_ARG_INFO(0, morphology)
	ZEND_ARG_INFO(0, prefix)
	ZEND_ARG_INFO(0, ftprefix)
	ZEND_ARG_INFO(0, maxwordsdistance)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroRangeSearchContext_In, 0, 0, 10)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, request)
	ZEND_ARG_INFO(0, request_in)
	ZEND_ARG_INFO(0, request_search)
	ZEND_ARG_INFO(0, request_scan)
	ZEND_ARG_INFO(0, morphology)
	ZEND_ARG_INFO(0, prefix)
	ZEND_ARG_INFO(0, maxwordsdistance)
	ZEND_ARG_INFO(0, context)
	ZEND_ARG_INFO(0, maxcountresult)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroSearchNearTextsContext, 0, 0, 7)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, mfn)
	ZEND_ARG_INFO(0, prefix)
	ZEND_ARG_INFO(0, context)
	ZEND_ARG_INFO(0, maxcountresult)
	ZEND_ARG_INFO(0, maxrelevationtocontext)
	ZEND_ARG_INFO(0, maxrelevationtotext)
ZEND_END_ARG_INFO()

#define arginfo_KavroGetStopWords arginfo_kavro_ft_space

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroTextToWords, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, request)
	ZEND_ARG_INFO(0, deflex)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroExtractTermsFromText, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, morph)
	ZEND_ARG_INFO(0, text)
	ZEND_ARG_INFO(0, deflex)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroFlexMN, 0, 0, 1)
	ZEND_ARG_INFO(0, term)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroGlobal, 0, 0, 3)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, shelf)
	ZEND_ARG_INFO(0, gbl)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroGetFile, 0, 0, 4)
	ZEND_ARG_INFO(0, sp)
	ZEND_ARG_INFO(0, path)
	ZEND_ARG_INFO(0, filename)
	ZEND_ARG_INFO(0, outfilename)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroNewDB, 0, 0, 8)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, name)
	ZEND_ARG_INFO(0, description)
	ZEND_ARG_INFO(0, etalonDbName)
	ZEND_ARG_INFO(0, free)
	ZEND_ARG_INFO(0, reader)
	ZEND_ARG_INFO(0, readerweb)
	ZEND_ARG_INFO(1, msg)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroDeleteDB, 0, 0, 3)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, name)
	ZEND_ARG_INFO(1, msg)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_KavroActualizeFullText, 0, 0, 6)
	ZEND_ARG_INFO(0, ctx)
	ZEND_ARG_INFO(0, mfn)
	ZEND_ARG_INFO(0, mfn_del)
	ZEND_ARG_INFO(0, filename)
	ZEND_ARG_INFO(0, dbname)
	ZEND_ARG_INFO(0, guid)
ZEND_END_ARG_INFO()


ZEND_FUNCTION(KavroAppInit);
/* ZEND_FUNCTION gives only a prototype, so KavroAppInitClient here becomes the C handler
   zif_KavroAppInitClient, and each name in this run needs a linked body of that name or the
   extension fails to link. The arginfo declares five parameters with four required, which leaves
   callbacks optional; a script may stop after password. */
ZEND_FUNCTION(KavroAppInitClient);
/* Takes the single ctx argument. Its arginfo array is also used under macro names by
   KavroAppGetOptions and kavro_ini_close, so changing this signature changes what reflection
   reports for those two as well. */
ZEND_FUNCTION(KavroAppClose);
/* Owns the (ctx, path) description that kavro_init_DataPath, kavro_init_ExecDir and
   kavro_load_user_ini reuse through defines. If one of the four needs another parameter, it must
   get its own arginfo block rather than an edit to the shared one. */
ZEND_FUNCTION(kavro_init_DepositPath);
ZEND_FUNCTION(kavro_init_DataPath);
ZEND_FUNCTION(kavro_init_ExecDir);
/* Has a third, optional parameter, mode, which is why it cannot share the two-parameter arginfo of
   kavro_enable_xpft_update. The handler has to choose a value for mode when only ctx and enabled
   are passed, because this arginfo records that it is optional but not what its default is. */
ZEND_FUNCTION(kavro_enable_xpft);
/* Its (ctx, enabled) arginfo also serves kavro_use_search_cache and kavro_use_search_compat2017.
   The enabled parameter carries no type here, so any conversion or rejection of a non-boolean is
   up to the handler's own argument parsing. */
ZEND_FUNCTION(kavro_enable_xpft_update);
ZEND_FUNCTION(kavro_use_search_cache);
ZEND_FUNCTION(kavro_use_search_compat2017);
ZEND_FUNCTION(KavroAppGetOptions);
/* Declared with no parameters at all. The arginfo array then holds just its header element, and
   the table entry derives a parameter count of 1 - 1 = 0 from the array size;
   kavrotool_setup_signals shares that empty description. */
ZEND_FUNCTION(KavroDLLVersion);
ZEND_FUNCTION(kavro_load_user_ini);
/* Has the same shape as kavro_load_user_ini, two required by-value arguments, but keeps a separate
   arginfo because its second parameter is named text, not path. Parameter names are part of the
   description that reflection shows, so only blocks that agree in names, flags and counts can be
   aliased. */
ZEND_FUNCTION(kavro_merge_user_ini);
/* The first function in the list to pair ctx with a name. The record and search functions further
   down mostly take sp as their first argument instead of ctx, so the two kinds of handle must not
   be swapped; the untyped arginfo will not catch it. */
ZEND_FUNCTION(KavroInit);
/* Source of the one-parameter (sp) arginfo, reused by eight other functions: kavro_is2018plus,
   KavroClose, KavroDbName, KavroIsDBLocked, KavroMaxMfn, KavroNPosts, KavroNxtPost and
   KavroGetStopWords. Adding a parameter to it would alter the published signature of those eight
   too. */
ZEND_FUNCTION(kavro_ft_space);
ZEND_FUNCTION(kavro_is2018plus);
ZEND_FUNCTION(KavroClose);
ZEND_FUNCTION(KavroDbName);
/* Three of four parameters are required, so KavroRecord($sp, $shelf, $mfn) is the shortest full
   call and skipHeaderCheck may be left out. */
ZEND_FUNCTION(KavroRecord);
/* Inserts steps between mfn and skipHeaderCheck, which moves the optional flag from fourth to
   fifth place compared with KavroRecord. A call ported from KavroRecord with its flag still fourth
   would hand that flag over as steps. */
ZEND_FUNCTION(KavroRecordBack);
/* The second argument is named mfn, not shelf. KavroIsRealyLocked and KavroIsRealyActualized
   borrow this arginfo, so they too are published as (sp, mfn). */
ZEND_FUNCTION(KavroReadVersion);
/* Owner of the (sp, shelf) description, the most widely aliased one here: the status checks,
   delete, lock and actualize calls, and several field and record getters below expand to it. Treat
   it as shared; a change made for this function alone would reach them. */
ZEND_FUNCTION(KavroGetGuid);
/* Adds a required guid after sp and shelf. It is passed by value, so the handler cannot hand a
   changed guid back through this argument. */
ZEND_FUNCTION(KavroSetGuid);
ZEND_FUNCTION(KavroIsDBLocked);
ZEND_FUNCTION(KavroIsDeleted);
ZEND_FUNCTION(KavroIsLocked);
/* Published as (sp, mfn), while KavroIsLocked just above is (sp, shelf). Both take two untyped
   arguments, so KavroIsLocked($sp, 5) and KavroIsRealyLocked($sp, 5) look alike although 5 is a
   shelf in the first and an mfn in the second. The spelling of the name is what scripts call, so
   correcting it would break them. */
ZEND_FUNCTION(KavroIsRealyLocked);
ZEND_FUNCTION(KavroIsActualized);
ZEND_FUNCTION(KavroIsActualizedFT);
/* Follows the same split as the locked pair: this one is described with mfn, KavroIsActualized and
   KavroIsActualizedFT with shelf. */
ZEND_FUNCTION(KavroIsRealyActualized);
ZEND_FUNCTION(KavroRecDel);
ZEND_FUNCTION(KavroRecUndelete);
ZEND_FUNCTION(KavroRecLock);
ZEND_FUNCTION(KavroRecUnlock);
ZEND_FUNCTION(KavroRecFTActualize);
ZEND_FUNCTION(KavroRecFTUnactualize);
ZEND_FUNCTION(KavroRecUnactualize);
/* Needs its own arginfo because of the third required parameter, option; the neighbouring record
   calls stop at shelf. */
ZEND_FUNCTION(KavroRecStatus);
/* Addresses a field by tag plus occ, four required arguments. KavroField instead uses the single
   index nf in third place, so the third argument changes meaning between the two. */
ZEND_FUNCTION(KavroFieldN);
/* The fourth parameter, subfields, is optional: three arguments are required out of four declared. */
ZEND_FUNCTION(KavroField);
/* The order is tag, then nf, then field, with five arguments required. KavroFldAddEmpty keeps the
   first four in the same order and drops field, so a call can be switched between the two by
   adding or removing only the last argument. */
ZEND_FUNCTION(KavroFldAdd);
ZEND_FUNCTION(KavroFldAddEmpty);
/* There is no tag parameter, so nf is third here but fourth in KavroFldAdd. With untyped arginfo
   nothing in the description flags a call that carries over the other function's order. */
ZEND_FUNCTION(KavroFldRep);
ZEND_FUNCTION(KavroNFields);
/* Takes a tag as third argument, whereas KavroFldTag takes nf in that place; the two have separate
   arginfo only because of that parameter name. */
ZEND_FUNCTION(KavroNocc);
ZEND_FUNCTION(KavroFldTag);
ZEND_FUNCTION(KavroFldEmpty);
ZEND_FUNCTION(KavroNewRec);
/* Differs from KavroChangeVersion only in the name of its third parameter, newmfn against
   newversion. That difference keeps two arginfo blocks in place of an alias. */
ZEND_FUNCTION(KavroChangeMfn);
ZEND_FUNCTION(KavroChangeVersion);
ZEND_FUNCTION(KavroMfn);
ZEND_FUNCTION(KavroVersion);
ZEND_FUNCTION(KavroMaxMfn);
ZEND_FUNCTION(KavroRecHash);
/* The five parameters after sp are required and passed by value. A handler that fills in counters
   through them could reach the script's variables only if the arguments were objects or already
   carried references themselves, since the flag in the arginfo is 0. */
ZEND_FUNCTION(KavroXrfInfo);
/* The (sp, seconds) arginfo is shared with KavroLockDBTime and KavroUnLockDBTime. In the functions
   around here that take seconds, it stays the last by-value argument, so new by-value parameters
   are best placed before it. */
ZEND_FUNCTION(KavroDBEmptyTime);
ZEND_FUNCTION(KavroLockDBTime);
ZEND_FUNCTION(KavroUnLockDBTime);
/* Seven required arguments, of which the last two, result_update and result_updif, have the
   by-reference flag set. The caller must therefore pass variables for them, not literals. The flag
   lives only in the arginfo: if it were lost, the engine would pass plain values and what the
   handler stores there would no longer reach the script. */
ZEND_FUNCTION(KavroRecUpdateTime);
/* Takes both shelf and mfn before seconds; KavroRecLockTime shares this four-argument description. */
ZEND_FUNCTION(KavroRecIfUpdateTime);
ZEND_FUNCTION(KavroRecLockTime);
/* Has no shelf parameter, so mfn is second here but third in KavroRecLockTime. For one record, a
   lock call has four arguments and the matching unlock call three. KavroRecUnactualTime reuses
   this arginfo. */
ZEND_FUNCTION(KavroRecUnLockTime);
ZEND_FUNCTION(KavroRecUnactualTime);
/* The flag FullTextActualized sits between mfn and seconds, so seconds is the fourth argument and
   not the third as in KavroRecUnLockTime. */
ZEND_FUNCTION(KavroSetFullTextActualizedBitTime);
/* The term argument is by reference, which lets the handler replace the text in the caller's
   variable. KavroNxtTerm and KavroPrevTerm use the same arginfo, so a script can keep passing one
   $term variable through the three calls; a string literal cannot be used there. */
ZEND_FUNCTION(KavroFind);
ZEND_FUNCTION(KavroNxtTerm);
ZEND_FUNCTION(KavroPrevTerm);
ZEND_FUNCTION(KavroNPosts);
/* Adds a required opt to sp, while KavroNPosts and KavroNxtPost beside it take sp alone. */
ZEND_FUNCTION(KavroPosting);
ZEND_FUNCTION(KavroNxtPost);
ZEND_FUNCTION(Kavro_InitPFT);
/* Takes two shelf arguments by value and fmt by reference, so fmt has to be a variable even when
   the script does not care about its value after the call. */
ZEND_FUNCTION(Kavro_Format);
/* All four arguments are required, defaultValue included, so a caller must always supply the
   fallback. kavro_ini_get shares this arginfo, which lets the same argument list fit both apart
   from the kind of ctx expected. */
ZEND_FUNCTION(kavro_server_ini);
/* Same positions as kavro_server_ini except that the fourth parameter is value, not defaultValue;
   kavro_ini_put aliases it. */
ZEND_FUNCTION(kavro_server_ini_put);
ZEND_FUNCTION(kavro_flatten_ini);
/* Takes a path and no ctx, sharing the arginfo of kavro_flatten_ini. The other kavro_ini_
   functions, close, save, get and put, have ctx as their first argument. */
ZEND_FUNCTION(kavro_ini_load);
ZEND_FUNCTION(kavro_ini_close);
ZEND_FUNCTION(kavro_ini_save);
ZEND_FUNCTION(kavro_ini_get);
ZEND_FUNCTION(kavro_ini_put);
ZEND_FUNCTION(Kavro64SortList);
ZEND_FUNCTION(webkavro_keyencode);
/* The result slot barcode is a by-reference third argument, unlike webkavro_keyencode, where
   barcode is the sole by-value input. */
ZEND_FUNCTION(webkavro_keydecode);
ZEND_FUNCTION(kavrotool_setup_signals);
/* Only ctx and dbname are required out of five; mfnfrom, mfnto and mfnlistpath can be omitted.
   Because they are positional, giving mfnlistpath means also giving the two range arguments before
   it. */
ZEND_FUNCTION(kavrotool_actualif);
/* Its (ctx, dbname) arginfo is reused by six other kavrotool functions: sort, loaddict, diaglnk,
   reorgif, reorgmf and reorgexmf. */
ZEND_FUNCTION(kavrotool_dict);
ZEND_FUNCTION(kavrotool_terms);
ZEND_FUNCTION(kavrotool_sort);
ZEND_FUNCTION(kavrotool_loaddict);
/* The longest signature in the table: eleven parameters with ten required, only mfnlistpath being
   optional. The arginfo array has twelve elements, one header holding the required count plus one
   for each parameter, and the count of eleven is worked out from the array size. */
ZEND_FUNCTION(kavrotool_import);
ZEND_FUNCTION(kavrotool_export);
/* Eight required arguments; the range mfnfrom and mfnto follows path directly, whereas
   kavrotool_export puts fst between them. */
ZEND_FUNCTION(kavrotool_global);
ZEND_FUNCTION(kavrotool_diagrec);
ZEND_FUNCTION(kavrotool_diagrecft);
ZEND_FUNCTION(kavrotool_diagmfn);
ZEND_FUNCTION(kavrotool_diaglnk);
ZEND_FUNCTION(kavrotool_reorgif);
ZEND_FUNCTION(kavrotool_reorgmf);
ZEND_FUNCTION(kavrotool_reorgexmf);
ZEND_FUNCTION(webkavro_pdf_doc_open);
/* Accepts the doc handle, not the ctx that webkavro_pdf_doc_open takes first. The page functions
   also start with doc, so they have to be called between open and close. */
ZEND_FUNCTION(webkavro_pdf_doc_close);
ZEND_FUNCTION(webkavro_pdf_page_count);
ZEND_FUNCTION(webkavro_pdf_page_text);
ZEND_FUNCTION(webkavro_pdf_page_words);
ZEND_FUNCTION(webkavro_pdf_page_pdf);
/* Of its four parameters only doc and pagenum are required. To pass words a caller must fill in
   dpi first, while in webkavro_pdf_page_pdf words follows a required pagecount. */
ZEND_FUNCTION(webkavro_pdf_page_png);
/* Works on plain text and words with no doc or ctx argument, so it can be called without an open
   document. */
ZEND_FUNCTION(webkavro_pdf_find_words);
ZEND_FUNCTION(KavroPDFGetNumPages);
ZEND_FUNCTION(KavroExtractPDFPageGroup);
ZEND_FUNCTION(KavroPDFGetNumPagesClient);
ZEND_FUNCTION(KavroExtractPDFPageClient);
/* The last two of six parameters, morphology and prefix, are optional. KavroFTSearch also has
   these two but as the fifth and sixth of eight required arguments. */
ZEND_FUNCTION(KavroFreeSearch);
ZEND_FUNCTION(KavroSearchCells);
ZEND_FUNCTION(KavroUnpackSearchExpression);
ZEND_FUNCTION(KavroConvertSearchExpressionToFullText);
ZEND_FUNCTION(KavroTextToWords_Range);
ZEND_FUNCTION(KavroFTSearch);
/* Ten required arguments. It takes request_in as the third, which pushes request_search and
   request_scan one place later than in KavroFTSearch, and it has no ftprefix. */
ZEND_FUNCTION(KavroRangeSearchContext_In);
ZEND_FUNCTION(KavroSearchNearTextsContext);
ZEND_FUNCTION(KavroGetStopWords);
ZEND_FUNCTION(KavroTextToWords);
ZEND_FUNCTION(KavroExtractTermsFromText);
ZEND_FUNCTION(KavroFlexMN);
ZEND_FUNCTION(KavroGlobal);
ZEND_FUNCTION(KavroGetFile);
/* The eighth argument, msg, is by reference, as is the third argument of KavroDeleteDB. Both need
   a variable there even if the script ignores the message. */
ZEND_FUNCTION(KavroNewDB);
ZEND_FUNCTION(KavroDeleteDB);
ZEND_FUNCTION(KavroActualizeFullText);


/* Function table for the module entry, where PHP reads it at startup. Each ZEND_FE turns a name
   into the script-visible string, the zif_ handler and its arginfo. The order of rows does not
   matter, but ZEND_FE_END must stay last, since registration walks the rows until it meets the
   null name. Names are registered in lower case, so two that differ only by case would clash.
   Being static in a header, the table is copied into each source file that includes it. The
   required counts inform reflection; the handlers enforce them. */
static const zend_function_entry ext_functions[] = {
	ZEND_FE(KavroAppInit, arginfo_KavroAppInit)
	ZEND_FE(KavroAppInitClient, arginfo_KavroAppInitClient)
	ZEND_FE(KavroAppClose, arginfo_KavroAppClose)
	ZEND_FE(kavro_init_DepositPath, arginfo_kavro_init_DepositPath)
	ZEND_FE(kavro_init_DataPath, arginfo_kavro_init_DataPath)
	ZEND_FE(kavro_init_ExecDir, arginfo_kavro_init_ExecDir)
	ZEND_FE(kavro_enable_xpft, arginfo_kavro_enable_xpft)
	ZEND_FE(kavro_enable_xpft_update, arginfo_kavro_enable_xpft_update)
	ZEND_FE(kavro_use_search_cache, arginfo_kavro_use_search_cache)
	ZEND_FE(kavro_use_search_compat2017, arginfo_kavro_use_search_compat2017)
	ZEND_FE(KavroAppGetOptions, arginfo_KavroAppGetOptions)
	ZEND_FE(KavroDLLVersion, arginfo_KavroDLLVersion)
	ZEND_FE(kavro_load_user_ini, arginfo_kavro_load_user_ini)
	ZEND_FE(kavro_merge_user_ini, arginfo_kavro_merge_user_ini)
	ZEND_FE(KavroInit, arginfo_KavroInit)
	ZEND_FE(kavro_ft_space, arginfo_kavro_ft_space)
	ZEND_FE(kavro_is2018plus, arginfo_kavro_is2018plus)
	ZEND_FE(KavroClose, arginfo_KavroClose)
	ZEND_FE(KavroDbName, arginfo_KavroDbName)
	ZEND_FE(KavroRecord, arginfo_KavroRecord)
	ZEND_FE(KavroRecordBack, arginfo_KavroRecordBack)
	ZEND_FE(KavroReadVersion, arginfo_KavroReadVersion)
	ZEND_FE(KavroGetGuid, arginfo_KavroGetGuid)
	ZEND_FE(KavroSetGuid, arginfo_KavroSetGuid)
	ZEND_FE(KavroIsDBLocked, arginfo_KavroIsDBLocked)
	ZEND_FE(KavroIsDeleted, arginfo_KavroIsDeleted)
	ZEND_FE(KavroIsLocked, arginfo_KavroIsLocked)
	ZEND_FE(KavroIsRealyLocked, arginfo_KavroIsRealyLocked)
	ZEND_FE(KavroIsActualized, arginfo_KavroIsActualized)
	ZEND_FE(KavroIsActualizedFT, arginfo_KavroIsActualizedFT)
	ZEND_FE(KavroIsRealyActualized, arginfo_KavroIsRealyActualized)
	ZEND_FE(KavroRecDel, arginfo_KavroRecDel)
	ZEND_FE(KavroRecUndelete, arginfo_KavroRecUndelete)
	ZEND_FE(KavroRecLock, arginfo_KavroRecLock)
	ZEND_FE(KavroRecUnlock, arginfo_KavroRecUnlock)
	ZEND_FE(KavroRecFTActualize, arginfo_KavroRecFTActualize)
	ZEND_FE(KavroRecFTUnactualize, arginfo_KavroRecFTUnactualize)
	ZEND_FE(KavroRecUnactualize, arginfo_KavroRecUnactualize)
	ZEND_FE(KavroRecStatus, arginfo_KavroRecStatus)
	ZEND_FE(KavroFieldN, arginfo_KavroFieldN)
	ZEND_FE(KavroField, arginfo_KavroField)
	ZEND_FE(KavroFldAdd, arginfo_KavroFldAdd)
	ZEND_FE(KavroFldAddEmpty, arginfo_KavroFldAddEmpty)
	ZEND_FE(KavroFldRep, arginfo_KavroFldRep)
	ZEND_FE(KavroNFields, arginfo_KavroNFields)
	ZEND_FE(KavroNocc, arginfo_KavroNocc)
	ZEND_FE(KavroFldTag, arginfo_KavroFldTag)
	ZEND_FE(KavroFldEmpty, arginfo_KavroFldEmpty)
	ZEND_FE(KavroNewRec, arginfo_KavroNewRec)
	ZEND_FE(KavroChangeMfn, arginfo_KavroChangeMfn)
	ZEND_FE(KavroChangeVersion, arginfo_KavroChangeVersion)
	ZEND_FE(KavroMfn, arginfo_KavroMfn)
	ZEND_FE(KavroVersion, arginfo_KavroVersion)
	ZEND_FE(KavroMaxMfn, arginfo_KavroMaxMfn)
	ZEND_FE(KavroRecHash, arginfo_KavroRecHash)
	ZEND_FE(KavroXrfInfo, arginfo_KavroXrfInfo)
	ZEND_FE(KavroDBEmptyTime, arginfo_KavroDBEmptyTime)
	ZEND_FE(KavroLockDBTime, arginfo_KavroLockDBTime)
	ZEND_FE(KavroUnLockDBTime, arginfo_KavroUnLockDBTime)
	ZEND_FE(KavroRecUpdateTime, arginfo_KavroRecUpdateTime)
	ZEND_FE(KavroRecIfUpdateTime, arginfo_KavroRecIfUpdateTime)
	ZEND_FE(KavroRecLockTime, arginfo_KavroRecLockTime)
	ZEND_FE(KavroRecUnLockTime, arginfo_KavroRecUnLockTime)
	ZEND_FE(KavroRecUnactualTime, arginfo_KavroRecUnactualTime)
	ZEND_FE(KavroSetFullTextActualizedBitTime, arginfo_KavroSetFullTextActualizedBitTime)
	ZEND_FE(KavroFind, arginfo_KavroFind)
	ZEND_FE(KavroNxtTerm, arginfo_KavroNxtTerm)
	ZEND_FE(KavroPrevTerm, arginfo_KavroPrevTerm)
	ZEND_FE(KavroNPosts, arginfo_KavroNPosts)
	ZEND_FE(KavroPosting, arginfo_KavroPosting)
	ZEND_FE(KavroNxtPost, arginfo_KavroNxtPost)
	ZEND_FE(Kavro_InitPFT, arginfo_Kavro_InitPFT)
	ZEND_FE(Kavro_Format, arginfo_Kavro_Format)
	ZEND_FE(kavro_server_ini, arginfo_kavro_server_ini)
	ZEND_FE(kavro_server_ini_put, arginfo_kavro_server_ini_put)
	ZEND_FE(kavro_flatten_ini, arginfo_kavro_flatten_ini)
	ZEND_FE(kavro_ini_load, arginfo_kavro_ini_load)
	ZEND_FE(kavro_ini_close, arginfo_kavro_ini_close)
	ZEND_FE(kavro_ini_save, arginfo_kavro_ini_save)
	ZEND_FE(kavro_ini_get, arginfo_kavro_ini_get)
	ZEND_FE(kavro_ini_put, arginfo_kavro_ini_put)
	ZEND_FE(Kavro64SortList, arginfo_Kavro64SortList)
	ZEND_FE(webkavro_keyencode, arginfo_webkavro_keyencode)
	ZEND_FE(webkavro_keydecode, arginfo_webkavro_keydecode)
	ZEND_FE(kavrotool_setup_signals, arginfo_kavrotool_setup_signals)
	ZEND_FE(kavrotool_actualif, arginfo_kavrotool_actualif)
	ZEND_FE(kavrotool_dict, arginfo_kavrotool_dict)
	ZEND_FE(kavrotool_terms, arginfo_kavrotool_terms)
	ZEND_FE(kavrotool_sort, arginfo_kavrotool_sort)
	ZEND_FE(kavrotool_loaddict, arginfo_kavrotool_loaddict)
	ZEND_FE(kavrotool_import, arginfo_kavrotool_import)
	ZEND_FE(kavrotool_export, arginfo_kavrotool_export)
	ZEND_FE(kavrotool_global, arginfo_kavrotool_global)
	ZEND_FE(kavrotool_diagrec, arginfo_kavrotool_diagrec)
	ZEND_FE(kavrotool_diagrecft, arginfo_kavrotool_diagrecft)
	ZEND_FE(kavrotool_diagmfn, arginfo_kavrotool_diagmfn)
	ZEND_FE(kavrotool_diaglnk, arginfo_kavrotool_diaglnk)
	ZEND_FE(kavrotool_reorgif, arginfo_kavrotool_reorgif)
	ZEND_FE(kavrotool_reorgmf, arginfo_kavrotool_reorgmf)
	ZEND_FE(kavrotool_reorgexmf, arginfo_kavrotool_reorgexmf)
	ZEND_FE(webkavro_pdf_doc_open, arginfo_webkavro_pdf_doc_open)
	ZEND_FE(webkavro_pdf_doc_close, arginfo_webkavro_pdf_doc_close)
	ZEND_FE(webkavro_pdf_page_count, arginfo_webkavro_pdf_page_count)
	ZEND_FE(webkavro_pdf_page_text, arginfo_webkavro_pdf_page_text)
	ZEND_FE(webkavro_pdf_page_words, arginfo_webkavro_pdf_page_words)
	ZEND_FE(webkavro_pdf_page_pdf, arginfo_webkavro_pdf_page_pdf)
	ZEND_FE(webkavro_pdf_page_png, arginfo_webkavro_pdf_page_png)
	ZEND_FE(webkavro_pdf_find_words, arginfo_webkavro_pdf_find_words)
	ZEND_FE(KavroPDFGetNumPages, arginfo_KavroPDFGetNumPages)
	ZEND_FE(KavroExtractPDFPageGroup, arginfo_KavroExtractPDFPageGroup)
	ZEND_FE(KavroPDFGetNumPagesClient, arginfo_KavroPDFGetNumPagesClient)
	ZEND_FE(KavroExtractPDFPageClient, arginfo_KavroExtractPDFPageClient)
	ZEND_FE(KavroFreeSearch, arginfo_KavroFreeSearch)
	ZEND_FE(KavroSearchCells, arginfo_KavroSearchCells)
	ZEND_FE(KavroUnpackSearchExpression, arginfo_KavroUnpackSearchExpression)
	ZEND_FE(KavroConvertSearchExpressionToFullText, arginfo_KavroConvertSearchExpressionToFullText)
	ZEND_FE(KavroTextToWords_Range, arginfo_KavroTextToWords_Range)
	ZEND_FE(KavroFTSearch, arginfo_KavroFTSearch)
	ZEND_FE(KavroRangeSearchContext_In, arginfo_KavroRangeSearchContext_In)
	ZEND_FE(KavroSearchNearTextsContext, arginfo_KavroSearchNearTextsContext)
	ZEND_FE(KavroGetStopWords, arginfo_KavroGetStopWords)
	ZEND_FE(KavroTextToWords, arginfo_KavroTextToWords)
	ZEND_FE(KavroExtractTermsFromText, arginfo_KavroExtractTermsFromText)
	ZEND_FE(KavroFlexMN, arginfo_KavroFlexMN)
	ZEND_FE(KavroGlobal, arginfo_KavroGlobal)
	ZEND_FE(KavroGetFile, arginfo_KavroGetFile)
	ZEND_FE(KavroNewDB, arginfo_KavroNewDB)
	ZEND_FE(KavroDeleteDB, arginfo_KavroDeleteDB)
	ZEND_FE(KavroActualizeFullText, arginfo_KavroActualizeFullText)
	ZEND_FE_END
};
