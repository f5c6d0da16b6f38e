// '+~': where the words of a query occur in a record of the database's
// full-text companion. The record's fragments (its fields 27) that hold the
// query's words, widened to their forms through the morphology database,
// most hits first, with "..." where fragments are left out; when none holds
// a word, the record's first fragments.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "IniFile.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "words.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "ranked_request.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

constexpr int kFragmentTag = 27;
constexpr int kFormTag = 10;
constexpr int kOtherFormsTag = 20;
// The fallback takes fragments until their text passes this many bytes.
constexpr size_t kFallbackBytes = 99;

std::string Upper(std::string text) {
  backup::Utf8UpperCase(text);
  return text;
}

// The query terms of one word: its forms from the morphology database, or
// the word and its stem as prefixes ("$") when the database does not know it.
void AddTerms(TKavroSpace* morph, const std::string& word, std::vector<std::string>& terms) {
  const size_t before = terms.size();
  const std::string upper = Upper(word);
  char key[kTermBuffer] = {};
  const std::string term = TermKey("K=" + upper);
  std::memcpy(key, term.data(), term.size());
  terms.push_back(upper);
  if (kavro_32::Kavrofind(morph, key) == kOk) {
    auto add = [&](const std::string& form) {
      if (std::find(terms.begin(), terms.end(), form) == terms.end()) terms.push_back(form);
    };
    std::vector<int> records;
    while (kavro_32::Kavronxtpost(morph) == kOk) records.push_back(kavro_32::Kavroposting(morph, 1));
    for (int mfn : records) {
      if (kavro_32::KavroRecord(morph, 0, mfn) != kOk) continue;
      const int base = kavro_32::Kavrofieldn(morph, 0, kFormTag, 1);
      add(Upper(base > 0 ? kavro_32::Kavrofield(morph, 0, base, "") : ""));
      for (int k = 1;; ++k) {
        const int n = kavro_32::Kavrofieldn(morph, 0, kOtherFormsTag, k);
        if (n <= 0) break;
        const std::string form = kavro_32::Kavrofield(morph, 0, n, "");
        if (!form.empty()) add(Upper(form));
      }
    }
  } else {
    std::wstring wide;
    utils::TextUtil::ReadUTF8(upper.data(), static_cast<int>(upper.size()), wide);
    const int ending = backup::FLEXMN(wide);
    if (ending > 0 && static_cast<size_t>(ending) < wide.size()) {
      std::string stem;
      utils::TextUtil::ConvertToUTF8(wide.substr(0, wide.size() - static_cast<size_t>(ending)), stem);
      terms.push_back(stem + "$");
    }
  }
  if (terms.size() - before < 2) terms.back() += "$";
}

// The fragments of a record (numbered from 1) that hold the query words,
// with "..." between fragments that do not follow each other.
void ExtractFromText(TKavroSpace* companion, TKavroSpace* morph, const std::vector<std::string>& words,
                     const std::vector<std::string>& fragments, std::vector<std::string>& result) {
  result.clear();
  // Every word of every fragment with the fragment's number, in byte order.
  std::vector<std::pair<std::string, int>> index;
  kavro_01::TStringList split;
  for (size_t i = 0; i < fragments.size(); ++i) {
    backup::TextToWords2014(companion, fragments[i], companion->alphaTab, &split);
    for (int k = 0; k < split.GetCount(); ++k)
      index.emplace_back(split.Get(k) ? split.Get(k) : "", static_cast<int>(i + 1));
  }
  std::stable_sort(index.begin(), index.end(),
                   [](const auto& a, const auto& b) { return std::strcmp(a.first.c_str(), b.first.c_str()) < 0; });

  std::vector<std::string> terms;
  for (const std::string& word : words) AddTerms(morph, word, terms);

  // Hits by fragment number: (fragment, count).
  std::vector<std::pair<int, int>> hits;
  auto byWord = [](const std::pair<std::string, int>& item, const std::string& word) {
    return std::strcmp(item.first.c_str(), word.c_str()) < 0;
  };
  for (const std::string& term : terms) {
    if (term.empty() || term == "$") continue;
    const bool prefix = term.back() == '$';
    const std::string word = prefix ? term.substr(0, term.size() - 1) : term;
    auto at = std::lower_bound(index.begin(), index.end(), word, byWord);
    if (at == index.end() || at->first.compare(0, word.size(), word) != 0) continue;
    if (!prefix && at->first != word) continue;
    // A prefix counts the occurrences of the first word that carries it.
    const std::string matched = at->first;
    for (; at != index.end() && at->first == matched; ++at) {
      auto hit = std::lower_bound(hits.begin(), hits.end(), std::make_pair(at->second, 0));
      if (hit != hits.end() && hit->first == at->second)
        ++hit->second;
      else
        hits.insert(hit, {at->second, 1});
    }
  }
  if (hits.empty()) return;

  // Most hits first; fragments of equal counts in text order.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const int best = hits.front().second;
  int previous = 0;
  for (const auto& [fragment, count] : hits) {
    if (count < best) break;
    const std::string& text = fragments[static_cast<size_t>(fragment - 1)];
    if (text.empty()) continue;
    if (previous != 0 && fragment != previous + 1) result.push_back("...");
    result.push_back(text);
    previous = fragment;
  }
}

}  // namespace

int UNIFOR_PLUS_TILDA(UniforCall& call) {
  TKavroSpace* space = call.space;
  if (!space || !space->app) return kOk;
  if (space->app->clientMode) return UniforRemote(call, false);
  TKavroSpace* companion = space->isPlus ? space->ftSpace : nullptr;
  const std::string rest = call.arg + 2;
  const size_t comma = rest.find(',');
  if (!companion || comma == std::string::npos) return kOk;
  const std::string number = rest.substr(0, comma);
  const int mfn = utils::TextUtil::Int32ParseFast(number.c_str(), static_cast<int>(number.size()), 0);

  const auto& ini = space->app->mainIni;
  PooledDb morph(space, ini ? ini->Get("FullText", "MORPH", "MORPH") : "MORPH");
  if (!morph) return morph.code();
  const int read = kavro_32::KavroRecord(companion, 0, mfn);
  if (read != kOk && read != kRecordDeleted) return kOk;  // the shelf holds another record
  kavro_32::KavroInitUACTAB(companion);

  kavro_01::TStringList found;
  RangSearch::TextToWords_Range(companion, rest.substr(comma + 1), space->alphaTab, false, &found);
  std::vector<std::string> words;
  for (int i = 0; i < found.GetCount(); ++i) {
    std::string word = found.Get(i) ? found.Get(i) : "";
    std::string ansi;
    backup::Utf8ToAnsi(word.data(), static_cast<int>(word.size()), ansi);
    if (ansi.size() >= 2) words.push_back(std::move(word));
  }
  std::vector<std::string> fragments;
  const int fields = kavro_32::Kavronfields(companion, 0);
  for (int n = 1; n <= fields; ++n) {
    int tag = 0, length = 0;
    const char* value = kavro_32::Kavrofield(companion, 0, n, tag, length);
    if (tag == kFragmentTag) fragments.emplace_back(value ? value : "", value ? static_cast<size_t>(length) : 0);
  }

  std::vector<std::string> result;
  ExtractFromText(companion, morph.space(), words, fragments, result);
  if (result.empty()) {
    size_t size = 0;
    for (const std::string& fragment : fragments) {
      if (size > kFallbackBytes) break;
      if (fragment.empty()) continue;
      result.push_back(fragment);
      size += fragment.size() + 2;
    }
  }
  std::string text;
  for (const std::string& line : result) text += line + "\r\n";
  SetOut(call.out, call.outCap, text);
  return kOk;
}

}  // namespace fmt_64::unifor
