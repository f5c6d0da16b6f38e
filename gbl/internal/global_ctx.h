// The state of one correction run and the pieces every command shares.
// Private to this folder.
#pragma once

#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "global.h"

namespace global::detail {

// Fixed limits of a run.
constexpr int kMaxOpenedDatabases = 4999;  // NEWMFN, NEWREC and CORREC dictionaries
constexpr int kMaxRepeatPasses = 5000;

struct GblCtx {
  std::string err;    // error entries
  std::string proto;  // protocol entries
  int stop = 0;
  std::string mainDb;
  bool ownIsCompanion = false;  // the run's database is a full-text companion
  std::string mstPath;      // master file of the run's database ("" when unknown)
  TKavroSpace* own = nullptr;
  int ownShelf = 0;
  std::string ownDbName;    // last component of own->mstPath, lower case

  TKavroSpace* scratch = nullptr;  // DEFFLD
  int scratchTag = 0;

  int curTarget = 0;
  int targetTaken = 0;
  std::vector<int> targetQ, tagQ, occQ;  // consumed from the front (index qHead)
  size_t qHead = 0;
  std::vector<TKavroSpace*> spaces;
  std::vector<std::string> spaceNames;
  // Space name -> first index in spaces, for the whole run: a record that
  // several CORREC blocks reach is opened once and handed back once.
  std::unordered_map<std::string, int> spaceIndex;
  std::vector<int> changeCounters;
  int correcBlock = 0;
  int targetCount = 0;
  int skip = 0;
  int ifDepth = 0, repDepth = 0;
  int newBlock = 0, newRec = 0;
  int loopLine = 0;
  std::string tagText, sfText, occText, fmt1, fmt2;
  std::vector<std::string> values, changes, outLines, keys, f1001;
  std::vector<int> ifMarks{0}, repMarks{0}, repReturn{0}, loopCounters{0};
  int targetTag = 0, targetOcc = 0;
  std::vector<std::string> lines;
  int caseFlag = 0;
  int openedDbs = 0;
  int blockStart = 0;
  int remoteEnd = 0;

  bool QueueEmpty() const { return qHead >= targetQ.size(); }
  void ClearQueues() {
    targetQ.clear();
    tagQ.clear();
    occQ.clear();
    qHead = 0;
  }
};

// Writes "word=text@@@" to the error stream and sets the stop flag.
void ErrorEntry(GblCtx& g, const char* word, const std::string& text);
void ProtocolEntry(GblCtx& g, const char* word, const std::string& text);
// An exception caught in `function`: logged, written as GBL_ERROR naming it,
// and the run stops, so no failure reads as success.
void Failure(GblCtx& g, const char* function, const std::exception* e);
// Runs `work`, turning whatever it throws into a Failure of `function`.
template <class Work>
void Guarded(GblCtx& g, const char* function, Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    Failure(g, function, &e);
  } catch (...) {
    Failure(g, function, nullptr);
  }
}
// The same for work with a result: `failed` stands in for it after a throw.
template <class Result, class Work>
Result Guarded(GblCtx& g, const char* function, Result failed, Work&& work) {
  Result result = failed;
  Guarded(g, function, [&]() { result = work(); });
  return result;
}
// Splits at CR, LF or CR LF; an empty text gives no lines.
void SplitLines(const char* text, std::vector<std::string>& out);
// Runs format `fmt` ("!" + fmt prepared as UTF-8) on the shelf record. On
// failure writes FORMAT_ERROR (code, "-", the first `cut` bytes of the
// format, or of "!" + format when `cutPrefixed`, "...") and returns false.
bool RunFormat(GblCtx& g, TKavroSpace* space, int shelf, const std::string& fmt, int cut, bool cutPrefixed,
               std::string& output);
// The command target (CORREC target, block record or own record); false
// when the rule yields no record.
bool CommandTarget(GblCtx& g, TKavroSpace*& space, int& shelf);
// The target under the conditions of the field commands: inside a CORREC
// block only with targets, inside a new-record block only with its record.
bool FieldTarget(GblCtx& g, TKavroSpace*& space, int& shelf);
// One more change of the block record the commands work on.
void CountChange(GblCtx& g);

int ExecuteADD(GblCtx& g, TKavroSpace* space, int shelf, int line);
int ExecuteDEL(GblCtx& g, TKavroSpace* space, int shelf, int line);
int ExecuteREP(GblCtx& g, TKavroSpace* space, int shelf, int line);
int ExecuteCHA(GblCtx& g, TKavroSpace* space, int shelf, int line, const std::string& word);

// The index after the part of `lines` scanned from `start`: up to the line
// equal to `endWord` ("FI", "END" or "UNTIL") at this level, or, with
// `stopAfterFirst`, up to the end of the first block or region met; past
// the last line when the end never comes.
int ParseCommands(const std::vector<std::string>& lines, const std::string& endWord, int start,
                  bool stopAfterFirst);
// A NEWMFN or CORREC block (`command`, starting at g.blockStart) whose
// database `dbName` is forwarded to another server: sends the block there
// and writes the server's answer as GBL_PROTOCOL and GBL_ERROR entries.
// The index after the block's END, or 0 when the block runs here.
int RemoteGlobalBlock(GblCtx& g, const char* command, const std::string& dbName);

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

}  // namespace global::detail
