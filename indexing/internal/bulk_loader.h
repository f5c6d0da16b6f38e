// The one-pass loader of a sorted link file (internal to the bulk stages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inv_format.h"
#include "run_settings.h"

namespace kavroa {

// What a load gave its files, to check them against once they are read
// back: the terms, the postings, and a digest of every term with its list
// (a sum over the terms, so that the parts of a partitioned load add up).
struct LoadSummary {
  int64_t terms = 0;
  int64_t postings = 0;
  uint64_t digest = 0;
  void Add(const LoadSummary& other) {
    terms += other.terms;
    postings += other.postings;
    digest += other.digest;
  }
};

// The digest of one term's list: its term (up to a NUL byte, as a term
// buffer holds it) and its postings in order, `words` words each.
class ListDigest {
 public:
  ListDigest() = default;
  ListDigest(std::string_view term, int words);
  void Add(const kavro_01::TifpItemPosting& posting);
  uint64_t End() const;

 private:
  void Mix(uint64_t v);
  uint64_t h_ = 0;
  int words_ = 4;
};

// Reads the inverted file at `base` (whole or partitioned) back through
// the engine's reader, every term and every posting, and compares what it
// finds with what the load gave it. 0; -400 when a list does not read
// back, a term is out of order, or the count or digest differ, with a
// protocol line naming the first term that fails and the run's warning
// "Write failed: <base>.ifp (Input/output error)"; -100 out of memory;
// -999 stopped.
int ReadBackCheck(KavroaCtx* ctx, const std::string& base, bool plus, const LoadSummary& expected);
// The check opens the files afresh after every so many bytes of lists (8
// MiB), so that the engine's cache gives back what the walk read; tests
// lower it (0 restores it).
void SetReadBackStretchForTesting(int64_t bytes);

// The files of an inverted file being written: their descriptors (open,
// empty) and names.
struct LoadFiles {
  int ifp = -1, l01 = -1, n01 = -1;
  std::string ifpPath, l01Path, n01Path;
};

// Writes an inverted file into three open, empty files. Invariants: terms
// come in dictionary order; edge_[0] is the leaf being filled, edge_[k] the
// rightmost node block of level k (the last is the root); every block but
// the leaf in edge_[0] is on disk as it stands. A file that cannot be
// written is named in the run's warning (work::WriteFailed).
class Loader {
 public:
  Loader(KavroaCtx* ctx, bool plus, const LoadFiles& files, const std::string& workDir);
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // 0; -700 out of order, unreadable or stopped; -400 a write failed.
  int Run(const std::string& linkPath);

  int64_t terms() const { return terms_; }
  int64_t postings() const { return postings_; }
  LoadSummary summary() const { return LoadSummary{terms_, postings_, digest_}; }

 private:
  bool Fail(int code, const std::string& message);
  // A write, cut or sync of `path` that failed (errno telling why): -400.
  bool WriteFailed(const std::string& path, const std::string& message);
  bool Line(std::string_view line);
  bool AddPosting(const kavro_01::TifpItemPosting& p);
  bool CompleteTerm();
  bool AddKey(const std::string& key, int64_t value);
  bool WriteBlock(int fd, const std::string& path, const kavro_01::TBlock& block);
  bool WriteRoot();
  bool Append(const void* data, size_t n);
  bool AppendHeader(int32_t nextLow, int32_t nextHigh, int32_t a, int32_t b, int32_t c);
  bool FlushIfp();
  bool Spill(size_t count);
  bool Slots(int64_t from, int64_t count, unsigned char* out);
  void DropOverflow();
  bool Finish();

  KavroaCtx* ctx_;
  bool plus_;
  int width_;
  int ifp_, l01_, n01_;
  std::string ifpPath_, l01Path_, n01Path_;
  std::string workDir_;
  int result_ = 0;

  // posting file: bytes not yet written, and where they go
  std::vector<unsigned char> out_;
  int64_t flushed_ = kavro_01::kIfpControlSize;
  int64_t end_ = kavro_01::kIfpControlSize;

  // the pending term
  std::string pending_;
  int64_t n_ = 0;
  int64_t moved_ = 0;  // postings already in the overflow file
  kavro_01::TifpItemPosting last_{};
  std::vector<kavro_01::TifpItemPosting> buf_;
  int overflowFd_ = -1;
  std::string overflowPath_;

  // dictionary
  std::vector<kavro_01::TBlock> edge_;
  int32_t leaves_ = 0;
  int32_t nodes_ = 0;

  int64_t terms_ = 0;
  int64_t postings_ = 0;
  ListDigest list_;      // of the pending term
  uint64_t digest_ = 0;  // of the terms completed
};

// Stem of the names under which a load stages the new inverted file beside
// the live one (inverted-file path + stem + extension).
constexpr const char* kStagedStem = ".kavro-load";
// Loads a sorted part file into the staged partition `part` (1 to 10) of
// the inverted file at trmPath; what it wrote in `summary` when given.
int LoadStagedPart(KavroaCtx* ctx, const std::string& linkPath, const std::string& trmPath, int part, bool plus,
                   LoadSummary* summary = nullptr);

// Loads a sorted link file into three named files (created anew).
int LoadLinkFileTo(KavroaCtx* ctx, const std::string& linkPath, const std::string& ifpPath,
                   const std::string& l01Path, const std::string& n01Path, bool plus,
                   LoadSummary* summary = nullptr);

}  // namespace kavroa
