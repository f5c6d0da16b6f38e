#include "AppPrefix.h"

namespace app {

char AppPrefix[10] = {};

}  // namespace app
