// The field store of the runtime (field cache and global variables) and
// its list operations; the output-state stack's server client.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Record.h"
#include "app_context.h"
#include "fields.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"

namespace xpft {
namespace test {
namespace {

using Texts = std::vector<std::string>;

TEST(RecordStore, LoadFromAShelf) {
  // Both cache modes must give the same counts and texts, so the whole body runs once for kLazy
  // and once for kWhole, on a newly opened engine.
  for (int option : {app::RecordCacheOpt::kLazy, app::RecordCacheOpt::kWhole}) {
    EngineParts parts = OpenEngineDb(R1DatabasePath(), option);
    // Tags 10 and 20 make 2 fields. Tag 10 has 3 occurrences, of which 2 hold text, because the
    // empty one counts as an occurrence.
    testdb::FillShelf(parts.space.get(), 0, {{10, "a"}, {20, "x"}, {10, ""}, {10, "b"}});
    Record record;
    EXPECT_FALSE(record.GetLoaded());
    record.Load(parts.space.get(), 0);
    EXPECT_EQ(record.GetField(10)->IsLazy(), option == app::RecordCacheOpt::kLazy);
    EXPECT_EQ(record.GetFieldCount(), 2);
    EXPECT_EQ(record.GetFieldCount(10), 3);
    EXPECT_EQ(record.GetFieldCountNonEmpty(10), 2);
    EXPECT_EQ(record.GetField(10)->GetOcc(), (Texts{"a", "", "b"}));
    EXPECT_EQ(record.GetField(10)->GetOccNonEmpty(), (Texts{"a", "b"}));
    // Without a tag the non-empty count runs over occurrences, not fields: "a" and "b" of field 10
    // plus "x" of field 20 give 3.
    EXPECT_EQ(record.GetFieldCountNonEmpty(), 3);
    // A lazy field was read once: the shelf's later change is not seen.
    kavro_32::Kavrofldadd(parts.space.get(), 0, 10, 0, "c", 1);
    EXPECT_EQ(record.GetFieldCount(10), 3);
    // Loading with a tag reads that field from the shelf again, so the "c" added above turns 3
    // occurrences into 4.
    record.Load(parts.space.get(), 0, 10);
    EXPECT_EQ(record.GetFieldCount(10), 4);
    // A field replaced before it was read never reads the shelf.
    record.Load(parts.space.get(), 0);
    // The text is split at CR LF, and the closing line end adds no third, empty occurrence.
    record.PutField(20, "P\r\nQ\r\n");
    EXPECT_EQ(record.GetField(20)->GetOcc(), (Texts{"P", "Q"}));
    // A missing tag gives a null pointer, not an empty field, so callers have to test it before
    // use.
    EXPECT_EQ(record.GetField(99), nullptr);

    testdb::FillShelf(parts.space.get(), 0, {});
    record.Load(parts.space.get(), 0);
    // An empty shelf still counts as loaded, which tells "read and empty" apart from "not read
    // yet".
    EXPECT_TRUE(record.GetLoaded());
    EXPECT_EQ(record.GetFieldCount(), 0);
    EXPECT_EQ(record.GetField(10), nullptr);
  }
}

TEST(RecordStore, Changes) {
  Record record;
  record.AddField(5, Texts{"A", "B"});
  // Occurrences are numbered from 0 here, so position 1 puts X and Y between A and B.
  record.InsertField(5, 1, Texts{"X", "Y"});
  EXPECT_EQ(record.GetField(5)->GetOcc(), (Texts{"A", "X", "Y", "B"}));
  // A position past the end appends: Z lands directly after B, with no empty occurrences filling
  // the gap.
  record.InsertField(5, 99, "Z");
  record.AddEmptyField(5);
  EXPECT_EQ(record.GetField(5)->GetOcc(), (Texts{"A", "X", "Y", "B", "Z", ""}));
  EXPECT_EQ(record.GetFieldCountNonEmpty(5), 5);
  // Writing an empty text keeps the occurrence in place. Index 9 is past the six occurrences and
  // changes nothing, so X, Y, B and Z remain as the non-empty ones.
  record.GetField(5)->PutOcc(0, "");
  record.GetField(5)->PutOcc(9, "out of range");
  EXPECT_EQ(record.GetField(5)->GetOccNonEmpty(), (Texts{"X", "Y", "B", "Z"}));
  // An empty string adds one empty occurrence; the field exists afterwards.
  record.AddField(6, "");
  EXPECT_EQ(record.GetField(6)->GetOcc(), Texts{""});
  std::vector<int> tags;
  record.GetFieldTags(tags);
  EXPECT_EQ(tags.size(), 2u);
  // A holder keeps the occurrences it took when the field is replaced.
  const std::shared_ptr<RecordField> held = record.ShareField(6);
  record.PutField(6, Texts{"new"});
  record.Clear(5);
  EXPECT_EQ(held->GetOcc(), Texts{""});
  EXPECT_EQ(record.GetField(6)->GetOcc(), Texts{"new"});
  EXPECT_EQ(record.GetField(5), nullptr);
  record.Clear();
  EXPECT_FALSE(record.GetLoaded());
}

TEST(RecordStore, ListOperations) {
  const Texts a = {"A", "A", "B"};
  const Texts b = {"A", "C"};
  // The old content shows that the operations replace the output list and do not append to it.
  Texts out = {"old"};
  // The lists act as multisets: b comes first, then what is left of a once b's items are taken off
  // one for one. A, A, B less one A leaves A, B.
  Record::Add(a, b, out);
  EXPECT_EQ(out, (Texts{"A", "C", "A", "B"}));
  Record::Subtract(a, b, out);
  EXPECT_EQ(out, (Texts{"A", "B"}));
  // One A is common to both lists, since b has a single A to pair with the two in a.
  Record::Multiply(a, b, out);
  EXPECT_EQ(out, Texts{"A"});

  // Duplicates are found without regard to case, Cyrillic included, and the first spelling is the
  // one kept.
  Record::Origin({"Дом", "дОМ", "кот"}, kOriginInputOrder, out);
  EXPECT_EQ(out, (Texts{"Дом", "кот"}));
  Record::Origin({"x", "y", "y", "z", "z", "z"}, kOriginMostFrequentFirst, out);
  EXPECT_EQ(out, (Texts{"z", "y", "x"}));
  Record::Origin({"x", "y", "y", "z", "z", "z"}, kOriginRarestFirst, out);
  EXPECT_EQ(out, (Texts{"x", "y", "z"}));
  Record::Origin({"b", "A", "a", "C"}, kOriginAscending, out);
  EXPECT_EQ(out, (Texts{"A", "b", "C"}));
  Record::Origin({"b", "A", "a", "C"}, kOriginDescending, out);
  EXPECT_EQ(out, (Texts{"C", "b", "A"}));
  // An unknown mode empties the output, so the previous result does not survive the call.
  Record::Origin({"x"}, static_cast<OriginSortMode>(7), out);
  EXPECT_TRUE(out.empty());
  // Unlike Origin, Sort keeps duplicates; its flag turns the order to descending.
  Record::Sort({"b", "a", "c", "a"}, false, out);
  EXPECT_EQ(out, (Texts{"a", "a", "b", "c"}));
  Record::Sort({"b", "a", "c"}, true, out);
  EXPECT_EQ(out, (Texts{"c", "b", "a"}));
}

// A server client that nested work installed goes when its output state is
// popped; the caller's comes back with its client mode.
TEST(RecordStore, PopStatePutsTheCallersClientBack) {
  auto ctx = MakeEngineR1Context(app::RecordCacheOpt::kNone);
  app::KavroAppContext* a = ctx->App();
  ctx->PushState();
  int dummy = 0;
  bool deleted = false;
  // The pointer is the address of a local int, and the deleter only sets a flag. Nothing may use
  // the client between here and PopState, as it would read an int as a client object.
  a->client.reset(reinterpret_cast<client::KavroClient*>(&dummy), [&deleted](client::KavroClient*) { deleted = true; });
  a->clientMode = true;
  ctx->Print("nested");
  ctx->PopState();
  // The deleter has run, so no other holder kept a reference to the nested client beyond PopState.
  EXPECT_TRUE(deleted);
  EXPECT_EQ(a->client, nullptr);
  EXPECT_FALSE(a->clientMode);
}

}  // namespace
}  // namespace test
}  // namespace xpft
