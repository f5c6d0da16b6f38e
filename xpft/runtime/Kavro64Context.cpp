// The context's run state, its lifetime, the state stacks, variables and
// the current record's numbers.

#include "Kavro64Context.h"

#include <algorithm>
#include <cstdlib>

#include "AppPrefix.h"
#include "Kavro64Cache.h"
#include "XpftFormatter.h"
#include "XpftLog.h"
#include "ast/CommandList.h"
#include "app_context.h"
#include "db_files.h"
#include "record_read.h"
#include "space.h"

namespace xpft {

Kavro64Context::Kavro64Context(TKavroSpace* space)
    : space_(space),
      app_(space ? space->app : nullptr),
      baseShelves_(space ? space->shelfCount : 0),
      out_(new std::string) {}

Kavro64Context::~Kavro64Context() {
  fieldCache_.reset();
  if (morph_) {
    if (app_ && app_->morphSpace == morph_) app_->morphSpace = nullptr;
    kavro_32::Kavroclose(morph_);
  }
  std::free(ufArg_);
  std::free(ufOut_);
  app_ = nullptr;
  space_ = nullptr;
  if (ownsOut_) delete out_;
  // Buffers of states a broken run left pushed.
  for (BufferStackItem& item : states_) {
    if (item.ownsBuffer) delete item.buffer;
  }
}

int Kavro64Context::Run(const XpftFormatter& formatter, int shelf, int altShelf) {
  Start();
  SetCurrShelf(shelf);
  SetAltShelf(altShelf);
  try {
    if (ast::CommandList* commands = formatter.GetCmdList()) commands->DoCmd(this);
  } catch (const std::exception& e) {
    // The command list catches what its nodes throw; this is only its own.
    Fail(ast::kErrorLimit, std::string("internal error: ") + e.what());
  }
  if (errorCode_ == kErrorLoopLimit) AppendBuffer(GetRepGroupError());
  return errorCode_ != 0 ? errorCode_ : discardedCode_;
}

// ---- Run state ----

void Kavro64Context::Start() {
  const int col = col_;
  if (out_) out_->clear();
  line_ = 0;
  col_ = extFmt_ ? col : 0;
}

void Kavro64Context::Clear(bool dropFieldCache) {
  inGroup_ = false;
  hasMore_ = false;
  mode_ = kModeProof;
  upper_ = false;
  occurrence_ = 0;
  tag_ = 0;
  limit_ = 0;
  SetMargin(0, 0);
  if (dropFieldCache && fieldCache_) fieldCache_->Clear();
  errorCode_ = 0;
  discardedCode_ = 0;
  errorText_.clear();
  break_ = ifThenElse_ = while_ = continue_ = exit_ = false;
}

int Kavro64Context::GetUniCount() { return app_ ? app_->uniforCounter : 0; }

void Kavro64Context::SetUniCount(int count) {
  if (app_) app_->uniforCounter = count;
}

void Kavro64Context::AppendErrorText(const std::string& text) {
  if (errorText_.empty()) {
    errorText_ = text;
  } else {
    errorText_ += "\r\n";
    errorText_ += text;
  }
}

void Kavro64Context::Fail(int code, const std::string& message) {
  errorCode_ = code;
  // The error text is emptied for every run: a message already in it has
  // been logged in this run.
  const bool seen = errorText_.find(message) != std::string::npos;
  AppendErrorText(message);
  if (!seen) WriteLog(LogChannel::kError, GetAppPrefix(), message);
}

std::shared_ptr<XpftFormatter> Kavro64Context::GetPrintFormat(const std::string& spec) {
  if (!app_) return nullptr;
  if (!app_->xpftCache) app_->xpftCache = std::make_shared<Kavro64Cache>(false);
  return app_->xpftCache->GetFormat(this, spec);
}

std::string Kavro64Context::GetAppPrefix() { return std::string(app::AppPrefixText()); }

// ---- Output states ----

void Kavro64Context::PushState() {
  PushState(new std::string);
  ownsOut_ = true;
}

void Kavro64Context::PushState(std::string* buffer) {
  BufferStackItem item;
  item.buffer = out_;
  item.ownsBuffer = ownsOut_;
  item.line = line_;
  item.col = col_;
  if (app_) {
    item.client = app_->client;
    item.clientMode = app_->clientMode;
  }
  item.space = space_;
  item.currShelf = currShelf_;
  item.altShelf = altShelf_;
  states_.push_back(std::move(item));
  out_ = buffer;
  ownsOut_ = false;
}

void Kavro64Context::ResetBuffer() {
  out_ = nullptr;
  ownsOut_ = false;
}

void Kavro64Context::PopState() {
  if (states_.empty()) return;
  BufferStackItem& item = states_.back();
  if (app_) {
    // A client that the nested work put in (for a database on another
    // server) goes; the caller's comes back.
    if (app_->client != item.client) app_->client = std::move(item.client);
    app_->clientMode = item.clientMode;
  }
  space_ = item.space;
  if (ownsOut_) delete out_;
  out_ = item.buffer;
  ownsOut_ = item.ownsBuffer;
  col_ = item.col;
  line_ = item.line;
  currShelf_ = item.currShelf;
  altShelf_ = item.altShelf;
  states_.pop_back();
}

// ---- Repeat groups ----

void Kavro64Context::PushRepGrpState() {
  repStates_.push_back({hasMore_, inGroup_, tag_, occurrence_, limit_, errorCode_});
}

void Kavro64Context::PopRepGrpState() {
  if (repStates_.empty()) return;
  const RepGroupStackItem item = repStates_.back();
  repStates_.pop_back();
  hasMore_ = item.hasMore;
  inGroup_ = item.inGroup;
  tag_ = item.tag;
  occurrence_ = item.occurrence;
  limit_ = item.limit;
  // The nested work's error is dropped; the first one dropped in a run is
  // kept, so that a run that ends without an error of its own reports it.
  if (errorCode_ != 0 && errorCode_ != item.errorCode && discardedCode_ == 0) discardedCode_ = errorCode_;
  errorCode_ = item.errorCode;
}

void Kavro64Context::BeginRepGroup() {
  inGroup_ = true;
  hasMore_ = false;
  occurrence_ = tag_ = limit_ = 0;
}

void Kavro64Context::EndRepGroup() {
  inGroup_ = false;
  hasMore_ = false;
  occurrence_ = tag_ = limit_ = 0;
}

void Kavro64Context::StartRepGroup() {
  tag_ = 0;
  limit_ = 0;
  hasMore_ = false;
}

int Kavro64Context::NextRepGroup() {
  tag_ = 0;
  ++occurrence_;
  if (occurrence_ >= limit_) hasMore_ = false;
  limit_ = 0;
  return occurrence_;
}

int Kavro64Context::GetGroupMaxOccurrence() { return app_ ? app_->maxCycle : app::kMaxCycleDefault; }

std::string Kavro64Context::GetRepGroupError() {
  return " !!БЕСКОНЕЧНЫЙ ЦИКЛ!! (более " + std::to_string(GetGroupMaxOccurrence()) + ")";
}

// ---- Variables ----

long double Kavro64Context::GetNumVar(int n) {
  if (n < 0 || !app_) return 0;
  auto it = app_->xpftNumVars.find(n);
  return it == app_->xpftNumVars.end() ? 0 : it->second;
}

void Kavro64Context::SetNumVar(int n, long double value) {
  if (n >= 0 && app_) app_->xpftNumVars[n] = value;
}

std::string Kavro64Context::GetStrVar(int n) {
  if (n < 0 || !app_) return std::string();
  auto it = app_->xpftStrVars.find(n);
  return it == app_->xpftStrVars.end() ? std::string() : it->second;
}

void Kavro64Context::SetStrVar(int n, const std::string& text) {
  if (n >= 0 && app_) app_->xpftStrVars[n] = text;
}

Record* Kavro64Context::InitGlobalVar() {
  if (!app_) return nullptr;
  if (!app_->globalRecord) app_->globalRecord = std::make_shared<Record>();
  Record* store = app_->globalRecord.get();
  // Loaded once from the classic formats' copy of the global variables;
  // from then on the XPFT store keeps its own values.
  // Without a scratch space (no memory) the store starts empty.
  if (!store->GetLoaded()) store->Load(app::kavro_app_global_space(app_), 0);
  return store;
}

// ---- The current record and database ----

int Kavro64Context::GetMfn() { return space_ ? std::max(kavro_32::Kavromfn(space_, currShelf_), 0) : 0; }

int Kavro64Context::GetVersion() { return space_ ? std::max(kavro_32::Kavroversion(space_, currShelf_), 0) : 0; }

int Kavro64Context::GetMaxMfn() { return space_ ? std::max(kavro_32::Kavromaxmfn(space_), 0) : 0; }

std::string Kavro64Context::GetDbName() {
  std::string name;
  if (space_ && backup::GetDbNameEK(space_, name)) return backup::kCompanionName;
  return name;
}

std::string Kavro64Context::GetDbFullName() { return space_ ? backup::GetDbFullName(space_) : std::string(); }

}  // namespace xpft
