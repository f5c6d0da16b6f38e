// Opening a database by name: the one way scripts, procedures, formats
// (XPFT and the UNIFOR pool) and the morphology search open a database.
// The routes differ only in the folders they take the database from and in
// the options below.
#pragma once

#include <string>
#include <string_view>

#include "db_files.h"
#include "space.h"

namespace app {
struct KavroAppContext;
}
namespace kavro_01 {
class TStringList;
}

namespace kavro_32 {

// The folders of a route: relative paths of the parameter file are taken
// below `exec`; `data` holds the parameter files and, for a database
// without one, the database's files.
struct DbFolders {
  std::string exec;
  std::string data;
};

struct OpenDbOptions {
  // Record buffers of the space (and of a client-mode space).
  int shelves = 5;
  // Without a parameter file the open fails with -5555; otherwise such a
  // database is looked for in the data folder.
  bool parFileRequired = true;
  // The inverted file is opened before the master file. The first failure
  // wins, so the order decides which code and file a failed open reports.
  bool invertedFirst = false;
  // The line of the parameter file whose folder holds the inverted file
  // (backup::InvertedFileFolder): line 2 for every open but the full-text
  // actualisation's, which takes line 3.
  int invertedFileLine = backup::kInvertedFileLine;
  // The word option of the index update.
  bool deflex = false;
  // The full-text companion's index update takes its field-selection table
  // ("<table base>--text/text"); without, only its stop words from there:
  // its terms then come from the page records' link lines.
  bool companionFieldSelection = false;
  // For the dictionary rebuild alone: an inverted file (the database's or
  // its companion's) whose dictionary root cannot be read does not stop the
  // open; the space keeps only its path (kavro_32::InvertedFileToRemake),
  // and the rebuild's load replaces it. Read mode only.
  bool invertedFileToRemake = false;
};

// Opens database `name` in a new space of ctx. Local mode: reads the
// parameter file (backup::OpenDb), opens the master file (with its
// full-text companion) and the inverted file in the order the options ask,
// the first failure winning, completes a committed catalogue rewrite that a
// killed process left (CompleteReorgSwitch), and sets up the index-update
// context of the space and its companion from backup::IndexTableBase. A
// space whose name ends in "--text" (a companion opened directly) is marked
// as a full-text companion. The space and its companion follow the files at
// the database's paths in their reads (TKavroSpace::followsPaths) as in
// their writes. Client mode: a space of the server's database
// (KavroInitSpace_client with `name`, the remote term cursor).
//
// Null with rc set when it does not open: -100 without ctx or memory, -404
// for a name that could leave the data folder, -5555 without a parameter
// file when one is required, the code of the master or inverted-file open,
// -300 when a pending rewrite could not be completed. backup::LastOpenFailure
// then names the file and the reason when a file made it fail (the missing
// parameter file when the database was not found without it either).
// `paths`, when given, receives the folder list of the parameter file, and
// `failedBase` the base (folder and file name, no extension) of the master
// or inverted file that did not open. The caller closes the space with
// Kavroclose.
TKavroSpace* OpenDbByName(app::KavroAppContext* ctx, std::string_view name, const DbFolders& folders,
                          const OpenDbOptions& options, int& rc, kavro_01::TStringList* paths = nullptr,
                          std::string* failedBase = nullptr);

}  // namespace kavro_32
