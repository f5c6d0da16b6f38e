// The context contract run on the in-memory test context and on the
// engine's context over a real database, with each record-cache option.
// Both instantiations live here: the contract's tests are defined by the
// header, once per test program.

#include "app_context.h"
#include "testutil/ContextContract.h"
#include "testutil/EngineContext.h"
#include "testutil/Fixtures.h"

namespace xpft {
namespace test {
namespace {

ContextFactory TestContextFactory() {
  return {"TestPftContext", [](bool updatesAllowed) -> std::unique_ptr<IPftContext> {
            auto ctx = MakeR1Context();
            ctx->App().updatesAllowed = updatesAllowed;
            return ctx;
          }};
}

INSTANTIATE_TEST_SUITE_P(InMemory, ContextContract, ::testing::Values(TestContextFactory()), FactoryName);

ContextFactory EngineFactory(int cacheMode) {
  ContextFactory f;
  f.name = "Kavro64ContextCache" + std::to_string(cacheMode);
  f.make = [cacheMode](bool updatesAllowed) -> std::unique_ptr<IPftContext> {
    return MakeEngineR1Context(cacheMode, updatesAllowed);
  };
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
