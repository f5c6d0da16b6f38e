// Applying the field-selection table to one record: every line's format is
// run over the record, its output cut into occurrences and words by the
// line's indexing method, and every word becomes a term with its posting.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "IniFile.h"
#include "PathUtil.h"
#include "StringUtils.h"
#include "TextUtil.h"
#include "Utf8.h"
#include "XpftFst.h"
#include "app_context.h"
#include "TextHelpers.h"
#include "words.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "record_read.h"
#include "space.h"
#include "record_index.h"
#include "fulltext_entry.h"
#include "term_sink.h"
#include "word_chars.h"

using kavro_01::TifpItemPosting;
using kavro_01::TIfpPostingList;
using kavro_01::TKavroSpace;
using kavro_01::TStringList;

// Fills `words` with the words and `coords` with the coordinate texts of the
// image-word fields (tag [Texts] FULL_TEXT_IMAGE_TAG) of the shelf record:
// each value is the coordinates, a blank and the word. The first list is
// not used.
void ImageToWords(TKavroSpace* space, int shelf, TStringList* unused, TStringList* words, TStringList* coords);

namespace {

constexpr int kDefaultImageTag = 953;
constexpr const char* kCallerTag = "KAVRO64";
constexpr int kFormatLimit = 32000;
// Items of room the scratch word list keeps from one run to the next.
constexpr int kKeptWordRoom = 1000;

enum Method : int {
  kLines = 0,
  kNone = 1,
  kAngle = 2,
  kSlash = 3,
  kWords = 4,
  kFullText = 5,
  kAnglePrefixed = 6,
  kSlashPrefixed = 7,
  kWordsPrefixed = 8,
  kDocument = 9,
};

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != suffix[i]) return false;
  }
  return true;
}

std::string UpperExtension(const std::string& path) {
  std::string ext = utils::PathUtil::GetExtension(path);
  utils::StringUtils::ToUpper(ext);
  return ext;
}

// Output of a line for methods 5 to 9: delimiter, prefix, the same
// delimiter, text. False when the output has no such head. The delimiter is
// a whole character: a Cyrillic one must not be matched by the first byte
// of another letter, which would cut the prefix inside a character.
bool SplitPrefix(std::string& output, std::string& prefix) {
  if (output.size() <= 2) return false;
  const size_t width = utils::utf8::NextChar(output, 0);
  const size_t close = output.find(output.data(), width, width);
  if (close == std::string::npos) return false;
  prefix = output.substr(width, close - width);
  output.erase(0, close + width);
  return true;
}

// Occurrences at each "%": empty pieces between separators count, nothing
// follows a final "%".
void SplitOccurrences(const std::string& output, TStringList* lines) {
  size_t start = 0;
  while (start < output.size()) {
    const size_t pct = output.find('%', start);
    if (pct == std::string::npos) {
      lines->Add(output.c_str() + start, static_cast<int>(output.size() - start));
      return;
    }
    lines->Add(output.c_str() + start, static_cast<int>(pct - start));
    start = pct + 1;
  }
}

// Lines at CR, LF or CR LF; empty lines kept, none after a final break.
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    fn(text.substr(start, end - start));
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

bool IsStopWord(const TKavroSpace* space, const std::string& word) {
  if (space->stopWords == nullptr || space->stopWords->GetCount() == 0) return false;
  int pos = 0;
  return space->stopWords->Find(word.c_str(), pos);
}

// Terms are upper-cased NFC, as the word splitter makes them.
std::string Upper(std::string text, const TKavroSpace* space) {
  backup::ComposeNfc(text);
  backup::Translate(text, space->ucTab);
  return text;
}

// -(lo + 65536 * hi) of two coordinates kept as 16-bit values.
// [Texts] FULL_TEXT_IMAGE_TAG; 0 or less switches image words off.
int ImageTag(const TKavroSpace* space) {
  if (space->app == nullptr || !space->app->mainIni) return kDefaultImageTag;
  return utils::TextUtil::Int32ParseExact(space->app->mainIni->Get("Texts", "FULL_TEXT_IMAGE_TAG", "").c_str(),
                                          kDefaultImageTag);
}

uint32_t PackCoordinates(int lo, int hi) {
  const uint32_t v = static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                     (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
  return 0u - v;
}

// The caller's lists: each posting with the int object 1 for the old
// version (else 0), each term with the index of its posting. Full-text
// words are dropped unless both full-text lists are given.
class ListSink : public recif::TermSink {
 public:
  ListSink(TStringList* terms, TStringList* ftTerms, TIfpPostingList* postings, TIfpPostingList* ftPostings,
           bool old)
      : terms_(terms), ftTerms_(ftTerms), postings_(postings), ftPostings_(ftPostings), old_(old) {}

  bool TakesFullText() const override { return ftTerms_ != nullptr; }
  void Term(std::string_view term, const TifpItemPosting& posting) override {
    Add(terms_, postings_, term, posting);
  }
  void FullTextTerm(std::string_view term, const TifpItemPosting& posting) override {
    if (ftTerms_ != nullptr && ftPostings_ != nullptr) Add(ftTerms_, ftPostings_, term, posting);
  }

 private:
  void Add(TStringList* terms, TIfpPostingList* postings, std::string_view term, const TifpItemPosting& posting) {
    postings->AddObject(posting, old_ ? 1 : 0);
    terms->AddObject(term.data(), static_cast<int>(term.size()), postings->GetCount() - 1);
  }

  TStringList* terms_;
  TStringList* ftTerms_;
  TIfpPostingList* postings_;
  TIfpPostingList* ftPostings_;
  bool old_;
};

struct LineRun {
  recif::RecIfContext* ctx;
  TKavroSpace* space;
  int shelf;
  recif::TermSink& sink;
  const recif::KavroaRecTermParams* params;
  uint32_t mfn;
  bool plus;
  bool skipFullText;

  void Words(const std::string& prefix, int method, int lineId, int occurrence) {
    TStringList* words = ctx->words;
    const std::string upperPrefix = Upper(prefix, space);
    // The word splitter of methods 4 and 8 hands over words that are
    // well-formed, upper-cased and no stop words. A well-formed word begins
    // a character, so the prefix and such a word are well-formed together
    // exactly when the prefix is.
    const bool fromSplitter = method == kWords || method == kWordsPrefixed;
    if (fromSplitter && !utils::TextUtil::CheckUTF8(prefix.data(), static_cast<int>(prefix.size()))) return;
    std::string joined, upperWord, term;
    for (int k = 0; k < words->GetCount(); ++k) {
      const char* w = words->Get(k);
      if (w == nullptr || *w == '\0') continue;
      const std::string_view word(w);
      if (fromSplitter) {
        term.assign(upperPrefix).append(word);
      } else {
        if (prefix.empty()) {
          if (!utils::TextUtil::CheckUTF8(word.data(), static_cast<int>(word.size()))) continue;
        } else {
          joined.assign(prefix).append(word);
          if (!utils::TextUtil::CheckUTF8(joined.data(), static_cast<int>(joined.size()))) continue;
        }
        upperWord = Upper(std::string(word), space);
        if (IsStopWord(space, upperWord)) continue;
        term.assign(upperPrefix).append(upperWord);
      }
      backup::CutTerm(term);
      utils::StringUtils::Trim(term);
      if (term.empty()) continue;

      int position = words->GetNumObject(k);
      if (method == kFullText && plus && !skipFullText) {
        if (position < 0) position = -position;
        const auto pos = static_cast<uint32_t>(position);
        sink.FullTextTerm(term, TifpItemPosting{mfn, mfn, mfn, pos, static_cast<uint32_t>(words->GetCount()), 0, 1, pos});
        continue;
      }
      sink.Term(term, TifpItemPosting{mfn, static_cast<uint32_t>(lineId), static_cast<uint32_t>(occurrence),
                                      static_cast<uint32_t>(position), 0, 0, 0, 0});
    }
  }

  void ImageWords(const std::string& prefix) {
    TStringList imageWords;
    TStringList coords;
    ImageToWords(space, shelf, nullptr, &imageWords, &coords);
    for (int m = 0; m < imageWords.GetCount(); ++m) {
      const std::string word(imageWords.Get(m) != nullptr ? imageWords.Get(m) : "");
      if (word.empty() || IsStopWord(space, Upper(word, space))) continue;
      std::string term = prefix + word;
      backup::CutTerm(term);
      term = Upper(term, space);
      utils::StringUtils::Trim(term);
      if (term.empty()) continue;
      int c[4] = {0, 0, 0, 0};
      const std::string text = std::string(coords.Get(m) != nullptr ? coords.Get(m) : "") + ",";
      size_t start = 0;
      for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) break;
        c[i] = utils::TextUtil::Int32ParseExact(text.substr(start, comma - start).c_str(), 0);
        start = comma + 1;
      }
      sink.Term(term, TifpItemPosting{mfn, PackCoordinates(c[0], c[1]), PackCoordinates(c[2], c[3]),
                                      static_cast<uint32_t>(m + 1), 0, 0, 0, 0});
    }
  }

  void ExtractDocument(const std::string& document) {
    const char* guid = kavro_32::KavroGetGuid(space, shelf);
    const std::string db = utils::PathUtil::GetFileName(space->mstPath != nullptr ? space->mstPath : "");
    const int rc = kavroa::KavroExtractFullTextInServer64(space->app, static_cast<int>(mfn), false, document, db,
                                                          guid != nullptr ? guid : "", false, params->linkFile);
    if (ctx->documentError == 0) ctx->documentError = rc;
    // The job may have written the record (its document field).
    kavro_32::KavroRecord(space, shelf, static_cast<int>(mfn));
  }

  // A failing line fails every index update of the database with its code
  // while the record writes succeed: the host hears which line, once.
  void Failed(int i, int rc) {
    if (ctx->fstError == 0) ctx->fstError = rc;
    const char* format = space->fstLines->Get(i) != nullptr ? space->fstLines->Get(i) : "";
    const std::string line = std::to_string(space->fstLines->GetNumObject(i)) + " " +
                             std::to_string(space->fstMethods->Get(i)) + " " + format;
    const std::string db = utils::PathUtil::GetFileName(space->mstPath != nullptr ? space->mstPath : "");
    app::Warn(space->app, "index-table line\n" + db + "\n" + line + "\n" + std::to_string(rc),
              "Index-table line \"" + app::TextSnippet(line, 80) + "\" of " + db + " failed with code " +
                  std::to_string(rc) + ": the index update of a record gives that code and indexes nothing " +
                  "until the line is mended");
  }

  // The output of line i, run as a classic format; false when it failed.
  bool ClassicOutput(int i, std::string& output) {
    const char* format = space->fstLines->Get(i);
    if (format == nullptr || *format == '\0') return true;
    space->out[0] = '\0';
    int rc = fmt_64::Kavro_InitPFT(space, format, static_cast<int>(std::strlen(format)));
    if (rc == 0) rc = fmt_64::Kavro_Format(space, shelf, shelf + 1, 0, kFormatLimit, kCallerTag);
    if (rc != 0) {
      Failed(i, rc);
      return false;
    }
    output.assign(space->out != nullptr ? space->out : "");
    return true;
  }

  // Line i with the output of its format (xpftOutputs: the outputs of all
  // lines run as XPFT, each with its result code).
  void Line(int i, const TStringList* xpftOutputs) {
    const int lineId = space->fstLines->GetNumObject(i);
    const int method = space->fstMethods->Get(i);
    ctx->lines->Clear();

    // A line whose format fails to prepare or run gives no terms at all:
    // its output may be partial or the text of an error (F(1/0,0,0) writes
    // a number). The first failure is kept for the caller.
    std::string output;
    if (xpftOutputs != nullptr) {
      const int rc = xpftOutputs->GetNumObject(i);
      if (rc != 0) {
        Failed(i, rc);
        return;
      }
      const char* text = xpftOutputs->Get(i);
      output.assign(text != nullptr ? text : "");
    } else if (!ClassicOutput(i, output)) {
      return;
    }
    if (output.empty()) return;

    std::string prefix;
    if (method >= kFullText && method <= kDocument) {
      bool wantPrefix = true;
      if (params != nullptr && !params->skipFullText && plus && method == kDocument) {
        size_t end = output.find('%');
        if (end == std::string::npos) end = output.find_first_of("\r\n");
        wantPrefix = EndsWithNoCase(std::string_view(output).substr(0, end), ".JPG");
      }
      if (wantPrefix && !SplitPrefix(output, prefix)) return;
    }
    if (params != nullptr) {
      const bool fullTextLine = method == kFullText || method == kDocument;
      if (params->methodFilter == 1 && fullTextLine) return;
      if (params->methodFilter == 2 && !fullTextLine) return;
    }

    if (method == kDocument && params != nullptr && !params->skipFullText && plus) {
      // The first occurrence names the record's PDF document: its pages go
      // to the full-text companion, their link lines to the run's link file.
      size_t end = output.find('%');
      if (end == std::string::npos) end = output.find_first_of("\r\n");
      const std::string document = output.substr(0, end);
      if (UpperExtension(document) == ".PDF") {
        ExtractDocument(document);
        return;
      }
    }
    if (method == kDocument && output.find('%') == std::string::npos)
      ForEachLine(output, [&](std::string_view l) { ctx->lines->Add(l.data(), static_cast<int>(l.size())); });
    else
      SplitOccurrences(output, ctx->lines);

    for (int j = 0; j < ctx->lines->GetCount(); ++j) {
      ctx->words->Clear();
      const std::string occ(ctx->lines->Get(j) != nullptr ? ctx->lines->Get(j) : "");
      if (method == kDocument && UpperExtension(occ) == ".JPG") {
        ImageWords(prefix);
        continue;
      }
      switch (method) {
        case kLines:
          recif::StrToTerms0(occ.c_str(), ctx->words);
          break;
        case kAngle:
        case kAnglePrefixed:
          recif::StrToTerms2(occ.c_str(), ctx->words);
          break;
        case kSlash:
        case kSlashPrefixed:
          recif::StrToTerms3(occ.c_str(), ctx->words);
          break;
        case kWords:
        case kWordsPrefixed:
          backup::StringToWords_new2(occ.c_str(), space->ucTab, space->stopWords, ctx->words, space->alphaTab,
                                     space->deflex, true);
          break;
        case kFullText:
          if (plus && sink.TakesFullText() && !skipFullText)
            backup::TextToWords2014(space, occ, space->alphaTab, ctx->words);
          break;
        default:
          // Method 1 makes no words; method 9 documents were handed to the
          // full-text extraction above.
          break;
      }
      Words(prefix, method, lineId, j + 1);
    }
  }
};

}  // namespace

void ImageToWords(TKavroSpace* space, int shelf, TStringList*, TStringList* words, TStringList* coords) {
  if (space == nullptr || words == nullptr || coords == nullptr) return;
  words->Clear();
  coords->Clear();
  const int tag = ImageTag(space);
  if (tag <= 0) return;
  const int n = kavro_32::Kavronfields(space, shelf);
  for (int f = 1; f <= n; ++f) {
    int fieldTag = 0;
    int length = 0;
    const char* value = kavro_32::Kavrofield(space, shelf, f, fieldTag, length);
    if (fieldTag != tag || value == nullptr) continue;
    const std::string_view v(value, static_cast<size_t>(length));
    const size_t blank = v.find(' ');
    if (blank == std::string_view::npos) continue;
    words->Add(v.data() + blank + 1, static_cast<int>(v.size() - blank - 1));
    coords->Add(v.data(), static_cast<int>(blank));
  }
}

namespace recif {

void StrToTerms0(const char* text, TStringList* words) {
  if (text == nullptr || words == nullptr) return;
  int line = 0;
  ForEachLine(text, [&](std::string_view l) { words->AddObject(l.data(), static_cast<int>(l.size()), ++line); });
}

namespace {

void Between(const char* text, char open, char close, TStringList* words) {
  if (text == nullptr || words == nullptr) return;
  const std::string_view t(text);
  int position = 0;
  size_t at = 0;
  for (;;) {
    const size_t start = t.find(open, at);
    if (start == std::string_view::npos || start + 1 >= t.size()) return;
    const size_t end = t.find(close, start + 1);
    if (end == std::string_view::npos) return;
    words->AddObject(t.data() + start + 1, static_cast<int>(end - start - 1), ++position);
    at = end + 1;
  }
}

}  // namespace

void StrToTerms2(const char* text, TStringList* words) { Between(text, '<', '>', words); }
void StrToTerms3(const char* text, TStringList* words) { Between(text, '/', '/', words); }

void RunFieldSelection(RecIfContext* ctx, TKavroSpace* space, int shelf, TermSink& sink,
                       const KavroaRecTermParams* params) {
  if (ctx == nullptr || space == nullptr) return;
  if (ctx->lines == nullptr || ctx->words == nullptr) return;
  ctx->words->Clear();
  ctx->lines->Clear();
  if (space->fstLines == nullptr || space->fstMethods == nullptr || space->out == nullptr) return;

  const int mfn = kavro_32::Kavromfn(space, shelf);
  LineRun run{ctx, space, shelf, sink, params, static_cast<uint32_t>(mfn > 0 ? mfn : 0), space->isPlus,
              params != nullptr && params->skipFullText};
  const int count = space->fstLines->GetCount();
  if (space->app != nullptr && space->app->xpftEnabled) {
    // The table's lines as one XPFT format set, compiled once per space and
    // run over the record at once.
    if (!space->xpftFst) space->xpftFst = std::make_shared<xpft::XpftFst>(space, *space->fstLines, false);
    TStringList outputs;
    space->xpftFst->Format(space, shelf, shelf + 1, outputs);
    for (int i = 0; i < count; ++i) run.Line(i, &outputs);
  } else {
    for (int i = 0; i < count; ++i) run.Line(i, nullptr);
  }
  // The work area stays with the space between updates: a large field's
  // words do not keep their room.
  if (ctx->words->GetCapacity() > kKeptWordRoom) {
    ctx->words->Clear();
    ctx->words->SetCapacity(kKeptWordRoom);
  }
}

void MyKavroRecTerm(RecIfContext* ctx, TKavroSpace* space, int shelf, TStringList* terms, TStringList* ftTerms,
                    TIfpPostingList* postings, TIfpPostingList* ftPostings, bool old,
                    const KavroaRecTermParams* params) {
  if (terms == nullptr || postings == nullptr) return;
  ListSink sink(terms, ftTerms, postings, ftPostings, old);
  RunFieldSelection(ctx, space, shelf, sink, params);
}

void MyKavroRecTerm(RecIfContext* ctx, TKavroSpace* space, int shelf, TStringList* terms,
                    TIfpPostingList* postings, bool old) {
  MyKavroRecTerm(ctx, space, shelf, terms, nullptr, postings, nullptr, old, nullptr);
}

}  // namespace recif
