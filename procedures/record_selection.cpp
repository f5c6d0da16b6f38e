// Record selection of the batch procedures (see the header).
#include "record_selection.h"

#include <ostream>
#include <string>

#include "StringUtils.h"
#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "record_read.h"
#include "result_codes.h"

namespace kavro_server_proc {

namespace {

constexpr int kFormatSize = 32000;  // the size argument callers pass to Kavro_Format
constexpr int kUniforValue = 2;     // the value a selection's formats hand to UNIFOR
const char* const kCallerTag = "KAVRO64";

int PrepareFormat(TKavroSpace* space, const std::string& text) {
  return fmt_64::Kavro_InitPFT(space, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

std::string SequentialConditionText(std::string condition) {
  // Each mark is dropped at most once, in this order, so "?!v200" becomes "v200".
  for (char mark : {'?', '!', '|'})
    if (!condition.empty() && condition[0] == mark) condition.erase(0, 1);
  // A condition that already starts with IF, in either case, must write its own '1', which is what
  // Passes looks for. Another is wrapped: "p(v200)" becomes "(IF p(v200) then '1' FI)".
  if (condition.size() >= 2 && utils::StringUtils::CompareNoCase(condition.c_str(), "IF", 2) == 0) return condition;
  return "(IF " + condition + " then '1' FI)";
}

RecordWalk::RecordWalk(ProcedureRun& run, const RecordSelection& selection, std::string_view procedure)
    : run_(run), selection_(selection), log_(run.folders(), run.name(), procedure) {}

RecordWalk::~RecordWalk() = default;

// Must succeed before Walk, which relies on the range limits, search result and formats set here.
int RecordWalk::Prepare() {
  TKavroSpace* space = run_.space();
  Protocol& protocol = run_.protocol();
  const bool xpft = space->app && space->app->xpftEnabled;
  if (selection_.kind == kSelectRange) {
    const int highest = kavro_32::Kavromaxmfn(space) - 1;
    // Limits are pulled into the database. With 100 as the highest MFN, 0 to 0 becomes 1 to 100,
    // and 150 to 120 becomes 100 to 100.
    if (selection_.lastMfn < 1 || selection_.lastMfn > highest) selection_.lastMfn = highest;
    if (selection_.firstMfn < 1) selection_.firstMfn = 1;
    if (selection_.firstMfn > selection_.lastMfn) selection_.firstMfn = selection_.lastMfn;
  } else if (selection_.kind == kSelectSearch) {
    // A failing search finds nothing: the walk then visits no record.
    found_ = std::make_unique<kavro_01::TIntList>();
    // The search takes the expression by reference and may rewrite it, so it gets a copy.
    std::string expression = selection_.searchExpression.str();
    FreeSearchWithMorph(space, expression, found_.get(), protocol.stream());
  }

  if (!selection_.condition.empty()) {
    condition_ = SequentialConditionText(selection_.condition.str());
    // The condition is UTF-8 text, as every text of a context record.
    const int rc = PrepareFormat(space, xpft ? condition_ : "!" + condition_);
    if (rc != kOk) {
      protocol.Line("sequential search format error " + LineText(condition_));
      return rc;
    }
    // Kept now, because preparing the filter below puts another format into the same slot of the
    // space.
    if (xpft) compiledCondition_ = space->xpftFormat;
  }

  if (!selection_.filter.empty()) {
    const std::string name = selection_.filter.str();
    // LookupFormat works on filter_ in place; the separate name serves the error message.
    filter_ = name;
    if (!LookupFormat(run_.app(), DatabaseFolder(space), run_.folders().deposit, run_.folders().work, filter_)) {
      protocol.Line("filter format error " + LineText(name));
      return kNotApplicable;
    }
    if (xpft) {
      const int rc = PrepareFormat(space, filter_);
      if (rc != kOk) {
        protocol.Line("filter format error " + LineText(filter_));
        return rc;
      }
      compiledFilter_ = space->xpftFormat;
    }
  }
  return kOk;
}

// Runs one format on the record in shelf 0, where Walk has read it, and accepts it when the output
// begins with '1'. The format is set again on each call because condition and filter take turns in
// one slot.
bool RecordWalk::Passes(const std::string& text, const std::shared_ptr<xpft::XpftFormatter>& compiled) {
  TKavroSpace* space = run_.space();
  if (compiled)
    space->xpftFormat = compiled;
  else
    PrepareFormat(space, text);
  // A run that writes nothing must not leave an earlier "1" behind.
  if (space->out) space->out[0] = '\0';
  fmt_64::Kavro_Format(space, 0, 1, kUniforValue, kFormatSize, kCallerTag);
  return space->out && space->out[0] == '1';
}

int RecordWalk::Walk(const std::function<int(int mfn)>& visit) {
  TKavroSpace* space = run_.space();
  // A given list stays the caller's, while a search result belongs to found_. A range uses
  // neither.
  const kavro_01::TIntList* list = selection_.kind == kSelectList ? selection_.mfnList : found_.get();
  const bool ranged = selection_.kind == kSelectRange;
  if (!ranged && selection_.kind != kSelectList && selection_.kind != kSelectSearch) return kOk;
  // Both ends of a range count, so 5 to 7 gives 3 records. A missing list gives none.
  const int total = ranged ? selection_.lastMfn - selection_.firstMfn + 1 : list ? list->GetCount() : 0;
  // The same "!" form that Prepare checks when xpft is off; Passes ignores the text when a
  // compiled format exists.
  const std::string condition = "!" + condition_;
  for (int i = 0; i < total; ++i) {
    const int mfn = ranged ? selection_.firstMfn + i : list->Get(i);
    // Checked between records, so a stop request does not cut a visit short.
    if (run_.StopRequested()) return kStoppedByUser;
    log_.Progress(i, total);
    const int read = kavro_32::KavroRecord(space, 0, mfn);
    // Locked records are processed; deleted and unreadable ones are not.
    if (read != kOk && read != kRecordLocked) {
      log_.Count(read == kRecordDeleted       ? "skipped deleted"
                 : read == kRecordPhysDeleted ? "skipped physically deleted"
                                              : "skipped unreadable");
      continue;
    }
    log_.Count("read");
    // The condition comes first: a record it rejects is counted here and does not reach the
    // filter.
    if (!condition_.empty() && !Passes(condition, compiledCondition_)) {
      log_.Count("skipped by condition");
      continue;
    }
    if (!filter_.empty() && !Passes(filter_, compiledFilter_)) {
      log_.Count("skipped by filter");
      continue;
    }
    // Counted before the visit, so a record whose visit fails is in this number too.
    log_.Count("processed");
    const int rc = visit(mfn);
    // The first code other than kOk ends the walk and goes to the caller, so a visitor that wants
    // the remaining records must return kOk.
    if (rc != kOk) return rc;
  }
  return kOk;
}

}  // namespace kavro_server_proc
