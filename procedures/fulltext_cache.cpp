// The page cache of the documents of selected records.

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "document_paths.h"
#include "extract_job.h"
#include "fields.h"
#include "formatter.h"
#include "fulltext_cache.h"
#include "fulltext_procedures.h"
#include "locks.h"
#include "pdf_utils.h"
#include "procedure_frame.h"
#include "record_selection.h"
#include "result_codes.h"

namespace kavro_server_proc {

namespace {

// Page count handed to the group extractors. Later pages look for files left by an earlier group
// call before they start another.
constexpr int kGroup = 20;

// Only the exact value "1" in the FullText section switches an option on; a missing ini or key
// leaves it off. The context itself must not be null.
bool On(const app::KavroAppContext* ctx, const char* key) {
  return ctx->mainIni && ctx->mainIni->Get("FullText", key, "0") == "1";
}

// Turns backslashes into slashes and lowercases through wide characters, so that letters outside
// ASCII are not handled byte by byte. The result is UTF-8.
std::string Lowered(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  std::wstring chars;
  utils::TextUtil::ReadAllText(path.data(), static_cast<int>(path.size()), chars);
  utils::StringUtils::ToLower(chars);
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  return out;
}

bool IsEmptyDir(const std::string& dir) {
  bool empty = true;
  // The listing can include the folder's own "." and ".." entries, which must not count as
  // content.
  utils::PathUtil::DirectoryGetFiles(dir, [&](const std::string& n) {
    if (n != "." && n != "..") empty = false;
  });
  return empty;
}

}  // namespace

// Fills the page cache for the documents of the selected records or, with deleteItems, removes
// their cache folders. RecordWalk picks the records and calls the lambda for each. The lambda
// finds the document, makes the missing pages in a private work folder and publishes them to the
// cache.
int KavroFTCache(app::KavroAppContext* ctx, std::string name, KavroFTCacheContext options, std::ostream& out) {
  int docTag = 955;
  std::string codes = "A";
  if (ctx != nullptr && ctx->mainIni) {
    // 955 and subfield A are the defaults for where a record keeps its document's file name.
    docTag = utils::TextUtil::Int32ParseExact(ctx->mainIni->Get("MAIN", "PDF_FileName_Tag", "").c_str(), 955);
    codes = ctx->mainIni->Get("MAIN", "PDF_FileName_Tag_Subfield", "A");
  }
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  Protocol& p = run.protocol();
  p.Line("KavroFTCache");
  TKavroSpace* sp = run.space();
  // A database in the old format or without an open full-text part has nothing to cache, which
  // ends the run with kOk and not as an error.
  if (!sp->isPlus) {
    p.Line("Database in old format");
    return kOk;
  }
  if (sp->ftSpace == nullptr) {
    p.Line("Fulltext not open");
    return kOk;
  }
  const std::string exec = fmt_64::GetExecDir(ctx);
  // The slashes are unified before CorPath and trailing ones cut after it, so that the names
  // appended below get exactly one separator.
  std::string work = ctx->mainIni->Get("Main", "Workdir", exec + "workdir");
  for (char& c : work)
    if (c == '\\') c = '/';
  backup::CorPath(exec, work);
  while (work.size() > 1 && work.back() == '/') work.pop_back();
  const std::string root = work + "/cashdir";
  // Deleting must not create the cache root as a side effect.
  if (!options.deleteItems) utils::PathUtil::DirectoryCreate(root);
  const std::string password = ctx->mainIni->Get("MAIN", "PDFPassword", "");
  const bool storePages = On(ctx, "STORE_PAGES_IN_CASH");
  const bool storeJpg = On(ctx, "STORE_JPG_PAGES_IN_CASH");
  const int dpi = utils::TextUtil::Int32ParseExact(ctx->mainIni->Get("FullText", "JPG_PAGES_IN_CASH_DPI", "").c_str(), 200);
  const bool storeTxt = On(ctx, "STORE_TXT_PAGES_IN_CASH");
  const bool storeStxt = On(ctx, "STORE_STXT_PAGES_IN_CASH");
  const bool md5 = On(ctx, "USE_PDF_MD5_IN_CASH");
  // Filled once by OpenDb and then used to resolve the document path of every record.
  kavro_01::TStringList folders;
  std::string db = run.name();
  backup::OpenDb(exec.c_str(), run.folders().data.c_str(), db, &folders);

  RecordSelection selection;
  selection.kind = options.selection;
  selection.firstMfn = options.mfnFrom;
  selection.lastMfn = options.mfnTo;
  selection.mfnList = options.mfnList;
  selection.searchExpression = options.searchExpression;
  selection.condition = options.sequentialCondition;
  RecordWalk walk(run, selection, "KavroFTCache");
  // A selection that cannot be prepared returns here, before a work folder exists that would need
  // removing.
  if (const int rc = walk.Prepare(); rc != kOk) return rc;

  // Each document gets its own work folder, removed with what is left in it.
  std::string runDir = work + "/ftcache-XXXXXX";
  // mkdtemp creates only the last folder of its path, so the parent has to exist first. It writes
  // the unique name over the X characters in runDir itself.
  utils::PathUtil::DirectoryCreate(work);
  if (::mkdtemp(runDir.data()) == nullptr) return p.End(kFileError);
  int code = kOk;
  // Returning kOk is also how a record is skipped: the walk goes on to the next one.
  // kStoppedByUser is passed out to the caller.
  const int walked = walk.Walk([&](int mfn) -> int {
    if (kavro_32::KavroIsRealyLocked(sp, mfn) != kOk) return kOk;
    // Only the first occurrence of the document field is used; a record without one is skipped.
    const int n = kavro_32::Kavrofieldn(sp, 0, docTag, 1);
    if (n <= 0) return kOk;
    const char* sub = kavro_32::Kavrofield(sp, 0, n, codes.c_str());
    std::string path = sub != nullptr ? sub : "";
    std::string ext = utils::PathUtil::GetExtension(path);
    utils::StringUtils::ToUpper(ext);
    if (ext != ".PDF") return kOk;
    std::string nameIn = Lowered(path);
    std::string back, d, slash;
    kavroextractfulltext64::ResolveDocument(&folders, nameIn, back, d, slash);
    // The file itself has to exist only when pages are to be made. Deleting works from the
    // resolved path, so the cache of a document that is gone can still be removed.
    if (d.empty() || (!options.deleteItems && !utils::PathUtil::IsFile(d))) return kOk;
    kavrofulltextcache::TKavroFulltextCache cache(!options.deleteItems);
    kavrofulltextcache::InitDocumentCache(cache, root, d, run.name());
    if (options.deleteItems) {
      // The path of page 1 is asked for only to learn the folder that holds the document's cached
      // items.
      const std::string dir = utils::PathUtil::GetDirectoryName(cache.GetCommonCacheItemPath(d, md5, 1));
      if (utils::PathUtil::DirectoryExists(dir) && utils::PathUtil::DirectoryDelete(dir)) {
        const std::string parent = utils::PathUtil::GetDirectoryName(dir);
        if (IsEmptyDir(parent)) utils::PathUtil::FileDelete(parent);
      }
      walk.log().Count("deleted");
      return kOk;
    }
    const std::string file = utils::PathUtil::GetFileName(d);
    // Drops the four characters of ".pdf", so "book.pdf" gives "book"; shorter names are kept
    // whole.
    const std::string stem = file.size() >= 4 ? file.substr(0, file.size() - 4) : file;
    const std::string pdfTemplate = runDir + "/" + file;
    const std::string txtTemplate = runDir + "/" + stem + ".txt";
    const std::string stxtTemplate = runDir + "/" + stem + ".stxt";
    int pages = pdfutils::PDFGetNumPages(ctx, d, password);
    std::string content;
    // The content mark kept with the cache folder is the file's MD5 or, without that option, its
    // size in bytes as text, such as "20480".
    if (md5)
      utils::TextUtil::FileMd5(d, content);
    else
      content = std::to_string(utils::PathUtil::GetFileSize(d));
    // Seeded before the item paths are requested below, so the hash just computed is at hand for
    // the cache.
    if (md5) cache.SeedContentHash(d, content);
    kavrofulltextcache::KeepContent(utils::PathUtil::GetDirectoryName(cache.GetCommonCacheItemPath(d, md5, 1)),
                                    content);
    // Each kind of page is looked for in the cache first, then in the work folder, and extracted
    // only when both lack it. A page count of zero or less skips the loop.
    for (int page = 1; page <= pages; ++page) {
      if (run.StopRequested()) return kStoppedByUser;
      const std::string cachePdf = cache.GetCommonCacheItemPath(d, md5, page);
      const std::string cacheTxt = kavrofulltextcache::ReplaceLastFour(cachePdf, ".txt");
      const std::string cacheStxt = kavrofulltextcache::ReplaceLastFour(cachePdf, ".stxt");
      // The page number goes in front of the file name: page 3 of book.pdf is "3book.pdf", and its
      // text files are "3book.txt" and "3book.stxt".
      const std::string workPdf = runDir + "/" + std::to_string(page) + file;
      const std::string workTxt = kavrofulltextcache::ReplaceLastFour(workPdf, ".txt");
      const std::string workStxt = kavrofulltextcache::ReplaceLastFour(workPdf, ".stxt");
      // The JPG option needs the single-page PDF as well, even when PDF pages themselves are not
      // stored.
      if (storePages || storeJpg) {
        if (utils::PathUtil::IsFile(cachePdf)) {
          // A page already in the cache is copied back to the work folder only for the JPG step,
          // which looks for it there.
          if (storeJpg && !utils::PathUtil::IsFile(workPdf)) utils::PathUtil::FileCopy(cachePdf, workPdf);
        } else if (utils::PathUtil::IsFile(workPdf)) {
          if (storePages) pdfutils::PublishCopy(workPdf, cachePdf);
        } else {
          code = pdfutils::ExtractPDFPageGroup(ctx, d, password, page, pdfTemplate, kGroup, pages);
          // A page that could not be extracted is given up here, so its text steps are skipped and
          // it is not counted.
          if (!utils::PathUtil::IsFile(workPdf)) continue;
          if (storePages) pdfutils::PublishCopy(workPdf, cachePdf);
        }
      }
      // Asked again between the steps because one group extraction may cover many pages. The files
      // left behind go with the work folder after the walk.
      if (run.StopRequested()) return kStoppedByUser;
      if (storeJpg && utils::PathUtil::IsFile(workPdf))
        utils::PathUtil::DirectoryCreate(utils::PathUtil::GetDirectoryName(cachePdf) + "/" + std::to_string(dpi) +
                                         "/");
      if (storeTxt && !utils::PathUtil::IsFile(cacheTxt)) {
        // The text may already be there from the group call of an earlier page. Extraction reads
        // the document itself, not the single-page PDF.
        if (!utils::PathUtil::IsFile(workTxt))
          code = pdfutils::PDF_TXTGroup(ctx, d, password, page, txtTemplate, kGroup, pages);
        if (utils::PathUtil::IsFile(workTxt)) pdfutils::PublishCopy(workTxt, cacheTxt);
      }
      if (run.StopRequested()) return kStoppedByUser;
      if (storeStxt && !utils::PathUtil::IsFile(cacheStxt)) {
        if (!utils::PathUtil::IsFile(workStxt))
          code = pdfutils::PDF_RecAdvGroup(ctx, d, password, page, stxtTemplate, kGroup, pages);
        if (utils::PathUtil::IsFile(workStxt)) pdfutils::PublishCopy(workStxt, cacheStxt);
      }
      ::unlink(workPdf.c_str());
      ::unlink(workTxt.c_str());
      ::unlink(workStxt.c_str());
      // Only this page's work files have been removed by now; those a group call made for later
      // pages wait for their turn.
      walk.log().Count("pages");
    }
    walk.log().Count("documents");
    return kOk;
  });
  // Runs however the walk ended, so a stopped run leaves no work folder behind either.
  utils::rmtree(runDir.c_str());
  // A stop takes precedence over any code left by the extractors.
  if (walked == kStoppedByUser) code = kStoppedByUser;
  return p.End(code);
}

}  // namespace kavro_server_proc
