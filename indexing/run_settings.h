// Settings of a maintenance run (term extraction, sort, index load, cells,
// diagnostics, backup and restore, merging, exchange formats), and the
// allocation-failure report of the maintenance library.
#pragma once

#include <cstdint>

namespace app {
struct KavroAppContext;
}

namespace kavroa {

// A plain record made by KavroA_init and freed by KavroA_close; the strings
// belong to it, the application context does not.
struct KavroaCtx {
  int32_t lockWait;       // seconds to wait for the database's named mutex
  int32_t mode;           // index build stage: 0 complete, 1 extraction, 2 sort, 3 load
  int32_t firstMfn;       // MFN range of a term extraction (-1: whole database)
  int32_t lastMfn;
  int32_t methodFilter;   // 0 all lines, 1 all but methods 5 and 9, 2 only 5 and 9
  bool isChild;           // running in a worker process
  int32_t processCount;   // worker processes the parallel stages may run
  char* etalonDbName;     // reference database of new databases, lower case
  char* emptyDbName;      // empty template database, lower case
  char* dataPath;         // folder of the parameter files, absolute, with "/"
  char* rawDataPath;      // the same setting as written in the ini
  bool fullText;          // the database is a plus database
  bool marksLater;        // a load leaves the records' not-actualised marks to its caller (ActualiseRecords)
  app::KavroAppContext* app;
};

constexpr int32_t kDefaultLockWait = 5;

// Allocates and fills a context from the main ini of app ([MAIN]
// RELAY_RECTIME, MULTILOAD, EtalonDBN, EmptyDBN, Datapath). Null only when
// memory runs out (reported on the standard error stream).
KavroaCtx* KavroA_init(app::KavroAppContext* app);
// Frees the context and its strings; null is ignored.
void KavroA_close(KavroaCtx* ctx);

}  // namespace kavroa

// Report a failed allocation of `size` bytes on the standard error stream
// ("malloc failed " / "realloc failed " and the size) and return -100 for
// the caller to pass on. The library runs inside the host's process (the
// PHP interpreter), so it reports instead of ending that process.
int MallocError(unsigned long size);
int ReallocError(unsigned long size);
