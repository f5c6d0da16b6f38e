// SORT: orders entries (field occurrences, global-variable lines or the
// lines of a sub-format's output) as text under the locale's collation, or
// as integers, and prints them (or a parallel list) joined by CR.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommandList.h"
#include "PftExpr.h"
#include "RecordFunctions.h"

namespace xpft {
namespace ast {

// Sort types and directions.
constexpr int kSortCase = 1;
constexpr int kSortNoCase = 2;
constexpr int kSortNumeric = 3;
constexpr int kSortAscending = 1;
constexpr int kSortDescending = 2;

using TextSortPair = std::pair<std::wstring, size_t>;
using NumSortPair = std::pair<int, size_t>;

bool LocaleLessThanPairFirstdW(const TextSortPair& a, const TextSortPair& b);
bool ComparePairFirstAsc(const NumSortPair& a, const NumSortPair& b);

class SfncSort : public IStringCommand {
 public:
  SfncSort(NumParamSpec type, NumParamSpec direction, std::unique_ptr<CommandList> sortList,
           std::unique_ptr<CommandList> outputList, const std::string& name, int line, int column);
  int GetType() const override { return kKindSfncSort; }
  void DoCmd(IPftContext* ctx) override;

  // The text form: both texts split into lines.
  void SortText(IPftContext* ctx, int type, int direction, const std::string& sortText,
                const std::string& outputText, std::string& out);
  void SortNumeric(IPftContext* ctx, int direction, const std::string& sortText, const std::string& outputText,
                   std::string& out);
  // The forms on ready-made lists.
  void SortText(IPftContext* ctx, int type, int direction, std::vector<TextSortPair>& pairs,
                const std::vector<std::string>& output, std::string& out);
  void SortNumeric(IPftContext* ctx, int direction, std::vector<NumSortPair>& pairs,
                   const std::vector<std::string>& output, std::string& out);

 private:
  template <class Pair>
  void Join(IPftContext* ctx, int direction, const std::vector<Pair>& pairs, const std::vector<std::string>& output,
            std::string& out);
  int typeConst_;
  std::unique_ptr<INumeric> typeExpr_;
  int dirConst_;
  std::unique_ptr<INumeric> dirExpr_;
  std::unique_ptr<CommandList> sortList_;
  std::unique_ptr<CommandList> outputList_;
  std::string name_;
  int line_;
  int column_;
};

}  // namespace ast
}  // namespace xpft
