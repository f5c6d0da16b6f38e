// The databases of the data folder among names and name masks.
#include <string>
#include <unordered_set>
#include <vector>

#include "PathUtil.h"
#include "StringUtils.h"
#include "db_files.h"
#include "procedures.h"
#include "procedure_frame.h"

using utils::PathUtil;

namespace kavro_server_proc {

// Appends to names in order of first appearance. Duplicates are checked only within this call, not
// against what names already held. Empty items are skipped.
void KavroDbList(app::KavroAppContext* ctx, std::string items, std::vector<std::string>& names) {
  ProcFolders folders;
  if (!GetProcFolders(ctx, folders)) return;
  std::unordered_set<std::string> added;
  auto add = [&](const std::string& name) {
    if (added.insert(name).second) names.push_back(name);
  };
  std::vector<std::string> parts;
  utils::StringUtils::Split(items, ",", parts, 0);
  for (std::string item : parts) {
    if (item.empty()) continue;
    item = backup::LowerDbName(item);
    // "abc--text" is cut to "abc" for the search, so abc.par decides, and the suffix is put back
    // on the result: "abc--text" is listed. A mask such as "a*--text" works the same way.
    const size_t mark = item.find("--text");
    const std::string companion = mark != std::string::npos ? "--text" : "";
    if (mark != std::string::npos) item.resize(mark);
    // "deposit" is listed without a parameter file.
    if (item == "deposit") {
      add(item);
    } else if (item.find('*') == std::string::npos) {
      // A name that could leave the data folder names no database.
      if (backup::IsSafeDbName(item) && PathUtil::IsFile(folders.data + item + ".par"))
        add(item + companion);
    } else {
      std::vector<std::string> files;
      PathUtil::DirectoryGetFiles(folders.data, item + ".par", files);
      for (const std::string& file : files) {
        // Lowering the name lets files that differ only in case yield one entry.
        const std::string name = backup::LowerDbName(PathUtil::GetFileNameWithoutExtension(file));
        if (backup::IsSafeDbName(name) && PathUtil::IsFile(file)) add(name + companion);
      }
      if (item == "*") add("deposit");
    }
  }
}

}  // namespace kavro_server_proc
