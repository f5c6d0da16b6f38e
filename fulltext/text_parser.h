// Page texts cut into sentences for the sentence fields of page records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Lists.h"

namespace kavrotextparser {

// One text with its sentences, in text order.
class TKavroText {
 public:
  explicit TKavroText(std::string text) : text(std::move(text)) {}
  std::string text;
  kavro_01::TStringList sentences;
};

// Makes and owns the texts it splits: they live as long as the parser.
class TKavroTextParser {
 public:
  // Every whitespace byte becomes a blank and runs of blanks one blank.
  static void NormalizeSpaces(TKavroText* text);
  // A new text object with its blanks normalised and its sentences cut at
  // ".", "?" and "!" (a run of them ends one sentence); the parser keeps it.
  TKavroText* DivideTextIntoSentence(const std::string& text);

 private:
  std::vector<std::unique_ptr<TKavroText>> texts_;
};

}  // namespace kavrotextparser
