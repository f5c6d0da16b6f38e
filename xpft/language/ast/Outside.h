// Functions that reach outside the text at hand: CAT, FILENAME, FILEPATH,
// FILEEXT, GETENV, PUTENV, ARG, DB, and the nested runs FMT, REF and
// NEWREC, which run a format without seeing or disturbing the state of the
// format around them.
#pragma once

#include <string>

#include "CommandList.h"
#include "Literals.h"
#include "PftExpr.h"

namespace xpft {

// The environment variables formats may read and change: names beginning
// "XPFT_", and the names a host adds (from its settings). Thread-safe.
void AllowEnvironmentName(const std::string& name);
bool IsEnvironmentNameAllowed(const std::string& name);

namespace ast {

// False for database names that could leave the data folder or are not
// names at all: "/", "\", "..", control bytes, the empty name.
bool IsOpenableDbName(const std::string& name);

class SfncCat : public IStringCommand {
 public:
  explicit SfncCat(CommandList* file) : file_(file) {}
  ~SfncCat() override { delete file_; }
  SfncCat(const SfncCat&) = delete;
  SfncCat& operator=(const SfncCat&) = delete;
  int GetType() const override { return kKindSfncCat; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* file_;
};

// The parts of a path FILENAME, FILEPATH and FILEEXT print.
constexpr int kFileName = 1;
constexpr int kFilePath = 2;
constexpr int kFileExt = 3;

class SfncFileInfo : public IStringCommand {
 public:
  SfncFileInfo(int part, CommandList* path) : part_(part), path_(path) {}
  ~SfncFileInfo() override { delete path_; }
  SfncFileInfo(const SfncFileInfo&) = delete;
  SfncFileInfo& operator=(const SfncFileInfo&) = delete;
  int GetType() const override { return kKindSfncFileInfo; }
  void DoCmd(IPftContext* ctx) override;

 private:
  int part_;
  CommandList* path_;
};

class SfncGetEnv : public IStringCommand {
 public:
  explicit SfncGetEnv(CommandList* name) : name_(name) {}
  ~SfncGetEnv() override { delete name_; }
  SfncGetEnv(const SfncGetEnv&) = delete;
  SfncGetEnv& operator=(const SfncGetEnv&) = delete;
  int GetType() const override { return kKindSfncGetEnv; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* name_;
};

// PUTENV(name=value) sets, PUTENV(name) removes; a refused or failed
// setting prints its own text.
class SfncPutEnv : public IStringCommand {
 public:
  explicit SfncPutEnv(CommandList* setting) : setting_(setting) {}
  ~SfncPutEnv() override { delete setting_; }
  SfncPutEnv(const SfncPutEnv&) = delete;
  SfncPutEnv& operator=(const SfncPutEnv&) = delete;
  int GetType() const override { return kKindSfncPutEnv; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* setting_;
};

class SfncArg : public IStringCommand {
 public:
  explicit SfncArg(INumeric* number) : number_(number) {}
  ~SfncArg() override { delete number_; }
  SfncArg(const SfncArg&) = delete;
  SfncArg& operator=(const SfncArg&) = delete;
  int GetType() const override { return kKindSfncArg; }
  void DoCmd(IPftContext* ctx) override;

 private:
  INumeric* number_;
};

class SfncDb : public IStringCommand {
 public:
  int GetType() const override { return kKindSfncDb; }
  void GetStrVal(IPftContext* ctx, std::string& out) override;
  void DoCmd(IPftContext* ctx) override;
};

// Where a nested run stands in the source, for its error messages.
using NestedSource = SourcePos;

class SfncFmt : public IStringCommand {
 public:
  explicit SfncFmt(CommandList* format, NestedSource source = NestedSource())
      : format_(format), source_(std::move(source)) {}
  ~SfncFmt() override { delete format_; }
  SfncFmt(const SfncFmt&) = delete;
  SfncFmt& operator=(const SfncFmt&) = delete;
  int GetType() const override { return kKindSfncFmt; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* format_;
  NestedSource source_;
};

class SfncRef : public IStringCommand {
 public:
  SfncRef(INumeric* mfn, CommandList* format, NestedSource source = NestedSource())
      : mfn_(mfn), format_(format), source_(std::move(source)) {}
  SfncRef(INumeric* mfn, CommandList* format, const std::string& db, NestedSource source = NestedSource())
      : mfn_(mfn), format_(format), db_(db), source_(std::move(source)) {}
  SfncRef(INumeric* mfn, CommandList* format, IStringCommand* dbFormat, NestedSource source = NestedSource())
      : mfn_(mfn), format_(format), dbFormat_(dbFormat), source_(std::move(source)) {}
  ~SfncRef() override;
  SfncRef(const SfncRef&) = delete;
  SfncRef& operator=(const SfncRef&) = delete;
  int GetType() const override { return kKindSfncRef; }
  void DoCmd(IPftContext* ctx) override;

 private:
  INumeric* mfn_;
  CommandList* format_;
  std::string db_;
  IStringCommand* dbFormat_ = nullptr;
  NestedSource source_;
};

class SfncNewRec : public IStringCommand {
 public:
  explicit SfncNewRec(CommandList* format, NestedSource source = NestedSource())
      : format_(format), source_(std::move(source)) {}
  SfncNewRec(CommandList* format, const std::string& db, NestedSource source = NestedSource())
      : format_(format), db_(db), source_(std::move(source)) {}
  SfncNewRec(CommandList* format, IStringCommand* dbFormat, NestedSource source = NestedSource())
      : format_(format), dbFormat_(dbFormat), source_(std::move(source)) {}
  ~SfncNewRec() override;
  SfncNewRec(const SfncNewRec&) = delete;
  SfncNewRec& operator=(const SfncNewRec&) = delete;
  int GetType() const override { return kKindSfncNewRec; }
  void DoCmd(IPftContext* ctx) override;

 private:
  CommandList* format_;
  std::string db_;
  IStringCommand* dbFormat_ = nullptr;
  NestedSource source_;
};

}  // namespace ast
}  // namespace xpft
