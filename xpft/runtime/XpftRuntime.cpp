// The entry points through which the rest of the system prepares and runs
// XPFT formats in a space, and the services the runtime installs.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Kavro64Cache.h"
#include "Kavro64Context.h"
#include "Record.h"
#include "XpftFormatter.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "fmt_codes.h"
#include "result_codes.h"
#include "space.h"
#include "Xpft.h"

namespace xpft {

namespace {

// The space's output buffer grows in steps of this many bytes.
constexpr int kOutputStep = kavro_01::kSpaceBufCapacity;

std::shared_ptr<Kavro64Cache> NewCache() { return std::make_shared<Kavro64Cache>(false); }
void SetCacheFileDateCheck(Kavro64Cache* cache, bool on) { cache->SetFileDateCheck(on); }
void ClearCache(Kavro64Cache* cache) { cache->Clear(); }
std::shared_ptr<Record> NewRecord() { return std::make_shared<Record>(); }

void SetRuntimeServices(app::KavroServices& services) {
  services.xpftCacheCreate = &NewCache;
  services.xpftCacheSetFileDateCheck = &SetCacheFileDateCheck;
  services.xpftCacheClear = &ClearCache;
  services.xpftRecordCreate = &NewRecord;
  services.xpftInit = &Kavro_InitXPFT;
  services.xpftFormat = &Kavro_FormatXPFT;
  services.xpftErrorText = &Kavro_XPFTError;
  services.xpftSetError = &Kavro_XPFTSetError;
}

// Copies the output into the space's buffer, growing it when needed.
int CopyOutput(TKavroSpace* space, Kavro64Context& ctx) {
  size_t length = 0;
  const char* text = ctx.GetBuffer(length);
  if (length == 0) return kOk;
  if (static_cast<size_t>(space->outCap) < length) {
    const size_t capacity = (length + kOutputStep - 1) / kOutputStep * kOutputStep;
    char* grown = static_cast<char*>(std::realloc(space->out, capacity + 1));
    if (!grown) {
      ctx.SetErrorCode(-1);
      ctx.SetErrorText("realloc failed " + std::to_string(capacity + 1));
      return kNoMemory;
    }
    space->out = grown;
    space->outCap = static_cast<int32_t>(capacity);
  }
  std::memcpy(space->out, text, length);
  space->out[length] = '\0';
  return kOk;
}

}  // namespace

int Kavro_InitXPFT(TKavroSpace* space, const char* text, int length) {
  if (!space || !space->app) return kNotOpen;
  if (space->xpftContext) {
    space->xpftContext->Clear();
  } else {
    space->xpftContext = std::make_shared<Kavro64Context>(space);
  }
  Kavro64Context& ctx = *space->xpftContext;
  std::string format;
  if (text && length > 0) format.assign(text, static_cast<size_t>(length));
  // The lexer would stop at a NUL: a format with text after one is refused
  // whole, as the classic formatter refuses it.
  if (fmt_64::HoldsNul(format)) {
    space->xpftFormat.reset();
    ctx.SetErrorCode(fmt_64::kFmtErrUnexpected);
    ctx.SetErrorText("format text holds a NUL byte");
    return ctx.GetErrorCode();
  }
  if (!format.empty() && format[0] == '!') {
    format.erase(0, 1);
  } else if (format.empty() || format[0] != '@') {
    backup::AnsiToUtf8(format);
  }
  space->xpftFormat = ctx.GetPrintFormat(format);
  return ctx.GetErrorCode();
}

int Kavro_FormatXPFT(TKavroSpace* space, int shelf, int altShelf) {
  if (!space) return -1;
  if (space->out) space->out[0] = '\0';
  if (!space->xpftContext || !space->xpftFormat) return -1;
  // The formatter is held for the run: a host hook may prepare another
  // format in this space meanwhile.
  const std::shared_ptr<XpftFormatter> formatter = space->xpftFormat;
  const std::shared_ptr<Kavro64Context> ctx = space->xpftContext;
  ctx->Clear();
  const int code = ctx->Run(*formatter, shelf, altShelf);
  if (CopyOutput(space, *ctx) != kOk) return kNoMemory;
  return code;
}

const char* Kavro_FormatResult(TKavroSpace* space) { return space ? space->out : nullptr; }

void Kavro_ClearXPFTFieldCache(TKavroSpace* space) {
  if (space && space->xpftContext) space->xpftContext->ClearFieldCache();
}

void InstallRuntimeServices(app::KavroAppContext* ctx) {
  app::KavroServices services = app::GetServices();
  SetRuntimeServices(services);
  app::SetServices(services);
  if (!ctx) return;
  SetRuntimeServices(ctx->services);
  if (!ctx->xpftCache) ctx->xpftCache = NewCache();
  if (!ctx->globalRecord) ctx->globalRecord = NewRecord();
}

}  // namespace xpft
