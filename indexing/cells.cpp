// Cells: numbered values of term prefixes (cell names) with a binary index
// of the values each record has, and the cell terms that name the values.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FdIO.h"
#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "inv_format.h"
#include "Lists.h"
#include "postings.h"
#include "terms.h"
#include "term_insert.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"
#include "cells.h"
#include "work_files.h"

namespace kavroa {

namespace {

// Terms of applied link lines are cut to this many bytes.
constexpr int kCellTermMaxLen = 253;

struct Limits {
  int maxPostings = 0;  // a value needs more postings than this
  int minLength = 2;    // and a value text longer than this (UTF-8 bytes)
};

Limits ReadLimits(const KavroaCtx* ctx) {
  Limits l;
  if (ctx->app != nullptr && ctx->app->mainIni) {
    l.maxPostings = utils::TextUtil::Int32ParseExact(
        ctx->app->mainIni->Get("Main", "MAX_POSTINGS_NUMBER_IN_CELL", "0").c_str(), 0);
    l.minLength =
        utils::TextUtil::Int32ParseExact(ctx->app->mainIni->Get("Main", "MAX_LENGTH_CELL_TERM", "2").c_str(), 2);
  }
  return l;
}

// UTF-8 length of the trimmed value text, read as UTF-8 or else CP1251.
int ValueLength(const std::string& value) {
  std::string trimmed = value;
  utils::StringUtils::Trim(trimmed);
  std::wstring wide;
  utils::TextUtil::ReadAllText(trimmed.data(), static_cast<int>(trimmed.size()), wide);
  return utils::TextUtil::GetUTF8Length(wide.data(), static_cast<int>(wide.size()));
}

// Positions the dictionary on `from` or the first term after it; false at
// the end or on an error.
bool Seek(TKavroSpace* space, const std::string& from, char* term) {
  std::memset(term, 0, kavro_01::kInvTermBufSize);
  std::strncpy(term, from.c_str(), kavro_01::kInvTermBufSize - 1);
  const int rc = kavro_32::KavrofindForWalk(space, term);
  return (rc == kOk || rc == kTermNotFound) && term[0] != '\0';
}

bool StartsWith(const char* term, const std::string& prefix) {
  return std::strncmp(term, prefix.c_str(), prefix.size()) == 0;
}

// Writes bytes to a new file beside `path` and puts it in place.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".kavro-new";
  const int fd = work::CreateNew(tmp);
  if (fd < 0) return false;
  bool ok = utils::WriteFully(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0) ok = false;
  struct stat live;
  if (ok && ::stat(path.c_str(), &live) == 0) ::chmod(tmp.c_str(), live.st_mode & 07777);
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

using TermPosting = std::pair<std::string, kavro_01::TifpItemPosting>;

// Every posting of every cell term of the names.
int StaleCellPostings(KavroaCtx* ctx, TKavroSpace* space, const std::vector<std::string>& names,
                      std::vector<TermPosting>& out) {
  const int words = space->isPlus ? 8 : 4;
  char term[kavro_01::kInvTermBufSize];
  for (const std::string& name : names) {
    const std::string prefix = "=" + name;
    bool on = Seek(space, prefix, term);
    while (on && StartsWith(term, prefix)) {
      if (app::CheckStopProcess(ctx->app)) return kStageStopped;
      const std::string current = term;
      if (kavro_32::Kavroinitpost(space) == kOk) {
        const int n = kavro_32::Kavronposts(space);
        for (int i = 0; i < n && kavro_32::Kavronxtpost(space) == kOk; ++i) {
          uint32_t w[8] = {};
          for (int k = 0; k < words; ++k)
            w[k] = static_cast<uint32_t>(kavro_32::Kavroposting(space, static_cast<short>(k + 1)));
          kavro_01::TifpItemPosting p;
          std::memcpy(&p, w, sizeof p);
          out.emplace_back(current, p);
        }
      }
      on = kavro_32::Kavronxtterm(space, term) == kOk;
    }
  }
  return kOk;
}

// Link lines that delete the postings of every cell term of the names.
int StaleCellLines(KavroaCtx* ctx, TKavroSpace* space, const std::vector<std::string>& names, std::string& out) {
  std::vector<TermPosting> stale;
  const int rc = StaleCellPostings(ctx, space, names, stale);
  if (rc != kOk) return rc;
  const int words = space->isPlus ? 8 : 4;
  for (const auto& [term, p] : stale) AppendLinkLine(out, p, words, false, term);
  return kOk;
}

// The values of every cell over the space's index: the cell terms (and their
// link lines) and the items (MFN, value) of each cell.
struct CellValues {
  std::vector<std::string> terms;
  std::string lines;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> items;
};

int ComputeCells(KavroaCtx* ctx, TKavroSpace* space, const std::vector<std::string>& names, bool plus,
                 CellValues& out) {
  const Limits limits = ReadLimits(ctx);
  out.items.assign(names.size(), {});
  char term[kavro_01::kInvTermBufSize];
  for (size_t k = 0; k < names.size(); ++k) {
    int value = 0;
    bool on = Seek(space, names[k], term);
    while (on && StartsWith(term, names[k])) {
      if (app::CheckStopProcess(ctx->app)) {
        Protocol(ctx, "cell build stopped");
        return kStageStopped;  // nothing applied
      }
      const std::string t = term;
      const int n = kavro_32::Kavroinitpost(space) == kOk ? kavro_32::Kavronposts(space) : 0;
      std::string v = t.substr(names[k].size());
      const bool isValue = CellOf(names, t) == static_cast<int>(k) && n > limits.maxPostings && n <= 999999 &&
                           ValueLength(v) > limits.minLength && !v.empty() && v[0] != ' ';
      if (isValue) {
        ++value;
        std::string head = "=" + names[k] + std::to_string(value) + "=";
        // The value text is cut so that the whole cell term survives the
        // 253-byte cut of link-line terms.
        const int room = kCellTermMaxLen - static_cast<int>(head.size());
        if (static_cast<int>(v.size()) > room) backup::concatUtf8(v, std::max(room, 0));
        out.terms.push_back(head + v);
        out.lines += plus ? "1 1 1 1 0 0 0 0 " : "1 1 1 1 ";
        out.lines += out.terms.back() + "\r\n";
        int32_t lastMfn = -1;
        for (int i = 0; i < n && kavro_32::Kavronxtpost(space) == kOk; ++i) {
          const int32_t mfn = kavro_32::Kavroposting(space, 1);
          if (mfn != lastMfn) out.items[k].emplace_back(mfn, value);
          lastMfn = mfn;
        }
      }
      on = kavro_32::Kavronxtterm(space, term) == kOk;
    }
  }
  return kOk;
}

// The cell index file of one cell: 8-byte little-endian pairs by MFN.
std::string CellIndexBytes(std::vector<std::pair<int32_t, int32_t>>& list) {
  std::sort(list.begin(), list.end());
  std::string bytes;
  bytes.reserve(list.size() * 8);
  for (const auto& [mfn, value] : list) {
    for (uint32_t w : {static_cast<uint32_t>(mfn), static_cast<uint32_t>(value)})
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
  }
  return bytes;
}

// Applies a file of link lines under the database's mutex (the file is
// consumed); `what` names the change in the protocol.
int Apply(KavroaCtx* ctx, TKavroSpace* space, const std::string& path, const std::string& lines, bool del) {
  if (lines.empty()) return kOk;
  const int fd = work::CreateNew(path);
  if (fd < 0) {
    Protocol(ctx, "cell link file not created: " + path);
    return kInvertedFileError;
  }
  const bool ok = utils::WriteFully(fd, lines.data(), lines.size());
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return kFileError;
  }
  const int rc = kavro_32::KavroRecIfUpdateFullTextTime(space, 5, path.c_str(), del);
  if (rc != kOk) Protocol(ctx, "cell terms not applied (" + std::to_string(rc) + ")");
  return rc;
}

}  // namespace

std::vector<std::string> ReadCellNames(const std::string& trmPath) {
  std::vector<std::string> names;
  const std::string text = [&] {
    std::string s;
    const int fd = ::open((trmPath + ".cells").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char buf[65536];
    ssize_t n;
    while ((n = work::ReadSome(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
  }();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    names.push_back(line);
    pos = end + 1;
  }
  std::sort(names.begin(), names.end());
  if (!names.empty() && names.front().empty()) names.erase(names.begin());
  return names;
}

int CellOf(const std::vector<std::string>& names, std::string_view term) {
  for (size_t k = 0; k < names.size(); ++k)
    if (term.size() >= names[k].size() && term.compare(0, names[k].size(), names[k]) == 0)
      return static_cast<int>(k);
  return -1;
}

int BuildCells(KavroaCtx* ctx, TKavroSpace* space) {
  if (ctx == nullptr || space == nullptr || space->trmPath == nullptr) return kInvertedFileError;
  const std::string p = space->trmPath;
  work::DbLock lock(space, ctx->lockWait, kavro_32::kJobCells);
  if (lock.Take() != kOk) return kDbLocked;
  const std::vector<std::string> names = ReadCellNames(p);
  if (names.empty()) return kInvertedFileError;
  const bool plus = ctx->fullText || space->isPlus;

  // Walk the terms of every cell name; values are numbered per cell.
  CellValues cells;
  const int walked = ComputeCells(ctx, space, names, plus, cells);
  if (walked != kOk) return walked;

  // Cell terms of an earlier build go before the new ones come.
  std::string stale;
  const int staleRc = StaleCellLines(ctx, space, names, stale);
  if (staleRc != kOk) return staleRc;

  // The index files, each built beside and put in place.
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string path = p + ".cell" + std::to_string(k + 1);
    if (!ReplaceFile(path, CellIndexBytes(cells.items[k]))) Protocol(ctx, "cell file not created: " + path);
  }

  // The cell terms, applied under the database's mutex once the lock is off.
  lock.Release();
  const std::string linkPath = p + ".cell";
  KeepCellLinkCopy(ctx, linkPath, cells.lines);
  int rc = Apply(ctx, space, linkPath, stale, true);
  if (rc == kOk) rc = Apply(ctx, space, linkPath, cells.lines, false);
  return rc;
}

void KeepCellLinkCopy(KavroaCtx* ctx, const std::string& linkPath, const std::string& lines) {
  if (utils::PathUtil::IsFile(linkPath + "0")) return;
  if (!ReplaceFile(linkPath + "0", lines)) Protocol(ctx, "cell file not created: " + linkPath + "0");
}

int StageCells(KavroaCtx* ctx, TKavroSpace* staged, const std::string& stagedBase, const std::vector<std::string>& names,
               std::vector<std::string>& files, std::string& lines) {
  files.clear();
  lines.clear();
  const bool plus = ctx->fullText || staged->isPlus;
  CellValues cells;
  int rc = ComputeCells(ctx, staged, names, plus, cells);
  std::vector<TermPosting> stale;
  if (rc == kOk) rc = StaleCellPostings(ctx, staged, names, stale);
  if (rc != kOk) return rc;
  // Cell terms of a link file that held them give way to the new ones; all
  // of it in one change of the staged files.
  if (!stale.empty() || !cells.terms.empty()) {
    if (!kavro_32::BeginTermTxn(staged)) return kInvertedFileError;
    for (const auto& [term, p] : stale) {
      rc = kavro_32::DeleteTerm(staged, term.c_str(), p);
      if (rc != kOk) break;
    }
    kavro_01::TifpItemPosting one{};
    one.mfn = one.tag = one.occ = one.cnt = 1;
    for (size_t i = 0; rc == kOk && i < cells.terms.size(); ++i)
      rc = kavro_32::InsertTermOnce(staged, cells.terms[i].c_str(), one);
    if (rc != kOk) {
      kavro_32::AbortTermTxn(staged);
      return rc;
    }
    rc = kavro_32::CommitTermChanges(staged);
    if (rc != kOk) return rc;
  }
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string suffix = ".cell" + std::to_string(k + 1);
    const std::string bytes = CellIndexBytes(cells.items[k]);
    const std::string path = stagedBase + suffix;
    if (work::WriteNewFile(ctx, path, bytes.data(), bytes.size(), kFileError) != kOk) {
      Protocol(ctx, "cell file not created: " + path);
      return kFileError;
    }
    files.push_back(suffix);
  }
  lines = cells.lines;
  return kOk;
}

int KavroCreateCells(KavroaCtx* ctx, TKavroSpace* space) { return BuildCells(ctx, space); }

int KavroDeleteCells(KavroaCtx* ctx, TKavroSpace* space) {
  if (ctx == nullptr || space == nullptr || space->trmPath == nullptr) return kInvertedFileError;
  const std::string p = space->trmPath;
  work::DbLock lock(space, ctx->lockWait, kavro_32::kJobCells);
  if (lock.Take() != kOk) return kDbLocked;
  const std::vector<std::string> names = ReadCellNames(p);
  if (names.empty()) return kInvertedFileError;
  std::string stale;
  const int rc = StaleCellLines(ctx, space, names, stale);
  if (rc != kOk) return rc;
  lock.Release();
  return Apply(ctx, space, p + ".cell", stale, true);
}

}  // namespace kavroa
