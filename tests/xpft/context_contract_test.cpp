// The context contract run on the in-memory test context.

#include "testutil/ContextContract.h"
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

}  // namespace
}  // namespace test
}  // namespace xpft
