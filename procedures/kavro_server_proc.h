// Services of the server procedures that other subsystems call.
#pragma once

#include <string>

#include "kavro_space.h"

namespace kavro_server_proc {

using kavro_01::TKavroSpace;

// The MD5 digest (32 lower-case hexadecimal digits) of the shelf record:
// for every field in directory order its tag in decimal followed by its
// value bytes, with nothing between them. A record without fields (or a
// shelf the space does not have) gives the digest of empty input.
void HashRecord(TKavroSpace* space, int shelf, std::string& digest);

}  // namespace kavro_server_proc
