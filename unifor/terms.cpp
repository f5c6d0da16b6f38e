// 'J', '+P', 'L' and the next and previous term of '+9N' and '+9P': the
// dictionary and the postings of a database, read in a pooled space so that
// a term walk the calling format's space is making stays where it is.

#include <algorithm>
#include <cstring>
#include <string>

#include "StringUtils.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "words.h"
#include "formatter.h"
#include "postings.h"
#include "terms.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

// A term buffer holding `key` (at most 253 bytes, so it always fits).
struct TermBuffer {
  explicit TermBuffer(const std::string& key) { std::memcpy(text, key.data(), std::min(key.size(), sizeof text - 1)); }
  char text[kTermBuffer] = {};
};

// Steps on from the current term to the first with postings; false at the
// end of the dictionary.
bool ToPosted(TKavroSpace* space, char* term, bool forward) {
  while (kavro_32::Kavronposts(space) < 1) {
    const int rc = forward ? kavro_32::Kavronxtterm(space, term) : kavro_32::Kavroprevterm(space, term);
    if (rc != kOk) return false;
  }
  return true;
}

}  // namespace

int UNIFOR_J(UniforCall& call) {
  TKavroSpace* space = call.space;
  const std::string_view rest(call.arg + 1);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return kOk;
  std::string name(rest.substr(0, comma));
  int code = kOk;
  if (!name.empty() && Forwarded(call, name, code)) return code;
  const bool companion = !name.empty() && name[0] == '+';
  if (companion) name.erase(0, 1);
  name = DbToOpen(space, name);

  PooledDb db(space, name);
  if (!db) return db.code();
  TKavroSpace* s = db.space();
  if (companion && s->isPlus && s->ftSpace) s = s->ftSpace;
  TermBuffer term(TermKey(std::string(rest.substr(comma + 1))));
  if (kavro_32::Kavrofind(s, term.text) != kOk) return kOk;
  const int postings = kavro_32::Kavronposts(s);
  if (postings >= 0) SetOut(call.out, call.outCap, std::to_string(postings));
  return kOk;
}

int postingdbn(UniforCall& call) {
  TKavroSpace* space = call.space;
  UniforCounterScope counter(space);
  const std::string_view rest(call.arg + 2);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos || comma == 0 || comma + 1 >= rest.size()) return kOk;
  const char part = rest[0];
  std::string name(rest.substr(1, comma - 1));
  int code = kOk;
  if (!name.empty() && Forwarded(call, name, code)) return code;
  name = DbToOpen(space, name);

  PooledDb db(space, name);
  if (!db) return db.code();
  Posting p;
  if (!FirstPosting(db.space(), TermKey(std::string(rest.substr(comma + 1))), p)) return kOk;
  const int value = part == '0' ? p.mfn : part == '1' ? p.tag : part == '2' ? p.occ : -1;
  if (value >= 0) SetOut(call.out, call.outCap, std::to_string(value));
  return kOk;
}

int UNIFOR_L(UniforCall& call) {
  TKavroSpace* space = call.space;
  backup::Translate(call.arg + 1, call.argCap, nullptr);
  std::string prefix = call.arg + 1;
  if (space && space->app && space->app->clientMode) return UniforRemote(call, false);

  PooledDb db(space, DbToOpen(space));
  if (!db) return db.code();
  TKavroSpace* s = db.space();
  backup::CutTerm(prefix);
  TermBuffer term(prefix);
  const int rc = kavro_32::Kavrofind(s, term.text);
  if (rc == kPastLastTerm || !ToPosted(s, term.text, true)) return kOk;
  const size_t n = prefix.size();
  if (std::strlen(term.text) < n || backup::keycmpUtf8(term.text, prefix.c_str(), static_cast<int>(n),
                                                       static_cast<int>(n)) != 0)
    return kOk;
  // Dictionary terms are upper case: so is the completion.
  std::string rest = term.text + n;
  utils::StringUtils::Trim(rest);
  SetOut(call.out, call.outCap, rest);
  return kOk;
}

std::string NextPrevTermin(UniforCall& call, const std::string& text, int direction, int& code) {
  code = kOk;
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return "";
  std::string name = text.substr(0, comma);
  std::string answer;
  if (!name.empty() && RefDbnRemote(call, name, answer, code)) return answer;
  name = DbToOpen(call.space, name);

  PooledDb db(call.space, name);
  if (!db) {
    code = db.code();
    return "";
  }
  TKavroSpace* s = db.space();
  TermBuffer term(TermKey(text.substr(comma + 1)));
  const int rc = kavro_32::KavrofindForWalk(s, term.text);
  bool found;
  if (direction == 0) {
    // An exact match gives the term after it; a missing term the first with
    // postings after it.
    found = (rc == kTermNotFound && kavro_32::Kavronposts(s) > 0) ||
            (kavro_32::Kavronxtterm(s, term.text) == kOk && ToPosted(s, term.text, true));
  } else {
    // Past the last term the look-up stands on the last one, which is then
    // the nearest before it.
    found = (rc == kPastLastTerm && term.text[0] != '\0' && ToPosted(s, term.text, false)) ||
            (rc != kPastLastTerm && kavro_32::Kavroprevterm(s, term.text) == kOk && ToPosted(s, term.text, false));
  }
  std::string result = found ? term.text : "";
  utils::StringUtils::Trim(result);
  return result;
}

}  // namespace fmt_64::unifor
