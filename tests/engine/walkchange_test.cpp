// Walks that another process interrupts: the reader stops between two steps,
// another process changes the inverted file and says so, and the walk goes
// on. A term walk goes on with exactly the terms that now follow (or
// precede) the one it stood on; a posting walk never repeats a posting or
// goes back, and loses none that was there before and after the change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "postings.h"
#include "terms.h"
#include "term_insert.h"
#include "result_codes.h"
#include "testutil/inv_builder.h"
#include "testutil/inv_db.h"

namespace {

using invtest::Index;
using invtest::Words;

// A process that inserts and deletes postings on request, each change a
// transaction of its own, and answers when the change is in the files. It
// opens the files only when the first request comes, so that it shares
// nothing with the reader.
class Writer {
 public:
  explicit Writer(const std::string& base, bool plus = false) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      Serve(base, plus, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  ~Writer() {
    ::close(to_);  // the end of the requests ends the process
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // The engine's answer to the change, or -1000 when the process is gone.
  int Insert(const std::string& term, uint32_t mfn) { return Ask('I', term, mfn); }
  int Delete(const std::string& term, uint32_t mfn) { return Ask('D', term, mfn); }

 private:
  struct Request {
    char op;
    uint32_t mfn;
    char term[kavro_01::kInvTermBufSize];
  };

  int Ask(char op, const std::string& term, uint32_t mfn) {
    Request r{op, mfn, {}};
    std::snprintf(r.term, sizeof r.term, "%s", term.c_str());
    int rc = -1000;
    if (::write(to_, &r, sizeof r) != static_cast<ssize_t>(sizeof r) || ::read(from_, &rc, sizeof rc) != sizeof rc)
      return -1000;
    return rc;
  }

  [[noreturn]] static void Serve(const std::string& base, bool plus, int in, int out) {
    {
      invtest::InvSpace w;
      Request r;
      while (::read(in, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        if (!w.space) w = invtest::OpenInv(base, true, plus);
        const kavro_01::TifpItemPosting p = invtest::Posting(r.mfn);
        const int rc = r.op == 'I' ? kavro_32::InsertTerm(w.get(), r.term, p) : kavro_32::DeleteTerm(w.get(), r.term, p);
        if (::write(out, &rc, sizeof rc) != sizeof rc) break;
      }
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

std::string Term(int i) {
  char t[16];
  std::snprintf(t, sizeof t, "T%04d", i);
  return t;
}

struct InvWalkChangeTest : ::testing::Test {
  testutil::TempDir dir;
  std::string base = dir.file("db");
  char term[kavro_01::kInvTermBufSize] = {};

  int Find(kavro_01::TKavroSpace* s, const std::string& t) {
    std::snprintf(term, sizeof term, "%s", t.c_str());
    return kavro_32::Kavrofind(s, term);
  }
};

// The terms after (before) `from` in the dictionary `terms`, in walk order.
std::vector<std::string> Beyond(const std::set<std::string>& terms, const std::string& from, bool forward) {
  if (forward) return {terms.upper_bound(from), terms.end()};
  std::vector<std::string> out(terms.begin(), terms.lower_bound(from));
  std::reverse(out.begin(), out.end());
  return out;
}

TEST_F(InvWalkChangeTest, TermWalksGoOnWithTheTermsThatFollowNow) {
  // Six hundred terms over a dozen leaves.
  Index index;
  std::set<std::string> terms;
  for (int i = 0; i < 600; ++i) {
    index.push_back({Term(i) + std::string(20, '-'), {{static_cast<uint32_t>(i + 1), 1, 1, 1}}});
    terms.insert(index.back().term);
  }
  ASSERT_GT(invtest::BuildInv(base, index).lastLeaf, 10);
  Writer writer(base);
  invtest::InvSpace s = invtest::OpenInv(base, false);

  // From each stop, the other process adds terms next to the one the walk
  // stands on, further on, and behind it; the second change of a stop
  // splits the walk's leaf.
  struct Stop {
    int at;
    bool forward;
    int added;
  } stops[] = {{5, true, 1}, {130, true, 40}, {131, false, 1}, {300, false, 40}, {599, true, 1}, {0, false, 1}};
  uint32_t mfn = 1000;
  for (const Stop& stop : stops) {
    const std::string at = *std::next(terms.begin(), stop.at);
    SCOPED_TRACE(at + (stop.forward ? " forward" : " back"));
    ASSERT_EQ(kOk, Find(s.get(), at));
    std::vector<std::string> added;
    for (int k = 0; k < stop.added; ++k) {
      const std::string near = at + (stop.forward ? "+" : "") + std::string(1, static_cast<char>('A' + k % 26)) +
                               std::to_string(k);
      added.push_back(stop.forward ? near : at.substr(0, at.size() - 1) + "," + std::to_string(k));
    }
    added.push_back("T" + std::string(stop.forward ? "9" : "0") + std::to_string(mfn));  // far ahead or behind
    added.push_back("T0000" + std::to_string(mfn));                                      // near the start
    for (const std::string& t : added) {
      ASSERT_EQ(kOk, writer.Insert(t, ++mfn)) << t;
      terms.insert(t);
    }
    const std::vector<std::string> want = Beyond(terms, at, stop.forward);
    std::vector<std::string> got;
    int rc;
    while ((rc = stop.forward ? kavro_32::Kavronxtterm(s.get(), term) : kavro_32::Kavroprevterm(s.get(), term)) ==
           kOk) {
      got.push_back(term);
      ASSERT_LE(got.size(), want.size());
    }
    EXPECT_EQ(stop.forward ? kPastLastTerm : kBeforeFirstTerm, rc);
    EXPECT_EQ(want, got);
  }

  // A walk that ended goes on with a term added past its end.
  ASSERT_EQ(kOk, Find(s.get(), *terms.rbegin()));
  ASSERT_EQ(kPastLastTerm, kavro_32::Kavronxtterm(s.get(), term));
  ASSERT_EQ(kOk, writer.Insert("U", ++mfn));
  EXPECT_EQ(kOk, kavro_32::Kavronxtterm(s.get(), term));
  EXPECT_STREQ("U", term);
  EXPECT_EQ((std::vector<Words>{{mfn, 1, 1, 1}}), invtest::CurrentPostings(s.get()));
}

// How a walk takes its postings: one step at a time, or in runs of up to
// seven (Kavronxtposts), so that runs end inside segments and at their ends.
enum class Steps { kOne, kRuns };

std::vector<Words> Walk(kavro_01::TKavroSpace* s, size_t max, Steps steps) {
  std::vector<Words> out;
  while (out.size() < max) {
    if (steps == Steps::kOne) {
      if (kavro_32::Kavronxtpost(s) != kOk) break;
      Words w{};
      for (short f = 1; f <= 8; ++f) w[f - 1] = static_cast<uint32_t>(kavro_32::Kavroposting(s, f));
      out.push_back(w);
      continue;
    }
    kavro_01::TifpItemPosting run[7];
    const int n = kavro_32::Kavronxtposts(s, run, static_cast<int>(std::min<size_t>(7, max - out.size())));
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) out.push_back(invtest::WordsOf(run[i]));
    // The last posting of a run is the current one.
    EXPECT_EQ(out.back()[0], static_cast<uint32_t>(kavro_32::Kavroposting(s, 1)));
  }
  return out;
}

// Lists of postings 10, 20, ...; the other process deletes or puts in a
// posting after every number of postings delivered that `stops` gives.
struct WalkCase {
  const char* term;
  int count;
};

void CheckWalksAcrossChanges(InvWalkChangeTest& t, const std::string& base, const std::vector<WalkCase>& lists,
                             const invtest::BuildOptions& options,
                             const std::function<std::vector<size_t>(size_t)>& stops, Steps steps) {
  Index index;
  for (const WalkCase& c : lists) {
    index.push_back({c.term, {}});
    for (int i = 1; i <= c.count; ++i) index.back().postings.push_back(Words{static_cast<uint32_t>(10 * i), 1, 1, 1});
  }
  invtest::Normalize(index);
  invtest::BuildInv(base, index, options);
  Writer writer(base, options.plus);
  invtest::InvSpace s = invtest::OpenInv(base, false, options.plus);

  int problems = 0;
  for (const invtest::TermPostings& list : index) {
    std::set<Words> now(list.postings.begin(), list.postings.end());
    const size_t count = now.size();
    // Stopped after k postings, the other process deletes the posting at
    // index d of the list (or puts one in just above it), then the walk goes
    // on; the next stop undoes the change.
    for (size_t k : stops(count))
      for (size_t d : {k, k + 1, k == 0 ? count - 1 : k - 1, size_t{0}, count - 1, count / 2})
        for (bool insert : {false, true}) {
          if (d >= count || problems > 10) continue;
          const uint32_t mfn = 10 * static_cast<uint32_t>(d + 1) + (insert ? 5 : 0);
          const Words changed{mfn, 1, 1, 1};
          SCOPED_TRACE(std::string(list.term) + ": " + std::to_string(k) + " delivered, then " +
                       (insert ? "MFN " + std::to_string(mfn) + " in" : "MFN " + std::to_string(mfn) + " out"));
          for (int undo = 0; undo < 2; ++undo) {
            const bool in = insert != (undo == 1);
            const std::set<Words> before = now;
            ASSERT_EQ(kOk, t.Find(s.get(), list.term));
            std::vector<Words> got = Walk(s.get(), k, steps);
            const size_t stopped = got.size();
            ASSERT_EQ(std::min(k, before.size()), stopped);
            ASSERT_EQ(kOk, in ? writer.Insert(list.term, mfn) : writer.Delete(list.term, mfn));
            if (in)
              now.insert(changed);
            else
              now.erase(changed);
            const std::vector<Words> rest = Walk(s.get(), 100000, steps);
            got.insert(got.end(), rest.begin(), rest.end());
            // In order, each posting once; each one there before or after
            // the change; none lost that was there before and after.
            bool ok = std::adjacent_find(got.begin(), got.end(), std::greater_equal<Words>()) == got.end();
            for (const Words& w : got) ok = ok && (before.count(w) || now.count(w));
            for (const Words& w : before)
              if (now.count(w) && (stopped == 0 || got[stopped - 1] < w)) ok = ok && std::binary_search(got.begin(), got.end(), w);
            if (!ok) {
              std::string shown;
              for (const Words& w : got) shown += " " + std::to_string(w[0]);
              ADD_FAILURE() << (undo ? "undoing: " : "") << "the walk gives" << shown;
              ++problems;
            }
          }
        }
  }
}

std::vector<size_t> EveryStop(size_t count) {
  std::vector<size_t> all(count + 1);
  for (size_t k = 0; k <= count; ++k) all[k] = k;
  return all;
}

// A list in one segment, and one of the long-list layout in segments of four.
TEST_F(InvWalkChangeTest, PostingWalksNeverRepeatNorGoBack) {
  invtest::BuildOptions options;
  options.specialFrom = 20;
  options.segmentPostings = 4;
  for (Steps steps : {Steps::kOne, Steps::kRuns}) {
    SCOPED_TRACE(steps == Steps::kOne ? "one posting a step" : "runs of postings");
    CheckWalksAcrossChanges(*this, dir.file(steps == Steps::kOne ? "one" : "runs"), {{"SINGLE", 12}, {"SEGMENTED", 24}},
                            options, EveryStop, steps);
  }
}

// Segments of several pages, which walks read straight from the file (the
// header of the next segment with them), in ordinary and plus databases.
TEST_F(InvWalkChangeTest, WalksOfLongSegmentsNeverRepeatNorGoBack) {
  for (bool plus : {false, true}) {
    invtest::BuildOptions options;
    options.plus = plus;
    options.specialFrom = 20;
    options.segmentPostings = plus ? 150 : 300;  // 4800 bytes
    const size_t seg = static_cast<size_t>(options.segmentPostings);
    auto stops = [seg](size_t count) {
      return std::vector<size_t>{0, 1, seg - 1, seg, seg + 1, 2 * seg + 3, count - 1, count};
    };
    SCOPED_TRACE(plus ? "plus" : "ordinary");
    CheckWalksAcrossChanges(*this, dir.file(plus ? "plus" : "ordinary"), {{"LONG", static_cast<int>(4 * seg + 17)}},
                            options, stops, Steps::kRuns);
  }
}

}  // namespace
