// Cell (facet) counts from PHP.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "php_kavro64_shared.h"

#include "app_context.h"
#include "Lists.h"
#include "space.h"
#include "terms.h"
#include "cell_counts.h"

// KavroSearchCells($sp, array $mfnlist, int $cellcount, string $celltype = "",
// bool $updownResult = false): cell value text => count, for every cell or
// the one named; [] for no values, and with the warning "Search failed
// (code N)" when a look-up of a value failed.
PHP_FUNCTION(KavroSearchCells) {
  zval* zsp;
  zval* zmfns;
  zend_long count;
  char* cellName = nullptr;
  size_t cellNameLength = 0;
  zend_bool descending = 0;
  if (zend_parse_parameters(ZEND_NUM_ARGS(), "ral|sb", &zsp, &zmfns, &count, &cellName, &cellNameLength,
                            &descending) == FAILURE)
    RETURN_THROWS();
  kavro64_sp_ctx* sp = FetchSpace(zsp);
  if (!sp) RETURN_THROWS();
  array_init(return_value);
  int* mfns = nullptr;
  const int n = hash_to_num_array(zmfns, &mfns, "mfnlist");
  int wanted = 0;
  if (n < 0 || !IntArg(count, "cellcount", wanted)) {
    std::free(mfns);
    return;
  }
  char warning[64] = "";
  {
    kavro_01::TIntList list;
    for (int i = 0; i < n; ++i) list.Add(mfns[i]);
    kavro_01::TStringList out;
    const std::string name = ZEND_NUM_ARGS() >= 4 && cellName ? ToEngineText(cellName, cellNameLength) : "";
    if (n > 0 && sp->space != nullptr) {
      // A value whose term the dictionary could not answer for fails the
      // count: it is not a value without records.
      kavro_32::DictionaryFaultWatch watch(sp->space);
      const int rc = HookedCall(
          sp,
          [&](kavro64_callbacks* table) {
            SearchCell_WithCallback(sp->space, zsp, &list, &out, wanted, name, descending, table);
            return 0;
          },
          [&] {
            Search18::SearchCell(sp->space, &list, &out, wanted, name, descending);
            return 0;
          },
          kNoMemory);
      if (rc != 0) out.Clear();  // out of memory: no result
      if (rc == 0 && watch.Fault() != 0) {
        SearchFailedWarning(warning, sizeof warning, watch.Fault());
        out.Clear();
      }
    }
    for (int i = 0; i < out.GetCount(); ++i) {
      const char* text = out.Get(i);
      zval v;
      ZVAL_LONG(&v, out.GetNumObject(i));
      zend_symtable_str_update(Z_ARRVAL_P(return_value), text ? text : "", text ? std::strlen(text) : 0, &v);
    }
  }
  std::free(mfns);
  if (warning[0] != '\0' && !kavro64_bailout_pending) php_error_docref(nullptr, E_WARNING, "%s", warning);
  KAVRO64_RERAISE_BAILOUT();
}
