// Numeric functions: occurrence counts and positions, the argument count of
// a format call, measures and tests of a sub-format's output, statistics of
// the numbers in it, and look-ups of record numbers by term or search.
#pragma once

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
  explicit NfncNocc(ISelect* selector);
  NfncNocc(ISelect* selector, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment);
  NfncNocc(ISelect* selector, FieldRepeat* range, SubfieldCmd* subfield);
  ~NfncNocc() override;
  NfncNocc(const NfncNocc&) = delete;
  NfncNocc& operator=(const NfncNocc&) = delete;
  int GetType() const override { return kKindNfncNocc; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  ISelect* selector_;
  FieldRepeat* range_ = nullptr;
  SubfieldCmd* subfield_ = nullptr;
  FieldFragment* fragment_ = nullptr;
  bool allSubfields_ = false;
};

// OCC and IOCC: the 1-based iteration of the repeat group.
class NfncOcc : public AbstractNumeric {
 public:
  explicit NfncOcc(bool iocc) : iocc_(iocc) {}
  int GetType() const override { return kKindNfncOcc; }
  long double GetNumVal(IPftContext* ctx) override { return ctx->GetStringOccurrence(); }
  bool IsIocc() const { return iocc_; }

 private:
  bool iocc_;
};

class NfncTag : public AbstractNumeric {
 public:
  int GetType() const override { return kKindNfncTag; }
  long double GetNumVal(IPftContext* ctx) override { return ctx->GetTag(); }
};

class NfncArgn : public AbstractNumeric {
 public:
  int GetType() const override { return kKindNfncArgn; }
  long double GetNumVal(IPftContext* ctx) override;
};

// A node owning one format whose output it measures.
class FormatOperand {
 public:
  explicit FormatOperand(CommandList* format) : format_(format) {}
  ~FormatOperand() { delete format_; }
  FormatOperand(const FormatOperand&) = delete;
  FormatOperand& operator=(const FormatOperand&) = delete;
  CommandList* Format() const { return format_; }

 private:
  CommandList* format_;
};

// The 1-based character position of b's output in a's; 0 when absent or a
// is empty, -1 when b is empty.
class NfncInstr : public AbstractNumeric {
 public:
  NfncInstr(CommandList* text, CommandList* searched) : text_(text), searched_(searched) {}
  int GetType() const override { return kKindNfncInstr; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  FormatOperand text_;
  FormatOperand searched_;
};

class NfncSize : public AbstractNumeric {
 public:
  explicit NfncSize(CommandList* format) : format_(format) {}
  int GetType() const override { return kKindNfncSize; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  FormatOperand format_;
};

class NfncVal : public AbstractNumeric {
 public:
  explicit NfncVal(CommandList* format) : format_(format) {}
  int GetType() const override { return kKindNfncVal; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  FormatOperand format_;
};

// TYPE(class, f) or TYPE('pattern', f): 1 when the output has the form.
class NfncType : public AbstractNumeric {
 public:
  NfncType(INumeric* typeClass, CommandList* format) : class_(typeClass), format_(format) {}
  NfncType(IStringCommand* pattern, CommandList* format) : pattern_(pattern), format_(format) {}
  ~NfncType() override;
  NfncType(const NfncType&) = delete;
  NfncType& operator=(const NfncType&) = delete;
  int GetType() const override { return kKindNfncType; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  INumeric* class_ = nullptr;
  IStringCommand* pattern_ = nullptr;
  FormatOperand format_;
};

// RAVR, RMAX, RMIN and RSUM share the reading of the numbers.
class NfncRfunc : public AbstractNumeric {
 public:
  NfncRfunc(CommandList* format, bool leaveGroup) : format_(format), leaveGroup_(leaveGroup) {}
  long double GetNumVal(IPftContext* ctx) override;

 protected:
  enum class Op { kAvr, kMax, kMin, kSum };
  virtual Op Operation() const = 0;

 private:
  FormatOperand format_;
  bool leaveGroup_;
};

class NfncRavr : public NfncRfunc {
 public:
  using NfncRfunc::NfncRfunc;
  int GetType() const override { return kKindNfncRavr; }

 protected:
  Op Operation() const override { return Op::kAvr; }
};

class NfncRmax : public NfncRfunc {
 public:
  using NfncRfunc::NfncRfunc;
  int GetType() const override { return kKindNfncRmax; }

 protected:
  Op Operation() const override { return Op::kMax; }
};

class NfncRmin : public NfncRfunc {
 public:
  using NfncRfunc::NfncRfunc;
  int GetType() const override { return kKindNfncRmin; }

 protected:
  Op Operation() const override { return Op::kMin; }
};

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
  RecordQuery(CommandList* query, const std::string& db, IStringCommand* dbFormat, QueryType type)
      : query_(query), db_(db), dbFormat_(dbFormat), type_(type) {}
  ~RecordQuery();
  RecordQuery(const RecordQuery&) = delete;
  RecordQuery& operator=(const RecordQuery&) = delete;
  // Runs the query format and the search; false (nothing searched) when the
  // query text is empty.
  bool Search(IPftContext* ctx, size_t from, size_t count, std::vector<int>& out) const;

 private:
  CommandList* query_;
  std::string db_;
  IStringCommand* dbFormat_;
  QueryType type_;
};

// Every result of a search.
constexpr size_t kAllResults = 4294967295u;

class NfncL : public AbstractNumeric {
 public:
  NfncL(CommandList* query, QueryType type) : query_(query, std::string(), nullptr, type) {}
  NfncL(CommandList* query, const std::string& db, QueryType type) : query_(query, db, nullptr, type) {}
  NfncL(CommandList* query, IStringCommand* dbFormat, QueryType type)
      : query_(query, std::string(), dbFormat, type) {}
  int GetType() const override { return kKindNfncL; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  RecordQuery query_;
};

class NfncNpst : public AbstractNumeric {
 public:
  NfncNpst(CommandList* query, QueryType type) : query_(query, std::string(), nullptr, type) {}
  NfncNpst(CommandList* query, const std::string& db, QueryType type) : query_(query, db, nullptr, type) {}
  NfncNpst(CommandList* query, IStringCommand* dbFormat, QueryType type)
      : query_(query, std::string(), dbFormat, type) {}
  int GetType() const override { return kKindNfncNpst; }
  long double GetNumVal(IPftContext* ctx) override;

 private:
  RecordQuery query_;
};

class NfncLr : public AbstractNumeric {
 public:
  NfncLr(CommandList* query, INumeric* from, INumeric* to, QueryType type)
      : query_(query, std::string(), nullptr, type), from_(from), to_(to) {}
  NfncLr(CommandList* query, const std::string& db, INumeric* from, INumeric* to, QueryType type)
      : query_(query, db, nullptr, type), from_(from), to_(to) {}
  NfncLr(CommandList* query, IStringCommand* dbFormat, INumeric* from, INumeric* to, QueryType type)
      : query_(query, std::string(), dbFormat, type), from_(from), to_(to) {}
  ~NfncLr() override;
  NfncLr(const NfncLr&) = delete;
  NfncLr& operator=(const NfncLr&) = delete;
  int GetType() const override { return kKindNfncLr; }
  long double GetNumVal(IPftContext* ctx) override;
  void GetNumVals(IPftContext* ctx, std::vector<long double>& out) override;

 private:
  RecordQuery query_;
  INumeric* from_;
  INumeric* to_;
};

}  // namespace ast
}  // namespace xpft
