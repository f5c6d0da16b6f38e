// The catalogue the transfer benchmarks move in and out: records shaped like
// MARC ones (a control field 1, six fields with indicators and subfields of
// Cyrillic and Latin words, tags spread over seven per hundred), written
// without index update into the master file at masterPath.
#pragma once

#include <string>

#include "app_context.h"
#include "fields.h"
#include "master_file.h"
#include "record_update.h"
#include "space.h"

namespace benchutil {

inline void WriteMarcLikeCatalogue(app::KavroAppContext* app, const std::string& masterPath, int records) {
  kavro_01::TKavroSpace* space = kavro_32::Kavroinit(app);
  kavro_32::Kavroinitmst(space, masterPath.c_str(), 1);
  const char* words[] = {"Война", "и", "мир", "catalogue", "Толстой", "1869", "library", "книга"};
  for (int m = 1; m <= records; ++m) {
    kavro_32::Kavronewrec(space, 0);
    kavro_32::Kavrofldadd(space, 0, 1, 0, ("kv" + std::to_string(m)).c_str());
    for (int f = 0; f < 6; ++f) {
      std::string v = f % 2 ? "10^a" : "  ^a";
      for (int w = 0; w < 3 + (m + f) % 9; ++w) v += std::string(words[(m * 7 + f * 3 + w) % 8]) + " ";
      v += "^b" + std::to_string(m);
      kavro_32::Kavrofldadd(space, 0, 100 * (f + 1) + m % 7, 0, v.c_str());
    }
    int written = 0, indexed = 0;
    kavro_32::KavroRecUpdateTime(space, 0, false, false, 5, written, indexed);
  }
  kavro_32::Kavroclose(space);
}

}  // namespace benchutil
