// Database creation and deletion in PHP: the server procedures run with a
// string stream, and their protocol comes back to the script in $msg.

#include <cstdlib>
#include <sstream>
#include <string>

#include "php_kavro64.h"

#include "StringUtils.h"
#include "TextUtil.h"
#include "result_codes.h"
#include "procedures.h"

#ifndef RETURN_THROWS
#define RETURN_THROWS() return
#endif

namespace {

// UTF-8 or CP1251 text, decoded by whichever fits.
std::wstring Decode(const std::string& text) {
  std::wstring wide;
  utils::TextUtil::ReadAllText(text.data(), static_cast<int>(text.size()), wide);
  return wide;
}

// The protocol as UTF-8 in a malloc'd copy; null when nothing was written.
char* MessageCopy(const std::string& text) {
  if (text.empty()) return nullptr;
  std::string utf8;
  utils::TextUtil::ConvertToUTF8(Decode(text), utf8);
  return utils::StringUtils::Duplicate(utf8.c_str(), static_cast<int>(utf8.size()));
}

// Hands the protocol to the script's variable and frees the copy.
void AssignMessage(zval* msg, char* text) {
  if (!text) return;
  ZEND_TRY_ASSIGN_REF_STRING(msg, text);
  std::free(text);
}

// The implementation functions: plain values in, the procedure's code out,
// its protocol through msg (null when it wrote nothing).
int KavroNewDB(app::KavroAppContext* ctx, const std::string& name, const std::string& description,
               const std::string& etalonDbName, bool free, bool reader, bool readerweb, char** msg) {
  std::string cp1251;
  utils::TextUtil::ConvertToCP1251(Decode(description), cp1251);
  kavro_server_proc::KavroNewDBContext options;
  options.description = kavro_server_proc::MakeProcText(cp1251);
  options.etalon = kavro_server_proc::MakeProcText(etalonDbName);
  options.free = free;
  options.reader = reader;
  options.readerweb = readerweb;
  std::ostringstream out;
  const int rc = kavro_server_proc::KavroNewDB(ctx, name, options, out);
  *msg = MessageCopy(out.str());
  return rc;
}

int KavroDeleteDB(app::KavroAppContext* ctx, const std::string& name, char** msg) {
  std::ostringstream out;
  const int rc = kavro_server_proc::KavroDeleteDB(ctx, name, out);
  *msg = MessageCopy(out.str());
  return rc;
}

}  // namespace

PHP_FUNCTION(KavroNewDB) {
  zval* zctx;
  char* name;
  size_t nameLength;
  char* description;
  size_t descriptionLength;
  char* etalon;
  size_t etalonLength;
  zend_bool isFree, reader, readerweb;
  zval* msg;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsssbbbz", &zctx, &name, &nameLength, &description,
                            &descriptionLength, &etalon, &etalonLength, &isFree, &reader, &readerweb,
                            &msg) == FAILURE)
    RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  char* text = nullptr;
  int rc = kNotOpen;
  // A NUL byte stays in the names, which the procedure then refuses.
  try {
    rc = KavroNewDB(app->context, std::string(name, nameLength), std::string(description, descriptionLength),
                    std::string(etalon, etalonLength), isFree, reader, readerweb, &text);
  } catch (...) {
    rc = kNoMemory;
  }
  AssignMessage(msg, text);
  RETURN_LONG(rc);
}

PHP_FUNCTION(KavroDeleteDB) {
  zval* zctx;
  char* name;
  size_t nameLength;
  zval* msg;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rsz", &zctx, &name, &nameLength, &msg) == FAILURE) RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  char* text = nullptr;
  int rc = kNotOpen;
  try {
    rc = KavroDeleteDB(app->context, std::string(name, nameLength), &text);
  } catch (...) {
    rc = kNoMemory;
  }
  AssignMessage(msg, text);
  RETURN_LONG(rc);
}
