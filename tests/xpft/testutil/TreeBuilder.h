// A small builder for syntax trees in tests. Each helper returns a new node
// that the caller (usually an enclosing list) takes over.
#pragma once

#include <memory>
#include <string>
#include <utility>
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

// These helpers build syntax trees bottom-up, without the parser. Ownership moves upward at each
// step: numbers go into ranges, ranges and other descriptors into a field, and commands into a
// list, so the root pointer ends up owning the whole tree. V, G, D and N differ only in the
// selector node they create and share MakeField for the rest. A node that has been handed over
// must not be used again through the old pointer.
template <class... Commands>
std::unique_ptr<CommandList> List(Commands&&... commands) {
  // The fold over the comma operator below adds the commands from left to right, which is the
  // order they stand in the list. With no arguments nothing is added, and List() serves as an
  // empty argument.
  auto list = std::make_unique<CommandList>();
  (list->Add(std::forward<Commands>(commands)), ...);
  return list;
}

// A whole format: the same as a list.
template <class... Commands>
std::unique_ptr<CommandList> Format(Commands&&... commands) {
  // Without std::forward the arguments would be passed as lvalues, and a unique_ptr cannot be
  // copied.
  return List(std::forward<Commands>(commands)...);
}

inline std::unique_ptr<UncondLiter> Lit(const std::string& text) { return std::make_unique<UncondLiter>(text); }
// Takes long double so that tests can pass fractions, negative zero and NaN as well as integers.
inline std::unique_ptr<FNumber> Num(long double v) { return std::make_unique<FNumber>(v); }

// Ranges: [k], [k..m], [k..], [LAST], [].
inline std::unique_ptr<FieldRepeat> Occ(int k) { return std::make_unique<FieldRepeat>(Num(k), false); }
// The flag after each bound is false for a numeric bound; OccLast sets it with a null bound
// instead.
inline std::unique_ptr<FieldRepeat> Occ(int k, int m) {
  return std::make_unique<FieldRepeat>(Num(k), false, Num(m), false);
}
// The null upper bound makes the range open; the two-argument constructor used by Occ(k) selects a
// single occurrence.
inline std::unique_ptr<FieldRepeat> OccFrom(int k) {
  return std::make_unique<FieldRepeat>(Num(k), false, nullptr, false);
}
inline std::unique_ptr<FieldRepeat> OccLast() { return std::make_unique<FieldRepeat>(nullptr, true); }
// Both bounds null and both flags false stand for empty brackets, which as an assignment target
// append an occurrence.
inline std::unique_ptr<FieldRepeat> OccAppend() {
  return std::make_unique<FieldRepeat>(nullptr, false, nullptr, false);
}

inline std::unique_ptr<SubfieldCmd> Sub(char code, std::unique_ptr<SubfieldRepeat> range = nullptr) {
  return std::make_unique<SubfieldCmd>(code, std::move(range));
}
inline std::unique_ptr<SubfieldRepeat> SubOcc(int k, int m) {
  return std::make_unique<SubfieldRepeat>(Num(k), false, Num(m), false);
}
// The offset counts from zero, and a length of -1 runs to the end: Frag(4, -1) on "abcdef" gives
// "ef".
inline std::unique_ptr<FieldFragment> Frag(int offset, int length) {
  return std::make_unique<FieldFragment>(offset, length);
}

// Field parts, all optional.
struct FieldParts {
  // A null part is simply absent. The members are move-only, so a filled FieldParts has to be
  // moved into a helper and cannot serve two fields.
  std::unique_ptr<FieldRepeat> range = nullptr;
  std::unique_ptr<SubfieldCmd> subfield = nullptr;
  std::unique_ptr<FieldFragment> fragment = nullptr;
  std::unique_ptr<FieldIndent> indent = nullptr;
  std::unique_ptr<RepLiter> prefix = nullptr;
  std::unique_ptr<RepLiter> suffix = nullptr;
};

inline std::unique_ptr<Field> MakeField(std::unique_ptr<ISelect> selector, FieldParts p = {}) {
  return std::make_unique<Field>(std::move(selector), std::move(p.range), std::move(p.subfield), std::move(p.fragment),
                                 std::move(p.indent), std::move(p.prefix), std::move(p.suffix));
}
inline std::unique_ptr<Field> V(int tag, FieldParts p = {}) {
  return MakeField(std::make_unique<FieldSelect>(tag), std::move(p));
}
inline std::unique_ptr<Field> G(int number, FieldParts p = {}) {
  return MakeField(std::make_unique<GVarSelect>(number), std::move(p));
}
inline std::unique_ptr<Field> D(int tag, FieldParts p = {}) {
  return MakeField(std::make_unique<DummySelect>(tag), std::move(p));
}
inline std::unique_ptr<Field> N(int tag, FieldParts p = {}) {
  return MakeField(std::make_unique<DummyNotSelect>(tag), std::move(p));
}
// The default builds the form |x|V20; plus set to true stands for a literal written with "+".
inline std::unique_ptr<RepLiter> Rep(const std::string& text, bool plus = false) {
  return std::make_unique<RepLiter>(text, plus);
}

inline std::unique_ptr<ModeCmd> Mode(char mode, bool upper = false) { return std::make_unique<ModeCmd>(mode, upper); }

// A field with the given descriptors (each may be null).
inline std::unique_ptr<Field> VF(int tag, std::unique_ptr<FieldRepeat> range,
                                 std::unique_ptr<SubfieldCmd> subfield = nullptr,
                                 std::unique_ptr<FieldFragment> fragment = nullptr,
                                 std::unique_ptr<RepLiter> prefix = nullptr, std::unique_ptr<RepLiter> suffix = nullptr,
                                 std::unique_ptr<FieldIndent> indent = nullptr) {
  // The indent comes last in this parameter list but fourth in the Field constructor, between
  // fragment and prefix. Keep the reordering when either list changes.
  return std::make_unique<Field>(std::make_unique<FieldSelect>(tag), std::move(range), std::move(subfield),
                                 std::move(fragment), std::move(indent), std::move(prefix), std::move(suffix));
}

}  // namespace test
}  // namespace xpft
