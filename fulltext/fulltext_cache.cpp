// The page cache's directory names.

#include "fulltext_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "MD5.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"

namespace kavrofulltextcache {

namespace {

// Case is folded on wide characters, so non-ASCII letters change too. The folders and file names
// of documents pass through here before they are compared or digested, which leads two spellings
// that differ only in case to the same directory.
std::string UpperText(const std::string& text) {
  std::wstring chars;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), chars);
  utils::StringUtils::ToUpper(chars);
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  return out;
}

// Takes what stands between each pair of double quotes and ignores the text between the pairs; an
// item without its closing quote is dropped. Items get the form in which GetCommonCacheItemPath
// compares folders: "docs" becomes DOCS/.
void ParseList(const std::string& text, kavro_01::TStringList& list) {
  size_t at = 0;
  for (;;) {
    const size_t open = text.find('"', at);
    if (open == std::string::npos || open + 1 >= text.size()) return;
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return;
    std::string item = text.substr(open + 1, close - open - 1);
    TKavroFulltextCache::CloseBySlash(item);
    list.AddString(UpperText(item));
    at = close + 1;
  }
}

}  // namespace

// The empty path stays empty, since a slash added there would name the root of the file system.
void TKavroFulltextCache::CloseBySlash(std::string& path) {
  if (!path.empty() && path.back() != '/') path += '/';
}

std::string TKavroFulltextCache::CalculateInnerID(const std::string& text) { return utils::MD5(text).hexdigest(); }

void TKavroFulltextCache::Init(const std::string& root, const std::string& sources, const std::string& targets) {
  sources_.Clear();
  targets_.Clear();
  ParseList(sources, sources_);
  ParseList(targets, targets_);
  // The lists are paired by index, so with unequal lengths a folder could take another folder's
  // short name. Both are dropped, and folders are then named by their digests.
  if (sources_.GetCount() != targets_.GetCount()) {
    sources_.Clear();
    targets_.Clear();
  }
  root_ = root;
  CloseBySlash(root_);
  if (create_ && !utils::PathUtil::IsFile(root_)) utils::PathUtil::DirectoryCreate(root_);
}

// Names one level below its parent. Only level 0 is looked up among the sources; other levels, and
// a folder without a short name, become a digest below its own first two digits, so a digest
// starting with 3f lies in parent/3f/3f...
std::string TKavroFulltextCache::GetCacheItemLevelPath(const std::vector<std::string>& levels,
                                                       const kavro_01::TStringList* sources,
                                                       const kavro_01::TStringList* targets,
                                                       const std::string& parent, int level, bool create) const {
  const std::string& text = levels[static_cast<size_t>(level)];
  std::string name;
  if (level == 0 && sources != nullptr && targets != nullptr) {
    for (int i = 0; i < sources->GetCount(); ++i) {
      const char* s = sources->Get(i);
      if (s != nullptr && text == s && i < targets->GetCount() && targets->Get(i) != nullptr) name += targets->Get(i);
    }
  }
  if (name.empty()) {
    const std::string id = CalculateInnerID(text);
    name = id.substr(0, 2) + "/" + id;
  }
  std::string result = parent;
  CloseBySlash(result);
  result += name;
  // itemID is written only when its directory is made here. A failure to write it is not reported:
  // the path is returned all the same.
  if (create && !utils::PathUtil::DirectoryExists(result)) {
    utils::PathUtil::DirectoryCreate(result);
    std::string item = result;
    CloseBySlash(item);
    item += "itemID";
    if (FILE* f = std::fopen(item.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fwrite("\r\n", 1, 2, f);
      std::fclose(f);
    }
  }
  return result;
}

std::string TKavroFulltextCache::GetCacheItemPath(const std::vector<std::string>& levels,
                                                  const kavro_01::TStringList* sources,
                                                  const kavro_01::TStringList* targets, bool create) const {
  std::string path = root_;
  // Each level's path is the parent of the next, so the order of the levels is part of the
  // address. Without levels the result is the root.
  for (size_t i = 0; i < levels.size(); ++i)
    path = GetCacheItemLevelPath(levels, sources, targets, path, static_cast<int>(i), create);
  return path;
}

// The levels are the folder and the file name, the folder being split behind a matching source.
// With the source /DOCS/, page 7 of /docs/a/b.pdf has the levels /DOCS/, A/ and B.PDF and the file
// 00007.pdf.
std::string TKavroFulltextCache::GetCommonCacheItemPath(const std::string& path, bool contentHash, int page) {
  std::string dir = utils::PathUtil::GetDirectoryName(path);
  CloseBySlash(dir);
  const std::string upperDir = UpperText(dir);
  std::vector<std::string> levels;
  bool matched = false;
  for (int i = 0; i < sources_.GetCount() && !matched; ++i) {
    const std::string source = sources_.Get(i) != nullptr ? sources_.Get(i) : "";
    const std::string head = upperDir.substr(0, std::min(source.size(), upperDir.size()));
    // The first source that fits wins, so a nested folder has to be listed before the one that
    // holds it.
    if (head != source) continue;
    matched = true;
    levels.push_back(source);
    if (upperDir.size() > source.size()) levels.push_back(upperDir.substr(source.size()));
  }
  if (!matched) levels.push_back(upperDir);
  std::string last = UpperText(utils::PathUtil::GetFileName(path));
  // The digest is kept for the life of the object: a document that changes meanwhile stays under
  // its first digest.
  if (contentHash) {
    auto found = md5_.find(path);
    if (found == md5_.end()) {
      std::string md5;
      utils::TextUtil::FileMd5(path, md5);
      found = md5_.emplace(path, md5).first;
    }
    last += " " + found->second;
  }
  levels.push_back(last);
  std::string result = GetCacheItemPath(levels, &sources_, &targets_, create_);
  CloseBySlash(result);
  char number[24];
  std::snprintf(number, sizeof number, "%05d.pdf", page);
  return result + number;
}

// Init upper-cases the whole target, so the database db and a digest 0a1b... become the directory
// DB/0A1B.../ under the root.
void InitDocumentCache(TKavroFulltextCache& cache, const std::string& root, const std::string& document,
                       const std::string& dbName) {
  std::string dir = utils::PathUtil::GetDirectoryName(document);
  TKavroFulltextCache::CloseBySlash(dir);
  const std::string target = dbName + "/" + TKavroFulltextCache::CalculateInnerID(UpperText(dir));
  cache.Init(root, "\"" + dir + "\"", "\"" + target + "\"");
}

// Where no marker can be opened, no item is removed and the marker is simply written.
bool KeepContent(const std::string& directory, const std::string& content) {
  const std::string marker = directory + "/itemContent";
  std::string held;
  if (FILE* f = std::fopen(marker.c_str(), "rb")) {
    // At most 128 bytes are read back, so only content up to that length is recognised again.
    char buf[128];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    held.assign(buf, n);
    if (held == content) return true;
    // Items of other content: none of them may serve this document.
    std::vector<std::string> items;
    utils::PathUtil::DirectoryGetFiles(directory, "*", items);
    for (const std::string& item : items) {
      const std::string name = utils::PathUtil::GetFileName(item);
      // itemID describes the directory and not the content, so it stays; the old marker goes with
      // the items.
      if (name == "." || name == ".." || name == "itemID") continue;
      if (utils::PathUtil::DirectoryExists(item))
        utils::PathUtil::DirectoryDelete(item);
      else
        ::unlink(item.c_str());
    }
  }
  // The rename puts the marker in place whole. The close is tested as well because buffered bytes
  // may fail to reach the file only then.
  const std::string temp = marker + ".new";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(temp.c_str(), marker.c_str()) == 0;
}

// The last four characters go whatever they are: 00007.pdf with .txt gives 00007.txt. A path
// shorter than four leaves only the extension.
std::string ReplaceLastFour(const std::string& path, const std::string& ext) {
  return (path.size() >= 4 ? path.substr(0, path.size() - 4) : std::string()) + ext;
}

}  // namespace kavrofulltextcache
