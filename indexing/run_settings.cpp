// The maintenance-run context.
#include "run_settings.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IniFile.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "db_files.h"
#include "formatter.h"
#include "result_codes.h"

namespace {

// The label carries its own trailing space, so the number follows it directly: a failed request of
// 96 bytes prints "malloc failed 96".
int ReportAllocation(const char* what, unsigned long size) {
  std::fprintf(stderr, "%s%lu\n", what, size);
  std::fflush(stderr);
  return kNoMemory;
}

int IntOr(const std::string& text, int def) { return utils::TextUtil::Int32ParseExact(text.c_str(), def); }

// The copies end up in context fields that KavroA_close releases with std::free, so they have to
// come from the malloc family, not from new.
char* Copy(const std::string& text) {
  return utils::StringUtils::Duplicate(text.c_str(), static_cast<int>(text.size()));
}

std::string Lower(std::string text) {
  utils::StringUtils::ToLower(text);
  return text;
}

}  // namespace

int MallocError(unsigned long size) { return ReportAllocation("malloc failed ", size); }
int ReallocError(unsigned long size) { return ReportAllocation("realloc failed ", size); }

namespace kavroa {

KavroaCtx* KavroA_init(app::KavroAppContext* app) {
  // Zeroed memory leaves the string pointers null until they are copied, which lets KavroA_close
  // run on a half-filled context.
  auto* ctx = static_cast<KavroaCtx*>(std::calloc(1, sizeof(KavroaCtx)));
  if (ctx == nullptr) {
    MallocError(sizeof(KavroaCtx));
    return nullptr;
  }
  ctx->mode = 0;
  ctx->firstMfn = -1;
  ctx->lastMfn = -1;
  ctx->methodFilter = 0;
  ctx->isChild = false;
  ctx->fullText = false;
  ctx->marksLater = false;
  ctx->app = app;

  const int processors = get_nprocs();
  const std::string execDir = fmt_64::GetExecDir(app);
  const std::shared_ptr<utils::IniFile> ini = app != nullptr ? app->mainIni : nullptr;

  // These defaults stand when there is no ini; they match the lower-cased fallbacks given to the
  // lookups below.
  std::string etalon = "ukso";
  std::string empty = "blank";
  std::string dataPath = execDir;
  std::string rawDataPath = execDir;
  ctx->lockWait = kDefaultLockWait;
  ctx->processCount = processors;
  if (ini) {
    ctx->lockWait = IntOr(ini->Get("MAIN", "RELAY_RECTIME", ""), kDefaultLockWait);
    ctx->processCount = IntOr(ini->Get("Main", "MULTILOAD", ""), processors);
    etalon = Lower(ini->Get("Main", "EtalonDBN", "UKSO"));
    empty = Lower(ini->Get("Main", "EmptyDBN", "BLANK"));
    const std::string configured = ini->Get("Main", "Datapath", "");
    if (configured.empty()) {
      // Only dataPath gets the subfolder; rawDataPath stays at execDir when nothing is configured.
      dataPath = execDir + "datai/";
    } else {
      // Taken before the separators change, so "work\data" is kept here while dataPath becomes
      // "work/data".
      rawDataPath = configured;
      dataPath = configured;
      for (char& c : dataPath)
        if (c == '\\') c = '/';
      backup::CorPath(execDir, dataPath);
    }
  }

  ctx->etalonDbName = Copy(etalon);
  ctx->emptyDbName = Copy(empty);
  ctx->dataPath = Copy(dataPath);
  ctx->rawDataPath = Copy(rawDataPath);
  // The copies are checked together: one failure discards the whole context, and KavroA_close
  // frees those that succeeded, since std::free ignores null.
  if (!ctx->etalonDbName || !ctx->emptyDbName || !ctx->dataPath || !ctx->rawDataPath) {
    // Reports the combined need, four lengths plus four terminators, not the size of the copy that
    // failed.
    MallocError(dataPath.size() + rawDataPath.size() + etalon.size() + empty.size() + 4);
    KavroA_close(ctx);
    return nullptr;
  }
  return ctx;
}

void KavroA_close(KavroaCtx* ctx) {
  if (ctx == nullptr) return;
  std::free(ctx->etalonDbName);
  std::free(ctx->emptyDbName);
  std::free(ctx->dataPath);
  std::free(ctx->rawDataPath);
  std::free(ctx);
}

}  // namespace kavroa
