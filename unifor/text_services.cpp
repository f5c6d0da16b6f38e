// '+3': one sub-code character and its argument. Small text services (URL and
// HTML escapes, a cut to the index term length, code pages, a quotient, the
// fields of the record), the posting count of a term in a database, and the
// searches ('S', 'G', 'F').

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "StringUtils.h"
#include "TextUtil.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "formatter.h"
#include "fields.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

// The longest text '+3C' gives, and the room for the part before "__".
constexpr int kCutLimit = 253;
constexpr int kHeadRoom = 249;

// Every field of the shelf record: tag, "#", value, CR.
std::string AllFields(TKavroSpace* space, int shelf) {
  std::string text;
  const int count = kavro_32::Kavronfields(space, shelf);
  for (int n = 1; n <= count; ++n) {
    int tag = 0, length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, n, tag, length);
    text += std::to_string(tag);
    text += '#';
    if (value) text.append(value, static_cast<size_t>(length));
    text += '\r';
  }
  return text;
}

// A text cut to the index term length; a file-name tail from "__" on (shorter
// than the room it leaves) is kept whole and the part before it is cut.
std::string CutKeepingTail(const std::string& text) {
  const size_t mark = text.find("__");
  const size_t tail = mark == std::string::npos ? 0 : text.size() - mark;
  std::string result = text;
  if (mark == std::string::npos || tail >= static_cast<size_t>(kHeadRoom)) {
    backup::concatUtf8(result, kCutLimit);
    return result;
  }
  std::string head = text.substr(0, mark);
  backup::concatUtf8(head, kHeadRoom - static_cast<int>(tail));
  return head + text.substr(mark);
}

std::string Quotient(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return "0";
  int error = 0;
  const long double a = MyStrToFloat(text.substr(0, comma), error);
  const long double b = MyStrToFloat(text.substr(comma + 1), error);
  const long double q = a / b;
  const int n = std::snprintf(nullptr, 0, "%Lf", q);
  if (n <= 0) return "";
  std::string printed(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(printed.data(), printed.size(), "%Lf", q);
  printed.pop_back();
  return printed;
}

// The postings of a term, or with a trailing "$" of every term it begins.
int PostingCount(UniforCall& call, const std::string& text) {
  TKavroSpace* space = call.space;
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return kOk;
  std::string name = text.substr(0, comma);
  int code = kOk;
  if (!name.empty() && Forwarded(call, name, code)) return code;
  const bool companion = !name.empty() && name[0] == '+';
  if (companion) name.erase(0, 1);
  name = DbToOpen(space, name);
  std::string request = text.substr(comma + 1);
  const bool truncated = !request.empty() && request.back() == '$';
  if (truncated) request.pop_back();
  request = TermKey(request);

  PooledDb db(space, name);
  if (!db) return db.code();
  TKavroSpace* s = db.space();
  if (companion && s->isPlus && s->ftSpace) s = s->ftSpace;
  char term[kTermBuffer] = {};
  std::memcpy(term, request.data(), request.size());
  auto begins = [&] { return std::strncmp(term, request.c_str(), request.size()) == 0; };
  const int rc = kavro_32::Kavrofind(s, term);
  long long count = 0;
  if (rc == kOk || begins()) {
    count = kavro_32::Kavronposts(s);
    if (truncated) {
      while (count >= 0) {
        const int step = kavro_32::Kavronxtterm(s, term);
        if (step == kInvertedFileError || step == kPastLastTerm || !begins()) break;
        const int more = kavro_32::Kavronposts(s);
        count = more < 0 ? more : count + more;
      }
    }
  }
  if (count >= 0) SetOut(call.out, call.outCap, std::to_string(count));
  return kOk;
}

}  // namespace

int UNIFOR_PLUS_3(UniforCall& call) {
  if (call.arg[2] == '\0') return kOk;
  call.arg[2] = utils::StringUtils::ToUpper(call.arg[2]);
  const std::string rest = call.arg + 3;
  const bool client = call.space && call.space->app && call.space->app->clientMode;
  std::string text;
  switch (call.arg[2]) {
    case '+':
      text = rest;
      utils::StringUtils::ReplaceAll(text, "+", "%2B");
      break;
    case 'A':
      if (!call.space) return kOk;
      text = AllFields(call.space, call.shelf);
      break;
    case 'C': text = CutKeepingTail(rest); break;
    case 'D': {
      if (rest.empty()) return kOk;
      std::vector<char> decoded(rest.size() + 1);
      const int n = backup::URLDecode(rest.data(), static_cast<int>(rest.size()), decoded.data());
      text.assign(decoded.data(), static_cast<size_t>(std::max(n, 0)));
      break;
    }
    case 'E': {
      if (rest.empty()) return kOk;
      std::vector<char> encoded(rest.size() * 3 + 1);
      const int n = backup::URLEncode(rest.data(), static_cast<int>(rest.size()), encoded.data());
      text.assign(encoded.data(), static_cast<size_t>(std::max(n, 0)));
      break;
    }
    case 'F': return fulltext_search_refdbnex(call);
    case 'G': return WebKavroRemote_search_refdbnex(call);
    case 'H': text = backup::SpecialHTMLEncode(rest); break;
    case 'J':
      if (client) return UniforRemote(call, true);
      return PostingCount(call, rest);
    case 'S': return search_refdbnex(call);
    case 'T': text = Quotient(rest); break;
    case 'U':
      text = rest;
      backup::AnsiToUtf8(text);
      break;
    case 'W':
      if (!utils::TextUtil::CheckUTF8(rest.data(), static_cast<int>(rest.size()))) return kOk;
      text = rest;
      backup::Utf8ToAnsi(text);
      break;
    default:
      return kOk;
  }
  SetOut(call.out, call.outCap, text);
  return kOk;
}

}  // namespace fmt_64::unifor
