// The engine's XPFT context over real databases made in scratch folders.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kavro64Context.h"
#include "testutil/TestDb.h"

namespace xpft {
namespace test {

// Database "books" in a scratch folder made once per test program: records
// 1 to 199, record 123 the R1 fixture (Fixtures.h) written four times
// (version 4), so that the next MFN is 200. Path without extension.
const std::string& R1DatabasePath();

// An application and a space that the context below works on; owned by it.
struct EngineParts {
  testdb::AppPtr app;
  testdb::SpacePtr space;
};

// A context on its own application and space over a database; the space
// closes after the context.
class EngineContext : private EngineParts, public Kavro64Context {
 public:
  explicit EngineContext(EngineParts parts);
  app::KavroAppContext* App() { return app.get(); }
  TKavroSpace* Space() { return space.get(); }
};

// A context over R1DatabasePath() whose current shelf holds record 123,
// with the record-cache option and the record-update switch given.
std::unique_ptr<EngineContext> MakeEngineR1Context(int cacheMode, bool updatesAllowed = true);
// A new application (runtime services installed, the record-cache option
// given) with a space of five shelves over the database at path.
EngineParts OpenEngineDb(const std::string& path, int cacheMode);

}  // namespace test
}  // namespace xpft
