// The operations of the context interface that are the same for every
// implementation.
#include "IPftContext.h"

#include "StringUtils.h"

namespace xpft {

bool IPftContext::IsCurrentDb(std::string name) {
  std::string full = GetDbFullName();
  utils::StringUtils::ToLower(name);
  utils::StringUtils::ToLower(full);
  if (name == full) return true;
  // Only a companion prints a name other than its full one.
  std::string printed = GetDbName();
  utils::StringUtils::ToLower(printed);
  return printed != full && name == printed;
}

}  // namespace xpft
