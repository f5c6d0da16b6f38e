// Weights of ranked-request words, their search forms, and the grammatical
// forms of a word from the morphology database.

#include <climits>
#include <cstdlib>
#include <string>

#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "words.h"
#include "inv_format.h"
#include "Lists.h"
#include "fields.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "ranked_search.h"
#include "ranked_internal.h"
#include "operand_postings.h"
#include "term_cache.h"

using kavro_01::TKavroSpace;
using kavro_01::TStringList;

namespace {

// Counted in bytes, since IsSafeListName compares it with size().
constexpr size_t kMaxListName = 32;
// A word of a weighting list counts this many times more.
constexpr int64_t kListedFactor = 1000;
// The morphology database keeps every word form under this prefix.
constexpr const char kMorphTermPrefix[] = "K=";
// Only the first occurrence of this field is read, while every field tagged kMorphFormTag is
// taken.
constexpr int kMorphBaseTag = 10;
constexpr int kMorphFormTag = 20;

}  // namespace

namespace RangSearch {

// Accepts 1 to 32 ASCII letters, digits, underscores and hyphens. Dots and slashes are refused
// because ListPath pastes the name straight into a file path, where "../x" would lead out of the
// database folder.
bool IsSafeListName(const std::string& name) {
  if (name.empty() || name.size() > kMaxListName) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

// A null list passes, as there is nothing to check. A null item is judged as an empty name and
// fails the whole list.
bool AllSafeListNames(const TStringList* names) {
  if (names == nullptr) return true;
  for (int i = 0; i < names->GetCount(); ++i)
    if (!IsSafeListName(names->Get(i) ? names->Get(i) : "")) return false;
  return true;
}

// No separator is added, so mstPath must already end the way the file name needs: list "0" becomes
// mstPath followed by "0.dct". An empty result means there is no usable path.
std::string ListPath(const TKavroSpace* space, const std::string& name) {
  if (space == nullptr || space->mstPath == nullptr || !IsSafeListName(name)) return std::string();
  return std::string(space->mstPath) + name + ".dct";
}

// Appends to `words` without clearing it, which lets WeightWords merge several lists into one.
// True means the file exists, even if its bytes could not be read; false means a refused name or
// no such file.
bool LoadListWords(const TKavroSpace* space, const std::string& name, TStringList* words) {
  const std::string path = ListPath(space, name);
  if (path.empty() || !utils::PathUtil::IsFile(path)) return false;
  size_t size = 0;
  char* bytes = utils::TextUtil::FileReadAllBytes(path, size);
  if (bytes == nullptr) return true;
  std::string text;
  backup::AnsiToUtf8(bytes, static_cast<int>(size), text);
  std::free(bytes);
  TStringList lines;
  lines.SetText(text.data(), static_cast<int>(text.size()));
  for (int i = 0; i < lines.GetCount(); ++i) words->Add(lines.Get(i));
  return true;
}

// The two lists run in parallel: item i of `weights` is the bare word looked up in the weighting
// lists, item i of `terms` the search term looked up in the cache. Both get the same weight as
// their object. The postings must be in the cache beforehand, because a term it does not know is
// skipped and keeps its old object.
void WeightWords(TKavroSpace* space, TStringList* weights, TStringList* terms, const TStringList* contexts) {
  if (space == nullptr || space->app == nullptr || weights == nullptr || terms == nullptr) return;
  app::KavroAppContext* ctx = space->app;
  if (!ctx->useSearchCache || !ctx->termCache) return;
  if (ctx->mainIni && ctx->mainIni->Get("MAIN", "FULL_TEXT_WEIGHT_WORDS", "1") != "1") return;

  TStringList general;
  LoadListWords(space, "0", &general);
  general.Sort(kavro_01::stAscending);
  TStringList named;
  // Order and duplicate handling are set before loading, so words from several lists merge into
  // one sorted list without repeats.
  named.SetSorted(true);
  named.SetIgnoreDuplicates(true);
  if (contexts != nullptr) {
    for (int i = 0; i < contexts->GetCount(); ++i) {
      const std::string name = contexts->Get(i) ? contexts->Get(i) : "";
      // List "0" is already in `general`, so naming it as a context adds nothing.
      if (name != "0") LoadListWords(space, name, &named);
    }
  }

  const trmcache::TrmCache& cache = *ctx->termCache;
  int64_t next = -1;
  for (int i = 0; i < terms->GetCount(); ++i) {
    const std::string term = terms->Get(i) ? terms->Get(i) : "";
    if (!cache.ContainsTerm(space, term, true)) continue;
    int64_t docs = cache.CountDocs(space, term);
    // Fetched once, at the first cached term, and reused for the rest.
    if (next < 0) next = kavro_32::Kavromaxmfn(space);
    // CountDocs can count a document several times for a request with sub-terms; the cap keeps the
    // quotient from falling to 0.
    if (docs > next) docs = next;
    int64_t weight = 0;
    if (docs >= 1) {
      const char* bare = weights->Get(i) ? weights->Get(i) : "";
      int pos = 0;
      const bool listed = general.Find(bare, pos) || named.Find(bare, pos);
      // Rarer words weigh more. With 10000 records and 40 documents the weight is 250, or 250000
      // for a listed word. The product is 64-bit, and the result is cut to INT_MAX before it is
      // stored as an int.
      weight = (listed ? next * kListedFactor : next) / docs;
    }
    const int w = static_cast<int>(std::min<int64_t>(weight, INT_MAX));
    weights->PutObject(i, w);
    terms->PutObject(i, w);
  }
}

// `word` is replaced by its search form and `upper` receives the whole upper-cased word. With
// morphology the form ends in "@", the mark InitMorphList requires; otherwise the ending goes and
// "$" is added, so ДЕРЕВЬЯМ loses ЬЯМ and becomes ДЕРЕВ$.
void FlexJ(std::string& word, std::string& upper, bool morphology) {
  std::wstring w;
  utils::TextUtil::ReadAllText(word.data(), static_cast<int>(word.size()), w);
  utils::StringUtils::ToUpper(w);
  utils::TextUtil::ConvertToUTF8(w, upper);
  if (morphology) {
    word = upper + "@";
    return;
  }
  const size_t cut = static_cast<size_t>(backup::FLEXMN(w));
  // The cut is limited to the word's length so that the unsigned subtraction cannot wrap.
  w.resize(w.size() - std::min(cut, w.size()));
  utils::TextUtil::ConvertToUTF8(w, word);
  word += "$";
}

bool InitMorphList(app::KavroAppContext* ctx, const std::string& term, TStringList* forms) {
  if (ctx == nullptr || forms == nullptr) return false;
  const int before = forms->GetCount();
  TKavroSpace* morph = ctx->morphSpace;
  if (morph == nullptr) return false;
  const std::string prefix = ctx->morphPrefix ? ctx->morphPrefix : "";
  if (term.size() < prefix.size()) return false;
  // The request prefix is exchanged for the dictionary's own: with morphPrefix "W=", the term
  // "W=ДОМ@" is looked up as "K=ДОМ" once its "@" is removed.
  std::string lookup = kMorphTermPrefix + term.substr(prefix.size());
  if (lookup.empty() || lookup.back() != '@') return false;
  lookup.pop_back();
  forms->Clear();
  // The dictionary holds terms of at most kInvMaxKeyLen bytes: a longer
  // look-up term cannot be there.
  if (lookup.size() > static_cast<size_t>(kavro_01::kInvMaxKeyLen)) return false;
  char buffer[kavro_01::kInvTermBufSize] = {};
  // string::copy writes no terminator; the zero-filled buffer supplies it.
  lookup.copy(buffer, lookup.size());
  bool found = false;
  if (kavro_32::Kavrofind(morph, buffer) == kOk) {
    found = true;
    if (kavro_32::Kavronposts(morph) > 0 && kavro_32::Kavronxtpost(morph) == kOk) {
      // Only the first posting is followed, so the forms come from a single record.
      const int mfn = kavro_32::Kavroposting(morph, 1);
      if (kavro_32::KavroRecord(morph, 0, mfn) == kOk) {
        auto add = [&](const char* value) {
          if (value == nullptr || value[0] == '\0') return;
          std::string form = prefix + value;
          backup::Utf8UpperCase(form);
          // Compared after prefixing and upper-casing, so forms differing only in case are added
          // once.
          if (forms->IndexOf(form.c_str()) < 0) forms->Add(form.c_str());
        };
        const int base = kavro_32::Kavrofieldn(morph, 0, kMorphBaseTag, 1);
        if (base > 0) add(kavro_32::Kavrofield(morph, 0, base, nullptr));
        const int n = kavro_32::Kavronfields(morph, 0);
        for (int i = 1; i <= n; ++i)
          if (kavro_32::Kavrofldtag(morph, 0, i) == kMorphFormTag) add(kavro_32::Kavrofield(morph, 0, i, nullptr));
      }
    }
  }
  if (forms->GetCount() - before < 2) return false;
  return found;
}

}  // namespace RangSearch
