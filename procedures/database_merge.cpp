// Merging databases: the sources' records appended to the target with
// shifted MFNs, and the inverted files merged from dumps (the target's own,
// the sources' shifted by the same amounts), sorted and loaded.
//
// A run keeps a note in the work folder (<target>_merge.run) from before
// its first append until it ends well: the sources, and each source whose
// records went into the target with their shift and what the merge wrote
// (kavro_32::MergeIntent). A run that did not end (killed, stopped,
// failed) leaves it, says how to finish it, and the next run with the same
// sources finishes it while the target and those sources still hold what
// it found and left: the records noted are not merged again, those of a
// merge whose control record went in just before the kill are known from
// the target's merge intent, the others are merged, and the target's dump
// leaves out the postings of the merged MFNs, which a load of the run that
// did not end may have put there, before the sources' dumps join it. A
// target that holds no record any more holds nothing of that run: the
// note is dropped and the merge runs as a new one. Any other change, and
// a run with other sources, is refused before anything changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "FdIO.h"
#include "app_context.h"
#include "db_files.h"
#include "locks.h"
#include "index_switch.h"
#include "master_file.h"
#include "merge_intent.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "bulk_build.h"
#include "maint_runs.h"
#include "procedures.h"
#include "procedure_frame.h"

namespace kavro_server_proc {

namespace {

constexpr int kNotAllowed = -500;
constexpr int kNotRenamed = -702;

bool HasCompanion(const TKavroSpace* space) {
  return space->isPlus && space->ftSpace && space->ftSpace->isFtCompanion;
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Appends the file `from` to the existing file `to`, block by block.
bool Append(const std::string& from, const std::string& to, Protocol& protocol) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    protocol.Line("file not exists: " + LineText(from));
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    protocol.Line("file not open: " + LineText(to));
    return false;
  }
  char block[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = kavroa::work::ReadSome(in, block, sizeof block);
    if (n == 0) break;
    if (n < 0 || !utils::WriteFully(out, block, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) protocol.Line("file write error: " + LineText(to));
  return ok;
}

struct Source {
  std::string name;
  SpacePtr space;
  int shift = 0;          // the catalogue's
  int fullTextShift = 0;  // the companion's, when both have one
};

// The note of a merge into the target: its first lines name the target and
// the sources ("T name", "S name" each), and a line "E" ends them; a line
// "C source shift records" (catalogue) or "F source shift records"
// (companion) follows each merge of a source's master file that went in,
// with what that merge wrote into the target and the source as it read it
// (kavro_32::MergeIntent), so that a run again finishes the merge only
// while both still hold that. Notes of the first version have no such
// words, and notes of the first two no "E" line.
class MergeNote {
 public:
  explicit MergeNote(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // What one merge of a source's master file left.
  struct Went {
    int shift = 0;
    int records = 0;  // the source's MFNs
    kavro_32::MergeIntent facts;  // `written` when the note has them
  };

  enum class Found { kNone, kRead, kUnreadable };
  // The note, when there is one. A note that is there but does not read
  // as this procedure writes it (not a file, empty, damaged, cut short)
  // cannot tell which sources went in: kUnreadable, and `why` says what is
  // wrong with it.
  Found Read(std::string& why) {
    target_.clear();
    sources_.clear();
    merged_.clear();
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) {
      if (errno == ENOENT) return Found::kNone;
      why = "it cannot be read (" + std::string(std::strerror(errno)) + ")";
      return Found::kUnreadable;
    }
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
      why = S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a file";
      return Found::kUnreadable;
    }
    std::string text;
    if (!ReadWhole(text)) {
      why = "it cannot be read (" + std::string(std::strerror(errno)) + ")";
      return Found::kUnreadable;
    }
    why = Parse(text);
    if (why.empty()) return Found::kRead;
    target_.clear();
    sources_.clear();
    merged_.clear();
    return Found::kUnreadable;
  }
  bool Same(const std::string& target, const std::vector<std::string>& sources) const {
    return target == target_ && sources == sources_;
  }
  // What a source's master file that went in left ('C' catalogue, 'F'
  // companion); null when none did.
  const Went* Merged(char kind, const std::string& source) const {
    const auto it = merged_.find(std::string(1, kind) + " " + source);
    return it == merged_.end() ? nullptr : &it->second;
  }
  bool AnyMerged() const { return !merged_.empty(); }
  // The MFNs that went into the target's catalogue ('C') or companion
  // ('F'), first and last.
  std::vector<std::pair<int, int>> Ranges(char kind) const {
    std::vector<std::pair<int, int>> out;
    for (const auto& [key, m] : merged_)
      if (key[0] == kind && m.records > 0) out.emplace_back(m.shift + 1, m.shift + m.records);
    return out;
  }
  // What went into the target, for a protocol line.
  std::string Describe() const {
    std::string text;
    for (const auto& [key, m] : merged_) {
      if (key[0] != 'C') continue;
      if (!text.empty()) text += ", ";
      text += "the records of " + key.substr(2) + " (MFN " + std::to_string(m.shift + 1) + " to " +
              std::to_string(m.shift + m.records) + ")";
    }
    return text.empty() ? "no records" : text;
  }
  // A new note, written whole and durable.
  bool Begin(const std::string& target, const std::vector<std::string>& sources) {
    std::string text = std::string(kMagic) + "\nT " + target + "\n";
    for (const std::string& s : sources) text += "S " + s + "\n";
    text += "E\n";
    const std::string tmp = path_ + ".tmp";
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = utils::WriteFully(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    ok = ok && ::rename(tmp.c_str(), path_.c_str()) == 0 && kavro_32::SyncFolderOf(path_);
    if (!ok) ::unlink(tmp.c_str());
    target_ = target;
    sources_ = sources;
    merged_.clear();
    return ok;
  }
  // Notes, durably, that a source's master file went in, as `facts` say.
  bool Add(char kind, const std::string& source, int shift, int records, const kavro_32::MergeIntent& facts) {
    char words[160] = {};
    if (facts.written)
      std::snprintf(words, sizeof words, " %d %" PRId32 " %" PRId64 " %" PRId32 " %" PRId64 " %016" PRIx64 " ",
                    facts.part, facts.nextMfn, facts.freeEnd, facts.count, facts.end, facts.entries);
    const std::string line = std::string(1, kind) + " " + source + " " + std::to_string(shift) + " " +
                             std::to_string(records) +
                             (facts.written ? words + facts.file + " " + facts.sourceStamp : "") + "\n";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = utils::WriteFully(fd, line.data(), line.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    Went& m = merged_[std::string(1, kind) + " " + source];
    m.shift = shift;
    m.records = records;
    m.facts = facts;
    return ok;
  }
  void Remove() {
    if (::unlink(path_.c_str()) == 0) (void)kavro_32::SyncFolderOf(path_);
  }

 private:
  static constexpr const char* kMagic = "KAVRO64-MERGE-RUN 3";
  static constexpr const char* kMagicSecond = "KAVRO64-MERGE-RUN 2";
  static constexpr const char* kMagicFirst = "KAVRO64-MERGE-RUN 1";

  // The note's bytes; false (errno set) when they cannot be read.
  bool ReadWhole(std::string& text) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = kavroa::work::ReadSome(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    const int error = errno;
    ::close(fd);
    errno = error;
    return n == 0;
  }

  // Reads the note's text: empty when it is one as this procedure writes
  // it, else what is wrong with it. Every line is whole and of its place:
  // the mark of the version, "T" once, the "S" lines, "E" in notes of the
  // third version, then "C" and "F" lines of noted sources with all their
  // words.
  std::string Parse(const std::string& text) {
    if (text.empty()) return "it is empty";
    if (text.back() != '\n') return "it ends inside a line (it was cut short)";
    std::vector<std::string> lines;
    for (size_t from = 0; from < text.size();) {
      const size_t end = text.find('\n', from);
      lines.push_back(text.substr(from, end - from));
      from = end + 1;
    }
    const bool third = lines[0] == kMagic;
    if (!third && lines[0] != kMagicSecond && lines[0] != kMagicFirst)
      return "its first line is not that of a merge note";
    bool ended = !third;  // the list of sources
    for (size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> words;
      for (size_t from = 0; from <= lines[i].size();) {
        const size_t end = std::min(lines[i].find(' ', from), lines[i].size());
        words.push_back(lines[i].substr(from, end - from));
        from = end + 1;
      }
      const std::string& kind = words[0];
      const bool named = words.size() >= 2 && !words[1].empty();
      bool sound = false;
      if (i == 1) {
        sound = kind == "T" && named && words.size() == 2;
        if (sound) target_ = words[1];
      } else if (kind == "S" && (!third || !ended) && merged_.empty()) {
        sound = named && words.size() == 2;
        if (sound) sources_.push_back(words[1]);
      } else if (kind == "E" && third && !ended) {
        sound = words.size() == 1;
        ended = true;
      } else if ((kind == "C" || kind == "F") && ended) {
        sound = named && std::find(sources_.begin(), sources_.end(), words[1]) != sources_.end() &&
                ParseWent(words, merged_[kind + " " + words[1]]);
      }
      if (!sound) return "its line " + std::to_string(i + 1) + " is not one of a merge note";
    }
    if (target_.empty()) return "it does not name its target (it was cut short)";
    if (!ended) return "its list of sources does not end (it was cut short)";
    return {};
  }

  // The words of a "C" or "F" line after the source's name: the shift and
  // the count, and the facts of what the merge wrote, all of them or none.
  static bool ParseWent(const std::vector<std::string>& words, Went& m) {
    if (words.size() != 4 && words.size() != 12) return false;
    auto number = [&](size_t i, auto& to) {
      const std::string& w = words[i];
      if (w.empty() || w.size() > 19) return false;
      char* end = nullptr;
      errno = 0;
      const long long v = std::strtoll(w.c_str(), &end, 10);
      if (errno != 0 || *end != '\0' || v < 0) return false;
      to = static_cast<std::remove_reference_t<decltype(to)>>(v);
      return static_cast<long long>(to) == v;
    };
    if (!number(2, m.shift) || !number(3, m.records)) return false;
    if (words.size() == 4) return true;
    kavro_32::MergeIntent& f = m.facts;
    const std::string& entries = words[9];
    if (!number(4, f.part) || !number(5, f.nextMfn) || !number(6, f.freeEnd) || !number(7, f.count) ||
        !number(8, f.end) || entries.size() != 16 ||
        entries.find_first_not_of("0123456789abcdef") != std::string::npos || words[10].empty() ||
        words[11].empty())
      return false;
    f.entries = std::strtoull(entries.c_str(), nullptr, 16);
    f.file = words[10];
    f.sourceStamp = words[11];
    f.shift = m.shift;
    f.written = true;
    return true;
  }

  std::string path_;
  std::string target_;
  std::vector<std::string> sources_;
  std::map<std::string, Went> merged_;
};

// Leaves out of a link file the lines whose MFN (their first number) lies
// in one of the ranges. False when it cannot be read or written.
bool DropMfns(const std::string& path, const std::vector<std::pair<int, int>>& ranges, Protocol& protocol) {
  if (ranges.empty()) return true;
  const std::string tmp = path + ".tmp";
  {
    std::ifstream in(path, std::ios::binary);
    std::ofstream kept(tmp, std::ios::binary | std::ios::trunc);
    if (!in || !kept) {
      protocol.Line("file not open: " + LineText(path));
      return false;
    }
    for (std::string line; std::getline(in, line);) {
      const long mfn = std::strtol(line.c_str(), nullptr, 10);
      const bool merged = std::any_of(ranges.begin(), ranges.end(),
                                      [&](const std::pair<int, int>& r) { return mfn >= r.first && mfn <= r.second; });
      if (!merged) kept << line << '\n';
    }
    kept.flush();
    if (!kept || in.bad()) {
      protocol.Line("file write error: " + LineText(tmp));
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    protocol.Line("file write error: " + LineText(path));
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// A merge of `source` into `destination` whose control record went in
// while the run that made it did not live to note it: its intent, with what
// the merge wrote, is still beside the destination's master file. False
// when there is none.
bool MergedUnnoted(TKavroSpace* destination, TKavroSpace* source, kavro_32::MergeIntent& intent) {
  if (kavro_32::FindMergeIntent(destination, intent) != kavro_32::MergeState::kPublished) return false;
  return source->mstPath != nullptr && intent.source == source->mstPath;
}

bool PublishedIntent(TKavroSpace* destination) {
  kavro_32::MergeIntent intent;
  return destination != nullptr &&
         kavro_32::FindMergeIntent(destination, intent) == kavro_32::MergeState::kPublished;
}

// What a run that did not end left of one source's master file in the
// target: the shift and the MFNs it gave, and what it wrote as its note or
// its intent says.
struct LeftByRun {
  char kind = 'C';
  const Source* source = nullptr;
  TKavroSpace* from = nullptr;
  TKavroSpace* into = nullptr;
  int shift = 0;
  int records = 0;
  kavro_32::MergeIntent facts;
  bool noted = false;  // in the note; else in the intent alone
};

// What no longer stands of what the run left: the source written to since
// (or put back from a copy), or the target's records it gave written to,
// the target emptied, made anew, restored or reorganised; empty while all
// of it stands. `from` and `into` name the two in the text.
std::string WhatChanged(const LeftByRun& left, const std::string& from, const std::string& into) {
  const int now = kavro_32::Kavromaxmfn(left.from) - 1;
  const bool sourceChanged =
      left.facts.written ? kavro_32::MasterStamp(left.from) != left.facts.sourceStamp : now != left.records;
  if (sourceChanged)
    return from + " changed since its records went into " + into + " (it held " + std::to_string(left.records) +
           " records, " + (now == left.records ? std::string("and was written to since") : "now " + std::to_string(now)) +
           ")";
  const std::string went =
      "the records of " + from + ", MFN " + std::to_string(left.shift + 1) + " to " + std::to_string(left.shift + left.records);
  std::string why;
  const int held = kavro_32::Kavromaxmfn(left.into) - 1;
  if (held < left.shift + left.records) {
    why = "it holds " + std::to_string(held) + " records";
  } else if (kavro_32::MergeStillHeld(left.into, left.facts, why)) {
    return {};
  }
  return into + " no longer holds what went in (" + went + "): " + why;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

}  // namespace

int KavroMergeDB(app::KavroAppContext* ctx, std::vector<std::string> sources, std::string target,
                 std::ostream& out) {
  Protocol protocol(out);
  target = backup::LowerDbName(target);
  for (std::string& s : sources) {
    s = backup::LowerDbName(s);
    if (s == target) {
      protocol.Line("Merging into same database not allowed");
      return kNotAllowed;
    }
  }
  std::vector<Source> opened;
  for (const std::string& s : sources) {
    int rc = kOk;
    Source source;
    source.name = s;
    source.space.reset(KavroOpenDb(ctx, s, out, rc));
    if (!source.space) return rc;
    opened.push_back(std::move(source));
  }
  int rc = kOk;
  SpacePtr targetSpace(KavroOpenDb(ctx, target, out, rc));
  if (!targetSpace) return rc;
  TKavroSpace* dest = targetSpace.get();
  // A plain source's records get their GUIDs as they go into a plus target,
  // and its index joins the target's; the target's companion keeps its own.
  // A plain target has no companion for a plus source's pages, whose
  // documents' texts would no longer be found: that merge is refused.
  for (const Source& s : opened) {
    if (s.space->isPlus && !dest->isPlus) {
      protocol.Line("Merging a plus database into a plain one not allowed: " + s.name + " (" + target +
                    " has no full-text companion for the pages of its documents)");
      return kNotAllowed;
    }
  }

  protocol.Line("MergeDb");
  ProcFolders folders;
  GetProcFolders(ctx, folders);
  MaintPtr maint(kavroa::KavroA_init(ctx));
  if (!maint) return protocol.End(kNoMemory);
  if (!WorkFolderReady(ctx, folders.work, protocol)) return protocol.End(kFileError);
  ProcLog log(folders, target, "MergeDb");
  StageLog stages(maint.get(), log);
  kavroa::KavroaCtx* m = maint.get();
  m->mode = 2;
  m->fullText = dest->isPlus;
  auto stopped = [&] { return app::CheckStopProcess(ctx); };
  auto result = [&](int code) { protocol.Line("result " + std::to_string(code)); };

  const std::string base = folders.work + target;
  const std::string ftBase = base + "--text";
  const bool targetFt = HasCompanion(dest);
  int code = kOk;
  bool appended = false;  // records went into the target

  // The note of a run that did not end: finished by a run with the same
  // sources, in their order, while the target and those sources still hold
  // what it left; nothing else runs until then.
  MergeNote note(folders.work + target + "_merge.run");
  std::vector<std::string> names;
  for (const Source& s : opened) names.push_back(s.name);
  std::string unreadable;
  const MergeNote::Found found = note.Read(unreadable);
  if (found == MergeNote::Found::kUnreadable) {
    // It cannot tell which sources went in: a run now might merge them again.
    Warning(ctx, protocol,
            "The note of a merge into " + LineText(target) + " (" + LineText(note.path()) + ") cannot be read: " +
                unreadable + ". Nothing was merged. To keep what went in, remove that note and rebuild the "
                "dictionary of " + LineText(target) + "; a merge appends every record of its sources again");
    return protocol.End(kDbLocked);
  }
  bool resuming = found == MergeNote::Found::kRead;
  std::vector<LeftByRun> left;
  if (resuming) {
    const bool same = note.Same(target, names);
    std::string changed;
    for (const Source& s : opened) {
      if (!same) break;
      for (const char kind : {'C', 'F'}) {
        LeftByRun l;
        l.kind = kind;
        l.source = &s;
        const bool companion = kind == 'F';
        if (companion && !(targetFt && HasCompanion(s.space.get()))) continue;
        l.from = companion ? s.space->ftSpace : s.space.get();
        l.into = companion ? dest->ftSpace : dest;
        if (const MergeNote::Went* w = note.Merged(kind, s.name)) {
          l.shift = w->shift;
          l.records = w->records;
          l.facts = w->facts;
          l.noted = true;
        } else if (MergedUnnoted(l.into, l.from, l.facts)) {
          l.shift = l.facts.shift;
          l.records = l.facts.written ? l.facts.count : kavro_32::Kavromaxmfn(l.from) - 1;
        } else {
          continue;
        }
        if (changed.empty())
          changed = WhatChanged(l, companion ? s.name + backup::kCompanionMark : s.name,
                                companion ? target + backup::kCompanionMark : target);
        left.push_back(l);
      }
    }
    const bool anyLeft =
        note.AnyMerged() || !left.empty() || PublishedIntent(dest) || (targetFt && PublishedIntent(dest->ftSpace));
    const bool holdsNone =
        kavro_32::Kavromaxmfn(dest) == 1 && (!targetFt || kavro_32::Kavromaxmfn(dest->ftSpace) == 1);
    if (!anyLeft && !same) {
      // A run that left nothing in the target is over.
      note.Remove();
      resuming = false;
    } else if (anyLeft && holdsNone) {
      // Emptied or made anew since: nothing of that run is in the target.
      protocol.Line("The merge into " + target + " that did not end (" + LineText(note.path()) + ") left nothing that " +
                    target + " holds now (it holds no record): this merge runs as a new one");
      note.Remove();
      resuming = false;
    } else if (!same) {
      Warning(ctx, protocol,
              "A merge into " + LineText(target) + " did not end (" + LineText(note.path()) + "): " + note.Describe() +
                  " went in; run it again with the same sources to finish it");
      return protocol.End(kDbLocked);
    } else if (!changed.empty()) {
      Warning(ctx, protocol,
              "The merge into " + LineText(target) + " that did not end (" + LineText(note.path()) +
                  ") cannot be finished: " + LineText(changed) + ". Nothing was merged. To keep what went in (" +
                  note.Describe() + "), remove that note and rebuild the dictionary of " + LineText(target) +
                  "; a merge appends every record of its sources again");
      return protocol.End(kDbLocked);
    }
    if (!resuming) left.clear();
  }
  if (!resuming && !note.Begin(target, names)) {
    Warning(ctx, protocol, app::WriteFailedText(LineText(note.path()), errno));
    return protocol.End(kFileError);
  }
  if (resuming) protocol.Line("Finishing the merge that did not end (" + LineText(note.path()) + ")");

  // Master files. Each merge that goes in is noted before its intent goes.
  auto mergeOne = [&](char kind, Source& s, TKavroSpace* from, TKavroSpace* into, int& shift) {
    const auto earlier = std::find_if(left.begin(), left.end(), [&](const LeftByRun& l) {
      return l.kind == kind && l.source == &s;
    });
    if (earlier != left.end()) {
      shift = earlier->shift;
      protocol.Line("merged before, shift " + std::to_string(shift));
      if (!earlier->noted && !note.Add(kind, s.name, shift, earlier->records, earlier->facts)) {
        Warning(ctx, protocol, app::WriteFailedText(LineText(note.path()), errno));
        return kFileError;  // the intent stays: a run again knows the merge went in
      }
      // Noted: its intent, if it is still there, is done with.
      kavro_32::MergeIntent done;
      if (MergedUnnoted(into, from, done)) kavro_32::RemoveMergeIntent(into);
      return kOk;
    }
    const int rc = kavroa::KavroMergeMstXrf(m, from, into, shift, out, true);
    result(rc);
    if (rc != kOk) return rc;
    // The merge leaves its intent, with what it wrote, for the note.
    kavro_32::MergeIntent facts;
    (void)kavro_32::FindMergeIntent(into, facts);
    const int records = facts.written ? facts.count : kavro_32::Kavromaxmfn(from) - 1;
    if (!note.Add(kind, s.name, shift, records, facts)) {
      Warning(ctx, protocol, app::WriteFailedText(LineText(note.path()), errno));
      return kFileError;  // the intent stays: a run again knows the merge went in
    }
    kavro_32::RemoveMergeIntent(into);
    return kOk;
  };
  for (Source& s : opened) {
    if (stopped()) {
      code = kStoppedByUser;
      break;
    }
    protocol.Line("Merging catalog " + s.name + " -> " + target);
    code = mergeOne('C', s, s.space.get(), dest, s.shift);
    if (code != kOk) break;
    appended = true;
    if (targetFt && HasCompanion(s.space.get())) {
      protocol.Line("Merging full text " + s.name + " -> " + target);
      code = mergeOne('F', s, s.space->ftSpace, dest->ftSpace, s.fullTextShift);
      if (code != kOk) break;
    }
    log.Count("sources merged");
  }
  // A run that merged nothing leaves no note.
  if (code != kOk && !note.AnyMerged()) note.Remove();
  if (code == kOk && stopped()) code = kStoppedByUser;
  bool single = code == kOk && opened.size() == 1 && opened[0].shift == 0 && opened[0].fullTextShift == 0;

  // The target's own dumps.
  std::string error;
  auto dumpFailed = [&](int c) {
    if (c != kOk) protocol.Line(error.empty() ? std::string("inverted file error") : LineText(error));
    return c != kOk;
  };
  if (code == kOk) {
    for (const std::string& b : {base, ftBase}) {
      ::unlink((b + ".ln1").c_str());
      ::unlink((b + ".lk1").c_str());
    }
    protocol.Line("Copying dictionary catalog " + target);
    code = kavroa::KavroLnk_Creat(m, dest, base + ".ln1", false, 0, 0, error);
    result(code);
    if (!dumpFailed(code) && resuming && !DropMfns(base + ".ln1", note.Ranges('C'), protocol)) code = kFileError;
    if (code == kOk && targetFt && !stopped()) {
      protocol.Line("Copying dictionary full text " + target);
      code = kavroa::KavroLnk_Creat(m, dest->ftSpace, ftBase + ".ln1", false, 0, 0, error);
      result(code);
      if (!dumpFailed(code) && resuming && !DropMfns(ftBase + ".ln1", note.Ranges('F'), protocol)) code = kFileError;
    }
    if (single && (SizeOf(base + ".ln1") > 0 || (targetFt && SizeOf(ftBase + ".ln1") > 0))) single = false;
  }

  // The sources' dumps, shifted.
  bool companionSorted = false;  // a companion file to load exists
  if (code == kOk) {
    for (Source& s : opened) {
      if (stopped()) {
        code = kStoppedByUser;
        break;
      }
      TKavroSpace* source = s.space.get();
      const bool both = targetFt && HasCompanion(source);
      const std::string dump = folders.work + s.name + ".lk1";
      const std::string ftDump = folders.work + s.name + "--text.lk1";
      ::unlink(dump.c_str());
      protocol.Line("Copying dictionary catalog " + s.name);
      // In the target's width: a plain source's lines join a plus target's.
      code = kavroa::KavroLnk_Creat(m, source, dump, false, s.shift, 0, error, dest->isPlus ? 8 : 4);
      result(code);
      if (dumpFailed(code)) break;
      if (both && !stopped()) {
        ::unlink(ftDump.c_str());
        protocol.Line("Copying dictionary full text " + s.name);
        code = kavroa::KavroLnk_Creat(m, source->ftSpace, ftDump, false, s.shift, s.fullTextShift, error);
        result(code);
        if (dumpFailed(code)) break;
      }
      if (stopped()) {
        code = kStoppedByUser;
        break;
      }
      if (single) {
        ::unlink((base + ".ln1").c_str());
        protocol.Line("Renaming terms file catalog " + dump + " -> " + base + ".lk1");
        code = ::rename(dump.c_str(), (base + ".lk1").c_str()) == 0 ? kOk : kNotRenamed;
        result(code);
        if (code == kOk && both && !stopped()) {
          ::unlink((ftBase + ".ln1").c_str());
          protocol.Line("Renaming terms file fulltext " + ftDump + " -> " + ftBase + ".lk1");
          code = ::rename(ftDump.c_str(), (ftBase + ".lk1").c_str()) == 0 ? kOk : kNotRenamed;
          result(code);
          companionSorted = code == kOk;
        }
      } else {
        protocol.Line("Merging dictionary catalog " + s.name + " -> " + target);
        const bool ok = Append(dump, base + ".ln1", protocol);
        ::unlink(dump.c_str());
        if (!ok) {
          code = kFileError;
          break;
        }
        if (both) {
          protocol.Line("Merging dictionary full text " + s.name + " -> " + target);
          const bool ftOk = Append(ftDump, ftBase + ".ln1", protocol);
          ::unlink(ftDump.c_str());
          if (!ftOk) {
            code = kFileError;
            break;
          }
        }
      }
      if (code != kOk) break;
    }
  }
  if (code == kOk && opened.empty()) single = false;

  // Sorting.
  if (code == kOk && !single) {
    if (stopped()) code = kStoppedByUser;
    if (code == kOk) {
      protocol.Line("Sorting terms catalog");
      code = kavroa::KavroLnkSort(m, base);
      result(code);
      ::unlink((base + ".ln1").c_str());
    }
    if (code == kOk && targetFt && !stopped()) {
      protocol.Line("Sorting terms fulltext");
      code = kavroa::KavroLnkSort(m, ftBase);
      result(code);
      ::unlink((ftBase + ".ln1").c_str());
      companionSorted = code == kOk;
    }
  }

  // Loading: each load locks its database for its run.
  if (code == kOk && stopped()) code = kStoppedByUser;
  if (code == kOk) {
    m->mode = 3;
    protocol.Line("Loading dictionary catalog");
    code = kavroa::KavroLnk_Load(m, dest, base, true);
    result(code);
    ::unlink((base + ".lk1").c_str());
  }
  // A single source without a companion gives the target's companion no
  // file: its index stays as it is.
  if (code == kOk && targetFt && companionSorted && !stopped()) {
    m->mode = 3;
    protocol.Line("Loading dictionary fulltext");
    code = kavroa::KavroLnk_Load(m, dest->ftSpace, ftBase, false);
    result(code);
    ::unlink((ftBase + ".lk1").c_str());
  }
  for (const std::string& b : {base, ftBase}) {
    ::unlink((b + ".ln1").c_str());
    ::unlink((b + ".lk1").c_str());
  }
  if (code == kOk) note.Remove();
  protocol.End(code);
  // The appended records wait, marked not actualised, for a rebuild.
  if (code != kOk && appended) protocol.Line("Dictionary rebuild is required");
  if (code != kOk && note.AnyMerged())
    protocol.Notice("The merge into " + target + " did not end (" + LineText(note.path()) + "): " + note.Describe() +
                    " went in. Run it again with the same sources (" + Joined(names) +
                    ") to finish it; until then a merge into " + target +
                    " with other sources is refused. To keep only what went in instead, remove that note and "
                    "rebuild the dictionary of " +
                    target);
  return code;
}

}  // namespace kavro_server_proc
