// A set of XPFT formats, one per line of a list, run together over one
// record: the field-selection table of the index update and the tables of
// record reformatting. Each line is compiled once; the set's own context
// keeps the record's field cache across the lines of one record.
#pragma once

#include <memory>
#include <vector>

#include "space.h"

namespace kavro_01 {
class TStringList;
}

namespace xpft {

class Kavro64Context;
class XpftFormatter;

class XpftFst {
 public:
  // Compiles every line (text "!" and UTF-8, else CP1251). With skip set a
  // line whose int object is below 1 gets no format and prints nothing.
  XpftFst(kavro_01::TKavroSpace* space, const kavro_01::TStringList& lines, bool skip);
  ~XpftFst();
  XpftFst(const XpftFst&) = delete;
  XpftFst& operator=(const XpftFst&) = delete;

  // Runs the lines over the record of shelf (altShelf the second record)
  // and appends one output text per line to out, each with its line's
  // result code as int object. The first non-zero code of this call, or 0.
  // The space is the one the set was made on.
  int Format(kavro_01::TKavroSpace* space, int shelf, int altShelf, kavro_01::TStringList& out);
  // A line failed to compile or a run failed, since the set was made.
  bool GetHaveErrors() const { return haveErrors_; }

 private:
  std::vector<std::shared_ptr<XpftFormatter>> formatters_;
  std::unique_ptr<Kavro64Context> context_;
  bool haveErrors_ = false;
};

}  // namespace xpft
