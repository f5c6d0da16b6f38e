// The database space: the handle of one open database (or of none). Every
// engine operation on records, fields, terms, postings, formats and index
// updates takes a space.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "NamedMutex.h"
#include "mst_format.h"

namespace app {
struct KavroAppContext;
}
namespace xpft {
class Kavro64Context;
class XpftFormatter;
class XpftFst;
}  // namespace xpft
namespace kavro_32::inv {
class Txn;
}

namespace kavro_01 {

class TStringList;
class TIntList;
class TList;
struct TSpaceTrm;   // term context of an inverted file (inverted-file layout)
struct TermCursor;  // client-mode term and posting cursor (inverted-file layout)

constexpr int kTermPartitions = 10;
constexpr int kSpaceBufCapacity = 32000;

// Invariants:
// - out, fmtText and readBuf are always allocated (capacity + 1 bytes) and
//   start as empty strings.
// - mst is null or a complete block whose shelf array has shelfCount shelves.
// - the four ifs* containers exist exactly when the context did not ask to
//   ignore IFS when the space was made.
// - ucTab / alphaTab are filled only by KavroInitUACTAB.
struct TKavroSpace {
  TMstFile* mst = nullptr;             // null while no master file is open
  TMstPart mstParts[kMstPartSlots] = {};  // fragment i + 1; handles -1 when closed

  TSpaceTrm* trm = nullptr;                       // unpartitioned inverted file
  kavro_32::inv::Txn* termTxn = nullptr;          // open write transaction of the inverted file
  uint64_t termTxnSerial = 0;                     // counts the transactions begun
  // Work area of the index update (its writing space on the same files),
  // kept between updates by the indexing library and released with the
  // space through `indexWorkFree`.
  void* indexWork = nullptr;
  void (*indexWorkFree)(void*) = nullptr;
  TSpaceTrm* trmPart[kTermPartitions] = {};       // partitions 1 to 10
  bool partitioned = false;
  int32_t partIndex = 0;
  TStringList* partBounds = nullptr;

  TStringList* fstLines = nullptr;   // text = format, int object = field tag
  TIntList* fstMethods = nullptr;    // method 0..9 per fstLines item
  TStringList* stopWords = nullptr;  // UTF-8, sorted
  unsigned char ucTab[256] = {};
  unsigned char alphaTab[256] = {};
  bool deflex = false;
  TStringList* ifsLines = nullptr;
  TIntList* ifsMethods = nullptr;
  TIntList* ifsFieldTags = nullptr;
  TList* ifsLists = nullptr;         // owned TIntList* per ifsFieldTags item

  char* mstPath = nullptr;  // master file path without extension (client: db name)
  char* trmPath = nullptr;  // inverted file path without extension
  char* fstName = nullptr;
  char* stwName = nullptr;
  char* fmtName = nullptr;
  int32_t dbLockResult = 0;  // result of the last database-lock test
  // The changes of this space pass a lock word that a task set (a lock of
  // its own, a word left set), though never one that a job at work holds:
  // the full-text extraction brings its catalogue record up to date so
  // (kavro_32::LockWordTest).
  bool passesTaskLock = false;

  // Non-zero while RunUnderDbMutex holds the database mutex for this space,
  // and different for every hold: what a change learnt about the files under
  // the mutex stays true for the rest of that hold (no other writer can change
  // it), and is used again only while `heldFacts.hold` equals it.
  uint64_t mutexHold = 0;
  struct HeldFacts {
    uint64_t hold = 0;
    // The identity of the master file (part 0) at its path, as the write
    // found it through its kept descriptors.
    bool mstKnown = false;
    uint64_t mstDev = 0;
    uint64_t mstIno = 0;
    // The shelf holding exactly the version the write of this hold stored
    // (what reading the record would load) and its MFN; -1: none.
    int32_t writtenShelf = -1;
    int32_t writtenMfn = 0;
    // The hold began by settling the free end of every part, and no record
    // write has come since: the first one finds the free end at rest.
    bool freeEndsSettled = false;
    // How many bytes from the main part's free end that settling found
    // zero (or past the end of the file): a first write that covers no
    // more needs no look of its own.
    int64_t freeZeros = 0;
  } heldFacts;

  // What a hold of the database's mutex needs of the space, made for its
  // master-file path (and whether it is a companion, a client space) and
  // kept from one hold to the next, also through a const space: the name
  // the database is locked under (backup::GetDbNameEK) and whether that
  // name may be used, the path the mutex is named by (SharedObjectBase),
  // the mutex's name (kavro_32::DbMutexName) and the folder it stands for
  // (device and inode; found false: none was there), and the mutex object,
  // opened for each hold and closed after it, whose texts keep their room:
  // a hold builds nothing that did not change. A hold looks at the folder
  // once the mutex is held and makes the name again when another folder
  // stands at the path.
  struct MutexName {
    bool made = false;
    std::string madeFor;  // the master-file path it was made for
    bool madeForCompanion = false;
    bool madeForClient = false;
    std::string prefix;
    std::string db;
    bool companion = false;
    bool refused = false;  // a database name that could reach another object
    std::string base;
    std::string name;
    bool folderFound = false;
    uint64_t folderDev = 0;
    uint64_t folderIno = 0;
    utils::NamedMutex mutex;
  };
  mutable MutexName dbMutex;

  // Reads follow the files at the database's paths (mst::FollowFilesForRead):
  // set for the spaces opened by a database's name, which users read, and
  // handed to their companions. A working space of the engine's own (an
  // index update's writing space, staged files) keeps what it opened.
  bool followsPaths = false;
  // What the reads of the space last found at its paths: the replacements
  // counted before that look (kavro_32::replaced::Count), until when it
  // counts as recent (CLOCK_MONOTONIC_COARSE), why the master file or the
  // inverted file was not usable there (empty: it was), and whether it
  // found both usable and the counter mapped (clean: a read looks again
  // only after a replacement or once the look is no longer recent). The
  // inverted file's path and open mode are kept while its files are not
  // open, so that a later look opens them again.
  struct PathLook {
    bool clean = false;
    uint64_t count = 0;
    timespec until = {};
    std::string masterFault;
    std::string indexFault;
    std::string indexBase;
    int indexMode = -1;
  } pathLook;
  // Positive while a call that reads over several steps (a search) runs:
  // it looked at the paths once, and the reads inside it look no more.
  int readCalls = 0;

  char* readBuf = nullptr;  // raw record last read, host order after conversion
  int32_t readBufCap = 0;
  int32_t readLen = 0;
  TXrfEntry lastXrf = {};   // entry of the record last read or written

  int32_t shelfCount = 0;

  char* out = nullptr;      // format output
  char* fmtText = nullptr;  // prepared format text
  int32_t fmtCap = 0;
  int32_t outCap = 0;       // grows in steps of 32000

  // XPFT objects; their owners create them with the right deleter.
  std::shared_ptr<xpft::Kavro64Context> xpftContext;
  std::shared_ptr<xpft::XpftFormatter> xpftFormat;
  std::shared_ptr<xpft::XpftFst> xpftFst;

  app::KavroAppContext* app = nullptr;  // not owned
  TKavroSpace* ftSpace = nullptr;       // full-text companion (owned)
  bool isFtCompanion = false;
  bool isPlus = false;
  TermCursor* termCursor = nullptr;     // client mode only
};

}  // namespace kavro_01

namespace kavro_32 {

using kavro_01::TKavroSpace;

// An empty space bound to app; null when memory fails.
TKavroSpace* Kavroinit(app::KavroAppContext* app);
// Destroys a space; null is ignored.
void Kavroclose(TKavroSpace* space);
struct SpaceCloser {
  void operator()(TKavroSpace* space) const { Kavroclose(space); }
};
// A space that is closed with its owner.
using SpacePtr = std::unique_ptr<TKavroSpace, SpaceCloser>;
// Turns the space into one without files with one empty shelf.
int KavroInitSpaceDummy(TKavroSpace* space);
// Fills a space for client mode (no files).
int KavroInitSpace_client(TKavroSpace* space, const char* name, int shelves);
// Sets the number of shelves to n.
int KavroInitAltShelf(TKavroSpace* space, int n);
// Shelf n of the space; null without a master file or for n outside
// 0 .. shelfCount - 1.
kavro_01::TShelf* KavroShelf(TKavroSpace* space, int n);
// Copies the context's upper-case and alphabet tables into the space.
void KavroInitUACTAB(TKavroSpace* space);

}  // namespace kavro_32
