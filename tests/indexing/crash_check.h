// What the crash-point, kill and concurrency tests check after a writer was
// killed and the database repaired: the records, their actualisation marks,
// and the index against the terms of every record's current version
// computed afresh through the field-selection table - both as the engine
// reads it and as the bytes hold it.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "app_context.h"
#include "db_files.h"
#include "TextHelpers.h"
#include "crash_fixture.h"
#include "Lists.h"
#include "locks.h"
#include "postings.h"
#include "record_update.h"
#include "mst_format.h"
#include "testutil/inv_db.h"

namespace crashfx {

using Problems = std::vector<std::string>;
// Term -> postings (ascending, first four words), terms in byte order.
using TermMap = std::map<std::string, std::vector<invtest::Words>>;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A database name of this test process alone: writers of one database name
// share one named mutex machine-wide, and tests run side by side.
inline std::string DbName(const std::string& stem) { return stem + std::to_string(getpid()); }

// Creates the catalogue dir/name with `records` records (generation 0),
// written one by one with index update; returns its path.
inline std::string CreateCatalogue(const std::string& dir, const std::string& name, int records) {
  const std::string path = dir + "/" + name;
  std::filesystem::create_directories(dir);
  EXPECT_EQ(kavro_32::KavroinitNewDB(path.c_str()), 1);
  std::string fst, stop;
  for (const std::string& l : Fst()) fst += l + "\r\n";
  for (const std::string& w : StopWords()) stop += w + "\r\n";
  backup::Utf8ToAnsi(stop);  // stop-word files are CP1251
  WriteBytes(path + ".fst", fst);
  WriteBytes(path + ".stw", stop);
  AppPtr app = MakeApp();
  SpacePtr sp = OpenSpace(app.get(), path);
  EXPECT_TRUE(sp);
  if (!sp) return path;
  for (int mfn = 1; mfn <= records; ++mfn) {
    const WriteResult r = AddRecord(sp.get(), mfn, 0);
    EXPECT_TRUE(r.ok()) << "record " << mfn << ": " << r.rc << "/" << r.write << "/" << r.index;
  }
  return path;
}

// Copies every file of one directory into another (created when missing).
inline void CopyFiles(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.is_regular_file())
      fs::copy_file(e.path(), fs::path(to) / e.path().filename(), fs::copy_options::overwrite_existing);
}

// Whether a writer is in the middle of a change of the inverted file at
// path: the change counters of its ".ifp" stand apart.
inline bool CountersApart(const std::string& path) {
  struct stat st {};
  if (::stat((path + ".ifp").c_str(), &st) != 0) return false;
  char name[96];
  std::snprintf(name, sizeof name, "/dev/shm/KAVRO64_INVGEN_%llx_%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  uint64_t counters[2] = {0, 0};  // begin, end
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  const bool read = std::fread(counters, sizeof counters, 1, f) == 1;
  std::fclose(f);
  return read && counters[0] != counters[1];
}

// Gives the application the wait for another process's writer, in seconds,
// as its main ini does ([MAIN] RELAY_RECTIME).
inline void SetWriterWait(app::KavroAppContext* app, int seconds) {
  app->mainIni = utils::IniFile::Parse({"[MAIN]", "RELAY_RECTIME=" + std::to_string(seconds)}, "", "");
}

// ---- the child process ------------------------------------------------------

struct RunResult {
  bool stopped = false; // stopped (and still there)
  bool killed = false;  // died by SIGKILL
  int exitCode = -1;    // when it exited
  int signal = 0;       // the signal it died by, if any
  std::vector<std::string> writes;  // the shim's report: "<n> <call> <file> <bytes>"
};

// Starts the driver on the database dbPath, whose directory the shim
// watches, to be killed (or, with stop, stopped) before its crashAt-th
// write (0: never), reporting its writes into reportPath (outside that
// directory). The child's pid, or -1.
inline pid_t StartDriver(const std::string& dbPath, const std::vector<std::string>& args, long crashAt,
                         const std::string& reportPath, bool stop = false) {
  std::remove(reportPath.c_str());
  const std::string dir = std::filesystem::path(dbPath).parent_path().string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("KAVRO_CRASH_", 0) == 0)
      continue;
    env.push_back(v);
  }
  // The sanitizer runtime of an instrumented driver is not the first library
  // once the shim is preloaded; it must not refuse to run for that, and it
  // must leave the faults of watched mappings to the shim.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0:detect_leaks=0:handle_segv=0");
  env.push_back(std::string("LD_PRELOAD=") + KAVRO_CRASH_SHIM);
  env.push_back("KAVRO_CRASH_DIR=" + dir);
  env.push_back("KAVRO_CRASH_AT=" + std::to_string(crashAt));
  env.push_back("KAVRO_CRASH_REPORT=" + reportPath);
  if (stop) env.push_back("KAVRO_CRASH_SIGNAL=STOP");
  std::vector<std::string> argv{KAVRO_CRASH_DRIVER, dbPath};
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  return child;
}

// Waits for the driver to end (or, with untilStopped, to stop) and reads
// its report.
inline RunResult WaitDriver(pid_t child, const std::string& reportPath, bool untilStopped = false) {
  RunResult r;
  if (child < 0) return r;
  int status = 0;
  while (waitpid(child, &status, untilStopped ? WUNTRACED : 0) < 0 && errno == EINTR) {
  }
  r.stopped = WIFSTOPPED(status);
  r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::ifstream in(reportPath);
  for (std::string line; std::getline(in, line);) r.writes.push_back(line);
  return r;
}

// Runs the driver to its end (see StartDriver).
inline RunResult RunDriver(const std::string& dbPath, const std::vector<std::string>& args, long crashAt,
                           const std::string& reportPath) {
  return WaitDriver(StartDriver(dbPath, args, crashAt, reportPath), reportPath);
}

// The fields of the record in shelf 0.
inline Fields ShelfFields(kavro_01::TKavroSpace* sp) {
  Fields f;
  for (int n = 1, count = kavro_32::Kavronfields(sp, 0); n <= count; ++n) {
    int tag = 0, len = 0;
    const char* v = kavro_32::Kavrofield(sp, 0, n, tag, len);
    f.emplace_back(tag, std::string(v ? v : "", v ? static_cast<size_t>(len) : 0));
  }
  return f;
}

// ---- what the index must hold -------------------------------------------------

// The terms of every record's current version, computed afresh through the
// field-selection table; logically deleted records contribute nothing.
// Records of crash_fixture.h are worked out once per (MFN, generation): the
// terms follow from the content alone, and the content is checked whole.
inline TermMap ExpectedIndex(kavro_01::TKavroSpace* sp, app::KavroAppContext* app) {
  using Terms = std::vector<std::pair<std::string, invtest::Words>>;
  static std::map<std::pair<int, int>, Terms> known;
  TermMap out;
  recif::RecIfContext ctx;
  if (!recif::IfUpdateGetMem_new(&ctx, app)) return out;
  const int next = kavro_32::Kavromaxmfn(sp);
  for (int mfn = 1; mfn < next; ++mfn) {
    if (kavro_32::KavroRecord(sp, 0, mfn) != 0) continue;
    // A fixture record whose content is whole is worked out once.
    const Fields fields = ShelfFields(sp);
    int m = 0, gen = -1;
    const bool fixture = !fields.empty() && fields[0].first == 1 && ParseMarker(fields[0].second, m, gen) &&
                         m == mfn && fields == Content(mfn, gen);
    const auto hit = fixture ? known.find({mfn, gen}) : known.end();
    Terms terms;
    if (hit != known.end()) {
      terms = hit->second;
    } else {
      ctx.newTerms->Clear();
      ctx.postings->Clear();
      recif::MyKavroRecTerm(&ctx, sp, 0, ctx.newTerms, ctx.postings, false);
      for (int i = 0; i < ctx.newTerms->GetCount(); ++i) {
        const kavro_01::TifpItemPosting p = ctx.postings->Get(ctx.newTerms->GetNumObject(i));
        terms.emplace_back(ctx.newTerms->Get(i), invtest::Words{p.mfn, p.tag, p.occ, p.cnt, 0, 0, 0, 0});
      }
      if (fixture) known[{mfn, gen}] = terms;
    }
    for (const auto& t : terms) out[t.first].push_back(t.second);
  }
  recif::IfUpdateFreeMem_new(&ctx);
  for (auto& t : out) std::sort(t.second.begin(), t.second.end());
  return out;
}

inline std::string ShowPosting(const invtest::Words& w) {
  return std::to_string(w[0]) + "/" + std::to_string(w[1]) + "/" + std::to_string(w[2]) + "/" + std::to_string(w[3]);
}

// Missing, stale and duplicate postings of `actual` against `expected`.
inline void CompareIndex(const TermMap& expected, const TermMap& actual, const std::string& label, Problems& out) {
  std::set<std::string> terms;
  for (const auto& t : expected) terms.insert(t.first);
  for (const auto& t : actual) terms.insert(t.first);
  for (const std::string& term : terms) {
    static const std::vector<invtest::Words> kNone;
    const auto e = expected.find(term), a = actual.find(term);
    const auto& want = e == expected.end() ? kNone : e->second;
    auto have = a == actual.end() ? kNone : a->second;
    std::sort(have.begin(), have.end());
    std::vector<invtest::Words> missing, extra;
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
    std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
    for (const auto& w : missing) out.push_back(label + ": \"" + term + "\" lacks " + ShowPosting(w));
    for (const auto& w : extra)
      out.push_back(label + ": \"" + term + "\" has " +
                    (std::binary_search(want.begin(), want.end(), w) ? "a duplicate " : "a stale ") + ShowPosting(w));
  }
}

// Walks the whole dictionary through the engine: every term with its
// postings; a term met twice or out of key order, postings walked out of
// posting order, or a posting count that differs from the postings walked,
// is a problem.
inline TermMap EngineIndex(kavro_01::TKavroSpace* sp, Problems& out) {
  TermMap index;
  char term[kavro_01::kInvTermBufSize] = "";
  std::string prev;
  int rc = kavro_32::Kavrofind(sp, term);
  if (rc == -202 && term[0] == '\0') return index;  // empty dictionary
  if (rc != 0 && rc != -202) {
    out.push_back("engine: lookup of the first term gave " + std::to_string(rc));
    return index;
  }
  for (int steps = 0; steps < 1000000; ++steps) {
    const std::string t = term;
    if (!prev.empty() &&
        backup::keycmpUtf8(prev.data(), t.data(), static_cast<int>(prev.size()), static_cast<int>(t.size())) >= 0)
      out.push_back("engine: walk gives \"" + t + "\" after \"" + prev + "\"");
    prev = t;
    const int count = kavro_32::Kavronposts(sp);
    std::vector<invtest::Words> list;
    while (kavro_32::Kavronxtpost(sp) == 0) {
      invtest::Words w{};
      for (short f = 1; f <= 4; ++f) w[f - 1] = static_cast<uint32_t>(kavro_32::Kavroposting(sp, f));
      list.push_back(w);
    }
    for (size_t k = 1; k < list.size(); ++k)
      if (!(list[k - 1] < list[k])) {
        out.push_back("engine: \"" + t + "\" walks " + ShowPosting(list[k]) + " after " + ShowPosting(list[k - 1]));
        break;
      }
    if (count != static_cast<int>(list.size()))
      out.push_back("engine: \"" + t + "\" counts " + std::to_string(count) + " postings, its walk gives " +
                    std::to_string(list.size()));
    if (!list.empty()) {
      auto& slot = index[t];
      slot.insert(slot.end(), list.begin(), list.end());
    }
    rc = kavro_32::Kavronxtterm(sp, term);
    if (rc == -203) return index;
    if (rc != 0) {
      out.push_back("engine: next term after \"" + t + "\" gave " + std::to_string(rc));
      return index;
    }
  }
  out.push_back("engine: endless dictionary walk");
  return index;
}

// Which records the database may hold: MFNs 1 .. count (count between
// minCount and maxCount), each whole as one of its allowed generations
// (generation 0 when not listed).
struct RecordsAllowed {
  int minCount = 0, maxCount = 0;
  std::map<int, std::set<int>> gens;
  bool Allows(int mfn, int gen) const {
    const auto it = gens.find(mfn);
    return it == gens.end() ? gen == 0 : it->second.count(gen) > 0;
  }
};

// Every record reads whole as an allowed version: nothing torn, nothing
// completed lost.
inline void CheckRecords(kavro_01::TKavroSpace* sp, const RecordsAllowed& allowed, Problems& out) {
  const int count = kavro_32::Kavromaxmfn(sp) - 1;
  if (count < allowed.minCount || count > allowed.maxCount)
    out.push_back("records: " + std::to_string(count) + " records, expected " + std::to_string(allowed.minCount) +
                  ".." + std::to_string(allowed.maxCount));
  for (int mfn = 1; mfn <= count; ++mfn) {
    const int rc = kavro_32::KavroRecord(sp, 0, mfn);
    if (rc != 0) {
      out.push_back("records: MFN " + std::to_string(mfn) + " reads with " + std::to_string(rc));
      continue;
    }
    const Fields f = ShelfFields(sp);
    int m = 0, gen = -1;
    if (f.empty() || f[0].first != 1 || !ParseMarker(f[0].second, m, gen) || m != mfn || f != Content(mfn, gen)) {
      out.push_back("records: MFN " + std::to_string(mfn) + " is torn or foreign");
      continue;
    }
    if (!allowed.Allows(mfn, gen))
      out.push_back("records: MFN " + std::to_string(mfn) + " holds generation " + std::to_string(gen));
  }
}

// The not-actualised and latest-version marks as the files hold them: the
// current version's leader and its cross-reference entry both say
// actualised, and only the current version carries the latest-version bit.
inline void CheckMarks(const std::string& path, Problems& out) {
  const std::string mst = ReadBytes(path + ".mst"), xrf = ReadBytes(path + ".xrf");
  auto word = [](const std::string& b, int64_t at) -> int32_t {
    if (at < 0 || static_cast<size_t>(at) + 4 > b.size()) return INT32_MIN;
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
  };
  auto join = [](int32_t high, int32_t low) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
  };
  const int32_t nextMfn = word(mst, 4);
  for (int mfn = 1; mfn < nextMfn; ++mfn) {
    const std::string what = "marks: MFN " + std::to_string(mfn);
    const int64_t e = static_cast<int64_t>(mfn - 1) * 12;
    const int32_t flags = word(xrf, e + 8);
    int64_t pos = join(word(xrf, e + 4), word(xrf, e));
    if (flags == INT32_MIN) {
      out.push_back(what + ": no cross-reference entry");
      continue;
    }
    if (flags & kavro_01::XRF_NOTACT) out.push_back(what + ": cross-reference entry not actualised");
    for (int version = 0; pos > 35 && version < 10000; ++version) {
      if (word(mst, pos) != mfn) {
        out.push_back(what + ": version at " + std::to_string(pos) + " has no leader of its own");
        break;
      }
      const int32_t status = word(mst, pos + 28);
      if (version == 0) {
        if (status & kavro_01::ST_NOTACT) out.push_back(what + ": current leader not actualised");
        if (!(status & kavro_01::ST_LAST)) out.push_back(what + ": current version lacks the latest-version bit");
      } else if (status & kavro_01::ST_LAST) {
        out.push_back(what + ": older version " + std::to_string(version) + " carries the latest-version bit");
      }
      pos = join(word(mst, pos + 12), word(mst, pos + 8));
    }
  }
}

// The marks and the index of a database at rest: no record left not
// actualised, and the index through the engine and through the bytes equal
// to the terms computed afresh.
inline void CheckIndex(const std::string& path, kavro_01::TKavroSpace* sp, app::KavroAppContext* app,
                       Problems& out) {
  CheckMarks(path, out);
  kavro_01::TIntList notAct;
  kavro_32::KavroNotActList(sp, &notAct);
  for (int i = 0; i < notAct.GetCount(); ++i)
    out.push_back("marks: MFN " + std::to_string(notAct.Get(i)) + " listed as not actualised");
  const TermMap expected = ExpectedIndex(sp, app);
  CompareIndex(expected, EngineIndex(sp, out), "engine", out);
  const invtest::InvCheckReport bytes = invtest::CheckInvFiles(path);
  for (const std::string& p : bytes.problems) out.push_back("files: " + p);
  TermMap stored;
  for (const invtest::TermPostings& t : bytes.index)
    if (!t.postings.empty()) {
      auto& slot = stored[t.term];
      slot.insert(slot.end(), t.postings.begin(), t.postings.end());
    }
  CompareIndex(expected, stored, "files", out);
}

// Every check of a database at rest: the records, then CheckIndex.
inline Problems CheckDatabase(const std::string& path, const RecordsAllowed& allowed) {
  Problems out;
  AppPtr app = MakeApp();
  SpacePtr sp = OpenSpace(app.get(), path);
  if (!sp) return {"the database does not open"};
  CheckRecords(sp.get(), allowed, out);
  CheckIndex(path, sp.get(), app.get(), out);
  return out;
}

// The first few problems, one a line.
inline std::string Summary(const Problems& p, size_t max = 12) {
  std::string s;
  for (size_t i = 0; i < p.size() && i < max; ++i) s += "\n    " + p[i];
  if (p.size() > max) s += "\n    ... " + std::to_string(p.size() - max) + " more";
  return s;
}

// The user's repair: one index update of every record the engine lists as
// not actualised, once a change under the database's mutex (the settling
// of the free end, as the diagnostics run it) has brought back a write
// killed before its switch. Problems when a call fails.
inline Problems ReindexNotActualised(const std::string& path) {
  Problems out;
  AppPtr app = MakeApp();
  SpacePtr sp = OpenSpace(app.get(), path);
  if (!sp) return {"the database does not open for the repair"};
  if (const int rc = kavro_32::KavroSettleFreeEndsTime(sp.get(), 5); rc != 0)
    return {"repair: settling the free end gave " + std::to_string(rc)};
  kavro_01::TIntList list;
  kavro_32::KavroNotActList(sp.get(), &list);
  for (int i = 0; i < list.GetCount(); ++i) {
    const int rc = kavro_32::KavroRecIfUpdateTime(sp.get(), 0, list.Get(i), 5);
    if (rc != 0) out.push_back("repair: re-index of MFN " + std::to_string(list.Get(i)) + " gave " + std::to_string(rc));
  }
  return out;
}

}  // namespace crashfx
