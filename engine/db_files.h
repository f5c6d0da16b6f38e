// Databases on disk: the parameter file that tells where a database's files
// lie, the path helpers for the paths it holds, the lookup of description
// files in the database folder and the deposits, include expansion, the
// name under which a database and its full-text companion share their
// locks, the flattening of older ini files with include sections, and the
// creation and emptying of a database's data files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "space.h"

namespace kavro_01 {
class TStringList;
}
namespace IniFiles {
class TMemIniFile;
}

namespace backup {

// The longest database name, in bytes. The name goes into shared-memory
// object names, which may hold 255 bytes: upper-cased (a character may grow
// by half) behind the name prefix and "KAVRO64_FT_MUTEX", and followed by a
// record's GUID, as the full-text job's mutex takes it (behind the identity
// of the catalogue's folder as well, where a name too long for the rest is
// replaced by its hash: utils::NamedMutex::FileMutexName). The database's
// file names need less.
constexpr size_t kMaxDbNameBytes = 127;

// True for a database name that may become part of a path or a mutex name:
// not empty, at most kMaxDbNameBytes, and without "/", "\", ".." and control
// characters. Names come from scripts and records and are checked before any
// path is built.
bool IsSafeDbName(std::string_view name);

// The lower case of a database name as OpenDb takes it: Unicode for UTF-8
// text, CP1251 letters otherwise.
std::string LowerDbName(std::string name);

// Reads the parameter file dataPath + lower-cased name + ".par" into list
// (at least 10 items: item i = path i + 1 corrected, or the corrected data
// path). An item taken from a line of the file has the int object 1, a
// default one 0. The name is lower-cased in place; a full-text companion
// name ("<db>--text") reads the parent's file and becomes "text". 0, or
// -5555 when the file does not exist or the name is refused (the list then
// holds ten uncorrected copies of dataPath); -5555 also for a parameter
// file that cannot be read.
int OpenDb(const char* execDir, const char* dataPath, std::string& name, kavro_01::TStringList* list);
// The int object of an item of that list that a line of the file gave.
constexpr int kGivenByParFile = 1;
// The parameter file OpenDb reads for name: dataPath, the lower-cased name
// (a companion's cut before its mark) and ".par".
std::string ParFilePath(const std::string& dataPath, const std::string& name);
// Where a database's index tables (the field-selection table ".ifs" or
// ".fst" and the stop words ".stw") and its other description files live,
// as a base path without extension: the folder of line 10 of the parameter
// file (the description folder) when the file has that line, else the
// master-file folder (line 1, or the data folder without a parameter
// file), followed by name. paths and name are those OpenDb gave. Every
// reader of the tables takes them from here: record writes, the dictionary
// build and its workers, the other databases opened by formats and tasks.
std::string IndexTableBase(const kavro_01::TStringList& paths, const std::string& name);
// The lines of the parameter file that name the inverted file's folder: the
// one a database opens with, and the one the full-text actualisation (of
// record lists, and the extraction job) updates.
constexpr int kInvertedFileLine = 2;
constexpr int kFullTextInvertedFileLine = 3;
// The inverted file's folder by line `line` of the parameter file, from
// the list OpenDb gave: as for every line, one the file does not give is
// the data folder.
std::string InvertedFileFolder(const kavro_01::TStringList& paths, int line);
// The lines 1 to 11 of a parameter file that gives every folder of a
// database as `folder` (ended by "/" or "\"), CR LF after each; with
// texts, line 11 names its "texts" folder (the document texts of a plus
// database).
std::string ParFileLines(const std::string& folder, bool texts);
// The folder of a parameter-file line for `folder` below the executables
// folder `exec` (both ending with "/"), as a relative line that moves with
// them: ".\", then the rest of folder with "\" separators, its case kept;
// "" when folder does not begin with exec.
std::string ParFolderBelow(const std::string& exec, const std::string& folder);

// Why the last open of a database by name in this thread failed: the path
// looked for and the reason ("no such folder", "no parameter file", "no
// master file", "no permission", ...). The result codes stay what they are;
// this only says which file made them. OpenDb starts with a clean note, and
// each file of the open that fails notes itself; reason is empty when the
// failure was of another kind (a refused name, memory, a lock).
struct OpenFailure {
  std::string path;
  std::string reason;
  // For a folder that is missing and that a line of the parameter file
  // named: "line <n> of <parameter file>" (a moved or copied database).
  std::string namedBy;
};
// ", named by <namedBy>" for a failure whose folder a line of the parameter
// file named, else "": what a message of the failure adds after its path
// and reason.
std::string OpenFailureSource(const OpenFailure& failure);
const OpenFailure& LastOpenFailure();
void ClearOpenFailure();
// Makes a failure noted earlier in the same open the last one again.
void SetOpenFailure(const OpenFailure& failure);
// The reason of a file whose folder is missing.
constexpr char kNoSuchFolder[] = "no such folder";
// Notes why `path`, the `what` of a database ("master file", ...), could not
// be opened in `mode` (the file layer's modes): the folder that should hold
// it is missing ("no such folder", noting the folder), it is missing ("no
// <what>"), it or a folder on the way is closed to this process ("no
// permission"), or it is there but not usable ("unreadable <what>").
void NoteOpenFailure(const std::string& path, std::string_view what, int mode);

// Makes a relative path absolute against base (which ends with "/").
void CorPath(const std::string& base, std::string& path);
// Backslashes become slashes; a path under base has the rest lower-cased
// (Unicode, strict UTF-8), any other goes through CorPath.
void CorrectUnixPath(const std::string& base, std::string& path);
// The user deposit of a deposit: /x/deposit/ gives /x/deposit_user/; "" for "".
std::string ConcatDepositPath(const std::string& deposit);
// 0 readable and writable, 1 only one of them, 2 missing or neither.
int KavroFileAccess(const char* path);

// Description files. The database name plays no part in the lookup.
// <directory of path>/<lower-cased file name>, or an empty list.
void LoadFromLibFile(const char* db, const char* path, kavro_01::TStringList* list);
// The first regular file of: user deposit + file, <dir>/file, deposit + file.
void LoadFromLibFile(const char* db, const char* path, const char* deposit, kavro_01::TStringList* list);
// The files that lookup tries for path, in its order (for messages that
// say where a file was looked for).
std::vector<std::string> LibFileCandidates(const char* path, const char* deposit, int priority = 0);
// The same with the deposit before the database folder when priority != 0.
void LoadFromLibFile(const char* db, const char* path, const char* deposit, int priority,
                     kavro_01::TStringList* list);
// The same for a file that a format names (`name`, which may hold a folder
// below `folder`, the database folder, with "/"): a file counts only when
// its real path stays inside the folder it is looked for in (the database
// folder, the deposit, the user deposit), so a link cannot lead out of it;
// one that does is missing.
void LoadFromLibFileInside(const std::string& folder, const std::string& name, const std::string& deposit,
                           int priority, kavro_01::TStringList* list);
// Loads a description file and expands its include lines ("@name": the file
// <dir>/name<ext> by the same lookup, its lines in place of the line). An
// include that is already being expanded (a cycle) inserts nothing.
void LoadEmbededResourse(kavro_01::TStringList* list, const char* db, const char* path, const char* deposit);

// A full-text companion's full name is its catalogue's followed by this
// mark ("books--text"); its files are named, and its formats print it as,
// kCompanionName.
constexpr char kCompanionMark[] = "--text";
constexpr char kCompanionName[] = "text";
// The name under which the space's database is locked; true when the space
// is a full-text companion (the name is then its catalogue's).
bool GetDbNameEK(const kavro_01::TKavroSpace* space, std::string& name);
// The name that opens the space's database by name: a companion's is its
// catalogue's followed by "--text", any other's its master file's name.
std::string GetDbFullName(const kavro_01::TKavroSpace* space);

// Flattens the ini text held in lines in place, resolving include sections
// ("[@name]") against directory (ending with "/").
void PreCompileIniFile_New(const std::string& directory, kavro_01::TStringList* lines);
void PreCompileIniFile(const std::string& directory, IniFiles::TMemIniFile* ini);

}  // namespace backup

// Object of an item of a section collection: the section's key names
// (upper-cased) and its key-and-value lines as they stand.
struct TIniSectionPair {
  kavro_01::TStringList* keys;
  kavro_01::TStringList* lines;
};
// Fills sections with the upper-cased section names of ini, each with a
// TIniSectionPair object; free them with FreeIniObjectsCollection.
void InitIniObjectsCollection(IniFiles::TMemIniFile* ini, kavro_01::TStringList* sections);
void FreeIniObjectsCollection(kavro_01::TStringList* sections);
// Resolves the include sections of a collection; returns the collection to
// use (a new list when includes were merged; the one given is then freed).
kavro_01::TStringList* RecursivePreCompileIniFile(kavro_01::TStringList* sections, const std::string& directory);

namespace kavro_32 {
// Creates the five data files of a new, empty ordinary database at path
// (without extension). An existing database is never touched. 1 when all
// five were made; 0 otherwise (nothing left behind).
int KavroinitNewDB(const char* path);
// Empties the open database of the space: control record only, the other
// files empty, partitions and fragments removed. 0; -400 / -401 when a
// master-side / inverted-side file cannot be opened for writing.
int KavroDBEmpty(TKavroSpace* space);
// KavroDBEmpty under the database's named mutex; -300 when not obtained.
int KavroDBEmptyTime(TKavroSpace* space, int seconds);
}  // namespace kavro_32
