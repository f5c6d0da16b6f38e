// Field output: the Field node prints the values its selector yields between
// its repeatable literals; the selectors say where values come from (v
// record fields, g global variables, d/n presence of a field); P and A test
// presence. ReplaceValue turns raw field text into display text.
#pragma once

#include <memory>
#include <string>

#include "FieldModel.h"
#include "Literals.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

class Field : public IStringCommand {
 public:
  Field(std::unique_ptr<ISelect> selector, std::unique_ptr<FieldRepeat> range, std::unique_ptr<SubfieldCmd> subfield,
        std::unique_ptr<FieldFragment> fragment, std::unique_ptr<FieldIndent> indent, std::unique_ptr<RepLiter> prefix,
        std::unique_ptr<RepLiter> suffix);

  int GetType() const override { return kKindField; }
  void DoCmd(IPftContext* ctx) override;
  // Whether the field yields a value; empty occurrences are taken exactly
  // when the field has a range.
  bool Exists(IPftContext* ctx, bool presentCounts);

  ISelect* GetSelection() const { return selector_.get(); }
  FieldRepeat* GetFieldRepeatition() const { return range_.get(); }
  SubfieldCmd* GetSubfield() const { return subfield_.get(); }
  FieldFragment* GetFieldFragment() const { return fragment_.get(); }
  FieldIndent* GetFieldIndent() const { return indent_.get(); }
  RepLiter* GetPfxLiteral() const { return prefix_.get(); }
  RepLiter* GetSfxLiteral() const { return suffix_.get(); }

  // Raw field text to display text, in place: subfield delimiters become
  // punctuation, <...> markers are resolved. With keepBeforeNonAscii a '^'
  // followed by a byte of 0x80 or above is kept.
  static void ReplaceValue(std::string& text, bool keepBeforeNonAscii);
  // The delimiter at pos ('^' or '>') and the byte after it become
  // punctuation.
  static void ReplaceField(std::string& text, size_t pos);

 private:
  std::unique_ptr<ISelect> selector_;
  std::unique_ptr<FieldRepeat> range_;
  std::unique_ptr<SubfieldCmd> subfield_;
  std::unique_ptr<FieldFragment> fragment_;
  std::unique_ptr<FieldIndent> indent_;
  std::unique_ptr<RepLiter> prefix_;
  std::unique_ptr<RepLiter> suffix_;
};

// The selectors hold the tag of a field or the number of a global variable.
class TagSelect : public ISelect {
 public:
  explicit TagSelect(int tag) : tag_(tag) {}
  int GetTag() const override { return tag_; }

 protected:
  int tag_;
};

// A selector class of its own per source, told apart by its kind.
#define KAVRO_TAG_SELECT(Name, kind)                  \
  class Name : public TagSelect {                     \
   public:                                            \
    using TagSelect::TagSelect;                       \
    int GetType() const override { return kind; }     \
    KAVRO_SELECT_OVERRIDES                            \
  }

KAVRO_TAG_SELECT(FieldSelect, kKindFieldSelect);        // v: record fields
KAVRO_TAG_SELECT(GVarSelect, kKindGVarSelect);          // g: global variables
KAVRO_TAG_SELECT(DummySelect, kKindDummySelect);        // d: the field is present
KAVRO_TAG_SELECT(DummyNotSelect, kKindDummyNotSelect);  // n: the field is absent

#undef KAVRO_TAG_SELECT

// What P and A hold: the field they test (owned) and the group flag.
class PresenceFunction : public IBoolean {
 public:
  PresenceFunction(std::unique_ptr<Field> field, bool group) : field_(std::move(field)), group_(group) {}

 protected:
  std::unique_ptr<Field> field_;
  bool group_;
};

// P(field): true when the field has a value; with the group flag (the form
// without '+') outside a group only its first occurrence is tested.
class BfncP : public PresenceFunction {
 public:
  using PresenceFunction::PresenceFunction;
  int GetType() const override { return kKindBfncP; }
  bool GetBoolVal(IPftContext* ctx) override;
};

// A(field): the negation of P's test.
class BfncA : public PresenceFunction {
 public:
  using PresenceFunction::PresenceFunction;
  int GetType() const override { return kKindBfncA; }
  bool GetBoolVal(IPftContext* ctx) override;
};

// The presence test shared by P and A (null field: false).
bool PresenceTest(IPftContext* ctx, Field* field, bool group, bool negate);

// The selection of the d and n selectors: outside a repeat group it runs in
// a temporary one, so at most one occurrence is taken.
void SelectDummy(IPftContext* ctx, int tag, FieldRepeat* range, SubfieldCmd* subfield, FieldFragment* fragment,
                 ValueList& out, bool withEmpty);

}  // namespace ast
}  // namespace xpft
