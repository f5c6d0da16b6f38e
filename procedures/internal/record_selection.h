// Record selection of the batch procedures (export, copying, global
// correction, format tests, reorganisation): the selection fields of their
// context records, and the walk that hands each selected record, read into
// shelf 0, to the procedure.
//
//   RecordWalk walk(run, context.selection, "Export");
//   if (int rc = walk.Prepare(); rc != 0) return rc;       // its line is written
//   int rc = walk.Walk([&](int mfn) { ...; return 0; });   // shelves 1 and 2 are free
//
// With XPFT switched on in the application, the condition and the filter
// are compiled once and put back into the space before each run; with the
// classic formats they are prepared again before each run, because the
// space has one current format that the procedure's own formats share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "procedures.h"
#include "procedure_frame.h"

namespace xpft {
class XpftFormatter;
}

namespace kavro_server_proc {

enum SelectionKind : int32_t { kSelectRange = 0, kSelectList = 1, kSelectSearch = 2 };

// The selection fields of a context record. Any other kind selects nothing.
struct RecordSelection {
  int32_t kind = kSelectRange;
  int32_t firstMfn = 0;                   // kind 0: 0 to 0 is the whole database
  int32_t lastMfn = 0;
  kavro_01::TIntList* mfnList = nullptr;  // kind 1: visited in order; the caller's
  ProcText searchExpression;              // kind 2
  ProcText condition;                     // a sequential-search condition, or empty
  ProcText filter;                        // a filter format file's name, or empty
};

// The format a sequential-search condition runs as: a leading "?", then
// "!", then "|" dropped (one each, in this order), and the rest wrapped as
// "(IF <condition> then '1' FI)" unless it begins with "IF" in any case.
std::string SequentialConditionText(std::string condition);

class RecordWalk {
 public:
  // `procedure` names the walk's lines in the database's progress log.
  RecordWalk(ProcedureRun& run, const RecordSelection& selection, std::string_view procedure);
  ~RecordWalk();
  RecordWalk(const RecordWalk&) = delete;
  RecordWalk& operator=(const RecordWalk&) = delete;

  // Resolves the selection (range clamp or search) and prepares the
  // condition and the filter. 0, or the code that ends the procedure, its
  // line written: the condition's prepare code ("sequential search format
  // error"), -404 for a filter file found nowhere ("filter format error").
  int Prepare();
  // Calls visit for every selected record that reads (locked ones too) and
  // passes the condition and the filter; a visit returning non-zero ends
  // the walk with that code. 0, the visit's code, or -999 when a stop was
  // requested.
  int Walk(const std::function<int(int mfn)>& visit);
  // The progress log of the run, for the procedure's own counts.
  ProcLog& log() { return log_; }

 private:
  // Makes the format current again and runs it over shelf 0: true when its
  // output begins with "1".
  bool Passes(const std::string& text, const std::shared_ptr<xpft::XpftFormatter>& compiled);

  ProcedureRun& run_;
  RecordSelection selection_;
  ProcLog log_;
  std::unique_ptr<kavro_01::TIntList> found_;  // the MFNs of a search
  std::string condition_;
  std::string filter_;
  std::shared_ptr<xpft::XpftFormatter> compiledCondition_;
  std::shared_ptr<xpft::XpftFormatter> compiledFilter_;
};

}  // namespace kavro_server_proc
