// Whether a page of a document can be split off, and copies into the page
// cache that readers never see half written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "FdIO.h"
#include "IniFile.h"
#include "PathUtil.h"
#include "TextUtil.h"
#include "app_context.h"
#include "extract_job.h"
#include "pdf_utils.h"

namespace pdfutils {

namespace {

std::string Setting(const app::KavroAppContext* ctx, const char* section, const char* key, const char* def) {
  return ctx != nullptr && ctx->mainIni ? ctx->mainIni->Get(section, key, def) : std::string(def);
}

}  // namespace

// Decides by doing: one page is really split off into a new folder and its file looked for.
int PdfPageCheck(app::KavroAppContext* ctx, const std::string& path, const std::string& password,
                 const std::string& workParent) {
  if (path.empty() || !utils::PathUtil::IsFile(path)) return -2;
  const int wanted = utils::TextUtil::Int32ParseExact(Setting(ctx, "FullText", "PDFPageNumber", "1").c_str(), 1);
  int pages = 1;
  // The page count is needed only for a page above 1. With PDFPageNumber 9 a document of 4 pages
  // is checked at page 4; 0 or a negative number means page 1.
  if (wanted >= 2) {
    pages = PDFGetNumPages(ctx, path, password);
    if (pages < 1) return -1;
  }
  const int page = std::min(std::max(wanted, 1), pages);
  std::string parent = workParent;
  if (parent.empty() || !utils::PathUtil::DirectoryExists(parent)) parent = "/tmp";
  // The folder has to be new, because ExtractPDFPageGroup takes an existing page file as work
  // already done.
  std::string folder = parent + "/kavro64-page-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return -1;
  const std::string pattern = folder + "/flc_" + utils::PathUtil::GetFileName(path);
  int total = 0;
  int rc = ExtractPDFPageGroup(ctx, path, password, page, pattern, 1, total) == 0 ? 0 : -1;
  // ExtractPDFPageGroup also returns 0 when the splitting library cannot be loaded, so the file
  // itself is the proof.
  if (!utils::PathUtil::IsFile(PageFileName(path, pattern, page))) rc = -1;
  utils::rmtree(folder.c_str());
  return rc;
}

bool PublishCopy(const std::string& from, const std::string& to) {
  if (utils::PathUtil::IsFile(to)) return false;
  // The temporary file lies beside the target, since a hard link cannot cross file systems.
  std::string temp = to + ".XXXXXX";
  const int out = ::mkstemp(temp.data());
  if (out < 0) return false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // The end of the source leaves ok as it was, so an empty file is copied too.
    if (n <= 0) break;
    ok = utils::WriteFully(out, buf, static_cast<size_t>(n));
  }
  if (in >= 0) ::close(in);
  ::fchmod(out, 0644);
  // The file is closed, and any late write error known, before the target name appears.
  if (::close(out) != 0) ok = false;
  // A hard link never replaces a name that exists.
  if (ok) ok = ::link(temp.c_str(), to.c_str()) == 0;
  ::unlink(temp.c_str());
  return ok;
}

}  // namespace pdfutils
