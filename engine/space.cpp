// Database spaces: creation, destruction, dummy and client fillings, the
// shelf array and the character tables.
#include "space.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "StringUtils.h"
#include "app_context.h"
#include "Lists.h"
#include "master_io.h"
#include "terms.h"
#include "result_codes.h"

using kavro_01::TKavroSpace;
using kavro_01::TMstFile;
using kavro_01::TShelf;
using namespace kavro_32::mst;

namespace {

// Holds kSpaceBufCapacity characters plus the closing zero; only the first byte is set. Release it
// with std::free, as it comes from malloc.
char* NewBuffer() {
  char* b = static_cast<char*>(std::malloc(kavro_01::kSpaceBufCapacity + 1));
  if (b) b[0] = '\0';
  return b;
}

// Deletes the lists that the container holds as untyped pointers, hence the cast. The container
// itself stays, emptied, so a second call finds nothing to delete.
void FreeIfsLists(TKavroSpace* space) {
  if (!space->ifsLists) return;
  for (int i = 0; i < space->ifsLists->GetCount(); ++i)
    delete static_cast<kavro_01::TIntList*>(space->ifsLists->Get(i));
  space->ifsLists->Clear();
}

// A master-file block with no files: descriptors -1, zero control record.
TMstFile* NewFilelessBlock() {
  auto* block = new (std::nothrow) TMstFile;
  return block;
}

// Frees shelves [from, to) of an array.
void FreeShelves(TShelf* shelves, int from, int to) {
  // The half-open range leaves shelf `to` alone, and the array's own memory stays with the caller.
  for (int i = from; i < to; ++i) ShelfFree(shelves[i]);
}

}  // namespace

namespace kavro_32 {

// Makes every part first and checks them together. The members start null, so a half-built space
// can go straight to Kavroclose, which frees whatever was made.
TKavroSpace* Kavroinit(app::KavroAppContext* app) {
  auto* space = new (std::nothrow) TKavroSpace;
  if (!space) return nullptr;
  space->app = app;
  space->readBuf = NewBuffer();
  space->fmtText = NewBuffer();
  space->out = NewBuffer();
  space->partBounds = new (std::nothrow) kavro_01::TStringList;
  space->fstLines = new (std::nothrow) kavro_01::TStringList;
  space->stopWords = new (std::nothrow) kavro_01::TStringList;
  space->fstMethods = new (std::nothrow) kavro_01::TIntList;
  bool ok = space->readBuf && space->fmtText && space->out && space->partBounds && space->fstLines &&
            space->stopWords && space->fstMethods;
  // A null app counts as not ignoring IFS, so the four containers are made then too.
  if (ok && !(app && app->ignoreIfs)) {
    space->ifsLines = new (std::nothrow) kavro_01::TStringList;
    space->ifsMethods = new (std::nothrow) kavro_01::TIntList;
    space->ifsFieldTags = new (std::nothrow) kavro_01::TIntList;
    space->ifsLists = new (std::nothrow) kavro_01::TList;
    ok = space->ifsLines && space->ifsMethods && space->ifsFieldTags && space->ifsLists;
  }
  if (!ok) {
    Kavroclose(space);
    return nullptr;
  }
  // The capacities leave out the terminator's byte: 32000 here for a block of 32001.
  space->readBufCap = kavro_01::kSpaceBufCapacity;
  space->fmtCap = kavro_01::kSpaceBufCapacity;
  space->outCap = kavro_01::kSpaceBufCapacity;
  return space;
}

void Kavroclose(TKavroSpace* space) {
  if (!space) return;
  // The work area is a writing space on the same files, so it is released before the master and
  // inverted files are closed below.
  if (space->indexWork != nullptr && space->indexWorkFree != nullptr) space->indexWorkFree(space->indexWork);
  space->indexWork = nullptr;
  Kavroclosemst(space);
  Kavrocloseterm(space);
  std::free(space->trmPath);
  space->trmPath = nullptr;
  std::free(space->out);
  std::free(space->fmtText);
  std::free(space->fmtName);
  std::free(space->fstName);
  std::free(space->stwName);
  delete space->fstLines;
  delete space->fstMethods;
  delete space->stopWords;
  delete space->ifsLines;
  delete space->ifsMethods;
  // Must come before ifsLists is deleted, because it walks that container to reach the lists
  // inside.
  FreeIfsLists(space);
  delete space->ifsFieldTags;
  delete space->ifsLists;
  delete space->partBounds;
  std::free(space->readBuf);
  space->xpftContext.reset();
  space->xpftFormat.reset();
  space->app = nullptr;
  space->xpftFst.reset();
  delete space;
}

// The old master file is closed first, so kNoMemory leaves the space without one. The new parts
// are held in locals and attached only once all of them exist.
int KavroInitSpaceDummy(TKavroSpace* space) {
  if (!space) return kNotOpen;
  Kavroclosemst(space);
  TMstFile* block = NewFilelessBlock();
  char* path = strdup("");
  TShelf* shelves = static_cast<TShelf*>(std::calloc(1, sizeof(TShelf)));
  // The order matters: shelves[0] is touched only after the array is known to exist.
  if (!block || !path || !shelves || !ShelfAlloc(shelves[0], kavro_01::kShelfCapacity, 0, 0)) {
    delete block;
    std::free(path);
    std::free(shelves);
    return kNoMemory;
  }
  block->shelves = shelves;
  space->mst = block;
  space->mstPath = path;
  space->shelfCount = 1;
  space->partitioned = false;
  for (auto& p : space->mstParts) p = kavro_01::TMstPart{};
  space->ftSpace = nullptr;
  space->isPlus = false;
  return kOk;
}

// Fills the space and, through one recursive call, its full-text companion. For "Books" the
// companion is named "books--text"; that name already contains the suffix, so the recursion ends
// there. A count of zero or less gives no shelf array.
int KavroInitSpace_client(TKavroSpace* space, const char* name, int shelves) {
  if (!space) return kNotOpen;
  Kavroclosemst(space);
  const char* dbName = name ? name : "";
  TMstFile* block = NewFilelessBlock();
  char* path = strdup(dbName);
  TShelf* array = nullptr;
  int made = 0;
  bool ok = block && path;
  if (ok && shelves > 0) {
    array = static_cast<TShelf*>(std::calloc(shelves, sizeof(TShelf)));
    ok = array != nullptr;
    // `made` counts completed shelves only. If the third of three fails, it is 2, and the cleanup
    // frees shelves 0 and 1.
    while (ok && made < shelves) {
      if (!ShelfAlloc(array[made], kavro_01::kShelfCapacity, 1, kavro_01::ST_LAST)) ok = false;
      else ++made;
    }
  }
  if (!ok) {
    if (array) FreeShelves(array, 0, made);
    std::free(array);
    delete block;
    std::free(path);
    return kNoMemory;
  }
  block->shelves = array;
  space->mst = block;
  space->mstPath = path;
  space->shelfCount = shelves > 0 ? shelves : 0;
  space->isPlus = true;  // a client space always counts as a plus database
  space->partitioned = false;
  for (auto& p : space->mstParts) p = kavro_01::TMstPart{};
  space->ftSpace = nullptr;

  std::string lower = dbName;
  utils::StringUtils::ToLower(lower);
  // The test runs on the lower-cased name, so "X--TEXT" is taken for a companion as well.
  if (lower.find("--text") == std::string::npos) {
    TKavroSpace* ft = Kavroinit(space->app);
    // From here on a failure returns an error, but the space keeps the block and shelves attached
    // above, with ftSpace null.
    if (!ft) return kNoMemory;
    const std::string ftName = lower + "--text";
    int rc = KavroInitSpace_client(ft, ftName.c_str(), shelves);
    if (rc == kOk) {
      ft->isFtCompanion = true;
      rc = Kavroinitterm(ft, "");
    }
    if (rc != kOk) {
      // Nothing owns ft until it is attached below, so it has to be closed here.
      Kavroclose(ft);
      return rc;
    }
    space->ftSpace = ft;
  }
  return kOk;
}

// Resizes the array and keeps the shelves below both counts. Going from 5 to 2 frees shelves 2 to
// 4; going from 2 to 5 allocates shelves 2 to 4.
int KavroInitAltShelf(TKavroSpace* space, int n) {
  if (!space || !space->mst) return kNotOpen;
  TMstFile* block = space->mst;
  if (n < 1) {
    if (block->shelves) {
      FreeShelves(block->shelves, 0, space->shelfCount);
      std::free(block->shelves);
    }
    block->shelves = nullptr;
    space->shelfCount = 0;
    return kOk;
  }
  const int oldCount = space->shelfCount;
  // New shelves take the capacity of shelf 0, so the array stays uniform with it; the default
  // serves when there is none.
  const int capacity = (oldCount > 0 && block->shelves) ? block->shelves[0].capacity : kavro_01::kShelfCapacity;
  if (n < oldCount) {
    FreeShelves(block->shelves, n, oldCount);
    // Lowered before the realloc, so that if it fails the count no longer covers the freed
    // shelves.
    space->shelfCount = n;
  }
  // The array may move, so pointers to its shelves taken earlier must not be used afterwards. A
  // null array makes this a plain allocation.
  auto* array = static_cast<TShelf*>(std::realloc(block->shelves, sizeof(TShelf) * n));
  if (!array) return kNoMemory;
  // Stored at once, since the old address is no longer valid even if a shelf allocation below
  // fails.
  block->shelves = array;
  for (int i = oldCount; i < n; ++i) {
    if (!ShelfAlloc(array[i], capacity, 1, kavro_01::ST_LAST)) {
      // Only the shelves added by this call are freed. shelfCount still holds the old count, so
      // the longer array's extra entries are not counted.
      FreeShelves(array, oldCount, i);
      return kNoMemory;
    }
  }
  space->shelfCount = n;
  return kOk;
}

// These are copies: a later change to the context's tables reaches the space only through another
// call. Without a context the space's tables stay as they were.
void KavroInitUACTAB(TKavroSpace* space) {
  if (!space || !space->app) return;
  std::memcpy(space->ucTab, space->app->ucTab, sizeof space->ucTab);
  std::memcpy(space->alphaTab, space->app->alphaTab, sizeof space->alphaTab);
}

kavro_01::TShelf* KavroShelf(TKavroSpace* space, int n) { return mst::ShelfAt(space, n); }

}  // namespace kavro_32
