// kavro64_cells: builds the cells of a database for the PHP tests, with the
// maintenance library's own cell builder.
//
//   kavro64_cells BASE
//
// BASE is the path of the database's files without extension (the cell
// names are BASE.cells). Prints the builder's result and exits 0 when it
// is 0.

#include <cstdio>
#include <memory>

#include "app_context.h"
#include "master_file.h"
#include "terms.h"
#include "space.h"
#include "bulk_build.h"
#include "run_settings.h"
#include "record_index.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kavro64_cells BASE\n");
    return 2;
  }
  app::KavroAppContext* app = app::kavro_app_init();
  recif::InstallIndexServices(app);
  kavro_01::TKavroSpace* space = kavro_32::Kavroinit(app);
  int rc = kavro_32::Kavroinitmst(space, argv[1], 5);
  if (rc == 0) rc = kavro_32::Kavroinitterm(space, argv[1]);
  if (rc == 0) {
    kavroa::KavroaCtx* ctx = kavroa::KavroA_init(app);
    ctx->fullText = space->isPlus;
    rc = kavroa::KavroCreateCells(ctx, space);
    kavroa::KavroA_close(ctx);
  }
  std::printf("%d\n", rc);
  kavro_32::Kavroclose(space);
  app::kavro_app_close(app);
  return rc == 0 ? 0 : 1;
}
