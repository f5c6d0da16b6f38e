// Records of the context's database and of other databases: loading into
// the current shelf or a nested shelf, new records, writes and deletes under
// the record-update switch, opening other databases (through their
// parameter files, on the server, or through a forwarding server), and the
// search that formats run.

#include "Kavro64Context.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppPrefix.h"
#include "ClientContext.h"
#include "IniFile.h"
#include "TextHelpers.h"
#include "KavroClient.h"
#include "Lists.h"
#include "RedirectUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "app_context.h"
#include "boolean_search.h"
#include "db_files.h"
#include "fields.h"
#include "index_tables.h"
#include "locks.h"
#include "master_file.h"
#include "open_db.h"
#include "operand_postings.h"
#include "postings.h"
#include "record_read.h"
#include "record_update.h"
#include "result_codes.h"
#include "space.h"
#include "terms.h"

namespace xpft {

namespace {

// Seconds a write started by a format waits for the database's lock.
constexpr int kWriteWait = 300;
// Shelves of a database opened by a format.
constexpr int kOpenShelves = 3;
// Longest term of a term query, in UTF-8 bytes (the engine's term buffer
// holds one byte more for its terminator).
constexpr size_t kMaxTermBytes = 254;
// Location entries of a parameter file.
constexpr size_t kParEntries = 11;

bool Loaded(int rc) { return rc == kOk || rc == kRecordLocked || rc == kRecordDeleted; }

}  // namespace

bool Kavro64Context::Updates() const { return app_ && app_->xpftUpdate; }

void Kavro64Context::PrepareFieldCache() {
  if (UseFieldCache()) FieldCache();
}

void Kavro64Context::DropFieldCache() {
  if (fieldCache_) fieldCache_->Clear();
}

// ---- Records and shelves ----

bool Kavro64Context::LoadRecord(int mfn) {
  if (!space_ || currShelf_ >= space_->shelfCount) return false;
  const bool loaded = Loaded(kavro_32::KavroRecord(space_, currShelf_, mfn));
  DropFieldCache();
  return loaded;
}

bool Kavro64Context::LoadAltRecord(int mfn) {
  if (!space_) return false;
  const bool grow = altShelf_ >= space_->shelfCount;
  if (grow && (kavro_32::KavroInitAltShelf(space_, altShelf_ + 1) != kOk || altShelf_ >= space_->shelfCount))
    return false;
  const bool loaded = Loaded(kavro_32::KavroRecord(space_, altShelf_, mfn));
  DropFieldCache();
  if (!loaded) {
    // The shelf grown for the record goes again.
    if (grow && altShelf_ > 0) kavro_32::KavroInitAltShelf(space_, altShelf_);
    return false;
  }
  currShelf_ = altShelf_;
  ++altShelf_;
  return true;
}

void Kavro64Context::CloseAltRecord() {
  if (space_ && altShelf_ > baseShelves_ && altShelf_ > 1) kavro_32::KavroInitAltShelf(space_, altShelf_ - 1);
  --altShelf_;
  currShelf_ = std::max(altShelf_ - 1, 0);
  DropFieldCache();
}

int Kavro64Context::NewRecord() {
  if (!space_ || currShelf_ >= space_->shelfCount) return 0;
  const int rc = kavro_32::Kavronewrec(space_, currShelf_);
  DropFieldCache();
  return rc == kOk ? 1 : 0;
}

int Kavro64Context::NewAltRecord() {
  if (!space_) return 0;
  if (altShelf_ >= space_->shelfCount &&
      (kavro_32::KavroInitAltShelf(space_, altShelf_ + 1) != kOk || altShelf_ >= space_->shelfCount))
    return 0;
  const int rc = kavro_32::Kavronewrec(space_, altShelf_);
  DropFieldCache();
  if (rc != kOk) return 0;
  currShelf_ = altShelf_;
  ++altShelf_;
  return 1;
}

int Kavro64Context::DeleteRecord(bool invert) {
  if (!space_) return kNotOpen;
  if (!Updates()) return kUpdateRefused;
  if (!kavro_32::KavroShelf(space_, currShelf_)) return kBadShelf;
  const bool wasDeleted = (kavro_32::Kavrorecstatus(space_, currShelf_, 0) & kavro_01::ST_DELETED) != 0;
  kavro_32::Kavrorecdel(space_, currShelf_);
  int written = 0;
  int indexed = 0;
  const int rc = kavro_32::KavroRecUpdateTime(space_, currShelf_, false, invert, kWriteWait, written, indexed);
  const int result = rc != kOk ? rc : written != kOk ? written : indexed;
  // A delete that did not reach the file leaves the shelf record as it was.
  if ((rc != kOk || written != kOk) && !wasDeleted) kavro_32::Kavrorecundelete(space_, currShelf_);
  DropFieldCache();
  return result;
}

int Kavro64Context::WriteRecord(bool master, bool invert) {
  if (!space_) return kNotOpen;
  if (!Updates()) return kUpdateRefused;
  if (!master && !invert) return kOk;
  if (master) {
    int written = 0;
    int indexed = 0;
    const int rc = kavro_32::KavroRecUpdateTime(space_, currShelf_, false, invert, kWriteWait, written, indexed);
    if (rc != kOk) return rc;
    return written != kOk ? written : indexed;
  }
  const int mfn = kavro_32::Kavromfn(space_, currShelf_);
  if (mfn <= 0) return kOk;
  return kavro_32::KavroRecIfUpdateTime(space_, currShelf_, mfn, kWriteWait);
}

// ---- Other databases ----

bool Kavro64Context::OpenDbPar(std::string& name, std::vector<std::string>& entries) {
  entries.clear();
  std::string original = name;
  utils::StringUtils::ToLower(original);
  const std::string dataPath = app_ && app_->dataPath ? app_->dataPath : "";
  kavro_01::TStringList list;
  const int rc = backup::OpenDb(app_ && app_->execDir ? app_->execDir : "", dataPath.c_str(), name, &list);
  for (int i = 0; i < list.GetCount(); ++i) entries.emplace_back(list.Get(i) ? list.Get(i) : "");
  // Entry 11 is always there, so that location kind 12 has a folder: the
  // file's line 11 when it has one, else the data path.
  const std::string execDir = app_ && app_->execDir ? app_->execDir : "";
  std::string base = dataPath;
  backup::CorPath(execDir, base);
  while (entries.size() < kParEntries) entries.push_back(base);
  if (rc == kOk && list.GetCount() < static_cast<int>(kParEntries)) {
    std::string plain = name == "text" ? original.substr(0, original.find("--text")) : name;
    kavro_01::TStringList lines;
    lines.LoadFromFile((dataPath + plain + ".par").c_str());
    for (int i = 0; i < lines.GetCount(); ++i) {
      const std::string line = lines.Get(i) ? lines.Get(i) : "";
      const size_t eq = line.find('=');
      if (eq == std::string::npos || utils::TextUtil::Int32ParseExact(line.substr(0, eq).c_str(), 0) != 11)
        continue;
      std::string value = line.substr(eq + 1);
      if (name == "text") value += plain + "--text\\";
      std::replace(value.begin(), value.end(), '\\', '/');
      backup::CorPath(execDir, value);
      entries[kParEntries - 1] = value;
    }
  }
  return rc == kOk;
}

void Kavro64Context::CloseOwnSpace(TKavroSpace* space) {
  if (!space) return;
  if (space->xpftContext.get() == this) {
    // The space does not own this context: a null deleter's copy is dropped.
    space->xpftContext.reset();
  }
  if (app_ && app_->morphSpace == space) app_->morphSpace = nullptr;
  kavro_32::Kavroclose(space);
}

TKavroSpace* Kavro64Context::OpenNewSpace(std::string name) {
  if (!app_) return nullptr;
  // Forwarding key: "<db>%KEY%" opens db on the server named by [REDIRECT] KEY.
  if (name.find('%') != std::string::npos) {
    std::string plain, address, login, password;
    if (utils::RedirectUtil::GetRedirectDb(app_->mainIni, name, plain, address, login, password)) {
      name = plain;
      auto forwarding = std::make_shared<client::KavroClient>();
      const char arm[2] = {app_->redirectArm > 0 ? app_->redirectArm : 'C', '\0'};
      forwarding->InitRedirect(app::AppPrefixText(), address, login, password, arm);
      forwarding->LoadIni(app_->mainIni);
      // A local application reaches its first server through the client's
      // services.
      if (!app_->services.clientReadRecord) client::FillClientServices(app_->services);
      app_->client = forwarding;
      app_->clientMode = true;
    }
  }
  std::string lower = name;
  utils::StringUtils::ToLower(lower);
  std::string plainName = lower;
  const size_t companion = plainName.find("--text");
  if (companion != std::string::npos) plainName.erase(companion);
  // Names become paths and lock names: only plain names pass.
  if (!backup::IsSafeDbName(plainName) || (companion != std::string::npos && companion + 6 != lower.size()))
    return nullptr;
  // A database without a parameter file is looked for in the data folder.
  kavro_32::OpenDbOptions options;
  options.shelves = kOpenShelves;
  options.parFileRequired = false;
  const kavro_32::DbFolders folders{app_->execDir ? app_->execDir : "", app_->dataPath ? app_->dataPath : ""};
  int rc = kOk;
  return kavro_32::OpenDbByName(app_, lower, folders, options, rc);
}

bool Kavro64Context::OpenDb(std::string name) {
  // The database opens on a space of its own, which the context then owns;
  // a space it owned before is closed, one it does not own is left alone.
  TKavroSpace* opened = OpenNewSpace(std::move(name));
  if (ownsSpace_ && space_) CloseOwnSpace(space_);
  ownsSpace_ = opened != nullptr;
  space_ = opened;
  DropFieldCache();
  return space_ != nullptr;
}

bool Kavro64Context::OpenAltDb(std::string name) {
  // The caller saved the space it replaces; the new one is closed by
  // CloseAltDb.
  space_ = OpenNewSpace(std::move(name));
  currShelf_ = 0;
  altShelf_ = 1;
  DropFieldCache();
  return space_ != nullptr;
}

void Kavro64Context::CloseAltDb() {
  if (space_) {
    CloseOwnSpace(space_);
    space_ = nullptr;
  }
  DropFieldCache();
}

// ---- Search ----

void Kavro64Context::SearchMfn(std::string db, std::string query, size_t from, size_t count, QueryType type,
                               std::vector<int>& out) {
  if (!app_ || db.empty() || query.empty() || count == 0) return;
  if (!app_->clientMode && !(space_ && space_->trm)) return;
  if (type != kQueryTerm && type != kQuerySearch && type != kQuerySearchExtended) return;
  utils::StringUtils::ToLower(db);
  const std::shared_ptr<client::KavroClient> savedClient = app_->client;
  const bool savedMode = app_->clientMode;
  TKavroSpace* space = space_;
  const bool other = !IsCurrentDb(db);
  if (other) space = OpenNewSpace(db);

  if (space && (type == kQuerySearch || type == kQuerySearchExtended)) {
    std::string expression = query;
    backup::Translate(expression, nullptr);
    TKavroSpace* morph = nullptr;
    if (!app_->clientMode && app_->mainIni) {
      const std::string morphName = app_->mainIni->Get("FullText", "MORPH", "MORPH");
      const std::string morphSwitch = app_->mainIni->Get("FullText", "Morphology", "1");
      bool exact = false;
      const int on = utils::TextUtil::Int32ParseExact(morphSwitch.c_str(), exact);
      if (!morphName.empty() && (!exact || on > 0)) {
        if (morphName_ != morphName) {  // a missing one is not looked for again
          if (morph_) CloseOwnSpace(morph_);
          morph_ = OpenNewSpace(morphName);
          morphName_ = morphName;
        }
        morph = morph_;
        if (morph) Tmthrd_32::InitMorph(morph, app_->morphPrefix ? app_->morphPrefix : "");
      }
    }
    if (!morph && !app_->clientMode) Tmthrd_32::ClearMorph(space);
    kavro_01::TIntList hits;
    Search18::KavroFreeKavroSearch(space, expression, &hits, false, type == kQuerySearchExtended);
    // Detached again; the space stays open for the next search.
    if (morph) Tmthrd_32::ClearMorph(space);
    for (int i = 0; i < hits.GetCount() && out.size() < count; ++i) {
      if (static_cast<size_t>(i) >= from) out.push_back(hits.Get(i));
    }
  } else if (space && type == kQueryTerm) {
    bool prefix = false;
    if (!query.empty() && query.back() == '$') {
      query.pop_back();
      prefix = true;
    }
    std::wstring chars;
    utils::TextUtil::ReadAllText(query.data(), static_cast<int>(query.size()), chars);
    utils::StringUtils::ToUpper(chars);
    std::string term;
    utils::TextUtil::ConvertToUTF8(chars, term);
    term.resize(utils::utf8::CutPoint(term, kMaxTermBytes));
    char buffer[kMaxTermBytes + 1] = {};
    term.copy(buffer, term.size());
    const std::string start = buffer;
    auto matches = [&](int rc) {
      if (!prefix) return rc == kOk;
      if (rc != kOk && rc != kTermNotFound && rc != kPastLastTerm && rc != kBeforeFirstTerm) return false;
      return std::string(buffer).compare(0, start.size(), start) == 0;
    };
    std::set<int> seen;
    int rc = kavro_32::Kavrofind(space, buffer);
    while (matches(rc) && out.size() < count) {
      while (kavro_32::Kavronxtpost(space) == kOk && out.size() < count) {
        const int mfn = kavro_32::Kavroposting(space, 1);
        if (!seen.insert(mfn).second) continue;
        if (seen.size() - 1 >= from) out.push_back(mfn);
      }
      if (!prefix) break;
      rc = kavro_32::Kavronxtterm(space, buffer);
      // The last term: nothing follows it.
      if (rc == kPastLastTerm) break;
    }
  }

  if (other) {
    if (app_->client != savedClient) app_->client = savedClient;
    app_->clientMode = savedMode;
    if (space) CloseOwnSpace(space);
  }
}

}  // namespace xpft
