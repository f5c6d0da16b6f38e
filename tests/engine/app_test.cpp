// The application context: defaults, the scratch space, the stop flag,
// child processes, the shared-library cache and the version text.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "IniFile.h"
#include "TempDir.h"
#include "app_context.h"
#include "Lists.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "testutil/TestDb.h"

namespace {

TEST(App, DefaultsOfAFreshContext) {
  const std::string prefix(app::AppPrefixText());  // the test process's own
  testdb::AppPtr ctx = testdb::MakeApp();
  EXPECT_EQ(ctx->maxCycle, 5000);
  EXPECT_EQ(ctx->maxDocSearch, 1000);
  EXPECT_FALSE(ctx->clientMode);
  EXPECT_TRUE(ctx->rangeFlag);
  EXPECT_EQ(app::kavro_app_client_get_reqnum(ctx.get()), 0);
  app::kavro_app_client_set_reqnum(ctx.get(), 5);  // no client: nothing
  EXPECT_EQ(ctx->sp1Cap, 32000);
  EXPECT_STREQ(ctx->workBuf, "");
  EXPECT_STREQ(ctx->morphPrefix, "");
  EXPECT_TRUE(ctx->formatCache->GetSorted());
  EXPECT_EQ(app::AppPrefixText(), prefix);  // never written by the engine
  app::kavro_app_xpft_clearcache(ctx.get());  // no XPFT cache installed: nothing
  app::kavro_app_ignore_ifs(ctx.get(), true);
  EXPECT_TRUE(ctx->ignoreIfs);
}

TEST(App, GlobalSpaceIsMadeOnceWithOneShelf) {
  testdb::AppPtr ctx = testdb::MakeApp();
  kavro_01::TKavroSpace* sp = app::kavro_app_global_space(ctx.get());
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(app::kavro_app_global_space(ctx.get()), sp);
  EXPECT_EQ(sp->shelfCount, 1);
  EXPECT_EQ(kavro_32::Kavroversion(sp, 0), 0);
  // The context closes it; pool entries are closed with the context too.
  auto* entry = new app::KavroDbPoolEntry{new std::vector<app::KavroDbCacheListItem>, new kavro_01::TStringList};
  entry->items->push_back({kavro_32::Kavroinit(ctx.get()), false});
  ctx->dbPool->AddObject("POOLED", entry);
  ctx->formatCache->AddObject("F", strdup("format text"));
  auto* cached = new kavro_01::TStringList;
  ctx->fileCache->AddObject("FILE", cached);
}

TEST(App, StopFlags) {
  testdb::AppPtr ctx = testdb::MakeApp();
  volatile char hostStop = 1;
  ctx->externalStop = &hostStop;
  EXPECT_FALSE(app::CheckStopProcess(nullptr));  // no context: the host byte is not seen
  EXPECT_TRUE(app::CheckStopProcess(ctx.get()));
  hostStop = 0;
  EXPECT_FALSE(app::CheckStopProcess(ctx.get()));
  app::StopProcess = 1;
  EXPECT_TRUE(app::CheckStopProcess(nullptr));
  app::StopProcess = 0;
}

TEST(App, WaitProcessReportsExitCodesAndSignals) {
  const pid_t exits = fork();
  if (exits == 0) _exit(3);
  EXPECT_EQ(app::WaitProcess(exits), 3);
  const pid_t killed = fork();
  if (killed == 0) {
    pause();
    _exit(0);
  }
  kill(killed, SIGKILL);
  EXPECT_EQ(app::WaitProcess(killed), -9);
  EXPECT_EQ(app::WaitProcess(999999), -1);
}

TEST(App, VersionText) {
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  kavro_32::KavroDLLVersion(buf, 4);
  EXPECT_EQ(std::string(buf, 5), "2017z");  // no terminator
  kavro_32::KavroDLLVersion(buf, 8);
  EXPECT_STREQ(buf, "2017.1");
  EXPECT_EQ(buf[7], '\0');  // padded with NULs
}

// The path of the loaded C math library, copied into a test folder under
// two names, gives two libraries that export the same function.
std::string MathLibraryPath() {
  void* h = dlopen("libm.so.6", RTLD_NOW);
  if (!h) return "";
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
  dlclose(h);
  return path;
}

std::shared_ptr<utils::IniFile> IniWithLibDir(const std::string& libdir) {
  return utils::IniFile::Parse({"[MAIN]", "LIBDIR=" + libdir}, "", "");
}

TEST(LibraryCache, LoadsOnlyPlainNamesFromTheLibraryFolder) {
  const std::string libm = MathLibraryPath();
  if (libm.empty()) GTEST_SKIP() << "no libm to copy";
  testutil::TempDir dir;
  const std::string bytes = testdb::ReadFile(libm);
  testdb::WriteFile(dir.file("one.so"), bytes);
  testdb::WriteFile(dir.file("two.so"), bytes);
  app::LibraryCache cache(false);
  auto ini = IniWithLibDir(dir.path() + "/");

  void* one = cache.GetFunction(ini, "one.so", "cos");
  void* two = cache.GetFunction(ini, "two.so", "cos");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);  // cached per library and function
  EXPECT_EQ(cache.GetFunction(ini, "one.so", "cos"), one);
  EXPECT_EQ(cache.GetFunction(ini, "one.so", "no_such_symbol"), nullptr);
  EXPECT_EQ(cache.GetLibrary(ini, "missing.so"), nullptr);

  for (const char* refused : {"../one.so", "sub/one.so", "..", "", "one.so\n"})
    EXPECT_EQ(cache.GetLibrary(ini, refused), nullptr) << refused;
  app::LibraryCache fresh(false);
  EXPECT_EQ(fresh.GetLibrary(IniWithLibDir(""), "one.so"), nullptr);  // no folder configured
  EXPECT_EQ(fresh.GetLibrary(nullptr, "one.so"), nullptr);
  // LIBDIR without a trailing slash is used as it stands: a name prefix.
  EXPECT_NE(cache.GetLibrary(IniWithLibDir(dir.path() + "/t"), "wo.so"), nullptr);
  cache.Clear();

  app::LibraryCache locked(true);
  locked.Lock();
  locked.Unlock();
  EXPECT_NE(locked.GetFunction(ini, "two.so", "sin"), nullptr);
}

}  // namespace
