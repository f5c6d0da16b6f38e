// The context contract run on the engine's context, over a real database,
// with each record-cache option.

#include "app_context.h"
#include "testutil/ContextContract.h"
#include "testutil/EngineContext.h"

namespace xpft {
namespace test {
namespace {

ContextFactory EngineFactory(int cacheMode) {
  ContextFactory f;
  f.name = "Kavro64ContextCache" + std::to_string(cacheMode);
  f.make = [cacheMode](bool updatesAllowed) -> std::unique_ptr<IPftContext> {
    return MakeEngineR1Context(cacheMode, updatesAllowed);
  };
  f.recordsAndShell = false;
  return f;
}

INSTANTIATE_TEST_SUITE_P(Engine, ContextContract,
                         ::testing::Values(EngineFactory(app::RecordCacheOpt::kNone),
                                           EngineFactory(app::RecordCacheOpt::kLazy),
                                           EngineFactory(app::RecordCacheOpt::kWhole)),
                         FactoryName);

}  // namespace
}  // namespace test
}  // namespace xpft
