// Numeric functions: occurrence counts and positions, the argument count of
// a format call, measures and tests of a sub-format's output, statistics of
// the numbers in it, and look-ups of record numbers by term or search.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CommandList.h"
#include "FieldModel.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

// NOCC(V10...) counts non-empty values; NOCC(+V10...) counts occurrences
// with the empty ones (or ^x subfields over all of them).
class NfncNocc : public AbstractNumeric {
 public:
  // Leaves range, subfield and fragment null, so the selector counts its non-empty values without
  // any restriction.
  explicit NfncNocc(std::unique_ptr<ISelect> selector);
  NfncNocc(std::unique_ptr<ISelect> selector, std::unique_ptr<FieldRepeat> range, std::unique_ptr<SubfieldCmd> subfield,
           std::unique_ptr<FieldFragment> fragment);
  // Choosing this overload is what switches on the count with empty occurrences; it takes no
  // fragment, as that mode does not use one.
  NfncNocc(std::unique_ptr<ISelect> selector, std::unique_ptr<FieldRepeat> range,
           std::unique_ptr<SubfieldCmd> subfield);
  int GetType() const override { return kKindNfncNocc; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  // May be null, in which case the count is 0.
  std::unique_ptr<ISelect> selector_;
  std::unique_ptr<FieldRepeat> range_;
  // Its role depends on allSubfields_: when false it is handed to the selector, when true it names
  // the subfield counted inside each occurrence.
  std::unique_ptr<SubfieldCmd> subfield_;
  std::unique_ptr<FieldFragment> fragment_;
  // Set only by the three-argument constructor, so the other two count non-empty values.
  bool allSubfields_ = false;
};

// OCC and IOCC: the 1-based iteration of the repeat group.
class NfncOcc : public AbstractNumeric {
 public:
  // The flag does not affect the value: OCC and IOCC return the same number, and IsIocc tells the
  // two apart.
  explicit NfncOcc(bool iocc) : iocc_(iocc) {}
  int GetType() const override { return kKindNfncOcc; }
  long double GetNumVal(IPftContext* ctx) override { return ctx->GetStringOccurrence(); }
  bool IsIocc() const { return iocc_; }

 private:
  bool iocc_;
};

// Holds no state; the tag is read from the context on each evaluation, so the result follows
// whatever the context holds at that moment.
class NfncTag : public AbstractNumeric {
 public:
  int GetType() const override { return kKindNfncTag; }
  long double GetNumVal(IPftContext* ctx) override { return ctx->GetTag(); }
};

// Gives 0 when the context has no argument list, the same as for an empty one.
class NfncArgn : public AbstractNumeric {
 public:
  int GetType() const override { return kKindNfncArgn; }
  long double GetNumVal(IPftContext* ctx) override;
};

// A node owning one format whose output it measures.
class FormatOperand {
 public:
  explicit FormatOperand(std::unique_ptr<CommandList> format) : format_(std::move(format)) {}
  // Can be null, and the operand stays the owner; callers test the pointer before running the
  // format.
  CommandList* Format() const { return format_.get(); }

 private:
  std::unique_ptr<CommandList> format_;
};

// The 1-based character position of b's output in a's; 0 when absent or a
// is empty, -1 when b is empty.
class NfncInstr : public AbstractNumeric {
 public:
  // The order matters: the first format gives the text that is looked through, the second the text
  // to be found.
  NfncInstr(std::unique_ptr<CommandList> text, std::unique_ptr<CommandList> searched)
      : text_(std::move(text)), searched_(std::move(searched)) {}
  int GetType() const override { return kKindNfncInstr; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  FormatOperand text_;
  FormatOperand searched_;
};

// The length of the format's output in characters; a missing format gives 0, just as empty output
// does.
class NfncSize : public AbstractNumeric {
 public:
  explicit NfncSize(std::unique_ptr<CommandList> format) : format_(std::move(format)) {}
  int GetType() const override { return kKindNfncSize; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  FormatOperand format_;
};

// The first number found in the format's output. No number, or one that fails to parse, gives 0,
// so the result alone does not tell these from a real zero.
class NfncVal : public AbstractNumeric {
 public:
  explicit NfncVal(std::unique_ptr<CommandList> format) : format_(std::move(format)) {}
  int GetType() const override { return kKindNfncVal; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  FormatOperand format_;
};

// TYPE(class, f) or TYPE('pattern', f): 1 when the output has the form.
class NfncType : public AbstractNumeric {
 public:
  // Leaves pattern_ null, which selects the test by character class; classes outside 1 to 5 give
  // 0.
  NfncType(std::unique_ptr<INumeric> typeClass, std::unique_ptr<CommandList> format)
      : class_(std::move(typeClass)), format_(std::move(format)) {}
  // Leaves class_ null, which is how GetNumVal knows to compare against the pattern.
  NfncType(std::unique_ptr<IStringCommand> pattern, std::unique_ptr<CommandList> format)
      : pattern_(std::move(pattern)), format_(std::move(format)) {}
  int GetType() const override { return kKindNfncType; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  // Each constructor fills one of class_ and pattern_, and class_ is checked first.
  std::unique_ptr<INumeric> class_;
  std::unique_ptr<IStringCommand> pattern_;
  FormatOperand format_;
};

// RAVR, RMAX, RMIN and RSUM share the reading of the numbers.
class NfncRfunc : public AbstractNumeric {
 public:
  // With leaveGroup set, the format runs outside the repeat group and its fields can yield all
  // their occurrences; otherwise it sees only what the current pass gives.
  NfncRfunc(std::unique_ptr<CommandList> format, bool leaveGroup)
      : format_(std::move(format)), leaveGroup_(leaveGroup) {}
  long double GetNumVal(IPftContext* ctx) override;

 protected:
  enum class Op { kAvr, kMax, kMin, kSum };
  // The one point where the subclasses differ: GetNumVal gathers sum, best and count in a single
  // loop and uses this to pick the comparison and the result. A new operation needs a case there,
  // as the default returns best.
  virtual Op Operation() const = 0;

 private:
  FormatOperand format_;
  bool leaveGroup_;
};

// The sum divided by how many numbers were read: 1, 2 and 6 give 3. Text between the numbers does
// not count as a zero.
class NfncRavr : public NfncRfunc {
 public:
  using NfncRfunc::NfncRfunc;
  int GetType() const override { return kKindNfncRavr; }

 protected:
  Op Operation() const override { return Op::kAvr; }
};

// The largest number read; 0 when there is none, which looks the same as a real maximum of 0.
class NfncRmax : public NfncRfunc {
 public:
  using NfncRfunc::NfncRfunc;
  int GetType() const override { return kKindNfncRmax; }

 protected:
  Op Operation() const override { return Op::kMax; }
};

// The smallest number read. This operation takes the "less than" side of the comparison in the
// shared loop.
class NfncRmin : public NfncRfunc {
 public:
  using NfncRfunc::NfncRfunc;
  int GetType() const override { return kKindNfncRmin; }

 protected:
  Op Operation() const override { return Op::kMin; }
};

// The sum of the numbers read; 0 when there is none.
class NfncRsum : public NfncRfunc {
 public:
  using NfncRfunc::NfncRfunc;
  int GetType() const override { return kKindNfncRsum; }

 protected:
  Op Operation() const override { return Op::kSum; }
};

// The query and database of L, NPST and LR.
class RecordQuery {
 public:
  // An empty db together with a null dbFormat means the context's current database. The query is
  // kept as a format, so its text is built anew for each search.
  RecordQuery(std::unique_ptr<CommandList> query, const std::string& db, std::unique_ptr<IStringCommand> dbFormat,
              QueryType type)
      : query_(std::move(query)), db_(db), dbFormat_(std::move(dbFormat)), type_(type) {}
  // Runs the query format and the search; false (nothing searched) when the
  // query text is empty.
  bool Search(IPftContext* ctx, size_t from, size_t count, std::vector<int>& out) const;

 private:
  // When null, Search returns false without asking the context.
  std::unique_ptr<CommandList> query_;
  std::string db_;
  // If present it decides the name by itself: its output is used as it comes, with no fallback to
  // db_.
  std::unique_ptr<IStringCommand> dbFormat_;
  QueryType type_;
};

// Every result of a search.
constexpr size_t kAllResults = 4294967295u;

// The first record number that the query finds, or 0 if it finds none.
class NfncL : public AbstractNumeric {
 public:
  // Names no database, so the search runs in the current one.
  NfncL(std::unique_ptr<CommandList> query, QueryType type)
      : query_(std::move(query), std::string(), nullptr, type) {}
  NfncL(std::unique_ptr<CommandList> query, const std::string& db, QueryType type)
      : query_(std::move(query), db, nullptr, type) {}
  // The database name is computed at each evaluation, so it can differ from record to record.
  NfncL(std::unique_ptr<CommandList> query, std::unique_ptr<IStringCommand> dbFormat, QueryType type)
      : query_(std::move(query), std::string(), std::move(dbFormat), type) {}
  int GetType() const override { return kKindNfncL; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  RecordQuery query_;
};

// The number of results the query returns. It fetches the record numbers to count them, so its
// cost grows with the size of the result.
class NfncNpst : public AbstractNumeric {
 public:
  NfncNpst(std::unique_ptr<CommandList> query, QueryType type)
      : query_(std::move(query), std::string(), nullptr, type) {}
  NfncNpst(std::unique_ptr<CommandList> query, const std::string& db, QueryType type)
      : query_(std::move(query), db, nullptr, type) {}
  NfncNpst(std::unique_ptr<CommandList> query, std::unique_ptr<IStringCommand> dbFormat, QueryType type)
      : query_(std::move(query), std::string(), std::move(dbFormat), type) {}
  int GetType() const override { return kKindNfncNpst; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  RecordQuery query_;
};

// Gives a list of record numbers through GetNumVals, while GetNumVal reduces it to the first. The
// optional bounds pick a stretch of the result list by position, not by record number.
class NfncLr : public AbstractNumeric {
 public:
  NfncLr(std::unique_ptr<CommandList> query, std::unique_ptr<INumeric> from, std::unique_ptr<INumeric> to,
         QueryType type)
      : query_(std::move(query), std::string(), nullptr, type), from_(std::move(from)), to_(std::move(to)) {}
  NfncLr(std::unique_ptr<CommandList> query, const std::string& db, std::unique_ptr<INumeric> from,
         std::unique_ptr<INumeric> to, QueryType type)
      : query_(std::move(query), db, nullptr, type), from_(std::move(from)), to_(std::move(to)) {}
  NfncLr(std::unique_ptr<CommandList> query, std::unique_ptr<IStringCommand> dbFormat, std::unique_ptr<INumeric> from,
         std::unique_ptr<INumeric> to, QueryType type)
      : query_(std::move(query), std::string(), std::move(dbFormat), type),
        from_(std::move(from)),
        to_(std::move(to)) {}
  int GetType() const override { return kKindNfncLr; }
  long double GetNumVal(IPftContext* ctx) override;
  // Appends to out without clearing it, so values already there are kept; a query with no text
  // adds nothing.
  void GetNumVals(IPftContext* ctx, std::vector<long double>& out) override;

 private:
  RecordQuery query_;
  // Used only as a pair: if either bound is null, neither is evaluated and the list is not cut.
  std::unique_ptr<INumeric> from_;
  std::unique_ptr<INumeric> to_;
};

}  // namespace ast
}  // namespace xpft
