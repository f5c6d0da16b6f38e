// Field output: the Field node prints the values its selector yields between
// its repeatable literals; the selectors say where values come from (v
// record fields, g global variables, d/n presence of a field); P and A test
// presence. ReplaceValue turns raw field text into display text.
#pragma once

#include <string>

#include "FieldModel.h"
#include "Literals.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

class Field : public IStringCommand {
 public:
  Field(ISelect* selector, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment, FieldIndent* indent,
        RepLiter* prefix, RepLiter* suffix);
  ~Field() override;
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  int GetType() const override { return kKindField; }
  void DoCmd(IPftContext* ctx) override;
  // Whether the field yields a value; empty occurrences are taken exactly
  // when the field has a range.
  bool Exists(IPftContext* ctx, bool presentCounts);

  ISelect* GetSelection() const { return selector_; }
  FieldRepeat* GetFieldRepeatition() const { return range_; }
  SubfieldCmd* GetSubfield() const { return subfield_; }
  FieldFragment* GetFieldFragment() const { return fragment_; }
  FieldIndent* GetFieldIndent() const { return indent_; }
  RepLiter* GetPfxLiteral() const { return prefix_; }
  RepLiter* GetSfxLiteral() const { return suffix_; }

  // Raw field text to display text, in place: subfield delimiters become
  // punctuation, <...> markers are resolved. With keepBeforeNonAscii a '^'
  // followed by a byte of 0x80 or above is kept.
  static void ReplaceValue(std::string& text, bool keepBeforeNonAscii);
  // The delimiter at pos ('^' or '>') and the byte after it become
  // punctuation.
  static void ReplaceField(std::string& text, size_t pos);

 private:
  ISelect* selector_;
  FieldRepeat* range_;
  SubfieldCmd* subfield_;
  FieldFragment* fragment_;
  FieldIndent* indent_;
  RepLiter* prefix_;
  RepLiter* suffix_;
};

// The selectors hold the tag of a field or the number of a global variable.
class TagSelect : public ISelect {
 public:
  explicit TagSelect(int tag) : tag_(tag) {}
  int GetTag() const override { return tag_; }

 protected:
  int tag_;
};

class FieldSelect : public TagSelect {
 public:
  using TagSelect::TagSelect;
  int GetType() const override { return kKindFieldSelect; }
  bool ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                   bool withEmpty, bool presentCounts) override;
  void GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                 ValueList& out, bool withEmpty) override;
  int GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                     bool withEmpty) override;
};

class GVarSelect : public TagSelect {
 public:
  using TagSelect::TagSelect;
  int GetType() const override { return kKindGVarSelect; }
  bool ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                   bool withEmpty, bool presentCounts) override;
  void GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                 ValueList& out, bool withEmpty) override;
  int GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                     bool withEmpty) override;
};

class DummySelect : public TagSelect {
 public:
  using TagSelect::TagSelect;
  int GetType() const override { return kKindDummySelect; }
  bool ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                   bool withEmpty, bool presentCounts) override;
  void GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                 ValueList& out, bool withEmpty) override;
  int GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                     bool withEmpty) override;
};

class DummyNotSelect : public TagSelect {
 public:
  using TagSelect::TagSelect;
  int GetType() const override { return kKindDummyNotSelect; }
  bool ExistsField(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                   bool withEmpty, bool presentCounts) override;
  void GetValues(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                 ValueList& out, bool withEmpty) override;
  int GetRepeatCount(IPftContext* ctx, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                     bool withEmpty) override;
};

// P(field): true when the field has a value; with the group flag (the form
// without '+') outside a group only its first occurrence is tested.
class BfncP : public IBoolean {
 public:
  BfncP(Field* field, bool group) : field_(field), group_(group) {}
  ~BfncP() override { delete field_; }
  BfncP(const BfncP&) = delete;
  BfncP& operator=(const BfncP&) = delete;
  int GetType() const override { return kKindBfncP; }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  Field* field_;
  bool group_;
};

// A(field): the negation of P's test.
class BfncA : public IBoolean {
 public:
  BfncA(Field* field, bool group) : field_(field), group_(group) {}
  ~BfncA() override { delete field_; }
  BfncA(const BfncA&) = delete;
  BfncA& operator=(const BfncA&) = delete;
  int GetType() const override { return kKindBfncA; }
  bool GetBoolVal(IPftContext* ctx) override;

 private:
  Field* field_;
  bool group_;
};

// The presence test shared by P and A (null field: false).
bool PresenceTest(IPftContext* ctx, Field* field, bool group, bool negate);

// The selection of the d and n selectors: outside a repeat group it runs in
// a temporary one, so at most one occurrence is taken.
void SelectDummy(IPftContext* ctx, int tag, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                 ValueList& out, bool withEmpty);

}  // namespace ast
}  // namespace xpft
