// Search from PHP: Boolean search with the optional morphology database of
// the call, the text-analysis functions (expression steps, conversion to
// full-text form, word splitting, stop words, search terms, endings), and
// ranked and near-text search.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "php_kavro64_shared.h"

#include "IniFile.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "words.h"
#include "Lists.h"
#include "index_tables.h"
#include "master_file.h"
#include "open_db.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "ranked_request.h"
#include "ranked_search.h"
#include "boolean_search.h"
#include "operand_postings.h"
#include "expression_parser.h"

using kavro_01::TKavroSpace;
using kavro_01::TStringList;

namespace {

constexpr const char kDefaultMorphDb[] = "MORPH";

// Enters text => value, PHP's key rules applied: a text that is already a key
// keeps its place and takes the new value, a decimal text is an integer key.
void AddKey(zval* array, const std::string& key, zend_long value) {
  zval v;
  ZVAL_LONG(&v, value);
  zend_symtable_str_update(Z_ARRVAL_P(array), key.data(), key.size(), &v);
}

void ListToAssoc(const TStringList& list, zval* array) {
  for (int i = 0; i < list.GetCount(); ++i) {
    const char* text = list.Get(i);
    AddKey(array, text ? text : "", list.GetNumObject(i));
  }
}

// The place in the script's request of a byte offset in the text searched:
// a request that was not UTF-8 was read as CP1251, one character a byte.
int RequestOffset(std::string_view request, const std::string& text, int offset) {
  if (request == text) return offset;
  int characters = 0;
  for (int i = 0; i < offset && i < static_cast<int>(text.size()); ++i)
    if (!utils::utf8::IsContinuation(static_cast<unsigned char>(text[i]))) ++characters;
  return characters;
}

void ListToList(const TStringList& list, zval* array) {
  for (int i = 0; i < list.GetCount(); ++i) {
    const char* text = list.Get(i);
    add_next_index_string(array, text ? text : "");
  }
}

}  // namespace

// Opens the morphology database of the space's application ([FullText]
// MORPH of the main ini, default "MORPH") for one search and attaches it to
// the application with the term prefix. The caller closes it (after
// detaching it); null when it cannot be opened.
TKavroSpace* InitMorphSpace(TKavroSpace* space, const std::string& prefix) {
  if (space == nullptr || space->app == nullptr || !space->app->mainIni) return nullptr;
  app::KavroAppContext* context = space->app;
  // The name comes from an ini file that may be edited by others: the
  // opener takes it only when it names a database, never a path.
  const std::string name = context->mainIni->Get("FullText", "MORPH", kDefaultMorphDb);
  const kavro_32::DbFolders folders{fmt_64::GetExecDir(context), fmt_64::GetDataPath(context)};
  kavro_32::OpenDbOptions options;
  options.invertedFirst = true;
  int rc = kOk;
  TKavroSpace* morph = kavro_32::OpenDbByName(context, name, folders, options, rc);
  if (morph != nullptr) Tmthrd_32::InitMorph(morph, prefix.c_str());
  return morph;
}

namespace {

// Result of a Boolean search from PHP.
struct FreeSearchResult {
  kavro_01::TIntList mfns;
  int rc = 0;
  tokenizer::ExpressionNote error;
  std::vector<tokenizer::ExpressionNote> notes;  // places read otherwise than written, maybe
  bool malformed = false;
  bool noMorph = false;
};

void RunFreeSearch(kavro64_sp_ctx* sp, zval* zsp, const std::string& request, bool block, bool descending,
                   bool morphology, const std::string& prefix, kavro64_callbacks* table, FreeSearchResult& out) {
  TKavroSpace* space = sp->space;
  if (space == nullptr || space->app == nullptr) {
    out.rc = kNotOpen;
    return;
  }
  // The one parse of the expression: a refused one is refused before
  // anything is opened or read; the plan is what the search evaluates.
  tokenizer::SearchPlan plan;
  out.rc = Guard(
      [&] {
        out.malformed = !tokenizer::ParseSearchExpression(request, &plan, &out.error, &out.notes);
        return out.malformed ? -1 : 0;
      },
      kNoMemory);
  if (out.rc != 0) return;
  TKavroSpace* morph = nullptr;
  if (morphology) {
    morph = InitMorphSpace(space, prefix);
    if (morph == nullptr) {
      out.noMorph = true;
      out.rc = kNotApplicable;
      return;
    }
  }
  out.rc = Guard(
      [&] {
        return table ? KavroFreeKavroSearch_WithCallback(space, zsp, plan, &out.mfns, block, descending, table)
                     : Search18::KavroFreeKavroSearch(space, plan, &out.mfns, block, descending);
      },
      kNoMemory);
  if (morph != nullptr) {
    Tmthrd_32::ClearMorph(morph);
    kavro_32::Kavroclose(morph);
  }
}

// The warning for the places of an expression that the search reads
// otherwise than its writer may expect, each named by its byte in the
// request as given; as many as the buffer holds.
void WriteNotesWarning(char* out, size_t size, std::string_view request, const std::string& text,
                       const std::vector<tokenizer::ExpressionNote>& notes) {
  out[0] = '\0';
  size_t used = 0;
  for (size_t i = 0; i < notes.size(); ++i) {
    const int offset = RequestOffset(request, text, notes[i].offset);
    char one[160];
    snprintf(one, sizeof one, i == 0 ? "Search expression at byte %d: %s" : "; at byte %d: %s", offset,
             notes[i].reason.c_str());
    const size_t length = std::strlen(one);
    if (used + length + 6 >= size) {
      snprintf(out + used, size - used, "; ...");
      return;
    }
    std::memcpy(out + used, one, length + 1);
    used += length;
  }
}

}  // namespace

// KavroFreeSearch($sp, string $request, bool $block, bool $updownResult,
// bool $morphology = false, string $prefix = ""): the MFNs found, [] on any
// failure (with one warning naming the code, or the place of a refused
// expression). A search that reads some of the expression otherwise than
// its writer may expect (an unclosed quote or parenthesis, a qualifier
// without a valid field tag, ...) gives its records with a warning naming
// those places.
PHP_FUNCTION(KavroFreeSearch) {
  zval* zsp;
  char* request;
  size_t requestLength;
  zend_bool block, descending, morphology = 0;
  char* prefix = nullptr;
  size_t prefixLength = 0;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsbb|bs", &zsp, &request, &requestLength, &block, &descending,
                            &morphology, &prefix, &prefixLength) == FAILURE)
    RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  array_init(return_value);
  // The warning is written inside the scope and raised after it: nothing
  // with a destructor may be alive when a bailout from a hook is re-raised.
  char warning[256] = "";
  char notes[512] = "";
  {
    CallScope scope(sp);
    FreeSearchResult result;
    const std::string text = ToEngineText(request, requestLength);
    RunFreeSearch(sp, zsp, text, block, descending, morphology,
                  prefix ? std::string(prefix, prefixLength) : std::string(), scope.table(), result);
    WriteNotesWarning(notes, sizeof notes, std::string_view(request, requestLength), text, result.notes);
    if (result.malformed) {
      snprintf(warning, sizeof warning, "Malformed search expression at byte %d: %s (code -1)",
               RequestOffset(std::string_view(request, requestLength), text, result.error.offset),
               result.error.reason.c_str());
    } else if (result.noMorph) {
      snprintf(warning, sizeof warning, "The morphology database could not be opened (code %d)", result.rc);
    } else if (result.rc != 0) {
      SearchFailedWarning(warning, sizeof warning, result.rc);
    } else {
      // A packed array filled in one go: results run to every record of
      // the database.
      const int n = result.mfns.GetCount();
      if (n > 0) {
        zend_hash_extend(Z_ARRVAL_P(return_value), static_cast<uint32_t>(n), 1);
        ZEND_HASH_FILL_PACKED(Z_ARRVAL_P(return_value)) {
          for (int i = 0; i < n; ++i) {
            zval v;
            ZVAL_LONG(&v, result.mfns.Get(i));
            ZEND_HASH_FILL_ADD(&v);
          }
        }
        ZEND_HASH_FILL_END();
      }
    }
  }
  if (notes[0] != '\0' && !kavro64_bailout_pending) php_error_docref(nullptr, E_WARNING, "%s", notes);
  if (warning[0] != '\0' && !kavro64_bailout_pending) php_error_docref(nullptr, E_WARNING, "%s", warning);
  KAVRO64_RERAISE_BAILOUT();
}

// KavroUnpackSearchExpression(string $expr): step text => operator code.
PHP_FUNCTION(KavroUnpackSearchExpression) {
  char* expr;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &expr, &length) == FAILURE) RETURN_THROWS();
  array_init(return_value);
  TStringList steps;
  if (Guard(
          [&] {
            tokenizer::UnpackSearchExpression(std::string(expr, length), &steps, 1);
            return 0;
          },
          kNoMemory) != 0)
    return;
  ListToAssoc(steps, return_value);
}

// KavroConvertSearchExpressionToFullText(string $expr, string $prefix):
// {"full_text_expr", "search_expr"}, or FALSE when the prefixed words cannot
// be taken out.
PHP_FUNCTION(KavroConvertSearchExpressionToFullText) {
  char *expr, *prefix;
  size_t exprLength, prefixLength;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "ss", &expr, &exprLength, &prefix, &prefixLength) == FAILURE)
    RETURN_THROWS();
  std::string fullText, rest;
  bool ok = false;
  Guard(
      [&] {
        TStringList steps;
        tokenizer::UnpackSearchExpression(std::string(expr, exprLength), &steps, 1);
        ok = steps.GetCount() > 0 &&
             tokenizer::ConvertToFullText(&steps, std::string(prefix, prefixLength), fullText, rest);
        return 0;
      },
      kNoMemory);
  if (!ok) RETURN_FALSE;
  array_init(return_value);
  add_assoc_stringl(return_value, "full_text_expr", fullText.data(), fullText.size());
  add_assoc_stringl(return_value, "search_expr", rest.data(), rest.size());
}

// KavroTextToWords_Range($sp, string $request): search word => its running number.
PHP_FUNCTION(KavroTextToWords_Range) {
  zval* zsp;
  char* text;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rs", &zsp, &text, &length) == FAILURE) RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  array_init(return_value);
  TStringList words;
  TKavroSpace* space = sp->space;
  Guard(
      [&] {
        RangSearch::TextToWords_Range(space, std::string(text, length), space ? space->alphaTab : nullptr, false,
                                      &words);
        return 0;
      },
      kNoMemory);
  ListToAssoc(words, return_value);
}

// KavroGetStopWords($sp): the stop words of the database.
PHP_FUNCTION(KavroGetStopWords) {
  zval* zsp;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "r", &zsp) == FAILURE) RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  array_init(return_value);
  // A client-mode space takes its stop words from the server on first use.
  if (sp->space && sp->space->app && sp->space->app->clientMode && sp->space->stopWords &&
      sp->space->stopWords->GetCount() == 0)
    kavro_32::KavroInitInvContext(sp->space, "", "", "", "", false);
  if (sp->space && sp->space->stopWords) ListToList(*sp->space->stopWords, return_value);
}

// KavroTextToWords($sp, string $request, bool $deflex): index word => its
// word position, as the index update splits texts.
PHP_FUNCTION(KavroTextToWords) {
  zval* zsp;
  char* text;
  size_t length;
  zend_bool deflex;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsb", &zsp, &text, &length, &deflex) == FAILURE) RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  array_init(return_value);
  TKavroSpace* space = sp->space;
  if (!space) return;
  TStringList words;
  Guard(
      [&] {
        const std::string copy(text, length);  // NUL-terminated for the splitter
        backup::StringToWords_new2(copy.c_str(), space->ucTab, space->stopWords, &words, space->alphaTab, deflex,
                                   false);
        return 0;
      },
      kNoMemory);
  ListToAssoc(words, return_value);
}

// KavroExtractTermsFromText($sp, $morph, string $text, bool $deflex): the
// search terms of the text; $morph is the morphology database's space
// resource, or any value that is not a resource for none.
PHP_FUNCTION(KavroExtractTermsFromText) {
  zval *zsp, *zmorph;
  char* text;
  size_t length;
  zend_bool deflex;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rzsb", &zsp, &zmorph, &text, &length, &deflex) == FAILURE)
    RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  TKavroSpace* morph = nullptr;
  if (Z_TYPE_P(zmorph) == IS_RESOURCE) {
    if (Z_RES_P(zmorph)->type != le_kavro64_sp || Z_RES_P(zmorph)->ptr == nullptr) {
      php_error_docref(nullptr, E_WARNING, "The morphology argument is not a Kavro64 space resource");
      RETURN_FALSE;
    }
    morph = static_cast<kavro64_sp_ctx*>(Z_RES_P(zmorph)->ptr)->space;
  }
  array_init(return_value);
  TStringList terms;
  Guard(
      [&] {
        Tmthrd_32::ExtractTermsFromText(sp->space, morph, std::string(text, length), deflex, &terms);
        return 0;
      },
      kNoMemory);
  ListToList(terms, return_value);
}

// KavroFlexMN(string $term): the number of trailing characters that form the
// word's inflectional ending (UTF-8 or CP1251).
PHP_FUNCTION(KavroFlexMN) {
  char* term;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &term, &length) == FAILURE) RETURN_THROWS();
  std::wstring word;
  utils::TextUtil::ReadAllText(term, static_cast<int>(length), word);
  RETURN_LONG(backup::FLEXMN(word));
}

// ===========================================================================
// Ranked and near-text search

namespace {

// [FullText] FulTextSearchMode of the main ini: a plus database is searched
// in mode 15 (catalogue words first) when it is a decimal integer other
// than 0, else in mode 14.
constexpr int kPlusModeCatalogueFirst = 15;
constexpr int kPlusModeCompanion = 14;
// The ranked search of KavroFTSearch on an ordinary database returns at most
// this many records.
constexpr int kFtSearchMaxResult = 1000000;

int PlusSearchMode(const app::KavroAppContext* context) {
  if (context == nullptr || !context->mainIni) return kPlusModeCompanion;
  const std::string value = context->mainIni->Get("FullText", "FulTextSearchMode", "");
  return utils::TextUtil::Int32ParseExact(value.c_str(), 0) != 0 ? kPlusModeCatalogueFirst : kPlusModeCompanion;
}

// Runs `work` through the installers when the call has a callback table.
void WithHooks(TKavroSpace* space, zval* zsp, kavro64_callbacks* table, const std::function<void()>& work) {
  if (table)
    RunWithAllHooks(space, zsp, table, work);
  else
    work();
}

// The morphology database of one call: opened when asked, detached and
// closed when the call ends.
class CallMorph {
 public:
  CallMorph(TKavroSpace* space, bool wanted, const std::string& prefix) {
    if (wanted) {
      morph_ = InitMorphSpace(space, prefix);
      failed_ = morph_ == nullptr;
    }
  }
  ~CallMorph() {
    if (morph_ == nullptr) return;
    Tmthrd_32::ClearMorph(morph_);
    kavro_32::Kavroclose(morph_);
  }
  CallMorph(const CallMorph&) = delete;
  CallMorph& operator=(const CallMorph&) = delete;
  bool failed() const { return failed_; }

 private:
  TKavroSpace* morph_ = nullptr;
  bool failed_ = false;
};

// Names of weighting word lists from a PHP array, by the boundary rules.
// False (names left empty) when a name may not become part of a file name.
bool ContextNames(zval* array, TStringList& names) {
  char** items = nullptr;
  const int count = hash_to_str_array(array, &items);
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    if (!RangSearch::IsSafeListName(items[i])) ok = false;
    names.Add(items[i]);
    std::free(items[i]);
  }
  std::free(items);
  if (!ok) names.Clear();
  return ok;
}

void MfnsToList(const kavro_01::TIntList& mfns, zval* array) {
  for (int i = 0; i < mfns.GetCount(); ++i) add_next_index_long(array, mfns.Get(i));
}

// Page-list items as [MFN, [pages...]]; a piece that is not a decimal
// integer counts as page 0.
void PagesToList(const TStringList& pages, zval* array) {
  for (int i = 0; i < pages.GetCount(); ++i) {
    zval item, numbers;
    array_init(&item);
    array_init(&numbers);
    add_next_index_long(&item, pages.GetNumObject(i));
    std::vector<std::string> pieces;
    utils::StringUtils::Split(pages.Get(i) ? pages.Get(i) : "", "\x1F", pieces, 0);
    for (const auto& piece : pieces) add_next_index_long(&numbers, utils::TextUtil::Int32ParseExact(piece.c_str(), 0));
    add_next_index_zval(&item, &numbers);
    add_next_index_zval(array, &item);
  }
}

void MfnTagsToArray(TKavroSpace* space, zval* array) {
  MfnTag* tags = nullptr;
  const int count = GetMfnTagsNew(space, &tags);
  if (tags == nullptr) {
    array_init(array);
    return;
  }
  MfnTagArrayToZval(tags, count, array);
}

int KavroRangeSearchContext_In_WithCallback(TKavroSpace* space, zval* zsp, const std::string& request,
                                            const std::string& requestIn, const std::string& requestSearch,
                                            const std::string& requestScan, bool morphology, const std::string& prefix,
                                            int distance, const TStringList* contexts, int maxCount,
                                            TStringList* requests, kavro_01::TIntList* mfns,
                                            kavro64_callbacks* table) {
  WithHooks(space, zsp, table, [&] {
    RangSearch::KavroRangeSearchContext_In(space, request, requestIn, requestSearch, requestScan, morphology, prefix,
                                           distance, contexts, maxCount, requests, mfns);
  });
  return 0;
}

int KavroRangeSearch_WithCallback(TKavroSpace* space, zval* zsp, const std::string& request,
                                  const std::string& requestSearch, const std::string& requestScan, bool morphology,
                                  const std::string& prefix, const std::string& ftPrefix, int distance,
                                  kavro_01::TIntList* mfns, TStringList* pages, int mode, kavro64_callbacks* table) {
  WithHooks(space, zsp, table, [&] {
    auto driver = mode == kPlusModeCompanion ? RangSearch::KavroRangeSearch14New : RangSearch::KavroRangeSearch15New;
    driver(space, request, requestSearch, requestScan, morphology, prefix, ftPrefix, distance, mfns, pages);
  });
  return 0;
}

int KavroSearchNearTextsContext_WithCallback(TKavroSpace* space, zval* zsp, int mfn, const std::string& prefix,
                                             const TStringList* contexts, int maxCount, int contextShare,
                                             int textShare, kavro_01::TIntList* mfns, kavro64_callbacks* table) {
  int rc = 0;
  WithHooks(space, zsp, table, [&] {
    rc = RangSearch::KavroSearchNearTextsContext(space, mfn, prefix, contexts, maxCount, contextShare, textShare,
                                                 mfns);
  });
  return rc;
}

// The failures that the ranked-search functions report: one warning each.
void ClientModeWarning(char* warning, size_t size) {
  snprintf(warning, size, "The near-text search reads local databases only (code %d)", kNoServerAnswer);
}
void MorphWarning(char* warning, size_t size) {
  snprintf(warning, size, "The morphology database could not be opened (code %d)", kNotApplicable);
}
void NameWarning(char* warning, size_t size) {
  snprintf(warning, size, "Weighting list names may hold only 1 to 32 of the characters 0-9 A-Z a-z _ - (code %d)",
           kNotApplicable);
}

}  // namespace

// KavroFTSearch($sp, string $request, string $request_search, string
// $request_scan, bool $morphology, string $prefix, string $ftprefix, int
// $maxwordsdistance): {"mfnlist", "requestlist", "pagelist", "mfntagsnew"}.
PHP_FUNCTION(KavroFTSearch) {
  zval* zsp;
  char *request, *search, *scan, *prefix, *ftPrefix;
  size_t requestLength, searchLength, scanLength, prefixLength, ftPrefixLength;
  zend_bool morphology;
  zend_long distance;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsssbssl", &zsp, &request, &requestLength, &search, &searchLength,
                            &scan, &scanLength, &morphology, &prefix, &prefixLength, &ftPrefix, &ftPrefixLength,
                            &distance) == FAILURE)
    RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  zval mfnList, requestList, pageList;
  array_init(&mfnList);
  array_init(&requestList);
  array_init(&pageList);
  char warning[256] = "";
  {
    CallScope scope(sp);
    TKavroSpace* space = sp->space;
    if (IntArgsOutOfRange(warning, sizeof warning, {{distance, "maxwordsdistance"}})) {
      // refused: the warning names the argument
    } else if (space == nullptr || space->app == nullptr) {
      snprintf(warning, sizeof warning, "The space has no database (code %d)", kNotOpen);
    } else {
      const std::string prefixText(prefix, prefixLength), ftPrefixText(ftPrefix, ftPrefixLength);
      CallMorph morph(space, morphology, prefixText);
      if (morph.failed()) {
        MorphWarning(warning, sizeof warning);
      } else {
        kavro_01::TIntList mfns;
        TStringList requests, pages;
        const std::string requestText = ToEngineText(request, requestLength);
        const std::string searchText = ToEngineText(search, searchLength);
        const std::string scanText = ToEngineText(scan, scanLength);
        const int d = static_cast<int>(distance);
        const bool plus = space->isPlus;
        kavro_32::DictionaryFaultWatch watch(space);
        Guard(
            [&] {
              if (plus)
                KavroRangeSearch_WithCallback(space, zsp, requestText, searchText, scanText, morphology, prefixText,
                                              ftPrefixText, d, &mfns, &pages, PlusSearchMode(space->app),
                                              scope.table());
              else
                KavroRangeSearchContext_In_WithCallback(space, zsp, requestText, "", searchText, scanText,
                                                        morphology, prefixText, d, nullptr, kFtSearchMaxResult,
                                                        &requests, &mfns, scope.table());
              return 0;
            },
            kNoMemory);
        if (watch.Fault() != 0) {
          SearchFailedWarning(warning, sizeof warning, watch.Fault());
        } else {
          MfnsToList(mfns, &mfnList);
          if (plus)
            PagesToList(pages, &pageList);
          else
            ListToAssoc(requests, &requestList);
        }
      }
    }
  }
  array_init(return_value);
  add_assoc_zval(return_value, "mfnlist", &mfnList);
  add_assoc_zval(return_value, "requestlist", &requestList);
  add_assoc_zval(return_value, "pagelist", &pageList);
  zval tags;
  MfnTagsToArray(sp->space, &tags);
  add_assoc_zval(return_value, "mfntagsnew", &tags);
  if (warning[0] != '\0' && !kavro64_bailout_pending) php_error_docref(nullptr, E_WARNING, "%s", warning);
  KAVRO64_RERAISE_BAILOUT();
}

// KavroRangeSearchContext_In($sp, string $request, string $request_in, string
// $request_search, string $request_scan, bool $morphology, string $prefix,
// int $maxwordsdistance, array $context, int $maxcountresult):
// {"requestlist", "mfnlist"}.
PHP_FUNCTION(KavroRangeSearchContext_In) {
  zval *zsp, *zcontext;
  char *request, *requestIn, *search, *scan, *prefix;
  size_t requestLength, requestInLength, searchLength, scanLength, prefixLength;
  zend_bool morphology;
  zend_long distance, maxCount;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rssssbslal", &zsp, &request, &requestLength, &requestIn,
                            &requestInLength, &search, &searchLength, &scan, &scanLength, &morphology, &prefix,
                            &prefixLength, &distance, &zcontext, &maxCount) == FAILURE)
    RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  zval mfnList, requestList;
  array_init(&mfnList);
  array_init(&requestList);
  char warning[256] = "";
  {
    CallScope scope(sp);
    TKavroSpace* space = sp->space;
    TStringList contexts;
    if (IntArgsOutOfRange(warning, sizeof warning, {{distance, "maxwordsdistance"}, {maxCount, "maxcountresult"}})) {
      // refused: the warning names the argument
    } else if (space == nullptr || space->app == nullptr) {
      snprintf(warning, sizeof warning, "The space has no database (code %d)", kNotOpen);
    } else if (!ContextNames(zcontext, contexts)) {
      NameWarning(warning, sizeof warning);
    } else {
      const std::string prefixText(prefix, prefixLength);
      CallMorph morph(space, morphology, prefixText);
      if (morph.failed()) {
        MorphWarning(warning, sizeof warning);
      } else {
        kavro_01::TIntList mfns;
        TStringList requests;
        const std::string requestText = ToEngineText(request, requestLength);
        const std::string inText = ToEngineText(requestIn, requestInLength);
        const std::string searchText = ToEngineText(search, searchLength);
        const std::string scanText = ToEngineText(scan, scanLength);
        const int d = static_cast<int>(distance);
        const int max = static_cast<int>(maxCount);
        kavro_32::DictionaryFaultWatch watch(space);
        Guard(
            [&] {
              return KavroRangeSearchContext_In_WithCallback(space, zsp, requestText, inText, searchText, scanText,
                                                             morphology, prefixText, d, &contexts, max, &requests,
                                                             &mfns, scope.table());
            },
            kNoMemory);
        if (watch.Fault() != 0) {
          SearchFailedWarning(warning, sizeof warning, watch.Fault());
        } else {
          ListToAssoc(requests, &requestList);
          MfnsToList(mfns, &mfnList);
        }
      }
    }
  }
  array_init(return_value);
  add_assoc_zval(return_value, "requestlist", &requestList);
  add_assoc_zval(return_value, "mfnlist", &mfnList);
  if (warning[0] != '\0' && !kavro64_bailout_pending) php_error_docref(nullptr, E_WARNING, "%s", warning);
  KAVRO64_RERAISE_BAILOUT();
}

// KavroSearchNearTextsContext($sp, int $mfn, string $prefix, array $context,
// int $maxcountresult, int $maxrelevationtocontext, int
// $maxrelevationtotext): the MFNs of the records nearest to record $mfn.
PHP_FUNCTION(KavroSearchNearTextsContext) {
  zval *zsp, *zcontext;
  zend_long mfn, maxCount, contextShare, textShare;
  char* prefix;
  size_t prefixLength;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlsalll", &zsp, &mfn, &prefix, &prefixLength, &zcontext, &maxCount,
                            &contextShare, &textShare) == FAILURE)
    RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  array_init(return_value);
  char warning[256] = "";
  {
    CallScope scope(sp);
    TKavroSpace* space = sp->space;
    TStringList contexts;
    if (IntArgsOutOfRange(warning, sizeof warning,
                          {{mfn, "mfn"},
                           {maxCount, "maxcountresult"},
                           {contextShare, "maxrelevationtocontext"},
                           {textShare, "maxrelevationtotext"}})) {
      // refused: the warning names the argument
    } else if (space == nullptr || space->app == nullptr) {
      snprintf(warning, sizeof warning, "The space has no database (code %d)", kNotOpen);
    } else if (space->app->clientMode) {
      ClientModeWarning(warning, sizeof warning);
    } else if (!ContextNames(zcontext, contexts)) {
      NameWarning(warning, sizeof warning);
    } else {
      kavro_01::TIntList mfns;
      kavro_32::DictionaryFaultWatch watch(space);
      int rc = Guard(
          [&] {
            return KavroSearchNearTextsContext_WithCallback(
                space, zsp, static_cast<int>(mfn), std::string(prefix, prefixLength), &contexts,
                static_cast<int>(maxCount), static_cast<int>(contextShare), static_cast<int>(textShare), &mfns,
                scope.table());
          },
          kNoMemory);
      if (rc == 0) rc = watch.Fault();
      if (rc == -1)
        snprintf(warning, sizeof warning, "No weighting word list of the database holds a word (code %d)", rc);
      else if (rc != 0)
        SearchFailedWarning(warning, sizeof warning, rc, "Near-texts search");
      else
        MfnsToList(mfns, return_value);
    }
  }
  if (warning[0] != '\0' && !kavro64_bailout_pending) php_error_docref(nullptr, E_WARNING, "%s", warning);
  KAVRO64_RERAISE_BAILOUT();
}
