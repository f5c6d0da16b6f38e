// Where the items of a document's pages live in the page cache: one
// directory per document below the cache root, named level by level by MD5
// digests of the document's folder and file name (a folder listed as a
// source takes its short name instead), each holding "itemID" with its text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Lists.h"

namespace kavrofulltextcache {

class TKavroFulltextCache {
 public:
  explicit TKavroFulltextCache(bool createDirectories) : create_(createDirectories) {}

  static void CloseBySlash(std::string& path);
  // The 32 lower-case hexadecimal digits of the MD5 of the text.
  static std::string CalculateInnerID(const std::string& text);

  // Root of the cache and the two lists of folders and their short names,
  // each a text of double-quoted items; lists of unequal length give no
  // mapping at all.
  void Init(const std::string& root, const std::string& sources, const std::string& targets);

  std::string GetCacheItemLevelPath(const std::vector<std::string>& levels, const kavro_01::TStringList* sources,
                                    const kavro_01::TStringList* targets, const std::string& parent, int level,
                                    bool create) const;
  std::string GetCacheItemPath(const std::vector<std::string>& levels, const kavro_01::TStringList* sources,
                               const kavro_01::TStringList* targets, bool create) const;
  // The ".pdf" item of page `page` of the document at `path`; with
  // `contentHash` the document's directory also depends on the MD5 of its
  // bytes, read once per object and path.
  std::string GetCommonCacheItemPath(const std::string& path, bool contentHash, int page);

  // The MD5 of the document's bytes as the caller read it already.
  void SeedContentHash(const std::string& path, const std::string& md5) { md5_[path] = md5; }

  const std::string& root() const { return root_; }
  const kavro_01::TStringList& sources() const { return sources_; }
  const kavro_01::TStringList& targets() const { return targets_; }

 private:
  bool create_;
  std::string root_;
  kavro_01::TStringList sources_;
  kavro_01::TStringList targets_;
  std::map<std::string, std::string> md5_;  // document path -> MD5 of its bytes
};

// Initialises the cache of one document of a database as the extraction
// and the page-cache procedure both do: root, the document's folder as the
// only source, mapped to the database name followed by the digest of that
// folder (documents of one name in two folders never share a directory).
void InitDocumentCache(TKavroFulltextCache& cache, const std::string& root, const std::string& document,
                       const std::string& dbName);

// Keeps the cached items of a document's directory (the folder of its page
// items) to one content: the file "itemContent" there names the content
// (the document's size when the directory does not depend on its MD5); a
// directory made for other content is emptied first. Returns false when
// it could not be made so.
bool KeepContent(const std::string& directory, const std::string& content);

// Item paths of page p beside the cache page PDF.
std::string ReplaceLastFour(const std::string& path, const std::string& ext);

}  // namespace kavrofulltextcache
