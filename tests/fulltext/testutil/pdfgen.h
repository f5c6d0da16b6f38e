// A small PDF writer for the tests: pages of text lines (ASCII and Cyrillic,
// through a font whose encoding names its glyphs uniXXXX and gives explicit
// widths), an outline with UTF-16 titles, URI links and links to a place in
// the document, and AES-256 encrypted copies made with libqpdf's writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdfgen {

struct Link {
  float x0, y0, x1, y1;  // PDF user space (origin bottom left)
  std::string uri;       // external target; empty for a target in the document
  int page = 0;          // 1-based target page
  float x = 0, y = 0;    // target point (PDF user space)
};

struct Page {
  std::vector<std::string> lines;  // UTF-8
  std::vector<Link> links;
};

struct OutlineItem {
  int level;  // 1 or 2
  int page;   // 1-based
  std::string title;  // UTF-8
};

struct Document {
  std::vector<Page> pages;
  std::vector<OutlineItem> outline;
  float fontSize = 12;
};

constexpr float kPageWidth = 612, kPageHeight = 792;
constexpr float kLeft = 72, kTop = 720, kLeading = 16;

// Baseline of line i of a page (PDF user space).
inline float Baseline(int i) { return kTop - kLeading * static_cast<float>(i); }

std::string Write(const Document& doc);
bool WriteFile(const Document& doc, const std::string& path);
// An AES-256 encrypted copy; false when libqpdf fails.
bool Encrypt(const std::string& in, const std::string& out, const std::string& userPassword,
             const std::string& ownerPassword);
// The script form read by the command-line tool: one command a line,
//   page | text <line> | outline <level> <page> <title>
//   uri <x0> <y0> <x1> <y1> <address> | goto <x0> <y0> <x1> <y1> <page> <x> <y>
Document Parse(const std::string& script);
// A document of random words (ASCII and Cyrillic letters, empty pages).
Document Random(uint32_t seed, int maxPages, int maxLines);
// A document of `pages` pages, each full of text lines.
Document Dense(int pages, int linesPerPage);

}  // namespace pdfgen
