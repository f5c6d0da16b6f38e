// Sentences of a page text.

#include "text_parser.h"

#include <cctype>

namespace kavrotextparser {

namespace {

bool IsTerminator(char c) { return c == '.' || c == '?' || c == '!'; }

}  // namespace

void TKavroTextParser::NormalizeSpaces(TKavroText* text) {
  if (text == nullptr) return;
  std::string& t = text->text;
  // The compaction works in place: a step writes at most one byte, so out never passes the read
  // position and no unread byte is lost. Runs at either end stay as one blank: "  a\n" becomes " a
  // ".
  size_t out = 0;
  bool blank = false;
  for (char c : t) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (blank) continue;
      blank = true;
      t[out++] = ' ';
    } else {
      blank = false;
      t[out++] = c;
    }
  }
  t.resize(out);
}

TKavroText* TKavroTextParser::DivideTextIntoSentence(const std::string& text) {
  texts_.push_back(std::make_unique<TKavroText>(text));
  TKavroText* item = texts_.back().get();
  NormalizeSpaces(item);
  const std::string& t = item->text;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && t[i] == ' ') ++i;
    if (i >= t.size()) break;
    size_t end = i;
    while (end < t.size() && !IsTerminator(t[end])) ++end;
    // Text after the last terminator still counts as a sentence, less its trailing blank.
    if (end == t.size()) {
      size_t last = t.size();
      while (last > i && t[last - 1] == ' ') --last;
      item->sentences.Add(t.c_str() + i, static_cast<int>(last - i));
      break;
    }
    while (end + 1 < t.size() && IsTerminator(t[end + 1])) ++end;
    // The length takes in the whole closing run: for "Hi?! Yes" i is 0 and end stops at 3, so 4
    // bytes are added and the scan resumes at 4.
    item->sentences.Add(t.c_str() + i, static_cast<int>(end + 1 - i));
    i = end + 1;
  }
  return item;
}

}  // namespace kavrotextparser
