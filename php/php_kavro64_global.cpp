// Global correction in PHP: KavroGlobal runs a correction program over the
// record in one shelf and hands back the spaces of other records it changed
// as new space resources. The record itself changes in memory only.

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "php_kavro64_shared.h"

#include "Xpft.h"
#include "global.h"
#include "space.h"

PHP_FUNCTION(KavroGlobal) {
  zval* zsp;
  zend_long shelf;
  zval* program;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rla", &zsp, &shelf, &program) == FAILURE) RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  kavro_01::TKavroSpace* space = sp->space;
  int s = 0;
  if (!IntArg(shelf, "shelf", s)) RETURN_FALSE;
  if (!space || !space->mst || s < 0 || s >= space->shelfCount) {
    php_error_docref(nullptr, E_WARNING, "shelf %d is out of range", s);
    RETURN_FALSE;
  }

  char** texts = nullptr;
  const int count = hash_to_str_array(program, &texts);
  std::vector<std::string> lines;
  std::vector<kavro_01::TKavroSpace*> spaces;
  std::string err, log;
  bool changed = false;
  bool failed = false;
  {
    CallScope scope(sp);
    failed = !Guard(
        [&] {
          for (int i = 0; i < count; ++i) lines.emplace_back(texts[i] ? texts[i] : "");
          global::KavroGlobal(space, s, lines, spaces, err, log, changed);
          return true;
        },
        false);
  }
  for (int i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
  if (failed) {
    for (auto* s : spaces) kavro_32::Kavroclose(s);
    php_error_docref(nullptr, E_WARNING, "global correction failed: out of memory");
    RETURN_FALSE;
  }

  array_init(return_value);
  add_assoc_stringl(return_value, "err", err.data(), err.size());
  add_assoc_stringl(return_value, "log", log.data(), log.size());
  add_assoc_bool(return_value, "changed", changed);
  zval list;
  array_init(&list);
  for (auto* s : spaces) {
    auto* payload = new (std::nothrow) kavro64_sp_ctx();
    if (!payload) {
      kavro_32::Kavroclose(s);
      php_error_docref(nullptr, E_WARNING, "malloc error %d", 40);
      continue;
    }
    payload->space = s;
    payload->app = sp->app;
    // The new space keeps the application alive after the caller's space goes.
    if (sp->app && sp->app->res) GC_ADDREF(sp->app->res);
    payload->res = zend_register_resource(payload, le_kavro64_sp);
    zval res;
    ZVAL_RES(&res, payload->res);
    add_next_index_zval(&list, &res);
  }
  add_assoc_zval(return_value, "splist", &list);
}

// Copies a file of the space's folders (or of the server's, in client mode)
// to a path of the caller's choosing; an existing destination is never
// overwritten.
PHP_FUNCTION(KavroGetFile) {
  zval* zsp;
  zend_long kind;
  char* name;
  size_t nameLength;
  char* destination;
  size_t destinationLength;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "rlsp", &zsp, &kind, &name, &nameLength, &destination,
                            &destinationLength) == FAILURE)
    RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  int k = 0;
  if (!IntArg(kind, "path", k)) RETURN_FALSE;
  if (std::string(name, nameLength).find('\0') != std::string::npos) {
    php_error_docref(nullptr, E_WARNING, "file name refused");
    RETURN_FALSE;
  }
  int rc = 0;
  {
    CallScope scope(sp);
    rc = Guard([&] {
      return xpft::KavroGetFile(sp->space, k, std::string(name, nameLength), destination);
    });
  }
  if (rc != 0) {
    php_error_docref(nullptr, E_WARNING, "file not copied (%d)", rc);
    RETURN_FALSE;
  }
  RETURN_TRUE;
}
