// Differential test: random postings written to the inverted file and to an
// SQLite table, random expressions evaluated by the search and by SQL
// written from the same rules; both must give the same records.

#include <sqlite3.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "testutil/search_db.h"

namespace {

using searchtest::SearchDb;

// Draws random postings and random expressions, and checks that the search and SQLite find the
// same records. For each seed the test writes every posting both to the inverted file and to an
// in-memory table, then lets Gen build an expression together with the SQL that means the same.
// Both sides come from the same draws, so a rule changed in one must be changed in the other. A
// failure prints the seed and the expression.
const std::vector<std::string> kTerms = {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7",
                                         "PA1", "PA2", "PB1", "PB2", "PB3", "Q"};
const int kTags[] = {100, 200, 300};

class Sql {
 public:
  Sql() { sqlite3_open(":memory:", &db_); }
  ~Sql() { sqlite3_close(db_); }
  // ASSERT_EQ may only be used in a function returning void, and it leaves just this function: the
  // caller carries on after a failed statement.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
  }
  std::vector<int> Mfns(const std::string& sql) {
    std::vector<int> out;
    // If the statement cannot be prepared this stays null, the loop is skipped, and finalizing
    // null does nothing.
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db_);
    while (st && sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// One random expression and the SQL that selects its records.
struct Gen {
  // Held by reference, so postings and expressions come from one stream: an added or removed draw
  // changes everything that seed produces afterwards.
  std::mt19937& rng;

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  // A leaf operand: its text and the SQL condition on a posting row `r`.
  void Leaf(std::string& text, std::string& cond, const std::string& r) {
    // Values 4 and 5 both fall to the default, so a third of the leaves are exact terms.
    switch (Pick(6)) {
      case 0: {
        text = "P" + std::string(1, "AB"[Pick(2)]) + "$";
        cond = "substr(" + r + ".term,1,2)='" + text.substr(0, 2) + "'";
        break;
      }
      case 1:
        text = "P$";
        cond = "substr(" + r + ".term,1,1)='P'";
        break;
      case 2: {
        int a = Pick(8), b = Pick(8);
        // The bounds must ascend. Single digits keep text order equal to number order; T10 would
        // sort before T2.
        if (a > b) std::swap(a, b);
        text = "T" + std::to_string(a) + "[...]T" + std::to_string(b);
        cond = r + ".term>='T" + std::to_string(a) + "' AND " + r + ".term<='T" + std::to_string(b) + "'";
        break;
      }
      case 3:
        text = "PA2[...]PB$";
        // PB1 sorts after PB, so the plain comparison would lose it; the substr test brings in PB1
        // to PB3 beside PA2. The outer parentheses keep the OR together when a tag condition is
        // added.
        cond = "(" + r + ".term>='PA2' AND (" + r + ".term<='PB' OR substr(" + r + ".term,1,2)='PB'))";
        break;
      default: {
        const std::string& t = kTerms[static_cast<size_t>(Pick(static_cast<int>(kTerms.size())))];
        text = t;
        cond = r + ".term='" + t + "'";
      }
    }
    if (Pick(4) == 0) {
      // A qualifier of one or two tags.
      const int t1 = kTags[Pick(3)], t2 = kTags[Pick(3)];
      const std::string qualifier = "/(" + std::to_string(t1) + "," + std::to_string(t2) + ")";
      const size_t range = text.find("[...]");
      if (range != std::string::npos) {
        text.insert(range, qualifier);  // a range's qualifier follows its lower bound
      } else {
        // The quotes close before the qualifier, as in "T1"/(100,200). A "$" inside them still
        // truncates.
        if (Pick(2) == 0) text = "\"" + text + "\"";
        text += qualifier;
      }
      cond += " AND " + r + ".tag IN (" + std::to_string(t1) + "," + std::to_string(t2) + ")";
    }
  }

  // Returns the SQL selecting the MFNs; text receives the expression.
  std::string Expr(int depth, std::string& text) {
    // At depth 0 only a leaf or a positional pair can be drawn, which ends the recursion. From
    // depth 3 an expression has at most 8 such ends, so 16 operands.
    const int kind = depth <= 0 ? Pick(2) : Pick(6);
    if (kind == 0) {
      std::string cond;
      Leaf(text, cond, "x");
      return "SELECT mfn FROM p x WHERE " + cond;
    }
    if (kind == 1) {
      // Two leaves under a positional operator.
      std::string a, b, ca, cb;
      Leaf(a, ca, "x");
      Leaf(b, cb, "y");
      // The bare join, same record and same field, is already the rule for (G); the other
      // operators narrow it further.
      std::string op, join = "x.mfn=y.mfn AND x.tag=y.tag";
      switch (Pick(5)) {
        case 0: op = " (G) "; break;
        case 1: op = " (F) ", join += " AND x.occ=y.occ"; break;
        case 2: op = " . ", join += " AND x.occ=y.occ AND abs(x.pos-y.pos)<=1"; break;
        // Three "$" still allow a distance of only 1, the same as a single dot.
        case 3: op = " $$$ ", join += " AND x.occ=y.occ AND abs(x.pos-y.pos)<=1"; break;
        // Eleven dots also fix the order: the right operand must stand directly after the left
        // one.
        default: op = " " + std::string(11, '.') + " ", join += " AND x.occ=y.occ AND y.pos=x.pos+1";
      }
      text = a + op + b;
      return "SELECT x.mfn FROM p x JOIN p y ON " + join + " WHERE (" + ca + ") AND (" + cb + ")";
    }
    std::string l, r;
    const std::string sl = Expr(depth - 1, l);
    const std::string sr = Expr(depth - 1, r);
    const char* ops[] = {" + ", " * ", " ^ "};
    // Parallel to ops: one index picks the operator and its SQL counterpart.
    const char* sqlOps[] = {" UNION ", " INTERSECT ", " EXCEPT "};
    const int o = Pick(3);
    text = "(" + l + ")" + ops[o] + "(" + r + ")";
    // SQLite takes no bare parenthesised SELECT as a side of UNION and evaluates such chains from
    // left to right, so each side is wrapped as a subquery to keep the grouping of the expression.
    return "SELECT * FROM (" + sl + ")" + sqlOps[o] + "SELECT * FROM (" + sr + ")";
  }
};

TEST(SearchDifferential, AgreesWithSqlOverManySeeds) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    testutil::TempDir dir;
    SearchDb db(dir.path(), "diff");
    Sql sql;
    sql.Exec("CREATE TABLE p(term TEXT, mfn INT, tag INT, occ INT, pos INT)");
    sql.Exec("BEGIN");
    // Between 250 and 330 records: seed 4 gives 330, seed 5 gives 250. Every 97th is moved up, so
    // 97 becomes 40097.
    const int records = 250 + static_cast<int>(seed % 5) * 20;
    Gen gen{rng};
    for (int mfn = 1; mfn <= records; ++mfn) {
      // A few records far up, so that the bit lists grow past their first size.
      const int m = mfn % 97 == 0 ? 40000 + mfn : mfn;
      const int n = 2 + gen.Pick(7);
      for (int k = 0; k < n; ++k) {
        const std::string& term = kTerms[static_cast<size_t>(gen.Pick(static_cast<int>(kTerms.size())))];
        // The small ranges make postings meet often in the same field, occurrence and neighbouring
        // position; otherwise the positional operators would seldom find anything.
        const int tag = kTags[gen.Pick(3)], occ = 1 + gen.Pick(2), pos = 1 + gen.Pick(6);
        db.Add(term, m, tag, occ, pos);
        sql.Exec("INSERT INTO p VALUES('" + term + "'," + std::to_string(m) + "," + std::to_string(tag) + "," +
                 std::to_string(occ) + "," + std::to_string(pos) + ")");
      }
    }
    sql.Exec("COMMIT");
    for (int e = 0; e < 60; ++e) {
      std::string text;
      const std::string query = gen.Expr(3, text);
      // A join yields a record once for each matching pair, so doubles are dropped; the order
      // matches the ascending list of the search.
      const std::vector<int> expected = sql.Mfns("SELECT DISTINCT mfn FROM (" + query + ") ORDER BY mfn");
      // Starts nonzero, so a search that never sets the code fails the check below.
      int rc = 1;
      EXPECT_EQ(db.Search(text, false, &rc), expected) << "seed " << seed << ": " << text;
      EXPECT_EQ(rc, 0);
    }
  }
}

}  // namespace
