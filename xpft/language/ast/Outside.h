// Functions that reach outside the text at hand: CAT, FILENAME, FILEPATH,
// FILEEXT, GETENV, PUTENV, ARG, DB, and the nested runs FMT, REF and
// NEWREC, which run a format without seeing or disturbing the state of the
// format around them.
#pragma once

#include <memory>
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
  explicit SfncCat(std::unique_ptr<CommandList> file) : file_(std::move(file)) {}
  int GetType() const override { return kKindSfncCat; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> file_;
};

// The parts of a path FILENAME, FILEPATH and FILEEXT print.
constexpr int kFileName = 1;
constexpr int kFilePath = 2;
constexpr int kFileExt = 3;

class SfncFileInfo : public IStringCommand {
 public:
  SfncFileInfo(int part, std::unique_ptr<CommandList> path) : part_(part), path_(std::move(path)) {}
  int GetType() const override { return kKindSfncFileInfo; }
  void DoCmd(IPftContext* ctx) override;

 private:
  int part_;
  std::unique_ptr<CommandList> path_;
};

class SfncGetEnv : public IStringCommand {
 public:
  explicit SfncGetEnv(std::unique_ptr<CommandList> name) : name_(std::move(name)) {}
  int GetType() const override { return kKindSfncGetEnv; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> name_;
};

// PUTENV(name=value) sets, PUTENV(name) removes; a refused or failed
// setting prints its own text.
class SfncPutEnv : public IStringCommand {
 public:
  explicit SfncPutEnv(std::unique_ptr<CommandList> setting) : setting_(std::move(setting)) {}
  int GetType() const override { return kKindSfncPutEnv; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> setting_;
};

class SfncArg : public IStringCommand {
 public:
  explicit SfncArg(std::unique_ptr<INumeric> number) : number_(std::move(number)) {}
  int GetType() const override { return kKindSfncArg; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<INumeric> number_;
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
  explicit SfncFmt(std::unique_ptr<CommandList> format, NestedSource source = NestedSource())
      : format_(std::move(format)), source_(std::move(source)) {}
  int GetType() const override { return kKindSfncFmt; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> format_;
  NestedSource source_;
};

class SfncRef : public IStringCommand {
 public:
  SfncRef(std::unique_ptr<INumeric> mfn, std::unique_ptr<CommandList> format, NestedSource source = NestedSource())
      : mfn_(std::move(mfn)), format_(std::move(format)), source_(std::move(source)) {}
  SfncRef(std::unique_ptr<INumeric> mfn, std::unique_ptr<CommandList> format, const std::string& db,
          NestedSource source = NestedSource())
      : mfn_(std::move(mfn)), format_(std::move(format)), db_(db), source_(std::move(source)) {}
  SfncRef(std::unique_ptr<INumeric> mfn, std::unique_ptr<CommandList> format,
          std::unique_ptr<IStringCommand> dbFormat, NestedSource source = NestedSource())
      : mfn_(std::move(mfn)), format_(std::move(format)), dbFormat_(std::move(dbFormat)), source_(std::move(source)) {}
  int GetType() const override { return kKindSfncRef; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<INumeric> mfn_;
  std::unique_ptr<CommandList> format_;
  std::string db_;
  std::unique_ptr<IStringCommand> dbFormat_;
  NestedSource source_;
};

class SfncNewRec : public IStringCommand {
 public:
  explicit SfncNewRec(std::unique_ptr<CommandList> format, NestedSource source = NestedSource())
      : format_(std::move(format)), source_(std::move(source)) {}
  SfncNewRec(std::unique_ptr<CommandList> format, const std::string& db, NestedSource source = NestedSource())
      : format_(std::move(format)), db_(db), source_(std::move(source)) {}
  SfncNewRec(std::unique_ptr<CommandList> format, std::unique_ptr<IStringCommand> dbFormat,
             NestedSource source = NestedSource())
      : format_(std::move(format)), dbFormat_(std::move(dbFormat)), source_(std::move(source)) {}
  int GetType() const override { return kKindSfncNewRec; }
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> format_;
  std::string db_;
  std::unique_ptr<IStringCommand> dbFormat_;
  NestedSource source_;
};

}  // namespace ast
}  // namespace xpft
