// Cell counts: the cell index files of a database read against a hit list.

#include "cell_counts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "app_context.h"
#include "inv_format.h"
#include "Lists.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"

namespace Search18 {

namespace {

// Fails for a missing path, anything but a regular file, and an open or read error. An empty file
// succeeds with empty text. `out` is cleared only once the file is open, and after a read error it
// may hold part of the contents.
bool ReadFile(const std::string& path, std::string& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // The loop ends with 0 at end of file and -1 on an error, so this tells a complete read from a
  // broken one.
  return n == 0;
}

// The sorted order matters beyond look-up: SearchCell derives the number of a cell's index file
// from the name's position here.
std::vector<std::string> CellNames(const std::string& text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    names.push_back(std::move(line));
    pos = end + 1;
  }
  std::sort(names.begin(), names.end());
  if (!names.empty() && names.front().empty()) names.erase(names.begin());
  return names;
}

struct Item {
  int32_t mfn;
  int32_t value;
};

// Reads through unsigned bytes so that a byte of 0x80 or more is not sign-extended into the higher
// ones. Bytes 2C 01 00 00 give 300.
int32_t Le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int32_t>(static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
                              static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24);
}

// The text of value v of a cell: the rest of the first term with postings
// at or after its cell term's beginning, when that term still begins so.
bool ValueText(kavro_01::TKavroSpace* space, const std::string& head, std::string& text) {
  char term[kavro_01::kInvTermBufSize] = {};
  std::strncpy(term, head.substr(0, 254).c_str(), sizeof term - 1);
  // A miss stands on the next term.
  int rc = kavro_32::KavrofindForWalk(space, term);
  // `term` is input and output: each call leaves the term reached in it. Terms without postings
  // are stepped over until the prefix no longer matches.
  while ((rc == kOk || rc == kTermNotFound) && term[0] != '\0') {
    if (std::strncmp(term, head.c_str(), head.size()) != 0) return false;
    if (kavro_32::Kavronposts(space) > 0) {
      text = term + head.size();
      return true;
    }
    rc = kavro_32::Kavronxtterm(space, term);
  }
  return false;
}

}  // namespace

void SearchCell(kavro_01::TKavroSpace* space, const kavro_01::TIntList* mfns, kavro_01::TStringList* out, int count,
                const std::string& cellName, bool descending) {
  if (space == nullptr || mfns == nullptr || out == nullptr) return;
  if (space->app != nullptr && space->app->clientMode) {
    // The server counts (the descending switch is not sent); its values are
    // appended like local ones.
    app::KavroAppContext* ctx = space->app;
    kavro_01::TStringList values;
    if (ctx->client && ctx->services.clientSearchCell &&
        ctx->services.clientSearchCell(ctx->client.get(), space, mfns, &values, count, cellName) >= 0)
      out->Append(&values);
    return;
  }
  if (space->trmPath == nullptr) return;
  const std::string base = space->trmPath;
  std::string text;
  if (!ReadFile(base + ".cells", text)) return;
  const std::vector<std::string> names = CellNames(text);
  // A cell that is filtered out still uses up its number: the second sorted name is read from
  // ".cell2" whether or not the first was wanted.
  for (size_t k = 0; k < names.size(); ++k) {
    if (!cellName.empty() && cellName != names[k]) continue;
    std::string bytes;
    if (!ReadFile(base + ".cell" + std::to_string(k + 1), bytes)) continue;
    // A trailing piece shorter than 8 bytes is ignored: 20 bytes give 2 items.
    std::vector<Item> items(bytes.size() / 8);
    for (size_t i = 0; i < items.size(); ++i) items[i] = {Le32(&bytes[i * 8]), Le32(&bytes[i * 8 + 4])};
    std::map<int32_t, int> counts;
    for (int i = 0; i < mfns->GetCount(); ++i) {
      const int32_t mfn = mfns->Get(i);
      // The binary search relies on the file holding its items in ascending MFN order. The
      // comparison ignores the value, so the 0 in the probe has no effect.
      auto range = std::equal_range(items.begin(), items.end(), Item{mfn, 0},
                                    [](const Item& a, const Item& b) { return a.mfn < b.mfn; });
      for (auto it = range.first; it != range.second; ++it) ++counts[it->value];
    }
    if (count < 1) continue;
    std::vector<std::pair<int32_t, int>> pairs(counts.begin(), counts.end());
    // The map yields values in ascending order and the stable sort keeps that order among equal
    // counts.
    std::stable_sort(pairs.begin(), pairs.end(), [descending](const auto& a, const auto& b) {
      return descending ? a.second > b.second : a.second < b.second;
    });
    // The limit applies to each cell separately. A value takes its place before its text is looked
    // up, so with `count` 3 and one text missing, two items are appended.
    int given = 0;
    for (const auto& [value, n] : pairs) {
      if (given >= count) break;
      ++given;
      std::string valueText;
      // The closing "=" keeps value 3 from matching the terms of value 30.
      if (!ValueText(space, "=" + names[k] + std::to_string(value) + "=", valueText)) continue;
      out->AddObject((names[k] + valueText).c_str(), n);
    }
  }
}

void SearchCells(kavro_01::TKavroSpace* space, const kavro_01::TIntList* mfns, kavro_01::TStringList* out, int count) {
  SearchCell(space, mfns, out, count, "", false);
}

}  // namespace Search18
