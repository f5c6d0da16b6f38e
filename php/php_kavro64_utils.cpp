// Arrays and text at the PHP boundary, the callback table, the engine hooks
// served by PHP functions, and the web key functions.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "php_kavro64_shared.h"

#include "DateTime.h"
#include "ExtList.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "WebKavroKeyEncoder.h"
#include "app_context.h"
#include "words.h"
#include "formatter.h"
#include "Lists.h"
#include "postings.h"
#include "record_read.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "boolean_search.h"
#include "cell_counts.h"
#include "Xpft.h"

using kavro_01::TKavroSpace;

// ===========================================================================
// Text

std::string ToEngineText(const char* bytes, size_t length) {
  // A null pointer or a zero length gives an empty string before the bytes are looked at, so a
  // caller may hand over an absent argument as it is.
  if (!bytes || length == 0) return std::string();
  // Well-formed UTF-8 passes unchanged, characters outside the Basic
  // Multilingual Plane included: decoding and re-encoding it would either
  // give the same bytes or, for such characters, fall back to CP1251 and
  // garble a text that was perfectly valid.
  if (utils::utf8::IsValid(std::string_view(bytes, length))) return std::string(bytes, length);
  // Bytes that are not valid UTF-8 take the long way: decoded to wide characters, then written out
  // as UTF-8. The decoder takes its length as an int, so a larger size is capped at INT32_MAX; a
  // plain cast could turn it negative.
  std::wstring wide;
  utils::TextUtil::ReadAllText(bytes, static_cast<int>(std::min<size_t>(length, INT32_MAX)), wide);
  std::string out;
  utils::TextUtil::ConvertToUTF8(wide, out);
  return out;
}

// ===========================================================================
// Arrays

int hash_to_num_array(zval* array, int** out, const char* name) {
  // The result is the number of ints stored, 0 when there is nothing to convert or no memory, and
  // -1 when a value does not fit an int, after IntArg has warned. *out is written on success
  // alone, so a caller should set it to null beforehand; the block it then receives is the
  // caller's to release with std::free.
  if (!array || Z_TYPE_P(array) != IS_ARRAY || !out) return 0;
  HashTable* ht = Z_ARRVAL_P(array);
  // An element adds at most one int, so one place per element is enough. The minimum of 1 avoids
  // malloc(0), which may answer null and would then look like a lack of memory.
  int* items = static_cast<int*>(std::malloc(sizeof(int) * std::max<uint32_t>(zend_hash_num_elements(ht), 1)));
  if (!items) return 0;
  int count = 0;
  bool fits = true;
  zval* value;
  ZEND_HASH_FOREACH_VAL_IND(ht, value) {
    ZVAL_DEREF(value);
    switch (Z_TYPE_P(value)) {
      case IS_FALSE:
        items[count++] = 0;
        break;
      case IS_TRUE:
        items[count++] = 1;
        break;
      case IS_LONG:
        // The place is claimed before the check. When IntArg refuses the value the place stays
        // unset, which does no harm because the whole block is freed below.
        fits = IntArg(Z_LVAL_P(value), name, items[count++]);
        break;
      case IS_DOUBLE: {
        // Its whole part; one that no integer holds (or not a number) is out
        // of range like any integer beyond an int.
        const double whole = std::trunc(Z_DVAL_P(value));
        // The size is tested before the cast, since casting a double that the integer type cannot
        // hold is undefined. So 2.9 becomes 2 and -2.9 becomes -2, while 1e30, -1e30, infinity and
        // NaN become ZEND_LONG_MAX, which IntArg refuses.
        const zend_long v = std::fabs(whole) < 0x1p62 ? static_cast<zend_long>(whole) : ZEND_LONG_MAX;
        fits = IntArg(v, name, items[count++]);
        break;
      }
      case IS_STRING: {
        bool ok = false;
        const int64_t n = utils::TextUtil::Int64ParseExact(Z_STRVAL_P(value), ok);
        // A string that does not parse as an integer is left out without failing the call: with
        // "7", "x" and 9 the block holds 7 and 9 and the count is 2. Positions in the block can
        // therefore differ from positions in the PHP array.
        if (ok) fits = IntArg(n, name, items[count++]);
        break;
      }
      // Null, nested arrays, objects and resources add nothing and are no error.
      default:
        break;
    }
    // Placed after the switch, this break leaves the foreach loop; the breaks above end just their
    // case. The first value out of range stops the walk, so one call gives one warning.
    if (!fits) break;
  }
  ZEND_HASH_FOREACH_END();
  if (!fits) {
    std::free(items);
    return -1;
  }
  *out = items;
  return count;
}

// Builds a malloc'd array of malloc'd strings with a null pointer at the end and returns how many
// there are. The caller frees the strings and then the array. For an argument that is no array
// *out stays untouched, so it must hold null before the call.
int hash_to_str_array(zval* array, char*** out) {
  if (!array || Z_TYPE_P(array) != IS_ARRAY || !out) return 0;
  HashTable* ht = Z_ARRVAL_P(array);
  // The extra place is for the closing null pointer; it also keeps the size above zero for an
  // empty array.
  char** items = static_cast<char**>(std::malloc(sizeof(char*) * (zend_hash_num_elements(ht) + 1)));
  if (!items) {
    *out = nullptr;
    return 0;
  }
  int count = 0;
  zval* value;
  ZEND_HASH_FOREACH_VAL_IND(ht, value) {
    ZVAL_DEREF(value);
    char* text = nullptr;
    switch (Z_TYPE_P(value)) {
      case IS_FALSE:
        text = strdup("0");
        break;
      case IS_TRUE:
        text = strdup("1");
        break;
      case IS_LONG:  // as printf "%ld"
        text = strdup(std::to_string(static_cast<long>(Z_LVAL_P(value))).c_str());
        break;
      case IS_DOUBLE:  // as printf "%f": six digits after the point
        text = strdup(std::to_string(Z_DVAL_P(value)).c_str());
        break;
      case IS_STRING:
        text = strdup(Z_STRVAL_P(value));  // up to the first NUL byte
        break;
      default:
        // Inside the switch, continue goes on with the foreach loop. Null, nested arrays and
        // objects are thus skipped without leaving a gap.
        continue;
    }
    // A failed strdup is dropped rather than stored: a null in the middle would end the list early
    // for a reader that stops at the null pointer.
    if (text) items[count++] = text;
  }
  ZEND_HASH_FOREACH_END();
  items[count] = nullptr;
  *out = items;
  return count;
}

// Copies the application's pageList3 into a malloc'd block that the caller frees. An empty list
// also returns 0 but still sets *out to a block, so whether to free is decided by the pointer and
// not by the count.
int GetMfnTagsNew(TKavroSpace* space, MfnTag** out) {
  if (!space || !space->app || !space->app->pageList3 || !out) return 0;
  const ExtList::TMfnTagList* list = space->app->pageList3;
  const int count = list->GetCount();
  MfnTag* items = static_cast<MfnTag*>(std::malloc(sizeof(MfnTag) * std::max(count, 1)));
  if (!items) return 0;
  for (int i = 0; i < count; ++i) {
    const int64_t item = list->Get(i);
    // A list item packs the mfn and the tag into one 64-bit number; ExtList takes the two apart.
    items[i].mfn = ExtList::MfnOf(item);
    items[i].tag = ExtList::TagOf(item);
  }
  *out = items;
  return count;
}

// Takes over the list and frees it. The first int is the count and the values follow it: 3, 10,
// 20, 30 becomes the PHP array [10, 20, 30]. A null list gives an empty array.
void CountFirstListToZval(int* list, zval* result) {
  array_init(result);
  if (!list) return;
  for (int i = 1; i <= list[0]; ++i) add_next_index_long(result, list[i]);
  std::free(list);
}

// Takes over the items and their keys and frees both. The walk ends at the first item with a null
// key, so the block must carry such an item at its end.
void KeyValueArrayToZval(KeyValue* items, zval* result) {
  array_init(result);
  if (!items) return;
  for (KeyValue* item = items; item->key; ++item) {
    // PHP copies the key, so it can be freed right after. A key that occurs twice keeps its last
    // value, and a key such as "12" becomes the integer index 12, as in any PHP array.
    add_assoc_long(result, item->key, item->value);
    std::free(item->key);
  }
  std::free(items);
}

// Takes over the block and frees it. The mfn is the index and the tag the value, so of several
// pairs with one mfn the last remains: (5, 10), (5, 20) gives [5 => 20].
void MfnTagArrayToZval(MfnTag* items, int count, zval* result) {
  array_init(result);
  if (!items) return;
  for (int i = 0; i < count; ++i) add_index_long(result, items[i].mfn, items[i].tag);
  std::free(items);
}

// Turns the block into a list of [mfn, pages] pairs and frees it together with the page lists. An
// item with null pages ends the walk. An item with mfn 5 and the list 2, 7, 8 becomes [5, [7, 8]].
void MfnPagesArrayToZval(MfnPages* items, zval* result) {
  array_init(result);
  if (!items) return;
  for (MfnPages* item = items; item->pages; ++item) {
    zval entry, pages;
    array_init(&entry);
    add_index_long(&entry, 0, item->mfn);
    CountFirstListToZval(item->pages, &pages);  // frees the pages list
    // The inner array passes into the entry, and the entry into the result, without a new
    // reference. Neither may be destroyed here; the result owns them from now on.
    add_index_zval(&entry, 1, &pages);
    add_next_index_zval(result, &entry);
  }
  std::free(items);
}

// Kavro64SortList(array $input): the positions of the converted values in
// ascending UTF-8 order.
PHP_FUNCTION(Kavro64SortList) {
  zval* input;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "a", &input) == FAILURE) RETURN_THROWS();
  // The result is made an array first, so that a conversion without memory still answers an empty
  // array.
  array_init(return_value);
  char** texts = nullptr;
  const int count = hash_to_str_array(input, &texts);
  // The argument is known to be an array here, so a null pointer means that memory ran out. An
  // empty array gives a valid block with count 0 and goes on.
  if (!texts) return;
  {
    kavro_01::TStringList list;
    // The number stored with the text carries its position through the sort. For ["b", "a"] the
    // sorted order is "a", "b" and the answer [1, 0]. Skipped elements do not count: [null, "b",
    // "a"] answers [1, 0] as well.
    for (int i = 0; i < count; ++i) list.AddObject(texts[i], i);
    list.SortUtf8(kavro_01::stAscending);
    for (int i = 0; i < list.GetCount(); ++i) add_next_index_long(return_value, list.GetNumObject(i));
  }
  // The list has gone out of scope by now, so the texts can be freed whether or not it kept
  // pointers to them.
  for (int i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

// ===========================================================================
// Callback table

namespace {

// The place of a key here is the place of its slot in the table, because AddCallback stores the
// name under the index it matched. The order must therefore agree with CallbackSlot, by which the
// handlers look names up. The keys are in upper case because InitCallbacks converts the script's
// keys before comparing.
constexpr const char* kCallbackKeys[kCallbackSlots] = {
    "UF",           "UNIFOR",      "DAROVE",           "KAVROFIND",   "KAVRONXTTERM",
    "KAVROPREVTERM", "KAVRONPOSTS", "KAVRONXTPOST",     "KAVROPOSTING", "KAVROREADVERSION",
    "KAVRORECORD",  "KAVRORECORDBACK", "KAVRORECUPDATETIME", "KAVRORECIFUPDATETIME"};

}  // namespace

// The key is compared as it is, so it must already be in upper case. A key given again replaces
// the earlier name.
void AddCallback(kavro64_callbacks* table, const std::string& key, std::string_view name) {
  if (!table) return;
  for (int i = 0; i < kCallbackSlots; ++i) {
    if (key == kCallbackKeys[i]) {
      table->slots[i].assign(name.data(), name.size());
      return;
    }
  }
  // The map for keys outside the fixed list is created when the first such key arrives. If there
  // is no memory for it, the name is left out and the fixed slots keep working.
  if (!table->extra) table->extra.reset(new (std::nothrow) std::unordered_map<std::string, std::string>());
  if (table->extra) (*table->extra)[key] = std::string(name);
}

// Builds the table from an array such as ["kavrofind" => "my_find"], which puts "my_find" in the
// KAVROFIND slot. The caller owns the table and releases it with FreeCallbacks. Null means that
// the argument was no array or that memory ran out.
kavro64_callbacks* InitCallbacks(zval* array) {
  if (!array || Z_TYPE_P(array) != IS_ARRAY) return nullptr;
  auto* table = new (std::nothrow) kavro64_callbacks();
  if (!table) return nullptr;
  zend_string* key;
  zval* value;
  ZEND_HASH_FOREACH_STR_KEY_VAL_IND(Z_ARRVAL_P(array), key, value) {
    if (!key) continue;  // integer keys name nothing
    ZVAL_DEREF(value);
    // Functions are kept by name, so a closure or an [object, method] array is passed over and its
    // slot stays empty.
    if (Z_TYPE_P(value) != IS_STRING) continue;
    // The key is copied before the change of case, because the zend_string belongs to the script's
    // array and may be shared. Keys that differ just in case, "uf" and "UF", land in one slot and
    // the later one wins.
    std::string upper(ZSTR_VAL(key), ZSTR_LEN(key));
    utils::StringUtils::ToUpper(upper);
    AddCallback(table, upper, std::string_view(Z_STRVAL_P(value), Z_STRLEN_P(value)));
  }
  ZEND_HASH_FOREACH_END();
  return table;
}

void FreeCallbacks(kavro64_callbacks* table) { delete table; }

// ===========================================================================
// Engine hooks served by PHP functions

namespace {

// What a failing hook gives the engine: a hook that cannot be called, fails,
// throws or returns nothing must never look like success.
constexpr int kHookFailed = kNotOpen;                     // records, versions, writes
constexpr int kTermHookFailed = kInvertedFileError;       // terms and postings

}  // namespace

// Runs the named PHP function. On true the caller owns retval and must destroy it; on false retval
// is undefined and needs no release. False covers a name that cannot be called, a thrown
// exception, a bailout and a call refused at the start.
bool CallPhpFunction(const std::string& name, zval* args, uint32_t argc, zval* retval) {
  ZVAL_UNDEF(retval);
  // Once a bailout or an exception is waiting, no further PHP code is run: the engine may go on
  // calling hooks until it unwinds, and those calls fail here at once.
  if (kavro64_bailout_pending || EG(exception)) return false;

  zval callable;
  ZVAL_STRINGL(&callable, name.data(), name.size());
  zend_fcall_info fci;
  zend_fcall_info_cache fcc;
  char* error = nullptr;
  if (zend_fcall_info_init(&callable, 0, &fci, &fcc, nullptr, &error) == FAILURE) {
    if (error) efree(error);
    zval_ptr_dtor(&callable);
    php_error_docref(nullptr, E_WARNING, "callback function not found: %s", name.c_str());
    return false;
  }
  // An error text can be handed out even when the name resolves; it is freed on this path too.
  if (error) efree(error);

  fci.retval = retval;
  fci.params = args;
  fci.param_count = argc;
  // Written between setjmp and a possible longjmp, so it must be volatile to have a defined value
  // after the jump.
  volatile bool called = false;
  // A bailout jumps out from the depth of the PHP call and leaves the current frame pointing into
  // it. The frame is remembered here and put back in the catch branch, since this function returns
  // normally to the engine.
  zend_execute_data* const frame = EG(current_execute_data);
  zend_try {
    called = zend_call_function(&fci, &fcc) == SUCCESS;
  }
  zend_catch {
    kavro64_bailout_pending = true;
    EG(current_execute_data) = frame;
  }
  zend_end_try();
  zval_ptr_dtor(&callable);

  // The bailout is not raised again here, because the jump would skip the destructors of the
  // engine's C++ frames. The flag carries it to ReturnHooked, which raises it once the engine has
  // returned.
  if (kavro64_bailout_pending) {
    ZVAL_UNDEF(retval);
    return false;
  }
  // An exception stays set in PHP's globals and surfaces when control returns to the script; for
  // the engine this is a plain failure.
  if (!called || EG(exception) || Z_ISUNDEF_P(retval)) {
    zval_ptr_dtor(retval);
    ZVAL_UNDEF(retval);
    return false;
  }
  return true;
}

namespace {

// An integer that a hook function hands to the engine: one that no int
// holds would stand for another record, count or code, so it is the hook's
// failure, with a warning naming the function.
int HookInt(zend_long value, const std::string& name, int failure) {
  int out = failure;
  // The joined text is a temporary that lives to the end of this full expression, so the pointer
  // stays valid while the warning is written.
  if (!IntArg(value, ("the result of " + name).c_str(), out)) return failure;
  return out;
}

// Calls the PHP function `name` with the arguments. Returns true when the
// function ran to its end; `result` is then its integer return value, the
// failure code for no value (NULL or FALSE) or an integer beyond an int,
// and 0 for any other value. Returns false, `result` = failure, when the
// function could not be called (see CallPhpFunction).
bool CallPhpHook(const std::string& name, zval* args, uint32_t argc, int failure, int& result) {
  // Set before anything can fail, which is why the handlers below may leave their result variable
  // uninitialised and ignore the returned bool.
  result = failure;
  zval retval;
  if (!CallPhpFunction(name, args, argc, &retval)) return false;
  switch (Z_TYPE(retval)) {
    case IS_LONG:
      result = HookInt(Z_LVAL(retval), name, failure);
      break;
    case IS_NULL:
    case IS_FALSE:
      result = failure;
      break;
    default:
      // Strings are not parsed here: a function that returns "5", 5.0 or true gives 0, not 5. A
      // hook that wants to report a number has to return an integer.
      result = 0;
      break;
  }
  zval_ptr_dtor(&retval);
  return true;
}

// Copies an integer out value back when the function left an integer there.
void CopyBackInt(zval* ref, const std::string& name, int failure, int& out) {
  // The parameter is a reference made by MakeRefLong, so the value is read through it. If the
  // function left something other than an integer, out keeps the value it had before the call.
  zval* v = ref;
  ZVAL_DEREF(v);
  if (Z_TYPE_P(v) == IS_LONG) out = HookInt(Z_LVAL_P(v), name, failure);
}

// Wraps the number in a PHP reference. A function that declares the parameter with & writes into
// the same inner value, which CopyBackInt reads afterwards; one that takes it by value leaves it
// unchanged.
void MakeRefLong(zval* slot, zend_long value) {
  zval inner;
  ZVAL_LONG(&inner, value);
  ZVAL_NEW_REF(slot, &inner);
}

// Drops the reference that the handler holds on each argument: the one ZVAL_COPY added to the
// resource and those of the values made for the call. Plain integers need no release and pass
// through unharmed.
void FreeArgs(zval* args, uint32_t argc) {
  for (uint32_t i = 0; i < argc; ++i) zval_ptr_dtor(&args[i]);
}

// The engine hands back the untyped pointer given at installation; HookInstaller registers a
// hook_context there, so the cast is right for the hooks it sets.
hook_context* Context(void* user) { return static_cast<hook_context*>(user); }

// ---- handlers ---------------------------------------------------------------

int kavro_record_handler(TKavroSpace* space, zval* sp, int shelf, int mfn, kavro64_callbacks* table) {
  const std::string& name = table->Name(CallbackSlot::KAVRORECORD);
  // With no function in the slot the engine does the work itself. The last argument turns the
  // hooks off; with it on, the engine would turn to the installed hook again and come back here.
  if (name.empty()) return kavro_32::KavroRecord_base(space, shelf, mfn, false, false);
  // The space is the one the engine passes to the hook, while sp comes from the context fixed at
  // installation. The redirect lives until the handler returns, so it spans the PHP call and the
  // release of the arguments. The other handlers follow the same pattern.
  SpaceRedirect redirect(sp, space);
  zval args[3];
  // The copy adds a reference to the script's resource for the length of the call, and FreeArgs
  // gives it back.
  ZVAL_COPY(&args[0], sp);
  ZVAL_LONG(&args[1], shelf);
  ZVAL_LONG(&args[2], mfn);
  int result;
  CallPhpHook(name, args, 3, kHookFailed, result);
  FreeArgs(args, 3);
  return result;
}

int kavro_record_back_handler(TKavroSpace* space, zval* sp, int shelf, int mfn, int steps,
                              kavro64_callbacks* table) {
  const std::string& name = table->Name(CallbackSlot::KAVRORECORDBACK);
  if (name.empty()) return kavro_32::KavroRecordBack_base(space, shelf, mfn, steps, false, false);
  SpaceRedirect redirect(sp, space);
  zval args[4];
  ZVAL_COPY(&args[0], sp);
  ZVAL_LONG(&args[1], shelf);
  ZVAL_LONG(&args[2], mfn);
  // The order of the arguments is the signature that the script's function is written for: space,
  // shelf, mfn, steps. Changing it breaks existing scripts.
  ZVAL_LONG(&args[3], steps);
  int result;
  CallPhpHook(name, args, 4, kHookFailed, result);
  FreeArgs(args, 4);
  return result;
}

int kavro_read_version_handler(TKavroSpace* space, zval* sp, int mfn, kavro64_callbacks* table) {
  const std::string& name = table->Name(CallbackSlot::KAVROREADVERSION);
  if (name.empty()) return kavro_32::KavroReadVersion_base(space, mfn, false);
  SpaceRedirect redirect(sp, space);
  zval args[2];
  ZVAL_COPY(&args[0], sp);
  ZVAL_LONG(&args[1], mfn);
  int result;
  CallPhpHook(name, args, 2, kHookFailed, result);
  FreeArgs(args, 2);
  return result;
}

int kavro_rec_update_time_handler(TKavroSpace* space, zval* sp, int shelf, bool keepLock, bool updif, int seconds,
                                  int& writeResult, int& indexResult, kavro64_callbacks* table) {
  const std::string& name = table->Name(CallbackSlot::KAVRORECUPDATETIME);
  if (name.empty())
    return kavro_32::KavroRecUpdateTime_base(space, shelf, keepLock, updif, seconds, writeResult, indexResult,
                                             false);
  SpaceRedirect redirect(sp, space);
  zval args[7];
  ZVAL_COPY(&args[0], sp);
  ZVAL_LONG(&args[1], shelf);
  ZVAL_BOOL(&args[2], keepLock);
  ZVAL_BOOL(&args[3], updif);
  ZVAL_LONG(&args[4], seconds);
  // The last two arguments go in as references holding the current values, so the function can
  // read them and report the outcome of the write and of the indexing separately from its return
  // value.
  MakeRefLong(&args[5], writeResult);
  MakeRefLong(&args[6], indexResult);
  int result;
  // The two outcomes are copied back when the function ran to its end, even if it returned NULL
  // and the result is the failure code. If it could not be called or threw, both keep the values
  // they had on entry.
  if (CallPhpHook(name, args, 7, kHookFailed, result)) {
    CopyBackInt(&args[5], name, kHookFailed, writeResult);
    CopyBackInt(&args[6], name, kHookFailed, indexResult);
  }
  FreeArgs(args, 7);
  return result;
}

int kavro_rec_ifupdate_time_handler(TKavroSpace* space, zval* sp, int shelf, int mfn, int seconds,
                                    kavro64_callbacks* table) {
  const std::string& name = table->Name(CallbackSlot::KAVRORECIFUPDATETIME);
  if (name.empty()) return kavro_32::KavroRecIfUpdateTime_base(space, shelf, mfn, seconds, false);
  SpaceRedirect redirect(sp, space);
  zval args[4];
  ZVAL_COPY(&args[0], sp);
  ZVAL_LONG(&args[1], shelf);
  ZVAL_LONG(&args[2], mfn);
  ZVAL_LONG(&args[3], seconds);
  int result;
  CallPhpHook(name, args, 4, kHookFailed, result);
  FreeArgs(args, 4);
  return result;
}

using TermEngineFn = int(TKavroSpace*, char*, bool);

// Serves the three term hooks, which differ in slot and engine function. The term goes in and
// comes out through one string: on entry the text to look from, on return what the engine or the
// PHP function left there.
int term_handler(TKavroSpace* space, zval* sp, std::string& term, kavro64_callbacks* table, CallbackSlot slot,
                 TermEngineFn* engine) {
  const std::string& name = table->Name(slot);
  if (name.empty()) {
    // The engine writes the term it reaches into the buffer it was given, so it gets a local one,
    // zeroed so that the copied text ends in a NUL. Reading it back takes the text up to the first
    // NUL.
    char buffer[kTermBufferSize] = {};
    std::memcpy(buffer, term.data(), std::min<size_t>(term.size(), kTermTextMax));
    const int rc = engine(space, buffer, false);
    term = buffer;
    return rc;
  }
  SpaceRedirect redirect(sp, space);
  zval args[2];
  ZVAL_COPY(&args[0], sp);
  zval inner;
  ZVAL_STRINGL(&inner, term.data(), term.size());
  // Passed as a reference, so the function can put the term it found in place of the one it was
  // given.
  ZVAL_NEW_REF(&args[1], &inner);
  int result;
  if (CallPhpHook(name, args, 2, kTermHookFailed, result)) {
    zval* v = &args[1];
    ZVAL_DEREF(v);
    // A function that ran but left no string there yields an empty term; a longer string is cut to
    // kTermTextMax bytes. If the call itself failed, the term stays as it was.
    term.clear();
    if (Z_TYPE_P(v) == IS_STRING) term.assign(Z_STRVAL_P(v), std::min<size_t>(Z_STRLEN_P(v), kTermTextMax));
  }
  FreeArgs(args, 2);
  return result;
}

// Serves the two hooks that take nothing but the space, KAVRONPOSTS and KAVRONXTPOST. As with
// terms, a failing function gives the inverted file code instead of kHookFailed.
int cursor_handler(TKavroSpace* space, zval* sp, kavro64_callbacks* table, CallbackSlot slot,
                   int (*engine)(TKavroSpace*, bool)) {
  const std::string& name = table->Name(slot);
  if (name.empty()) return engine(space, false);
  SpaceRedirect redirect(sp, space);
  zval args[1];
  ZVAL_COPY(&args[0], sp);
  int result;
  CallPhpHook(name, args, 1, kTermHookFailed, result);
  FreeArgs(args, 1);
  return result;
}

int kavro_posting_handler(TKavroSpace* space, zval* sp, short part, kavro64_callbacks* table) {
  const std::string& name = table->Name(CallbackSlot::KAVROPOSTING);
  if (name.empty()) return kavro_32::Kavroposting_base(space, part, false);
  SpaceRedirect redirect(sp, space);
  zval args[2];
  ZVAL_COPY(&args[0], sp);
  ZVAL_LONG(&args[1], part);
  int result;
  CallPhpHook(name, args, 2, kTermHookFailed, result);
  FreeArgs(args, 2);
  return result;
}

// ---- trampolines (the engine's hook shapes) --------------------------------

int xpft_KavroRecordHandler(void* user, TKavroSpace* space, int shelf, int mfn) {
  // The trampolines bring the engine's hook signature to that of a handler: the space and the
  // numbers pass through, the resource and the callback table come from the context.
  hook_context* hc = Context(user);
  return kavro_record_handler(space, hc->sp, shelf, mfn, hc->table);
}
int xpft_KavroRecordBackHandler(void* user, TKavroSpace* space, int shelf, int mfn, int steps) {
  hook_context* hc = Context(user);
  return kavro_record_back_handler(space, hc->sp, shelf, mfn, steps, hc->table);
}
int xpft_KavroReadVersionHandler(void* user, TKavroSpace* space, int mfn) {
  hook_context* hc = Context(user);
  return kavro_read_version_handler(space, hc->sp, mfn, hc->table);
}
int xpft_KavroRecUpdateTimeHandler(void* user, TKavroSpace* space, int shelf, bool keepLock, bool updif,
                                   int seconds, int& writeResult, int& indexResult) {
  hook_context* hc = Context(user);
  return kavro_rec_update_time_handler(space, hc->sp, shelf, keepLock, updif, seconds, writeResult, indexResult,
                                       hc->table);
}
int xpft_KavroRecIfUpdateTimeHandler(void* user, TKavroSpace* space, int shelf, int mfn, int seconds) {
  hook_context* hc = Context(user);
  return kavro_rec_ifupdate_time_handler(space, hc->sp, shelf, mfn, seconds, hc->table);
}
int xpft_KavroFindHandler(void* user, TKavroSpace* space, std::string& term) {
  hook_context* hc = Context(user);
  return term_handler(space, hc->sp, term, hc->table, CallbackSlot::KAVROFIND, &kavro_32::Kavrofind_base);
}
int xpft_KavroNxtTermHandler(void* user, TKavroSpace* space, std::string& term) {
  hook_context* hc = Context(user);
  return term_handler(space, hc->sp, term, hc->table, CallbackSlot::KAVRONXTTERM, &kavro_32::Kavronxtterm_base);
}
int xpft_KavroPrevTermHandler(void* user, TKavroSpace* space, std::string& term) {
  hook_context* hc = Context(user);
  return term_handler(space, hc->sp, term, hc->table, CallbackSlot::KAVROPREVTERM, &kavro_32::Kavroprevterm_base);
}
int xpft_KavroNPostsHandler(void* user, TKavroSpace* space) {
  hook_context* hc = Context(user);
  return cursor_handler(space, hc->sp, hc->table, CallbackSlot::KAVRONPOSTS, &kavro_32::Kavronposts_base);
}
int xpft_KavroNxtPostHandler(void* user, TKavroSpace* space) {
  hook_context* hc = Context(user);
  return cursor_handler(space, hc->sp, hc->table, CallbackSlot::KAVRONXTPOST, &kavro_32::Kavronxtpost_base);
}
int xpft_KavroPostingHandler(void* user, TKavroSpace* space, short part) {
  hook_context* hc = Context(user);
  return kavro_posting_handler(space, hc->sp, part, hc->table);
}

// ---- installers -------------------------------------------------------------

enum HookBits : unsigned {
  kHookRecUpdate = 1u << 0,
  kHookRecIfUpdate = 1u << 1,
  kHookReadVersion = 1u << 2,
  kHookRecord = 1u << 3,
  kHookRecordBack = 1u << 4,
  kHookFind = 1u << 5,
  kHookNxtTerm = 1u << 6,
  kHookPrevTerm = 1u << 7,
  kHookNPosts = 1u << 8,
  kHookNxtPost = 1u << 9,
  kHookPosting = 1u << 10,
  kHookExtFunc = 1u << 11,
  // Twelve bits, 0 to 11: (1 << 12) - 1 is 4095, the sum of the values above. A new hook needs the
  // next bit, a larger shift here and a line in HookInstaller::Set.
  kHookAll = (1u << 12) - 1,
};

// Installs the hooks of `bits` in the space's application context for one
// engine call and removes the same hooks on every path out.
class HookInstaller {
 public:
  // Setting happens in the constructor and removal in the destructor, so the hooks also go when
  // the engine call throws. The context is kept by pointer and must outlive the installer: declare
  // it first, as the functions below do.
  HookInstaller(TKavroSpace* space, hook_context* hc, unsigned bits) : space_(space), bits_(bits) { Set(hc); }
  ~HookInstaller() { Set(nullptr); }
  HookInstaller(const HookInstaller&) = delete;
  HookInstaller& operator=(const HookInstaller&) = delete;

 private:
  // Installs (hc given) or removes (null) every hook of the set, in the
  // fixed order of the hook table.
  void Set(hook_context* hc) {
    // Without a space or its application context there is no place for hooks; both installing and
    // removing then do nothing.
    if (!space_ || !space_->app) return;
    const bool on = hc != nullptr;
    if (bits_ & kHookExtFunc) xpft::Kavro_SetExtFuncHandler(space_, on ? &xpft_ExtFuncHandler : nullptr, hc);
    if (bits_ & kHookRecUpdate)
      xpft::Kavro_SetKavroRecUpdateTimeHandler(space_, on ? &xpft_KavroRecUpdateTimeHandler : nullptr, hc);
    if (bits_ & kHookRecIfUpdate)
      xpft::Kavro_SetKavroRecIfUpdateTimeHandler(space_, on ? &xpft_KavroRecIfUpdateTimeHandler : nullptr, hc);
    if (bits_ & kHookReadVersion)
      xpft::Kavro_SetKavroReadVersionHandler(space_, on ? &xpft_KavroReadVersionHandler : nullptr, hc);
    if (bits_ & kHookRecord) xpft::Kavro_SetKavroRecordHandler(space_, on ? &xpft_KavroRecordHandler : nullptr, hc);
    if (bits_ & kHookRecordBack)
      xpft::Kavro_SetKavroRecordBackHandler(space_, on ? &xpft_KavroRecordBackHandler : nullptr, hc);
    if (bits_ & kHookFind) xpft::Kavro_SetKavroFindHandler(space_, on ? &xpft_KavroFindHandler : nullptr, hc);
    if (bits_ & kHookNxtTerm)
      xpft::Kavro_SetKavroNxtTermHandler(space_, on ? &xpft_KavroNxtTermHandler : nullptr, hc);
    if (bits_ & kHookPrevTerm)
      xpft::Kavro_SetKavroPrevTermHandler(space_, on ? &xpft_KavroPrevTermHandler : nullptr, hc);
    if (bits_ & kHookNPosts) xpft::Kavro_SetKavroNPostsHandler(space_, on ? &xpft_KavroNPostsHandler : nullptr, hc);
    if (bits_ & kHookNxtPost)
      xpft::Kavro_SetKavroNxtPostHandler(space_, on ? &xpft_KavroNxtPostHandler : nullptr, hc);
    if (bits_ & kHookPosting) xpft::Kavro_SetKavroPostingHandler(space_, on ? &xpft_KavroPostingHandler : nullptr, hc);
  }

  TKavroSpace* space_;
  unsigned bits_;
};

}  // namespace

// Copies a term from PHP into the zeroed term buffer: at most maxText bytes,
// then NULs. A text longer than any index term is cut by the rule the indexer cuts terms with
// (at a character boundary), so that looking up the very text of a long
// field finds the term it was indexed under.
void FillTermBuffer(const char* term, size_t termLength, char* buffer, int maxText) {
  // The buffer must hold maxText + 1 bytes. With maxText 10, eleven bytes are cleared and at most
  // ten copied, so the last one stays NUL and ends the text.
  std::memset(buffer, 0, static_cast<size_t>(maxText) + 1);
  std::string text = ToEngineText(term, termLength);
  if (text.size() > static_cast<size_t>(backup::kMaxTermBytes)) {
    // A text the indexer would refuse as a term keeps the plain byte cut.
    std::string cut = text;
    // The cut is tried on a copy, because an empty outcome must leave the original text in place
    // for the byte limit below.
    backup::CutTerm(cut);
    if (!cut.empty()) text.swap(cut);
  }
  std::memcpy(buffer, text.data(), std::min(text.size(), static_cast<size_t>(maxText)));
}

// This and the functions below run one engine call with hooks on. The table must not be null,
// since the handlers read it without a check; HookedCall comes here with a table alone. The
// installer is declared after the context and so is destroyed before it, which leaves no hook
// pointing at a dead context.
int KavroRecord_WithCallback(TKavroSpace* space, zval* sp, int shelf, int mfn, kavro64_callbacks* table) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookRecord);
  return kavro_32::KavroRecord_base(space, shelf, mfn, false, true);
}

int KavroRecordBack_WithCallback(TKavroSpace* space, zval* sp, int shelf, int mfn, int steps,
                                 kavro64_callbacks* table) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookRecordBack);
  return kavro_32::KavroRecordBack_base(space, shelf, mfn, steps, false, true);
}

int KavroReadVersion_WithCallback(TKavroSpace* space, zval* sp, int mfn, kavro64_callbacks* table) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookReadVersion);
  return kavro_32::KavroReadVersion_base(space, mfn, true);
}

int KavroFind_WithCallback(TKavroSpace* space, zval* sp, const char* term, size_t termLength, char* buffer,
                           int maxText, kavro64_callbacks* table) {
  // The buffer is both input and output: it is filled with the converted term here, and the engine
  // call works in it.
  FillTermBuffer(term, termLength, buffer, maxText);
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookFind);
  return kavro_32::Kavrofind_base(space, buffer, true);
}

int KavroNxtTerm_WithCallback(TKavroSpace* space, zval* sp, const char* term, size_t termLength, char* buffer,
                              int maxText, kavro64_callbacks* table) {
  FillTermBuffer(term, termLength, buffer, maxText);
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookNxtTerm);
  return kavro_32::Kavronxtterm_base(space, buffer, true);
}

int KavroPrevTerm_WithCallback(TKavroSpace* space, zval* sp, const char* term, size_t termLength, char* buffer,
                               int maxText, kavro64_callbacks* table) {
  FillTermBuffer(term, termLength, buffer, maxText);
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookPrevTerm);
  return kavro_32::Kavroprevterm_base(space, buffer, true);
}

int KavroNPosts_WithCallback(TKavroSpace* space, zval* sp, kavro64_callbacks* table) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookNPosts);
  return kavro_32::Kavronposts_base(space, true);
}

int KavroNxtPost_WithCallback(TKavroSpace* space, zval* sp, kavro64_callbacks* table) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookNxtPost);
  return kavro_32::Kavronxtpost_base(space, true);
}

int KavroPosting_WithCallback(TKavroSpace* space, zval* sp, int part, kavro64_callbacks* table) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookPosting);
  return kavro_32::Kavroposting_base(space, static_cast<short>(part), true);
}

int KavroRecUpdateTime_WithCallback(TKavroSpace* space, zval* sp, int shelf, bool keepLock, bool updif,
                                    int seconds, int& writeResult, int& indexResult, kavro64_callbacks* table) {
  hook_context hc{sp, table};
  // An update gets the full set, so that other hooked operations the engine performs on this space
  // during the call can reach the script's functions too.
  HookInstaller hooks(space, &hc, kHookAll);
  return kavro_32::KavroRecUpdateTime_base(space, shelf, keepLock, updif, seconds, writeResult, indexResult, true);
}

int KavroRecIfUpdateTime_WithCallback(TKavroSpace* space, zval* sp, int shelf, int mfn, int seconds,
                                      kavro64_callbacks* table) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookAll);
  return kavro_32::KavroRecIfUpdateTime_base(space, shelf, mfn, seconds, true);
}

int KavroFreeKavroSearch_WithCallback(TKavroSpace* space, zval* sp, const std::string& request,
                                      kavro_01::TIntList* result, bool block, bool descending,
                                      kavro64_callbacks* table) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookAll);
  return Search18::KavroFreeKavroSearch(space, request, result, block, descending);
}

void SearchCell_WithCallback(TKavroSpace* space, zval* sp, const kavro_01::TIntList* mfns, kavro_01::TStringList* out,
                             int count, const std::string& cellName, bool descending, kavro64_callbacks* table) {
  hook_context hc{sp, table};
  // One hook is enough here: of the script's functions, just the one for KAVROFIND can be called
  // while the cells are counted.
  HookInstaller hooks(space, &hc, kHookFind);
  Search18::SearchCell(space, mfns, out, count, cellName, descending);
}

// Runs any piece of work with the full set of hooks. An exception from the work passes through
// after the hooks are removed; catching it is up to the caller.
void RunWithAllHooks(TKavroSpace* space, zval* sp, kavro64_callbacks* table, const std::function<void()>& work) {
  hook_context hc{sp, table};
  HookInstaller hooks(space, &hc, kHookAll);
  work();
}

int Kavro_Format_WithCallback(TKavroSpace* space, zval* sp, int shelf, int altShelf, kavro64_callbacks* table) {
  hook_context hc{sp, table};
  // The inner block removes the hooks as soon as formatting ends. The context lives on, because
  // its count of failed external calls is read afterwards. An error code from the formatter itself
  // is returned unchanged.
  int rc;
  {
    HookInstaller hooks(space, &hc, kHookAll);
    rc = fmt_64::Kavro_Format(space, shelf, altShelf, 0, 0, kFormatCallerTag);
  }
  // An external function whose PHP function could not be called, failed or
  // threw left its text out of the output: that run is no success.
  if (rc == kOk && hc.failedExtCalls > 0) rc = fmt_64::kFmtErrRunAborted;
  return rc;
}

// ===========================================================================
// Web keys

namespace {

// A copy of the key for the barcode, stamped now; null when memory fails.
char* WebKavroKeyEncode(const char* barcode, size_t length) {
  // The encoder returns a string object, while the PHP function wants a plain block it can test
  // for null and release with std::free.
  const std::string key = utils::WebKavroKeyEncoder::Encode(std::string_view(barcode, length));
  return utils::StringUtils::Duplicate(key.c_str(), static_cast<int>(key.size()));
}

// The barcode of the key as a copy, null for a key too short to be one;
// valid tells whether the key was made within the last `minutes`.
char* WebKavroKeyDecode(const char* key, size_t length, int minutes, bool& valid) {
  valid = false;
  if (length < 5) return nullptr;
  const utils::DateTime now = utils::DateTime::Now();
  utils::DateTime made(utils::DateTime::MinValue);
  const std::string barcode = utils::WebKavroKeyEncoder::Decode(std::string_view(key, length), made);
  char* copy = utils::StringUtils::Duplicate(barcode.c_str(), static_cast<int>(barcode.size()));
  // A window reaching back past the calendar's first day takes in every key.
  const int64_t span = static_cast<int64_t>(minutes) * utils::DateTime::TicksPerMinute;
  // The comparison is made before the subtraction, so the earliest moment cannot fall below the
  // calendar's first day.
  const int64_t earliest =
      span > now.GetTicks() - utils::DateTime::MinValue ? utils::DateTime::MinValue : now.GetTicks() - span;
  // With 15 minutes and a clock at 12:00, keys made from 11:45 to 12:00 pass. A key stamped later
  // than now is refused, and a negative number of minutes puts the earliest moment after now, so
  // no key passes.
  valid = made.GetTicks() >= earliest && now.GetTicks() >= made.GetTicks();
  return copy;
}

}  // namespace

PHP_FUNCTION(webkavro_keyencode) {
  char* barcode;
  size_t length;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &barcode, &length) == FAILURE) RETURN_THROWS();
  char* key = WebKavroKeyEncode(barcode, length);
  if (!key) RETURN_FALSE;
  // PHP takes its own copy of the text, so the block is freed right after.
  RETVAL_STRING(key);
  std::free(key);
}

PHP_FUNCTION(webkavro_keydecode) {
  char* key;
  size_t length;
  zend_long minutes;
  zval* barcode;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "slz", &key, &length, &minutes, &barcode) == FAILURE) RETURN_THROWS();
  bool valid = false;
  // EngineSpan limits the minutes to what an int holds, so a huge number means the longest window
  // instead of wrapping round to a short or negative one.
  char* text = WebKavroKeyDecode(key, length, EngineSpan(minutes), valid);
  // The barcode is handed over even when the key is too old, so a script must go by the returned
  // bool and not by the text. For a key under five bytes the variable is left as it was.
  if (text) {
    // The macro expects a reference, so the function's argument info must declare this parameter
    // as passed by reference. The text is copied into a PHP string, hence the free that follows.
    ZEND_TRY_ASSIGN_REF_STRING(barcode, text);
    std::free(text);
  }
  RETURN_BOOL(valid);
}
