// Search from PHP: Boolean search with the optional morphology database of
// the call, and the text-analysis functions (expression steps, conversion to
// full-text form, word splitting, stop words, search terms, endings).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "php_kavro64.h"

#include "IniFile.h"
#include "TextUtil.h"
#include "app.h"
#include "backup_db.h"
#include "backup_words.h"
#include "kavro_01.h"
#include "kavro_32_fst.h"
#include "kavro_32_mst.h"
#include "kavro_32_term.h"
#include "kavro_codes.h"
#include "kavro_space.h"
#include "rangsearch.h"
#include "search18.h"
#include "tmthrd.h"
#include "tokenizer.h"

#ifndef RETURN_THROWS
#define RETURN_THROWS() return
#endif

using kavro_01::TKavroSpace;
using kavro_01::TStringList;

namespace {

constexpr const char kDefaultMorphDb[] = "MORPH";

// Runs search code; a C++ exception (memory exhaustion) becomes `failure`
// instead of crossing PHP's C frames.
template <class F>
int Guarded(F&& call, int failure) {
  try {
    return call();
  } catch (...) {
    return failure;
  }
}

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
  std::string name = context->mainIni->Get("FullText", "MORPH", kDefaultMorphDb);
  // The name comes from an ini file that may be edited by others: it must
  // name a database, never a path.
  if (!backup::IsSafeDbName(name)) return nullptr;
  TKavroSpace* morph = nullptr;
  if (context->clientMode) {
    morph = kavro_32::Kavroinit(context);
    if (morph == nullptr) return nullptr;
    const int rc = kavro_32::KavroInitSpace_client(morph, name.c_str(), 5) + kavro_32::Kavroinitterm(morph, "");
    if (rc != kOk) {
      kavro_32::Kavroclose(morph);
      return nullptr;
    }
  } else {
    TStringList folders;
    if (backup::OpenDb(context->execDir, context->dataPath, name, &folders) != kOk) return nullptr;
    morph = kavro_32::Kavroinit(context);
    if (morph == nullptr) return nullptr;
    const std::string mstPath = std::string(folders.Get(0) ? folders.Get(0) : "") + name;
    const std::string trmPath = std::string(folders.Get(1) ? folders.Get(1) : "") + name;
    const int term = kavro_32::Kavroinitterm(morph, trmPath.c_str());
    const int mst = term == kOk ? kavro_32::Kavroinitmst(morph, mstPath.c_str(), 5) : kFileError;
    if (term != kOk || mst != kOk) {
      kavro_32::Kavroclose(morph);
      return nullptr;
    }
    kavro_32::KavroInitInvContext(morph, mstPath.c_str(), mstPath.c_str(), "", "", false);
  }
  Tmthrd_32::InitMorph(morph, prefix.c_str());
  return morph;
}

namespace {

// Result of a Boolean search from PHP.
struct FreeSearchResult {
  kavro_01::TIntList mfns;
  int rc = 0;
  tokenizer::ExpressionError error;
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
  if (space->app->clientMode) {
    out.rc = kNoServerAnswer;  // the server search comes with the client
    return;
  }
  if (!tokenizer::CheckSearchExpression(request, &out.error)) {
    out.malformed = true;
    out.rc = -1;
    return;
  }
  TKavroSpace* morph = nullptr;
  if (morphology) {
    morph = InitMorphSpace(space, prefix);
    if (morph == nullptr) {
      out.noMorph = true;
      out.rc = kNotApplicable;
      return;
    }
  }
  out.rc = Guarded(
      [&] {
        return table ? KavroFreeKavroSearch_WithCallback(space, zsp, request, &out.mfns, block, descending, table)
                     : Search18::KavroFreeKavroSearch(space, request, &out.mfns, block, descending);
      },
      kNoMemory);
  if (morph != nullptr) {
    Tmthrd_32::ClearMorph(morph);
    kavro_32::Kavroclose(morph);
  }
}

}  // namespace

// KavroFreeSearch($sp, string $request, bool $block, bool $updownResult,
// bool $morphology = false, string $prefix = ""): the MFNs found, [] on any
// failure (with one warning naming the code, or the place of a malformed
// expression).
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
  {
    CallScope scope(sp);
    FreeSearchResult result;
    const std::string text = ToEngineText(request, requestLength);
    RunFreeSearch(sp, zsp, text, block, descending, morphology,
                  prefix ? std::string(prefix, prefixLength) : std::string(), scope.table(), result);
    if (result.malformed) {
      snprintf(warning, sizeof warning, "Malformed search expression at byte %d: %s (code -1)",
                    result.error.offset, result.error.reason.c_str());
    } else if (result.noMorph) {
      snprintf(warning, sizeof warning, "The morphology database could not be opened (code %d)", result.rc);
    } else if (result.rc != 0) {
      snprintf(warning, sizeof warning, "Search failed (code %d)", result.rc);
    } else {
      for (int i = 0; i < result.mfns.GetCount(); ++i) add_next_index_long(return_value, result.mfns.Get(i));
    }
  }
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
  if (Guarded(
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
  Guarded(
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
  Guarded(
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
  Guarded(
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
  Guarded(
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
