// Output post-passes: markup of the format turned into RTF or HTML, links to
// internal resources, and the three strippers a UNIFOR function may ask for.
//
// Markup is "[[", a code and "]]". Output before the marker "&&&&&" is
// never converted.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "TextUtil.h"
#include "formatter.h"
#include "record_read.h"
#include "space.h"

namespace fmt_64 {

namespace {

// Rewrites finished output held in NUL-terminated buffers. KavroContextCommand and
// CheckInternalResource can lengthen the text, so they assemble a new string and hand it to
// StoreText, which may move the buffer; the strippers never lengthen it and write back in place.
// KavroContextCommand leaves unknown codes such as [[12]] standing, and those are what
// CheckInternalResource turns into links. ClearKavroContextCommand deletes both kinds, so run
// before the other two it would leave them nothing to convert.
constexpr std::string_view kMarker = "&&&&&";

// Accepts a leading backslash as well as a brace, whereas CheckInternalResource takes only text
// that opens with a brace.
bool IsRtf(std::string_view text) { return !text.empty() && (text[0] == '{' || text[0] == '\\'); }
bool IsHtml(std::string_view text) { return text.substr(0, 3) == "</>"; }

// Copies `text` back into a growable buffer of capacity + 1 bytes.
void StoreText(char*& buffer, int& capacity, const std::string& text) {
  const int length = static_cast<int>(text.size());
  // The capacity leaves out the NUL, so a text exactly as long as the capacity fits. Growth is to
  // the exact length, with no slack.
  if (length > capacity) {
    char* grown = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(length) + 1));
    if (!grown) return;  // the output stays as it was
    buffer = grown;
    capacity = length;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[length] = '\0';
}

// The replacement of one markup for an HTML or RTF output; false when the
// markup is not one of the known codes.
bool ConvertMarkup(std::string_view inner, bool html, bool& usedColour, std::string& out) {
  if (inner.empty()) return false;
  const bool closing = inner[0] == '/';
  const std::string_view body = closing ? inner.substr(1) : inner;
  if (body.empty()) return false;
  struct Simple {
    char code;
    const char* htmlOpen;
    const char* htmlClose;
    const char* rtfOpen;
    const char* rtfClose;
  };
  static const Simple kSimple[] = {
      {'b', "<b>", "</b>", "\\b ", "\\b0 "},     {'i', "<i>", "</i>", "\\i ", "\\i0 "},
      {'u', "<u>", "</u>", "\\ul ", "\\ul0 "},   {'p', "<sup>", "</sup>", "\\up ", "\\up0 "},
      {'d', "<sub>", "</sub>", "\\dn ", "\\dn0 "},
  };
  for (const Simple& s : kSimple) {
    // Only the first letter decides, so [[bold]] acts like [[b]].
    if (body[0] != s.code) continue;
    out = html ? (closing ? s.htmlClose : s.htmlOpen) : (closing ? s.rtfClose : s.rtfOpen);
    return true;
  }
  if (body[0] != 'c' && body[0] != 's') return false;
  const bool colour = body[0] == 'c';
  if (closing) {
    // Closing does not restore an earlier setting: RTF returns to colour 0 or to size 16, which is
    // 8 points because \fs counts half points.
    out = html ? "</font>" : (colour ? "\\cf0 " : "\\fs16 ");
    return true;
  }
  // Reads the digits behind the letter, as 4 from "c4"; for a bare letter the length passed is 0.
  const int n = memtoint(body.data() + 1, static_cast<int>(body.size()) - 1);
  if (colour) {
    // A number outside 0 to 16 falls back to 0, which keeps the COLORLIST index within that range.
    const int c = (n >= 0 && n <= 16) ? n : 0;
    if (html) {
      out = std::string("<font style=\"color: ") + COLORLIST[c] + "\">";
    } else {
      out = "\\cf" + std::to_string(c) + " ";
      usedColour = true;
    }
  } else {
    // HTML takes points and RTF half points, so [[s12]] becomes 12pt or \fs24. Doubling as 2LL
    // avoids overflowing an int.
    out = html ? "<font style=\"font-size: " + std::to_string(n) + "pt\">"
               : "\\fs" + std::to_string(2LL * n) + " ";
  }
  return true;
}

}  // namespace

// Copies the text between markups unchanged and puts a replacement where ConvertMarkup knows the
// code. Text that holds the marker anywhere, is neither HTML nor RTF, or has no "[[" is left
// untouched.
void KavroContextCommand(char*& text, int& capacity) {
  if (!text) return;
  const std::string_view in(text);
  if (in.size() < 5 || in.find(kMarker) != std::string_view::npos) return;
  const bool html = IsHtml(in);
  if (!html && !IsRtf(in)) return;
  if (in.find("[[") == std::string_view::npos) return;

  std::string out;
  out.reserve(in.size() + 64);
  bool usedColour = false;
  size_t pos = 0;
  for (;;) {
    size_t open = in.find("[[", pos);
    if (open == std::string_view::npos) break;
    size_t close = in.find("]]", open + 2);
    if (close == std::string_view::npos) break;  // the rest is copied as it stands
    out.append(in.substr(pos, open - pos));
    std::string replacement;
    if (ConvertMarkup(in.substr(open + 2, close - open - 2), html, usedColour, replacement)) {
      out += replacement;
    } else {
      out.append(in.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  out.append(in.substr(pos));
  // Only RTF colours set this flag. The colour table goes in right behind the opening brace, ahead
  // of the \cf words that refer to its entries.
  if (usedColour) {
    out[0] = '{';
    out.insert(1, COLORTBL);
  }
  // The view named in still points at the old block, so it must not be read once this call may
  // have moved the buffer.
  StoreText(text, capacity, out);
}

// Works on what follows the marker, or on the whole text if there is none, and judges HTML or RTF
// by the start of that part. The text before it is kept as it stands.
void CheckInternalResource(TKavroSpace* space, int shelf, char*& text, int& capacity) {
  if (!text) return;
  const std::string_view whole(text);
  size_t from = whole.find(kMarker);
  from = from == std::string_view::npos ? 0 : from + kMarker.size();
  const std::string_view part = whole.substr(from);
  const bool html = IsHtml(part);
  if (!html && !(part.size() > 0 && part[0] == '{')) return;

  std::string out(whole.substr(0, from));
  bool changed = false;
  size_t pos = 0;
  for (;;) {
    size_t open = part.find("[[", pos);
    if (open == std::string_view::npos) break;
    size_t close = part.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view inner = part.substr(open + 2, close - open - 2);
    // The default of 0 separates links from other markup: an inner text that does not give a
    // nonzero number is copied back with its brackets.
    const int n = utils::TextUtil::Int32ParseFast(inner.data(), static_cast<int>(inner.size()), 0);
    out.append(part.substr(pos, open - pos));
    if (n != 0) {
      if (html) {
        out += "<KAVRO TYPE=\"1\" VALUE=\",";
        // If Kavromfn returns 120, the HTML link for [[3]] carries the value ",120,3".
        out += std::to_string(kavro_32::Kavromfn(space, shelf));
        out += ",";
        out += std::to_string(n);
        out += "\">&nbsp;";
      } else {
        out += " ... ";
      }
      changed = true;
    } else {
      out.append(part.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  if (!changed) return;
  out.append(part.substr(pos));
  StoreText(text, capacity, out);
}

// Filters in place: the write pointer never overtakes the read pointer, because no step writes
// more than it reads.
void ClearRTFStructures(char* text) {
  if (!text) return;
  char* w = text;
  for (const char* r = text; *r;) {
    if (*r == '{' || *r == '}') {
      ++r;
    } else if (*r == '\\') {
      const char next = r[1];
      // An escaped brace or backslash is text, so it loses its own backslash and stays.
      if (next == '{' || next == '}' || next == '\\') {
        *w++ = next;
        r += 2;
      } else {
        ++r;
        while (*r && *r != '\\' && *r != ' ') ++r;
        // A single space ends a control word and belongs to it, so "\b bold" becomes "bold"; a
        // second space would be kept.
        if (*r == ' ') ++r;
      }
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
}

void cleardots(char* text) {
  if (!text) return;
  std::string s(text);
  auto removeAt = [&](size_t at, size_t n) { s.erase(at, n); };
  // One removal can bring together characters that form another pattern, so the passes repeat
  // until one changes nothing. Removals always shorten the text, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    // A point after a closing bold mark that follows a point.
    for (const char* pattern : {".\\b0 .", ".</b>."}) {
      size_t len = std::strlen(pattern);
      for (size_t p = s.find(pattern); p != std::string::npos; p = s.find(pattern, p)) {
        // Takes the last character of the pattern, which is the second point; the closing mark and
        // the first point stay.
        removeAt(p + len - 1, 1);
        changed = true;
      }
    }
    // ". - " standing before another ". - " or a line end.
    for (const char* pattern : {". - . - ", ". - \\par", ". - <br>", ". - \r"}) {
      for (size_t p = s.find(pattern); p != std::string::npos; p = s.find(pattern, p)) {
        // Removes the leading four characters, the first ". - ", and leaves the line end or the
        // second separator in place.
        removeAt(p, 4);
        changed = true;
      }
    }
    // Doubled points: three are an ellipsis and stay, two become one.
    for (size_t p = s.find(".."); p != std::string::npos; p = s.find("..", p)) {
      // Exactly three points are skipped as a unit. Four are not: the first pass cuts them to two
      // and the next pass to one.
      if (p + 2 < s.size() && s[p + 2] == '.' && (p + 3 >= s.size() || s[p + 3] != '.')) {
        p += 3;
        continue;
      }
      removeAt(p, 1);
      changed = true;
      p += 1;
    }
  }
  // The result is never longer than the input, so it fits the caller's buffer without a capacity.
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
}

void ClearKavroContextCommand(char* text) {
  if (!text) return;
  std::string s(text);
  // After an erase the following text has moved down to open, so the search resumes there. An
  // opening without a matching close stays, along with everything behind it.
  for (size_t open = s.find("[["); open != std::string::npos; open = s.find("[[", open)) {
    size_t close = s.find("]]", open + 2);
    if (close == std::string::npos) break;
    s.erase(open, close + 2 - open);
  }
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
}

}  // namespace fmt_64
