// Boolean search: evaluation of a search expression step by step over MFN
// bit lists (bit i stands for MFN i + 1), with the field, occurrence and
// distance conditions checked on the postings of the candidate records.
#pragma once

#include <string>

namespace kavro_01 {
struct TKavroSpace;
class TStringList;
class TIntList;
}  // namespace kavro_01
namespace Bitarr {
class TBitList;
}
namespace tokenizer {
struct SearchPlan;
}

// a := a OR b.
void MergeList(Bitarr::TBitList* a, Bitarr::TBitList* b);

namespace Search18 {

using kavro_01::TIntList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

// The capacity (initial size and growth step in bits) of the bit lists of
// a Boolean search; lists grow past it as needed.
constexpr int kSearchCapacity = 40000;
// How long a search with the lock switch waits for the database's mutex.
constexpr int kLockWaitSeconds = 300;

// a := a AND b (the longer list is first cut to the shorter one's count).
void CrossList(Bitarr::TBitList* a, Bitarr::TBitList* b);
// a := a AND NOT b.
void NotList(Bitarr::TBitList* a, Bitarr::TBitList* b);
void BitToIntList(const Bitarr::TBitList* bits, TIntList* mfns);
void IntToBitList(const TIntList* mfns, Bitarr::TBitList* bits);

// Evaluates the expression on the space's database and fills `result` with
// the MFNs found, ascending (descending with the switch). With `lock`, the
// database's named mutex is held for the whole evaluation. 0; -1 when the
// expression is refused (nothing is read) or a step failed; -401 (-100)
// when a dictionary look-up or step failed (the result is then empty);
// -300 when the mutex is not obtained; -500 for a space of a client-mode
// context (the server search is not available in this build).
int KavroFreeKavroSearch(TKavroSpace* space, const std::string& expression, TIntList* result, bool lock,
                         bool descending);
int KavroFreeKavroSearch(TKavroSpace* space, const std::string& expression, TIntList* result);
// The same for an expression the caller has parsed (tokenizer::ParseSearchExpression
// accepted it): its plan is evaluated, or its text sent to the server.
int KavroFreeKavroSearch(TKavroSpace* space, const tokenizer::SearchPlan& plan, TIntList* result, bool lock,
                         bool descending);

// Local evaluation without locking: 0, -1, or the code of a dictionary
// read that failed (-401, -100).
int FreeKavroSearchNew(TKavroSpace* space, const std::string& expression, TIntList* result, bool descending);
int FreeKavroSearchNew(TKavroSpace* space, const std::string& expression, TIntList* result);

// Evaluates one step: operands are terms or "#..." references whose object
// is the referenced step's MFN list (TIntList*). Operators: 0 OR, 1 AND,
// 2 AND NOT, 3 same field, 4 same occurrence, 5 window of as many positions
// as operands, 6 consecutive positions in operand order (above 6: 6).
// 0, or the code of a dictionary read that failed (-401, -100; nothing is
// found then).
int KavroSearch_Range(TKavroSpace* space, const TStringList* operands, unsigned char op, int capacity,
                      TIntList* result, bool boolean);
int KavroSearch_Range(TKavroSpace* space, const TStringList* operands, unsigned char op, int capacity,
                      TIntList* result);
int KavroSearchNew(TKavroSpace* space, const TStringList* operands, unsigned char op, int capacity,
                   TIntList* result);

// Shortens the mutex wait of the lock switch (tests); 0 restores the default.
void SetLockWaitForTesting(int seconds);

}  // namespace Search18
