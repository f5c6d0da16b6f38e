// Cleaning PDF files into an output folder.

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "app_context.h"
#include "fulltext_input.h"
#include "fulltext_procedures.h"
#include "pdf_utils.h"
#include "procedure_frame.h"
#include "result_codes.h"

namespace kavro_server_proc {

namespace {

// Resolves links, "." and ".." so that two spellings of one folder compare equal. A path that
// cannot be resolved gives an empty string.
std::string RealDir(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

// Writes a cleaned copy of each input PDF under the same name in the output folder. All checks on
// input and output come before the first write. After that a failed file does not stop the rest,
// and the first failure is returned.
int KavroPdfClean(app::KavroAppContext* ctx, std::string input, std::string outputDir, std::ostream& out) {
  Protocol p(out);
  const std::string given = input;
  DocInputKind kind = DocInputKind::kFolder;
  if (!ResolveDocInput(input, kind)) {
    p.Line("pdf directory not found: " + given);
    return kNotApplicable;
  }
  utils::StringUtils::TrimRight(outputDir, "\\/");
  if (!utils::PathUtil::DirectoryExists(outputDir)) {
    p.Line("output directory not found: " + outputDir);
    return kNotApplicable;
  }
  p.Line("PdfClean");
  // With pdfOnly set, a single input file that is not a PDF ends up as no input.
  const std::vector<std::string> files = DocInputFiles(input, kind, true);
  if (files.empty()) {
    p.Line("no input files by path " + input);
    return kNotApplicable;
  }
  // Cleaning into the input's own folder would write each file over itself.
  const std::string outReal = RealDir(outputDir);
  // Every file is checked before any is written, so a refusal leaves the output folder untouched.
  for (const std::string& file : files) {
    if (RealDir(utils::PathUtil::GetDirectoryName(file)) == outReal) {
      p.Line("output directory is the input directory: " + outputDir);
      return kNotApplicable;
    }
  }
  const std::string password = ctx != nullptr && ctx->mainIni ? ctx->mainIni->Get("MAIN", "PDFPassword", "") : "";
  int first = kOk;
  const int total = static_cast<int>(files.size());
  for (int i = 0; i < total; ++i) {
    // A stop takes effect between files. Those already cleaned stay, and an earlier failure is
    // returned in preference to the stop code.
    if (app::CheckStopProcess(ctx)) return first != kOk ? first : kStoppedByUser;
    const std::string& file = files[static_cast<size_t>(i)];
    const std::string name = utils::PathUtil::GetFileName(file);
    const std::string target = utils::PathUtil::Combine(outputDir, name);
    // Written beside the target and renamed over it only when complete.
    std::string temp = target + ".kavro-clean-XXXXXX";
    // mkstemp fills in the X characters and creates the file, which reserves the name. The
    // descriptor is closed at once because PdfClean works by path.
    const int fd = ::mkstemp(temp.data());
    int rc = fd < 0 ? kFileError : kOk;
    if (fd >= 0) {
      ::close(fd);
      rc = pdfutils::PdfClean(ctx, file, temp, password);
      // Being in the same folder, the rename replaces the target in one step. When cleaning fails,
      // an existing target is left as it was and only the temporary file is removed.
      if (rc == kOk && ::rename(temp.c_str(), target.c_str()) != 0) rc = kFileError;
      if (rc != kOk) ::unlink(temp.c_str());
    }
    p.Line(std::to_string(i + 1) + " of " + std::to_string(total) + " " + name + (rc == kOk ? " OK" : " ERROR"));
    if (rc != kOk && first == kOk) first = rc;
  }
  return first;
}

}  // namespace kavro_server_proc
