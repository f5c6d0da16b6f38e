// Cutting a sorted link file for a partitioned inverted file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run_settings.h"

namespace kavroa {

// Link files below this size are always loaded whole.
constexpr int64_t kSplitMinBytes = 1000000;

// When [Main] CREATE_OLD_INVERTION_FILES is not "1" and the link file holds
// at least kSplitMinBytes, cuts it into ten part files in workDir at term
// boundaries (every term in one part) and gives the nine boundary terms
// (the last term of parts 1 to 9). 1 split; 0 load whole (too few terms:
// nothing is left behind); -700 stopped or unreadable; -400 a part not
// written.
int SplitLkFile(KavroaCtx* ctx, const std::string& linkPath, int words, const std::string& workDir,
                std::vector<std::string>& parts, std::vector<std::string>& bounds);

}  // namespace kavroa
