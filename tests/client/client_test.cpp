// The server client: request lines byte for byte, the reading of answers,
// login, record text and the record, dictionary and posting commands, on
// their own and through the engine's entry points of a client space.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KavroClient.h"
#include "app_context.h"
#include "ClientContext.h"
#include "fields.h"
#include "index_tables.h"
#include "locks.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "testutil/ClientSpace.h"
#include "testutil/TestServer.h"

using clienttest::Answers;
using clienttest::ClientSpace;
using clienttest::JsonString;
using clienttest::TestServer;

namespace {

// The reference points into the context that cs holds, so it must not be used after cs goes out of
// scope.
client::KavroClient& ClientOf(const ClientSpace& cs) { return *cs.ctx->client; }

// Collects a shelf's fields as tag and value pairs in shelf order, so a comparison of two results
// also catches fields that were reordered. Field numbers start at 1. The value is copied by its
// reported length and not as a C string, so no byte in it can cut it short.
std::vector<std::pair<int, std::string>> Fields(kavro_01::TKavroSpace* space, int shelf) {
  std::vector<std::pair<int, std::string>> out;
  for (int i = 1; i <= kavro_32::Kavronfields(space, shelf); ++i) {
    int tag = 0, len = 0;
    const char* v = kavro_32::Kavrofield(space, shelf, i, tag, len);
    out.emplace_back(tag, std::string(v, len));
  }
  return out;
}

// A state with user u / pw and a database "cat" of `records` records whose
// field 1 is "r<mfn>".
std::string State(int records, const std::string& extraDb = "", const std::string& files = "{}") {
  // The records are built as one JSON object keyed by MFN, with a comma before each one but the
  // first. For two records this gives "1": [[1, "r1"]],"2": [[1, "r2"]], and for 0 it stays empty,
  // which leaves the database without records.
  std::string recs;
  for (int m = 1; m <= records; ++m)
    recs += (m > 1 ? "," : "") + ("\"" + std::to_string(m) + "\": [[1, \"r" + std::to_string(m) + "\"]]");
  // extraDb lands inside the "cat" object right after its records, so it has to start with its own
  // comma, as in , "terms": {...}. files must be a complete JSON object, because it is pasted in
  // as a value.
  return "{\"users\": {\"u\": {\"password\": \"pw\", \"ini\": \"[MAIN]\\r\\nMAXCYCLE=77\\r\\n\"}},"
         " \"files\": " + files + ", \"databases\": {\"cat\": {\"guid\": true, \"records\": {" + recs + "}" +
         extraDb + "}}}";
}

}  // namespace

// Each call is compared with the raw request the server logged. The number before the line feed
// counts the bytes after it, with the real password and not the logged mask: for the first read
// the lines take 9 + 7 + 3 + 4 ("pw" and its line end) + 3 + 6 + 5 + 3 + 3 = 43 bytes. The single
// scripted "0" serves all nine requests that are sent.
TEST(ClientRequestTest, LinesByteForByte) {
  auto server = TestServer::Scripted(Answers({"0"}));
  ClientSpace cs(server->host(), "cat");
  client::KavroClient& c = ClientOf(cs);
  kavro_01::TKavroSpace* sp = cs.space;
  const std::string head = "\r\nC\r\n";  // after the command code: workstation, then the code again
  // Calls that must be refused turn their expected error code into 0, so the loop can expect 0
  // from every case. The last line of a record request tells the variants apart: 0 for a plain
  // read, 1 for a lock, and 2 for going one version back.
  struct Case {
    std::function<int()> call;
    std::string raw;  // "" when nothing may be sent
  } cases[] = {
      {[&] { return c.ReadRecord(sp, 0, 5); },
       "43\nC\r\nC\r\nC\r\n12345\r\n1\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\n5\r\n0\r\n"},
      {[&] { return c.LockRecord(sp, 0, 7); },
       "43\nC\r\nC\r\nC\r\n12345\r\n2\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\n7\r\n1\r\n"},
      {[&] { return c.ReadRecordBack(sp, 0, 5, 1); },
       "43\nC\r\nC\r\nC\r\n12345\r\n3\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\n5\r\n2\r\n"},
      {[&] { return c.ReadRecordBack(sp, 0, 5, 0) == kMfnOutOfRange ? 0 : 1; }, ""},
      {[&] { return c.ReadRecordVersion(sp, 0) == kMfnOutOfRange ? 0 : 1; }, ""},
      {[&] { return c.ReadRecordGuid(sp, 0, nullptr) == kMfnOutOfRange ? 0 : 1; }, ""},
      {[&] {
         // The next request carries the stored number plus one, so 41 gives 42 here and the cases
         // below continue with 43, 44 and so on. Moving a sending case therefore changes the
         // expected text of the others.
         c.SetRequestNum(41);
         return c.MaxMfn(sp);
       },
       "38\nO\r\nC\r\nO\r\n12345\r\n42\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\n"},
      {[&] { return c.UnlockRecord(sp, 9); }, "41\nE\r\nC\r\nE\r\n12345\r\n43\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\n9\r\n"},
      {[&] { return c.ActualRecord(sp, 9); }, "41\nF\r\nC\r\nF\r\n12345\r\n44\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\n9\r\n"},
      {[&] {
         // The sign of the count picks the command and only its size travels: -2 is sent as P with
         // 2, while the count of 0 in the next case is sent as H.
         std::string t = "AB";
         int n = 0;
         return c.TrmRead(sp, -2, t, n);
       },
       "45\nP\r\nC\r\nP\r\n12345\r\n45\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\nAB\r\n2\r\n"},
      {[&] {
         std::string t = "AB";
         int n = 0;
         return c.TrmRead(sp, 0, t, n);
       },
       "45\nH\r\nC\r\nH\r\n12345\r\n46\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\nAB\r\n0\r\n"},
      {[&] {
         // Postings 257 to 260 are both ends included, hence room for four. On the wire the last
         // number comes before the first, followed by an empty line and the term.
         kavro_01::TifpItemPosting_2017 p[4];
         return c.PstRead(sp, "T", 257, 260, p);
       },
       "53\nI\r\nC\r\nI\r\n12345\r\n47\r\n***\r\nu\r\n\r\n\r\n\r\ncat\r\n260\r\n257\r\n\r\nT\r\n"},
      {[&] {
         // A range whose first number lies past its last is answered with -1 on the client's side,
         // without a request.
         kavro_01::TifpItemPosting_2017 p[1];
         return c.PstRead(sp, "T", 5, 4, p) == -1 ? 0 : 1;
       },
       ""},
      // A parameter that cannot travel as one line: nothing is sent.
      {[&] { return c.UnlockRecord("c\r\nat", 1) == kNoMemory ? 0 : 1; }, ""},
      {[&] {
         // The length of 3 is needed to keep the zero byte; built from the bare literal, the
         // string would end after "A" and the term would be accepted.
         std::string t = std::string("A\0B", 3);
         int n = 0;
         return c.TrmRead(sp, 1, t, n) == kNoMemory ? 0 : 1;
       },
       ""},
  };
  // Counts the requests sent so far and doubles as the zero-based log index of the next one. A
  // refused call leaves it alone, so a request that slipped out would show up as a count that is
  // one too high.
  size_t expectedRequests = 0;
  for (const Case& k : cases) {
    EXPECT_EQ(k.call(), 0);
    if (k.raw.empty()) {
      EXPECT_EQ(server->RequestCount(), expectedRequests) << "sent although refused";
      continue;
    }
    // This has to hold before the log is read, since the entry at that index exists only if the
    // call really sent something.
    ASSERT_EQ(server->RequestCount(), expectedRequests + 1);
    EXPECT_EQ(server->LogField(expectedRequests, "raw"), k.raw);
    ++expectedRequests;
  }
}

// A forwarding client differs from an ordinary one in two places: its workstation number is 666,
// and the second of the three lines after the user name holds "1" where it is otherwise empty. The
// name, password and command lines keep their places.
TEST(ClientRequestTest, ForwardingClientMarksItsRequests) {
  auto server = TestServer::Scripted(Answers({"3"}));
  client::KavroClient c;
  c.InitRedirect("", server->host(), "u", "pw", "C");
  EXPECT_EQ(c.MaxMfn("db"), 3);
  EXPECT_EQ(server->LogField(0, "raw"), "35\nO\r\nC\r\nO\r\n666\r\n1\r\n***\r\nu\r\n\r\n1\r\n\r\ndb\r\n");
}

TEST(ClientRequestTest, RecordValuesThatRecordTextCannotCarryAreRefused) {
  auto server = TestServer::Scripted(Answers({"0\r\n1#0\r\n0#1\r\n10#x"}));
  ClientSpace cs(server->host(), "cat");
  // CR and LF would break the line structure of record text, and the bytes 0x1e and 0x1f are
  // refused along with them. The literals are split before "b" because b is a hex digit and would
  // otherwise be read as part of the escape.
  for (const char* bad : {"a\nb", "a\rb", "a\x1e" "b", "a\x1f" "b"}) {
    kavro_32::Kavronewrec(cs.space, 0);
    kavro_32::Kavrofldadd(cs.space, 0, 10, 0, bad);
    EXPECT_EQ(ClientOf(cs).WriteRecord(cs.space, 0, false, false), kNoMemory);
  }
  // All four writes were stopped before sending, so the scripted answer was never used.
  EXPECT_EQ(server->RequestCount(), 0u);
}

// The code is the number at the start of the first line: leading blanks are skipped and text
// without a number gives 0. A wholly empty answer is a different case, where each command falls
// back on its own default, but an answer with an empty first line and more text after it gives 0
// for both.
TEST(ClientAnswerTest, ReturnCodes) {
  struct Case {
    std::string payload;
    int maxMfn;  // default 0 for an empty answer
    int unlock;  // default -1
  } cases[] = {
      {"-140", -140, -140},
      {"-140\r\n", -140, -140},
      {"", 0, -1},
      {"\r\nmore", 0, 0},
      {"abc\r\n", 0, 0},
      {"  17", 17, 17},
  };
  // Each payload is queued twice because the loop below makes two requests per case, and the
  // server hands out its answers in order.
  std::vector<std::string> payloads;
  for (const Case& c : cases) {
    payloads.push_back(c.payload);
    payloads.push_back(c.payload);
  }
  auto server = TestServer::Scripted(Answers(payloads));
  client::KavroClient c;
  c.InitClient("", server->host(), "u", "pw", "1", "C");
  for (const Case& k : cases) {
    EXPECT_EQ(c.MaxMfn("db"), k.maxMfn) << k.payload;
    EXPECT_EQ(c.UnlockRecord("db", 1), k.unlock) << k.payload;
  }
  // No server at all: -500.
  client::KavroClient gone;
  // Relies on nothing listening on port 1. A failed connection has its own code, so it can't be
  // mistaken for the 0 of an empty answer.
  gone.InitClient("", "127.0.0.1:1", "u", "pw", "1", "C");
  EXPECT_EQ(gone.MaxMfn("db"), kNoServerAnswer);
}

// With code 0 the text becomes everything after the first line, inner line breaks included. The
// answers -3 and 5 leave it as it was, so a caller has to check the code before using the text,
// which may stem from an earlier command.
TEST(ClientAnswerTest, SimpleCommandText) {
  auto server = TestServer::Scripted(Answers({"0\r\nline\r\nmore", "-3\r\nline", "5"}));
  client::KavroClient c;
  c.InitClient("", server->host(), "u", "pw", "1", "C");
  std::vector<std::string> lines;
  c.FillHeader("X", lines);
  std::string text;
  EXPECT_EQ(c.SimpleCommand(lines, -1, text), 0);
  EXPECT_EQ(text, "line\r\nmore");
  EXPECT_EQ(c.SimpleCommand(lines, -1, text), -3);
  EXPECT_EQ(c.SimpleCommand(lines, -1, text), 5);
  EXPECT_EQ(text, "line\r\nmore");
}

// The result and the login flag are decided separately. Code 0 alone sets the flag, but Login
// succeeds only if a second line follows, so the bare "0" gives false with the flag set. The ini
// is whatever comes after the second line.
TEST(ClientLoginTest, AnswersAndFlag) {
  struct Case {
    std::string payload;
    bool result;
    bool flag;
    std::string ini;
  } cases[] = {
      {"0\r\nx\r\n[MAIN]\r\n", true, true, "[MAIN]\r\n"},
      {"0\r\nx", true, true, ""},
      {"0", false, true, ""},
      {"-3337\r\n\r\n[MAIN]\r\n", false, false, ""},
  };
  std::vector<std::string> payloads;
  for (const Case& c : cases) payloads.push_back(c.payload);
  auto server = TestServer::Scripted(Answers(payloads));
  for (const Case& k : cases) {
    client::KavroClient c;
    c.InitClient("", server->host(), "u", "s3cret", "1", "C");
    // Starts with a value of its own to show that Login replaces it in every case: a refused or
    // incomplete login leaves the ini empty, even when the refusal brings ini text along.
    std::string ini = "old";
    EXPECT_EQ(c.Login(ini), k.result) << k.payload;
    EXPECT_EQ(c.GetLogin(), k.flag) << k.payload;
    EXPECT_EQ(ini, k.ini);
  }
  // The password reaches the server only in lines 6 and 12, which its log masks.
  EXPECT_EQ(server->LogText().find("s3cret"), std::string::npos);
  // The length of 43 counts the six-byte password twice, at its real size: 9 + 3 + 3 + 8 + 3 + 6 +
  // 3 + 8. User and password stand in the header and again as the command's own two lines.
  EXPECT_EQ(server->LogField(0, "raw"), "43\nA\r\nC\r\nA\r\n1\r\n1\r\n***\r\nu\r\n\r\n\r\n\r\nu\r\n***\r\n");
}

TEST(RecordTextTest, Examples) {
  auto server = TestServer::Scripted(Answers({"0"}));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TKavroSpace* sp = cs.space;
  sp->isPlus = false;  // a database that keeps no GUID
  kavro_32::Kavronewrec(sp, 0);
  kavro_32::Kavrochangemfn(sp, 0, 12);
  kavro_32::Kavrochangeversion(sp, 0, 3);
  kavro_32::Kavroreclock(sp, 0);
  kavro_32::Kavrorecunactualize(sp, 0);
  kavro_32::Kavrofldadd(sp, 0, 200, 0, "value");
  std::string text;
  // The first line starts with the MFN and the state, the second holds 0 and the version, and then
  // comes one tag#value line per field. Lines are joined by CR LF, with none after the last.
  client::KavroClient::EncodeRecord(sp, 0, true, true, text);
  EXPECT_EQ(text, "12#64#8\r\n0#3\r\n200#value");

  kavro_32::Kavronewrec(sp, 1);
  kavro_32::Kavrorecactualize(sp, 1);
  // A fresh, empty record is written with MFN 0 and version 1. Deleting it changes the second
  // number of the first line from 0 to 1. With the third argument false both heading lines are
  // gone, and as there are no fields the text is empty.
  client::KavroClient::EncodeRecord(sp, 1, true, false, text);
  EXPECT_EQ(text, "0#0\r\n0#1");
  kavro_32::Kavrorecdel(sp, 1);
  client::KavroClient::EncodeRecord(sp, 1, true, false, text);
  EXPECT_EQ(text, "0#1\r\n0#1");
  client::KavroClient::EncodeRecord(sp, 1, false, false, text);
  EXPECT_EQ(text, "");

  // Of the field lines only 910 and 300 count. "#skip" has no tag, "nohash" has no separator and
  // "0#zero" has tag 0, so all three are dropped without an error. A lone LF ends a line too, and
  // 0x1e and 0x1f are accepted on reading although a write refuses them.
  const std::string in = "5#0\r\n0#7\r\n910#x\r\n#skip\r\nnohash\r\n0#zero\r\n300#\x1e\x1f\n";
  client::KavroClient::DecodeRecord(sp, 2, in.data(), in.size());
  EXPECT_EQ(kavro_32::Kavromfn(sp, 2), 5);
  EXPECT_EQ(kavro_32::Kavroversion(sp, 2), 7);
  EXPECT_EQ(Fields(sp, 2), (std::vector<std::pair<int, std::string>>{{910, "x"}, {300, "\x1e\x1f"}}));

  sp->isPlus = true;
  // The GUID travels as a field whose tag is the largest 32-bit int. It is cut to 38 characters,
  // braces included, so "EXTRA" is lost.
  const std::string guid = "1#0\r\n0#1\r\n2147483647#{12345678-1234-1234-1234-123456789012}EXTRA";
  client::KavroClient::DecodeRecord(sp, 3, guid.data(), guid.size());
  ASSERT_NE(kavro_32::KavroGetGuid(sp, 3), nullptr);
  EXPECT_STREQ(kavro_32::KavroGetGuid(sp, 3), "{12345678-1234-1234-1234-123456789012}");
}

TEST(RecordTextTest, RandomRecordsSurviveTheServer) {
  auto server = TestServer::Stateful(State(0));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TKavroSpace* sp = cs.space;
  client::KavroClient& c = ClientOf(cs);
  // The fixed seed makes every run produce the same records, so the n printed by a failure can be
  // reproduced.
  std::mt19937 rng(20261214);
  // Mixes UTF-8 text, bytes that are not valid UTF-8, blanks, tabs and the "#" that also separates
  // tag from value. Only the first "#" of a line may count as the separator, or such values would
  // come back changed.
  const std::vector<std::string> pieces = {"книга", "Пушкин А.С.", "^aSub^bfield", "#", "  ", "x", "é", "\x7f",
                                           "\xff\x80", "\t"};
  for (int n = 0; n < 2000; ++n) {
    // Resetting the shelf gives each round a new record with MFN 0. Otherwise the MFN from the
    // previous write would remain and the server would see a change to an existing record.
    kavro_32::Kavronewrec(sp, 0);
    const int fields = static_cast<int>(rng() % 12);
    for (int f = 0; f < fields; ++f) {
      std::string value;
      const int parts = static_cast<int>(rng() % 5);
      for (int p = 0; p < parts; ++p) {
        if (rng() % 3 == 0) {
          char b = static_cast<char>(rng() % 256);
          // CR, LF, 0x1e and 0x1f would make WriteRecord refuse the record, and zero bytes are
          // kept out as well.
          if (b == '\r' || b == '\n' || b == 0x1e || b == 0x1f || b == 0) b = '?';
          value += b;
        } else {
          value += pieces[rng() % pieces.size()];
        }
      }
      kavro_32::Kavrofldadd(sp, 0, 1 + static_cast<int>(rng() % 99999), 0, value.data(),
                            static_cast<int>(value.size()));
    }
    if (rng() % 4 == 0) kavro_32::Kavrorecdel(sp, 0);
    const bool deleted = kavro_32::KavroIsDeleted(sp, 0) == 1;
    // Taken before the write, because a successful write updates the shelf from the server's
    // answer.
    const auto sent = Fields(sp, 0);
    ASSERT_EQ(c.WriteRecord(sp, 0, false, false), 0) << n;
    const int mfn = kavro_32::Kavromfn(sp, 0);
    ASSERT_EQ(mfn, n + 1);
    EXPECT_EQ(kavro_32::Kavroversion(sp, 0), 1);
    // For a deleted record the read returns kRecordDeleted but still fills the shelf, so the
    // comparisons below hold for both kinds.
    EXPECT_EQ(c.ReadRecord(sp, 1, mfn), deleted ? kRecordDeleted : 0);
    ASSERT_EQ(Fields(sp, 1), sent) << n;
    EXPECT_EQ(kavro_32::KavroIsDeleted(sp, 1) == 1, deleted);
    ASSERT_NE(kavro_32::KavroGetGuid(sp, 1), nullptr);
  }
}

TEST(RecordCommandTest, ThroughTheEngine) {
  auto server = TestServer::Stateful(State(100));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TKavroSpace* sp = cs.space;
  // The value is one more than the highest MFN in use: 100 records give 101, which is also the
  // number the next new record gets.
  EXPECT_EQ(kavro_32::Kavromaxmfn(sp), 101);
  EXPECT_EQ(kavro_32::KavroRecord(sp, 0, 5), 0);
  EXPECT_EQ(Fields(sp, 0), (std::vector<std::pair<int, std::string>>{{1, "r5"}}));
  EXPECT_EQ(kavro_32::KavroRecord(sp, 0, 500), kMfnOutOfRange);
  EXPECT_EQ(kavro_32::KavroRecord(sp, 9, 5), kBadShelf);

  // A new record: MFN 0 comes back as 101, version 1.
  kavro_32::Kavronewrec(sp, 1);
  kavro_32::Kavrofldadd(sp, 1, 200, 0, "new");
  // Neither variable starts at 0, so the check of w below proves that the update wrote it.
  int w = 99, i = 99;
  EXPECT_EQ(kavro_32::KavroRecUpdateTime_base(sp, 1, false, true, 5, w, i, true), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(kavro_32::Kavromfn(sp, 1), 101);
  EXPECT_EQ(kavro_32::Kavroversion(sp, 1), 1);

  // Change it twice; version and reading back.
  kavro_32::Kavrofldadd(sp, 1, 201, 0, "second");
  EXPECT_EQ(kavro_32::KavroRecUpdateTime_base(sp, 1, false, false, 5, w, i, true), 0);
  EXPECT_EQ(kavro_32::KavroReadVersion(sp, 101), 2);
  // One step back from version 2 is version 1, which had only field 200. Step 0 is refused as out
  // of range and does not mean the current version.
  EXPECT_EQ(kavro_32::KavroRecordBack(sp, 2, 101, 1), 0);
  EXPECT_EQ(Fields(sp, 2), (std::vector<std::pair<int, std::string>>{{200, "new"}}));
  EXPECT_EQ(kavro_32::KavroRecordBack(sp, 2, 101, 0), kMfnOutOfRange);

  // A stale shelf: -608, the shelf untouched.
  kavro_32::KavroRecord(sp, 3, 101);
  // The server holds version 2, so a shelf that claims version 1 looks as if it had been read
  // before the last change.
  kavro_32::Kavrochangeversion(sp, 3, 1);
  kavro_32::Kavrofldadd(sp, 3, 300, 0, "stale");
  // Taken after the local edit, so the comparison shows that a conflict keeps the caller's changes
  // as well as the old version number.
  const auto before = Fields(sp, 3);
  EXPECT_EQ(kavro_32::KavroRecUpdateTime_base(sp, 3, false, false, 5, w, i, true), kVersionConflict);
  EXPECT_EQ(w, kVersionConflict);
  EXPECT_EQ(Fields(sp, 3), before);
  EXPECT_EQ(kavro_32::Kavroversion(sp, 3), 1);

  // Room for 38 characters and the closing zero.
  char guid[39];
  EXPECT_EQ(kavro_32::KavroReadGuid(sp, 5, guid), 0);
  EXPECT_STREQ(guid, "{00000005-0000-0000-0000-000000000000}");
  EXPECT_EQ(kavro_32::KavroReadGuid(sp, 500, guid), kMfnOutOfRange);  // the server's code passed on

  // Locks live on the server; another client meets them.
  EXPECT_EQ(kavro_32::KavroRecLockTime(sp, 0, 7, 5), 0);
  EXPECT_EQ(kavro_32::KavroIsLocked(sp, 0), 1);
  ClientSpace other(server->host(), "cat");
  // Both spaces start with the same workstation number, 12345. The second needs one of its own, or
  // the server could not tell the two clients apart when it checks the lock.
  other.ctx->client->InitClient("", server->host(), "u", "pw", "999", "C");
  EXPECT_EQ(kavro_32::KavroRecLockTime(other.space, 0, 7, 5), kRecordLocked);
  EXPECT_EQ(kavro_32::KavroRecUnLockTime(sp, 7, 5), 0);
  EXPECT_EQ(kavro_32::KavroRecLockTime(other.space, 0, 7, 5), 0);
  EXPECT_EQ(kavro_32::KavroRecIfUpdateTime(sp, 0, 7, 5), 0);
}

// The answers are used up strictly in order, one per call, so the calls below must keep their
// sequence.
TEST(RecordCommandTest, ScriptedAnswers) {
  auto server = TestServer::Scripted(Answers({
      "-603\r\n4#1\r\n0#2\r\n10#gone",           // deleted: still delivered
      "",                                        // empty read answer
      "0\r\n17#0\r\n0#5\r\n10#x",                // version 5
      "-140",                                    // version of a failure
      "0\r\n17#0",                               // too short for a version
      "0\r\n101#0\r\n0#1\r\n10#new",             // write of a new record
      "0",                                       // write answered by a code only
      "0\r\n-5",                                 // write answered by a bare number
      "0\r\n55#0",                               // two lines: shelf unchanged
  }));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TKavroSpace* sp = cs.space;
  client::KavroClient& c = ClientOf(cs);
  EXPECT_EQ(c.ReadRecord(sp, 0, 4), kRecordDeleted);
  EXPECT_EQ(kavro_32::Kavromfn(sp, 0), 4);
  EXPECT_EQ(kavro_32::KavroIsDeleted(sp, 0), 1);
  EXPECT_EQ(Fields(sp, 0), (std::vector<std::pair<int, std::string>>{{10, "gone"}}));
  // An empty answer gives -1 and also clears the shelf, so the fields of the previous read can't
  // be taken for the result.
  EXPECT_EQ(c.ReadRecord(sp, 0, 4), -1);
  EXPECT_EQ(kavro_32::Kavronfields(sp, 0), 0);
  EXPECT_EQ(c.ReadRecordVersion(sp, 17), 5);
  // The version call has no error code: a failure such as -140 and an answer without a version
  // line both come out as 0.
  EXPECT_EQ(c.ReadRecordVersion(sp, 17), 0);
  EXPECT_EQ(c.ReadRecordVersion(sp, 17), 0);
  kavro_32::Kavronewrec(sp, 1);
  kavro_32::Kavrofldadd(sp, 1, 10, 0, "new");
  EXPECT_EQ(c.WriteRecord(sp, 1, false, false), 0);
  EXPECT_EQ(kavro_32::Kavromfn(sp, 1), 101);
  EXPECT_EQ(kavro_32::Kavroversion(sp, 1), 1);
  // Code 0 alone is not enough for a write. With no second line the result is -1, and a negative
  // number there, such as -5, becomes the result itself. Two good lines succeed, but without a
  // version line the shelf keeps its MFN of 101.
  EXPECT_EQ(c.WriteRecord(sp, 1, false, false), -1);
  EXPECT_EQ(c.WriteRecord(sp, 1, false, false), -5);
  EXPECT_EQ(c.WriteRecord(sp, 1, false, false), 0);
  EXPECT_EQ(kavro_32::Kavromfn(sp, 1), 101);
}

TEST(RecordCommandTest, TwoProcessesIncrementOneRecord) {
  auto server = TestServer::Stateful(State(0));
  {
    // The block closes this client before the fork, so the children don't inherit it.
    ClientSpace cs(server->host(), "cat");
    kavro_32::Kavronewrec(cs.space, 0);
    kavro_32::Kavrofldadd(cs.space, 0, 1, 0, "0");
    ASSERT_EQ(ClientOf(cs).WriteRecord(cs.space, 0, false, false), 0);
  }
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    // A failed expectation in the child would not reach the parent's test run, so problems are
    // counted and passed on through the exit status.
    if (pid == 0) {
      int bad = 0;
      {
        ClientSpace cs(server->host(), "cat");
        // n moves only when an update succeeds. On a version conflict the loop reads the record
        // again and adds 1 to the fresh value, so each child makes exactly 200 increments that
        // count.
        for (int n = 0; n < 200;) {
          if (kavro_32::KavroRecord(cs.space, 0, 1) != 0) ++bad;
          int tag = 0, len = 0;
          const char* v = kavro_32::Kavrofield(cs.space, 0, 1, tag, len);
          const std::string next = std::to_string(std::atoi(std::string(v, len).c_str()) + 1);
          kavro_32::Kavrofldrep(cs.space, 0, 1, next.c_str());
          int w = 0, i = 0;
          const int rc = kavro_32::KavroRecUpdateTime_base(cs.space, 0, false, false, 5, w, i, true);
          if (rc == 0) ++n;
          else if (rc != kVersionConflict) ++bad;
        }
      }
      // _exit skips the destructors and exit handlers copied from the parent, including those of
      // the server object. The inner block has already closed the child's own client.
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ClientSpace cs(server->host(), "cat");
  ASSERT_EQ(kavro_32::KavroRecord(cs.space, 0, 1), 0);
  // 2 children times 200 increments make 400. A smaller number would mean that one update had
  // overwritten another unseen.
  EXPECT_EQ(Fields(cs.space, 0), (std::vector<std::pair<int, std::string>>{{1, "400"}}));
}

TEST(TermCommandTest, DictionaryWalkAndPostingPortions) {
  std::string postings;
  for (int m = 1; m <= 300; ++m) postings += (m > 1 ? "," : "") + ("[" + std::to_string(m) + ", 200, 1, 3]");
  const std::string terms = ", \"terms\": {\"APPLE\": [[1, 10, 1, 1]], \"BIG\": [" + postings +
                            "], \"CAT\": [[2, 20, 1, 1], [3, 20, 2, 1]]}";
  auto server = TestServer::Stateful(State(0, terms));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TKavroSpace* sp = cs.space;
  // The buffer is both input and output: a search for "B" finds no exact match, reports that, and
  // puts the next term, BIG, in its place. The posting count then belongs to that term.
  char term[256] = "B";
  EXPECT_EQ(kavro_32::Kavrofind(sp, term), kTermNotFound);
  EXPECT_STREQ(term, "BIG");
  EXPECT_EQ(kavro_32::Kavronposts(sp), 300);
  EXPECT_EQ(kavro_32::Kavronxtterm(sp, term), 0);
  EXPECT_STREQ(term, "CAT");
  EXPECT_EQ(kavro_32::Kavronposts(sp), 2);
  EXPECT_EQ(kavro_32::Kavronxtterm(sp, term), kPastLastTerm);
  std::strcpy(term, "CAT");
  EXPECT_EQ(kavro_32::Kavroprevterm(sp, term), 0);
  EXPECT_STREQ(term, "BIG");
  EXPECT_EQ(kavro_32::Kavroprevterm(sp, term), 0);
  EXPECT_STREQ(term, "APPLE");

  std::strcpy(term, "BIG");
  ASSERT_EQ(kavro_32::Kavrofind(sp, term), 0);
  // Read after the search, so only requests made by the posting walk are counted.
  const size_t before = server->RequestCount();
  for (int n = 1; n <= 300; ++n) {
    ASSERT_EQ(kavro_32::Kavronxtpost(sp), 0) << n;
    ASSERT_EQ(kavro_32::Kavroposting(sp, 1), n);
    EXPECT_EQ(kavro_32::Kavroposting(sp, 2), 200);
    EXPECT_EQ(kavro_32::Kavroposting(sp, 4), 3);
  }
  EXPECT_EQ(kavro_32::Kavroposting(sp, 9), 0);
  // Postings are fetched 256 at a time: 1 to 256 with the first step, then 257 to 512 when n
  // reaches 257, of which 44 exist. The step after number 300 fails without asking the server a
  // third time.
  EXPECT_EQ(kavro_32::Kavronxtpost(sp), kInvertedFileError);
  ASSERT_EQ(server->RequestCount(), before + 2);
  EXPECT_NE(server->LogField(before, "raw").find("cat\r\n256\r\n1\r\n\r\nBIG\r\n"), std::string::npos);
  EXPECT_NE(server->LogField(before + 1, "raw").find("cat\r\n512\r\n257\r\n\r\nBIG\r\n"), std::string::npos);
}

TEST(TermCommandTest, LastTermLineWinsAndShortPortionsEndTheWalk) {
  const std::string longTerm = std::string(254, 'a') + "\xd0\x96";  // 256 bytes, the last character two bytes
  auto server = TestServer::Scripted(Answers({
      "-202\r\n5#FIRST\r\nno hash\r\n7#SECOND",
      "0\r\n1#" + longTerm,
      "0\r\n300#T",
      "0\r\n1#10#1#1#\r\n2#10#1#1#\r\n3#10#1#",  // three postings for a term of 300
  }));
  ClientSpace cs(server->host(), "cat");
  kavro_01::TKavroSpace* sp = cs.space;
  std::string t = "X";
  int n = 0;
  // The term and count are filled in even with a "not found" code. Lines without "#" are passed
  // over, and the last usable one wins, here 7#SECOND.
  EXPECT_EQ(ClientOf(cs).TrmRead(sp, 1, t, n), kTermNotFound);
  EXPECT_EQ(t, "SECOND");
  EXPECT_EQ(n, 7);
  EXPECT_EQ(ClientOf(cs).TrmRead(sp, 1, t, n), 0);
  EXPECT_EQ(t, std::string(254, 'a'));  // cut to 255 bytes on a character boundary

  char term[256] = "T";
  ASSERT_EQ(kavro_32::Kavrofind(sp, term), 0);
  // The dictionary promised 300 postings but the portion holds three. The fourth step reports the
  // end instead of trusting the count, and calling it again gives the same error.
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(kavro_32::Kavronxtpost(sp), 0);
  EXPECT_EQ(kavro_32::Kavroposting(sp, 4), 0);  // no "#" after the count: CNT stays 0
  EXPECT_EQ(kavro_32::Kavronxtpost(sp), kInvertedFileError);
  EXPECT_EQ(kavro_32::Kavronxtpost(sp), kInvertedFileError);
}

TEST(FileCommandTest, StopWordsComeFromTheServer) {
  testutil::TempDir files;
  std::ofstream(files.file("cat.stw")) << "AND\r\nTHE\r\n";
  std::ofstream(files.file("text.stw")) << "OF\r\n";
  std::ofstream(files.file("secret.txt")) << "no";
  auto server = TestServer::Stateful(State(0, "", "{\"3\": " + JsonString(files.path()) + "}"));
  ClientSpace cs(server->host(), "cat");
  kavro_32::KavroInitInvContext(cs.space, "", "", "", "", false);
  ASSERT_NE(cs.space->stopWords, nullptr);
  ASSERT_EQ(cs.space->stopWords->GetCount(), 2);
  EXPECT_STREQ(cs.space->stopWords->Get(0), "AND");
  // The space's own list comes from cat.stw, while its ftSpace reads text.stw and needs its own
  // initialization.
  kavro_01::TKavroSpace* ft = cs.space->ftSpace;
  ASSERT_NE(ft, nullptr);
  kavro_32::KavroInitInvContext(ft, "", "", "", "", false);
  ASSERT_EQ(ft->stopWords->GetCount(), 1);
  EXPECT_STREQ(ft->stopWords->Get(0), "OF");
  // The server serves plain names of its folder only.
  uint64_t size = 0;
  // The name leaves the folder and comes straight back in, so it leads to a file that exists. A
  // null result therefore means the name was refused and not that the file was missing.
  char* text = ClientOf(cs).LoadFile(3, "cat", "../" + files.path().substr(files.path().rfind('/') + 1) + "/secret.txt", size);
  EXPECT_EQ(text, nullptr);
  std::free(text);
}
