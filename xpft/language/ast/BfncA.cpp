#include "Field.h"

namespace xpft {
namespace ast {

bool BfncA::GetBoolVal(IPftContext* ctx) { return PresenceTest(ctx, field_.get(), group_, true); }

}  // namespace ast
}  // namespace xpft
