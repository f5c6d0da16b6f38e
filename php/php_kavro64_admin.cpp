// Database creation and deletion in PHP: the server procedures run with a
// string stream, and their protocol comes back to the script in $msg. The
// full-text extraction of one catalogue record.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "php_kavro64_shared.h"

#include "StringUtils.h"
#include "TextUtil.h"
#include "result_codes.h"
#include "procedures.h"
#include "db_files.h"
#include "fulltext_entry.h"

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

// The extraction of the record's document, actualising the companion's
// index itself; the job's code.
int KavroActualizeFullText(app::KavroAppContext* ctx, int mfn, bool del, const std::string& filename,
                           const std::string& dbname, const std::string& guid) {
  return kavroa::KavroExtractFullTextInServer64(ctx, mfn, del, filename, dbname, guid.c_str(), true, -1);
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

PHP_FUNCTION(KavroActualizeFullText) {
  zval* zctx;
  zend_long mfn;
  zend_bool del;
  char* filename;
  size_t filenameLength;
  char* dbname;
  size_t dbnameLength;
  char* guid;
  size_t guidLength;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlbsss", &zctx, &mfn, &del, &filename, &filenameLength, &dbname,
                            &dbnameLength, &guid, &guidLength) == FAILURE)
    RETURN_THROWS();
  kavro64_app_ctx* app = FetchApp(zctx);
  if (!app) RETURN_THROWS();
  int m = 0;
  if (!IntArg(mfn, "mfn", m)) RETURN_FALSE;
  // The GUID becomes a search term and part of a mutex name, the database
  // name part of paths: both are checked before anything is opened.
  const std::string g(guid, guidLength);
  if (g.size() != std::strlen(g.c_str()) || !kavroa::IsStrictGuid(g.c_str())) {
    php_error_docref(nullptr, E_WARNING, "specified value is not GUID %s", guid);
    RETURN_FALSE;
  }
  const std::string db(dbname, dbnameLength);
  if (db.size() != std::strlen(db.c_str()) || !backup::IsSafeDbName(db)) {
    php_error_docref(nullptr, E_WARNING, "specified value is not a database name %s", dbname);
    RETURN_FALSE;
  }
  int rc = kNotOpen;
  try {
    rc = KavroActualizeFullText(app->context, m, del != 0, std::string(filename, filenameLength), db, g);
  } catch (...) {
    rc = kNoMemory;
  }
  RETURN_LONG(rc);
}
