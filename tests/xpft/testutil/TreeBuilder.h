// A small builder for syntax trees in tests (there is no parser yet). Each
// helper returns a new node the caller (usually an enclosing list) owns.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ast/CommandList.h"
#include "ast/Control.h"
#include "ast/Expressions.h"
#include "ast/External.h"
#include "ast/Field.h"
#include "ast/FieldModel.h"
#include "ast/Literals.h"
#include "ast/RecordFunctions.h"
#include "ast/Variables.h"

namespace xpft {
namespace test {

using namespace xpft::ast;

inline CommandList* List(std::initializer_list<ICommand*> commands) {
  auto* list = new CommandList();
  for (ICommand* c : commands) list->Add(c);
  return list;
}

inline std::unique_ptr<CommandList> Format(std::initializer_list<ICommand*> commands) {
  return std::unique_ptr<CommandList>(List(commands));
}

inline UncondLiter* Lit(const std::string& text) { return new UncondLiter(text); }
inline FNumber* Num(long double v) { return new FNumber(v); }

// Ranges: [k], [k..m], [k..], [LAST], [].
inline FieldRepeat* Occ(int k) {
  INumeric* n = Num(k);
  return new FieldRepeat(n, false, n, false);
}
inline FieldRepeat* Occ(int k, int m) { return new FieldRepeat(Num(k), false, Num(m), false); }
inline FieldRepeat* OccFrom(int k) { return new FieldRepeat(Num(k), false, nullptr, false); }
inline FieldRepeat* OccLast() { return new FieldRepeat(nullptr, true, nullptr, false); }
inline FieldRepeat* OccAppend() { return new FieldRepeat(nullptr, false, nullptr, false); }

inline SubfieldCmd* Sub(char code, SubfieldRepeat* range = nullptr) { return new SubfieldCmd(code, range); }
inline SubfieldRepeat* SubOcc(int k, int m) { return new SubfieldRepeat(Num(k), false, Num(m), false); }
inline FieldFragment* Frag(int offset, int length) { return new FieldFragment(offset, length); }

// Field parts, all optional.
struct FieldParts {
  FieldRepeat* range = nullptr;
  SubfieldCmd* subfield = nullptr;
  FieldFragment* fragment = nullptr;
  FieldIndent* indent = nullptr;
  RepLiter* prefix = nullptr;
  RepLiter* suffix = nullptr;
};

inline Field* MakeField(ISelect* selector, FieldParts p = {}) {
  return new Field(selector, p.range, p.subfield, p.fragment, p.indent, p.prefix, p.suffix);
}
inline Field* V(int tag, FieldParts p = {}) { return MakeField(new FieldSelect(tag), p); }
inline Field* G(int number, FieldParts p = {}) { return MakeField(new GVarSelect(number), p); }
inline Field* D(int tag, FieldParts p = {}) { return MakeField(new DummySelect(tag), p); }
inline Field* N(int tag, FieldParts p = {}) { return MakeField(new DummyNotSelect(tag), p); }
inline RepLiter* Rep(const std::string& text, bool plus = false) { return new RepLiter(text, plus); }

inline ModeCmd* Mode(char mode, bool upper = false) { return new ModeCmd(mode, upper); }

}  // namespace test
}  // namespace xpft

namespace xpft {
namespace test {

// A field with the given descriptors (each may be null).
inline Field* VF(int tag, FieldRepeat* range, SubfieldCmd* subfield = nullptr, FieldFragment* fragment = nullptr,
                 RepLiter* prefix = nullptr, RepLiter* suffix = nullptr, FieldIndent* indent = nullptr) {
  return new Field(new FieldSelect(tag), range, subfield, fragment, indent, prefix, suffix);
}

}  // namespace test
}  // namespace xpft
