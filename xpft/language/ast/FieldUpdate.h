// PROC: a format's output read as a small command language that deletes
// and adds fields of the current record (d*, d10, d10/2, a10#text#,
// h10#n#text#).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CommandList.h"
#include "PftExpr.h"

namespace xpft {
namespace ast {

class FieldUpdateCmdList : public ICommand {
 public:
  int GetType() const override { return kKindFieldUpdateCmdList; }
  void Add(std::unique_ptr<ICommand> command) { list_.push_back(std::move(command)); }
  const std::vector<std::unique_ptr<ICommand>>& GetList() const { return list_; }
  // Runs every command in order, regardless of the context's flags.
  void DoCmd(IPftContext* ctx) override;

 private:
  std::vector<std::unique_ptr<ICommand>> list_;
};

class DeleteAllFieldsCmd : public ICommand {
 public:
  int GetType() const override { return kKindDeleteAllFieldsCmd; }
  void DoCmd(IPftContext* ctx) override { ctx->RemoveRecordFields(); }
};

class DeleteAllOccurrencesCmd : public ICommand {
 public:
  explicit DeleteAllOccurrencesCmd(int tag) : tag_(tag) {}
  int GetType() const override { return kKindDeleteAllOccurrencesCmd; }
  void DoCmd(IPftContext* ctx) override { ctx->RemoveRecordField(tag_); }

 private:
  int tag_;
};

class DeleteFieldOccurrenceCmd : public ICommand {
 public:
  DeleteFieldOccurrenceCmd(int tag, int occurrence) : tag_(tag), occurrence_(occurrence) {}
  int GetType() const override { return kKindDeleteFieldOccurrenceCmd; }
  void DoCmd(IPftContext* ctx) override { ctx->RemoveRecordField(tag_, occurrence_); }

 private:
  int tag_;
  int occurrence_;
};

class AddFieldOccurrence : public ICommand {
 public:
  AddFieldOccurrence(int tag, const std::string& text) : tag_(tag), text_(text) {}
  int GetType() const override { return kKindAddFieldOccurrence; }
  void DoCmd(IPftContext* ctx) override { ctx->AddRecordField(tag_, text_); }

 private:
  int tag_;
  std::string text_;
};

// Adds the text cut to its first n characters (n <= 0: the whole text).
class AddFieldOccurrenceEx : public ICommand {
 public:
  AddFieldOccurrenceEx(int tag, int length, const std::string& text) : tag_(tag), length_(length), text_(text) {}
  int GetType() const override { return kKindAddFieldOccurrenceEx; }
  void DoCmd(IPftContext* ctx) override;

 private:
  int tag_;
  int length_;
  std::string text_;
};

class FieldUpdateParser {
 public:
  // The commands of text, never null. The first error is reported with
  // code 500 and ends the reading; failed (when given) tells whether one
  // was reported.
  static std::unique_ptr<FieldUpdateCmdList> Parse(IPftContext* ctx, const std::string& name, int line, int column,
                                   const std::string& text, bool* failed = nullptr);
};

// PROC(format): prints nothing. The whole command text is read before
// anything changes; a text with an error changes nothing.
class ProcFieldUpdate : public IStringCommand {
 public:
  ProcFieldUpdate(std::unique_ptr<CommandList> argument, const std::string& name, int line, int column)
      : argument_(std::move(argument)), name_(name), line_(line), column_(column) {}
  int GetType() const override { return kKindProcFieldUpdate; }
  void GetStrVal(IPftContext* ctx, std::string& out) override;
  void DoCmd(IPftContext* ctx) override;

 private:
  std::unique_ptr<CommandList> argument_;
  std::string name_;
  int line_;
  int column_;
};

}  // namespace ast
}  // namespace xpft
