/*
 * Runs the functions that reach outside the text: files, environment variables, run arguments,
 * database names and other records. The simple ones evaluate their argument, check it and print
 * the result through the context. FMT, REF and NEWREC go through NestedRun, which saves the outer
 * state, lets the inner format write to a separate buffer, and then prints that buffer at the
 * outer position. For these, NestingAllowed comes first, then the FormatNestingScope, then the
 * NestedRun, which ends in Finish or Abandon. The allowed names and the process environment share
 * one mutex.
 */
#include "Outside.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "DateNumber.h"
#include "External.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextFunctions.h"
#include "TextUtil.h"

namespace xpft {
namespace {

// Guards the set of names as well as the getenv, setenv and unsetenv calls below.
std::mutex g_envMutex;
std::set<std::string>& AllowedNames() {
  static std::set<std::string> names;
  return names;
}

// An '=' would end the name early in a name=value pair. The bytes are read as unsigned so that
// UTF-8 bytes from 0x80 up pass instead of comparing as negative control codes.
bool IsVariableName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c == '=' || c < 0x20) return false;
  }
  return true;
}

}  // namespace

void AllowEnvironmentName(const std::string& name) {
  if (!IsVariableName(name)) return;
  std::lock_guard<std::mutex> lock(g_envMutex);
  AllowedNames().insert(name);
}

bool IsEnvironmentNameAllowed(const std::string& name) {
  if (!IsVariableName(name)) return false;
  // The prefix alone is not enough: "XPFT_" has size 5 and must be in the set, while "XPFT_A"
  // passes without taking the lock.
  if (name.size() > 5 && name.compare(0, 5, "XPFT_") == 0) return true;
  std::lock_guard<std::mutex> lock(g_envMutex);
  return AllowedNames().count(name) != 0;
}

namespace ast {
namespace {

// The run state a nested run saves, and the states it pushes; a run that
// unwinds early (an exception, a database that does not open) pops them
// without printing.
class NestedRun {
 public:
  // own: the string the inner output goes to, or null for a buffer of the
  // context's own.
  NestedRun(IPftContext* ctx, std::string* own)
      : ctx_(ctx),
        own_(own),
        line_(ctx->GetLine()),
        col_(ctx->GetCol()),
        ifThenElse_(ctx->GetIfThenElse()),
        while_(ctx->GetWhile()),
        continue_(ctx->GetContinue()),
        exit_(ctx->GetExit()),
        uni_(ctx->GetUniCount()) {
    if (own_) {
      ctx_->PushState(own_);
    } else {
      ctx_->PushState();
    }
    ctx_->Start();
    // The group state is pushed before EndRepGroup changes it, so that the pop brings the outer
    // group back.
    ctx_->PushRepGrpState();
    ctx_->EndRepGroup();
    ctx_->SetIfThenElse(false);
    ctx_->SetWhile(false);
    ctx_->SetContinue(false);
    ctx_->SetExit(false);
    // Set after PushState and Start, so the inner format begins at the outer position whatever
    // those calls left there.
    ctx_->SetLine(line_);
    ctx_->SetCol(col_);
  }
  ~NestedRun() {
    if (!done_) Abandon();
  }
  NestedRun(const NestedRun&) = delete;
  NestedRun& operator=(const NestedRun&) = delete;

  // Pops the states and prints nothing.
  void Abandon() {
    // Set first, so the destructor does not pop the states a second time.
    done_ = true;
    if (own_) ctx_->ResetBuffer();
    ctx_->PopState();
    ctx_->PopRepGrpState();
    RestoreFlags();
  }

  // Pops the states (the inner error code goes with them) and prints the
  // inner output where the outer format stands.
  void Finish() {
    done_ = true;
    // Read before the pop, while the context still holds the inner position. It is put back after
    // Print, so the outer format goes on from where the inner one ended.
    const int line = ctx_->GetLine();
    const int col = ctx_->GetCol();
    std::string text;
    if (own_) {
      ctx_->ResetBuffer();
    } else {
      ctx_->GetText(text);
    }
    ctx_->PopState();
    ctx_->PopRepGrpState();
    // Comes after both pops so that the text reaches the outer output and not the inner buffer.
    ctx_->Print(own_ ? *own_ : text);
    ctx_->SetLine(line);
    ctx_->SetCol(col);
    RestoreFlags();
    ctx_->SetBreak(false);
  }

 private:
  void RestoreFlags() {
    ctx_->SetIfThenElse(ifThenElse_);
    ctx_->SetWhile(while_);
    ctx_->SetContinue(continue_);
    ctx_->SetExit(exit_);
    ctx_->SetUniCount(uni_);
  }
  IPftContext* ctx_;
  std::string* own_;
  int line_;
  int col_;
  bool ifThenElse_;
  bool while_;
  bool continue_;
  bool exit_;
  int uni_;
  bool done_ = false;
};

// False (after reporting error 57) when one more nested run would be too
// deep.
bool NestingAllowed(IPftContext* ctx, const NestedSource& source) {
  if (!FormatNestingScope::Exceeded()) return true;
  PftExpr::LogError(ctx, source.name, "format nesting too deep", source.line, source.column, 57);
  return false;
}

// An expression takes precedence over a fixed name, even when it yields an empty text; the
// context's database is the default only when neither is given.
std::string TargetDb(IPftContext* ctx, IStringCommand* dbFormat, const std::string& db) {
  std::string name;
  if (dbFormat) {
    dbFormat->GetStrVal(ctx, name);
  } else if (!db.empty()) {
    name = db;
  } else {
    name = ctx->GetDbFullName();
  }
  return name;
}

// True when `name` names the context's database; `name` then becomes its
// full name, the one it opens again by (a companion's printed "text" would
// open another database).
bool CurrentDb(IPftContext* ctx, std::string& name) {
  if (!ctx->IsCurrentDb(name)) return false;
  name = ctx->GetDbFullName();
  return true;
}

// The name is checked before the context sees it, so a refused name never reaches OpenAltDb.
bool OpenAlt(IPftContext* ctx, const std::string& name) { return IsOpenableDbName(name) && ctx->OpenAltDb(name); }

}  // namespace

bool IsOpenableDbName(const std::string& name) {
  // ".." is refused anywhere in the name, so "a..b" fails while "a.b" passes.
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void SfncCat::DoCmd(IPftContext* ctx) {
  if (!file_) return;
  std::string text;
  GetArguments(ctx, file_.get(), text);
  if (text.empty()) return;
  const FileArgument file = ParseFileArgument(text);
  // The executable's folder holds the main ini with its logins: never shown.
  if (file.kind == kPathExecutable) return;
  std::string path;
  size_t size = 0;
  // The buffer belongs to this function, which must release it with std::free once the text is
  // decoded.
  char* bytes = ctx->ReadFile(file.kind, file.name, file.skipDeposit, path, size);
  if (!bytes) return;
  std::wstring chars;
  utils::TextUtil::ReadAllText(bytes, static_cast<int>(size), chars);
  std::free(bytes);
  std::string out;
  utils::TextUtil::ConvertToUTF8(chars, out);
  ctx->Print(out);
}

void SfncFileInfo::DoCmd(IPftContext* ctx) {
  if (!path_) return;
  std::string text;
  GetArguments(ctx, path_.get(), text);
  if (text.empty()) return;
  std::string out;
  if (part_ == kFilePath) {
    out = utils::PathUtil::GetDirectoryName(text);
    // Ends the directory with the separator it already uses: `a\b` becomes `a\b\`. A directory
    // without one gets '/'.
    const size_t sep = out.find_last_of("/\\");
    out += sep == std::string::npos ? '/' : out[sep];
  } else if (part_ == kFileExt) {
    out = utils::PathUtil::GetExtension(text);
  } else {
    out = utils::PathUtil::GetFileName(text);
  }
  ctx->Print(out);
}

void SfncGetEnv::DoCmd(IPftContext* ctx) {
  if (!name_) return;
  std::string name;
  GetArguments(ctx, name_.get(), name);
  if (!IsEnvironmentNameAllowed(name)) return;
  std::string value;
  {
    // The value is copied under the lock because a later setenv or unsetenv may invalidate the
    // pointer getenv returned.
    std::lock_guard<std::mutex> lock(g_envMutex);
    const char* v = std::getenv(name.c_str());
    if (v) value = v;
  }
  ctx->Print(value);
}

void SfncPutEnv::DoCmd(IPftContext* ctx) {
  if (!setting_) return;
  std::string text;
  GetArguments(ctx, setting_.get(), text);
  if (text.empty()) return;
  // The first '=' splits, so "XPFT_A=b=c" sets the value "b=c" and "XPFT_A=" sets an empty one.
  // Without '=' eq is npos, the whole text is the name, and the variable is removed.
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  bool ok = false;
  // A zero byte would silently cut the value at c_str(), so such a text counts as refused.
  if (IsEnvironmentNameAllowed(name) && text.find('\0') == std::string::npos) {
    // setenv and unsetenv copy what they keep, so nothing of this node
    // stays in the environment.
    std::lock_guard<std::mutex> lock(g_envMutex);
    ok = eq == std::string::npos ? unsetenv(name.c_str()) == 0
                                 : setenv(name.c_str(), text.c_str() + eq + 1, 1) == 0;
  }
  if (!ok) ctx->Print(text);
}

void SfncArg::DoCmd(IPftContext* ctx) {
  if (!number_) return;
  const int n = TruncToInt(number_->GetNumVal(ctx));
  // Arguments count from 1, so n = 1 reads element 0. The test precedes the cast to size_t, where
  // a negative n would turn huge.
  if (n < 1) return;
  const ArgList* args = ctx->GetArgs();
  if (!args || args->size() < static_cast<size_t>(n)) return;
  ctx->Print((*args)[static_cast<size_t>(n) - 1]);
}

void SfncDb::GetStrVal(IPftContext* ctx, std::string& out) {
  out = ctx->GetDbName();
  utils::StringUtils::ToUpper(out);
}

void SfncDb::DoCmd(IPftContext* ctx) {
  std::string name;
  GetStrVal(ctx, name);
  ctx->Print(name);
}

void SfncFmt::DoCmd(IPftContext* ctx) {
  if (!NestingAllowed(ctx, source_)) return;
  FormatNestingScope nesting;
  // Declared before run so that it outlives it: the context writes to this string until run's
  // Finish or destructor resets the buffer.
  std::string out;
  NestedRun run(ctx, &out);
  if (format_) format_->DoCmd(ctx);
  run.Finish();
}

void SfncRef::DoCmd(IPftContext* ctx) {
  if (!mfn_) return;
  std::vector<long double> values;
  mfn_->GetNumVals(ctx, values);
  std::vector<int> mfns;
  for (long double v : values) {
    const int mfn = TruncToInt(v);
    // Only positive numbers are kept, in their order and with duplicates: 3, 0, -2, 3 leaves 3, 3.
    if (mfn > 0) mfns.push_back(mfn);
  }
  if (mfns.empty()) return;
  // Evaluated before the nested run starts, so the name expression still works in the outer state.
  std::string name = TargetDb(ctx, dbFormat_.get(), db_);
  const bool current = CurrentDb(ctx, name);
  if (!NestingAllowed(ctx, source_)) return;
  FormatNestingScope nesting;
  std::string out;
  NestedRun run(ctx, &out);
  auto visitOther = [&](size_t from) {
    for (size_t i = from; i < mfns.size(); ++i) {
      // A record that does not load is skipped; the database is closed once, after the last one.
      if (ctx->LoadRecord(mfns[i]) && format_) format_->DoCmd(ctx);
    }
    ctx->CloseAltDb();
  };
  if (!current) {
    if (!OpenAlt(ctx, name)) {
      run.Abandon();
      return;
    }
    visitOther(0);
  } else {
    for (size_t i = 0; i < mfns.size(); ++i) {
      if (ctx->LoadAltRecord(mfns[i])) {
        if (format_) format_->DoCmd(ctx);
        // Each record loaded this way is closed before the next is loaded.
        ctx->CloseAltRecord();
      } else if (i == 0) {
        // No shelf for it here: read the records through a second opening.
        if (OpenAlt(ctx, name)) visitOther(0);
        break;
      }
    }
  }
  run.Finish();
}

void SfncNewRec::DoCmd(IPftContext* ctx) {
  std::string name = TargetDb(ctx, dbFormat_.get(), db_);
  const bool current = CurrentDb(ctx, name);
  if (!NestingAllowed(ctx, source_)) return;
  FormatNestingScope nesting;
  // With no string given, the output collects in the context's own buffer and Finish fetches it by
  // GetText.
  NestedRun run(ctx, nullptr);
  auto inOther = [&]() {
    // The format runs only if a record was created, but the database opened for it is closed
    // either way.
    if (ctx->NewRecord() > 0 && format_) format_->DoCmd(ctx);
    ctx->CloseAltDb();
  };
  if (!current) {
    if (!OpenAlt(ctx, name)) {
      run.Abandon();
      return;
    }
    inOther();
  } else if (ctx->NewAltRecord() > 0) {
    if (format_) format_->DoCmd(ctx);
    // The current database is first asked for a record beside the present one; a second opening is
    // used only if that gives none.
    ctx->CloseAltRecord();
  } else if (OpenAlt(ctx, name)) {
    inOther();
  }
  run.Finish();
}

}  // namespace ast
}  // namespace xpft
