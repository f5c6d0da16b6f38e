// Description files of a database as the procedures find and read them:
// the lookup through the database, deposit and work folders, format files,
// and reformatting lines.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "Lists.h"
#include "procedures.h"

using utils::PathUtil;

bool LookupFile(const std::string& first, const std::string& second, const std::string& third, std::string& name,
                const std::string& ext) {
  if (name.empty()) return false;
  if (PathUtil::GetExtension(name).empty()) name += ext;
  if (name[0] == '/') return PathUtil::IsFile(name);
  if (name[0] == '\\') name.erase(0, 1);
  for (const std::string* folder : {&first, &second, &third}) {
    // An unset folder would make the name relative to the working directory.
    if (folder->empty()) continue;
    const std::string path = PathUtil::Combine(*folder, name);
    if (PathUtil::IsFile(path)) {
      name = path;
      return true;
    }
  }
  return false;
}

bool LookupFormat(app::KavroAppContext* ctx, const std::string& first, const std::string& second,
                  const std::string& third, std::string& name) {
  if (!LookupFile(first, second, third, name, ".pft")) return false;
  size_t size = 0;
  char* bytes = utils::TextUtil::FileReadAllBytes(name, size);
  if (!bytes) return false;
  std::string text(bytes, size);
  std::free(bytes);
  text.erase(0, static_cast<size_t>(utils::TextUtil::CheckUTF8Bom(text.c_str())));
  if (ctx && ctx->xpftEnabled) {
    name = text;
    return true;
  }
  std::vector<std::string> lines;
  utils::StringUtils::AppendList(text, lines);
  name.clear();
  for (const std::string& line : lines) {
    const int comment = backup::MyNotLiteralPos("/*", line);
    name.append(line, 0, comment >= 0 ? static_cast<size_t>(comment) : std::string::npos);
  }
  return true;
}

void SplitFstLine(std::string_view line, int& tag, std::string_view& format) {
  // "tag method format": each blank separates on its own, so two blanks
  // after the tag leave the method empty.
  const size_t first = line.find(' ');
  const size_t tagLength = first == std::string_view::npos ? line.size() : first;
  tag = utils::TextUtil::Int32ParseFast(line.data(), static_cast<int>(tagLength), 0);
  const size_t second = first == std::string_view::npos ? std::string_view::npos : line.find(' ', first + 1);
  format = second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
}

void ParseFst(kavro_01::TStringList* list) {
  if (!list) return;
  for (int i = 0; i < list->GetCount(); ++i) {
    const std::string line = list->Get(i) ? list->Get(i) : "";
    int tag = 0;
    std::string_view format;
    SplitFstLine(line, tag, format);
    const std::string text(format);
    list->Put(i, text.c_str(), static_cast<int>(text.size()));
    list->PutObject(i, tag);
  }
}
