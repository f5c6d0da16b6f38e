// Host-hook setters and the database-name service of the XPFT runtime.

#include <cstdlib>
#include <cstring>
#include <string>

#include "StringUtils.h"
#include "db_files.h"
#include "Xpft.h"

namespace xpft {

namespace {

// Each setter reaches through the space to its application context and overwrites one
// function-and-user-pointer pair there, so the change also holds for any other space that points
// to the same context. All of them go through one template, which replaces the previous pair
// rather than chaining to it. The setters need a non-null space with its application context
// already attached. The name query stands apart: it changes no hook and accepts a null space.
template <class Fn>
void SetHook(app::HookPair<Fn>& pair, Fn* callback, void* user) {
  pair.function = callback;
  // Removing a callback also drops its user pointer, so an empty slot keeps no reference to host
  // data.
  pair.userData = callback ? user : nullptr;
}

}  // namespace

char* Kavro_DbName(TKavroSpace* space) {
  if (!space) return nullptr;
  const std::string name = backup::GetDbFullName(space);
  // The string is local and dies on return, so the caller has to get a duplicate, not c_str()
  // itself.
  return utils::StringUtils::Duplicate(name.c_str(), static_cast<int>(name.size()));
}

void Kavro_SetExtFuncHandler(TKavroSpace* space, app::ExtFuncHook* callback, void* user) {
  SetHook(space->app->hooks.externalFunction, callback, user);
}
void Kavro_SetKavroReadVersionHandler(TKavroSpace* space, app::ReadVersionHook* callback, void* user) {
  SetHook(space->app->hooks.readVersion, callback, user);
}
void Kavro_SetKavroRecordHandler(TKavroSpace* space, app::RecordHook* callback, void* user) {
  SetHook(space->app->hooks.record, callback, user);
}
void Kavro_SetKavroRecordBackHandler(TKavroSpace* space, app::RecordBackHook* callback, void* user) {
  SetHook(space->app->hooks.recordBack, callback, user);
}
void Kavro_SetKavroFindHandler(TKavroSpace* space, app::TermHook* callback, void* user) {
  SetHook(space->app->hooks.find, callback, user);
}
void Kavro_SetKavroNxtTermHandler(TKavroSpace* space, app::TermHook* callback, void* user) {
  // Find, next-term and previous-term callbacks share one hook type, so the compiler would not
  // notice if these slots were swapped.
  SetHook(space->app->hooks.nextTerm, callback, user);
}
void Kavro_SetKavroPrevTermHandler(TKavroSpace* space, app::TermHook* callback, void* user) {
  SetHook(space->app->hooks.prevTerm, callback, user);
}
void Kavro_SetKavroNPostsHandler(TKavroSpace* space, app::NPostsHook* callback, void* user) {
  SetHook(space->app->hooks.nPosts, callback, user);
}
void Kavro_SetKavroNxtPostHandler(TKavroSpace* space, app::NextPostHook* callback, void* user) {
  SetHook(space->app->hooks.nextPost, callback, user);
}
void Kavro_SetKavroPostingHandler(TKavroSpace* space, app::PostingHook* callback, void* user) {
  SetHook(space->app->hooks.posting, callback, user);
}
void Kavro_SetKavroRecUpdateTimeHandler(TKavroSpace* space, app::RecUpdateHook* callback, void* user) {
  SetHook(space->app->hooks.recUpdate, callback, user);
}
void Kavro_SetKavroRecIfUpdateTimeHandler(TKavroSpace* space, app::RecIfUpdateHook* callback, void* user) {
  // Fn is deduced from both the slot and the callback, so a callback whose type differs from the
  // slot's does not compile.
  SetHook(space->app->hooks.recIfUpdate, callback, user);
}

}  // namespace xpft
