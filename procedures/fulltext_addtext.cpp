// Catalogue records for document files, and the input rule of the document
// procedures.

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PathUtil.h"
#include "StringUtils.h"
#include "document_records.h"
#include "fields.h"
#include "record_read.h"
#include "fulltext_input.h"
#include "fulltext_procedures.h"
#include "procedure_frame.h"
#include "result_codes.h"

namespace kavro_server_proc {

namespace {

// Used with IsRegular to sort an input path; a path that is neither and has no * counts as not
// found.
bool IsDirectory(const std::string& path) { return utils::PathUtil::DirectoryExists(path); }
bool IsRegular(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts as one, while a missing path
  // gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lowercased so that .PDF and .pdf compare equal; the result keeps its dot.
std::string LowerExtension(const std::string& path) {
  std::string ext = utils::PathUtil::GetExtension(path);
  utils::StringUtils::ToLower(ext);
  return ext;
}

std::string Absolute(const std::string& path) {
  // The empty check comes first so that path[0] is not read from an empty path.
  return !path.empty() && path[0] == '/' ? path : utils::PathUtil::GetFullPath(path);
}

}  // namespace

// Finds out what the input is and may rewrite the path: one that does not exist as given is tried
// beside the executable. A path with a * is accepted without looking for matches. On false, both
// path and kind are left unchanged.
bool ResolveDocInput(std::string& path, DocInputKind& kind) {
  if (path.find('*') == std::string::npos && !IsDirectory(path) && !IsRegular(path)) {
    const std::string beside =
        utils::PathUtil::Combine(utils::PathUtil::GetDirectoryName(utils::PathUtil::GetExePathA()), path);
    if (!IsDirectory(beside) && !IsRegular(beside)) return false;
    path = beside;
  }
  // The file test comes before the mask test, so an existing file with a * in its name is taken as
  // that one file.
  if (IsRegular(path))
    kind = DocInputKind::kFile;
  else if (path.find('*') != std::string::npos)
    kind = DocInputKind::kMask;
  else
    kind = DocInputKind::kFolder;
  return true;
}

// Lists the documents behind an input that ResolveDocInput has classified. The pdfOnly flag
// matters only for a single file, since folders and masks yield only PDF files in any case.
std::vector<std::string> DocInputFiles(const std::string& path, DocInputKind kind, bool pdfOnly) {
  std::vector<std::string> files;
  if (kind == DocInputKind::kFile) {
    // A single file of another type leaves the list empty, which the callers report as no input
    // files.
    if (!pdfOnly || LowerExtension(path) == ".pdf") files.push_back(Absolute(path));
    return files;
  }
  std::vector<std::string> found;
  if (kind == DocInputKind::kFolder) {
    utils::PathUtil::DirectoryGetFiles(path, "*.pdf", found);
  } else {
    // Made absolute before it is split, so that a bare "*.pdf" also has a folder part to search.
    const std::string mask = Absolute(path);
    utils::PathUtil::DirectoryGetFiles(utils::PathUtil::GetDirectoryName(mask), utils::PathUtil::GetFileName(mask),
                                       found);
  }
  // Folder results were already chosen by "*.pdf", but a mask may match anything: "/in/a*" finding
  // a1.pdf and a2.txt keeps only a1.pdf.
  for (const std::string& f : found)
    if (IsRegular(f) && (kind == DocInputKind::kFolder || LowerExtension(f) == ".pdf")) files.push_back(f);
  // In name order, whatever order the folder lists them in.
  std::sort(files.begin(), files.end());
  return files;
}

// Makes one catalogue record per document file. The input is checked before the database is
// opened, so a wrong path costs nothing but a message. A file that fails does not stop the others,
// and the first failure becomes the return code.
int KavroAddText(app::KavroAppContext* ctx, std::string name, std::string input, std::ostream& out) {
  Protocol early(out);
  if (input.empty()) {
    early.Line("pdf directory not set");
    return kNotApplicable;
  }
  const std::string given = input;
  DocInputKind kind = DocInputKind::kFolder;
  if (!ResolveDocInput(input, kind)) {
    early.Line("pdf directory not found: " + given);
    return kNotApplicable;
  }
  ProcedureRun run(ctx, name, out);
  if (!run.opened()) return run.openCode();
  Protocol& p = run.protocol();
  p.Line("AddText");
  const std::vector<std::string> files = DocInputFiles(input, kind, false);
  if (files.empty()) {
    p.Line("no input files by path " + input);
    return kNotApplicable;
  }
  ProcLog log(run.folders(), run.name(), "AddText");
  int first = kOk;
  int64_t done = 0;
  for (const std::string& file : files) {
    if (run.StopRequested()) return p.End(kStoppedByUser);
    std::string message;
    // Remembered to see afterwards whether the database grew: from 101, a new record has to bring
    // it to at least 102.
    const int before = kavro_32::Kavromaxmfn(run.space());
    const int rc = kavroa::KavroAddText(run.space(), file, message);
    // A message is preferred to the bare code in the protocol line, but it does not decide whether
    // the file counts as added.
    if (!message.empty())
      p.Line(file + " error: " + message);
    else if (rc != kOk)
      p.Line(file + " error: " + std::to_string(rc));
    else
      p.Line(file + " ok");
    // A record refused, or not made at all, is this run's failure.
    const bool made = rc == kOk && kavro_32::Kavromaxmfn(run.space()) > before;
    if (!made) {
      log.Count("failed");
      // When the call reports success and yet no record appeared, there is no error code to pass
      // on, so kNotApplicable is used.
      if (first == kOk) first = rc != kOk ? rc : kNotApplicable;
    } else {
      log.Count("added");
    }
    log.Progress(++done, static_cast<int64_t>(files.size()), kFullTextProgressEvery);
  }
  p.Line("Done");
  return first;
}

}  // namespace kavro_server_proc
