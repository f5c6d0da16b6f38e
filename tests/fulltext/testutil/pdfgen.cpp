/*
 * Turns a Document into the bytes of a PDF 1.7 file and stores them. Parse, Random and Dense build
 * a Document from a script or from seeded random words; Write lays it out as numbered objects
 * followed by a cross-reference table, and WriteFile saves the result. Encrypt works on a finished
 * file by path and has libqpdf write a protected copy. Page text is stored as one-byte codes, so
 * the character mapping and the font's encoding have to change together.
 */
#include "pdfgen.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "Utf8.h"

namespace pdfgen {
namespace {

// The characters of UTF-8 text; a byte that starts none becomes '?'.
std::u32string Decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = U'?';
    const size_t used = utils::utf8::Decode(s.substr(i), c);
    out += c;
    // A byte that decodes to nothing still advances i by one, so malformed input cannot stall the
    // loop.
    i += used > 0 ? used : 1;
  }
  return out;
}

// The font's one-byte code of a character: ASCII as itself, Cyrillic as in
// CP1251.
int Code(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
  // The 64 letters fill codes 0xC0 to 0xFF: U+0436 gives 0x436 - 0x410 + 0xC0 = 0xE6.
  if (c >= 0x410 && c <= 0x44F) return static_cast<int>(c - 0x410 + 0xC0);
  if (c == 0x401) return 0xA8;
  if (c == 0x451) return 0xB8;
  return '?';
}

std::string StringLiteral(const std::string& utf8) {
  std::string out = "(";
  char buf[16];
  for (char32_t c : Decode(utf8)) {
    const int code = Code(c);
    // A bare parenthesis or backslash would change where the PDF string ends or how it reads.
    if (code == '(' || code == ')' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code >= 0x80) {
      // Always three octal digits, so that a digit following in the text is not taken into the
      // escape; 0xE6 becomes \346.
      std::snprintf(buf, sizeof buf, "\\%03o", code);
      out += buf;
    } else {
      out += static_cast<char>(code);
    }
  }
  return out + ")";
}

// The leading FEFF is the byte order mark by which a PDF reader knows a text string is UTF-16BE.
// "Жук" gives <FEFF04160443043A>.
std::string Utf16Hex(const std::string& utf8) {
  std::string out = "<FEFF";
  char buf[16];
  for (char32_t c : Decode(utf8)) {
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c & 0xFFFF));
    out += buf;
  }
  return out + ">";
}

// Fixed notation, because PDF numbers have no exponent form; 12 becomes 12.00.
std::string Num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string Font() {
  // In a Differences array a number sets the code of the next name and the names after it count
  // upwards, so the 64 names after 192 end at 255. The codes must equal those returned by Code().
  std::string diff = "[168 /uni0401 184 /uni0451 192";
  for (int c = 0x410; c <= 0x44F; ++c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " /uni%04X", c);
    diff += buf;
  }
  diff += "]";
  std::string widths = "[";
  // One entry for each code from FirstChar to LastChar, 224 in all.
  for (int c = 32; c <= 255; ++c) widths += "600 ";
  widths += "]";
  return "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 32 /LastChar 255 /Widths " + widths +
         " /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences " + diff + " >> >>";
}

}  // namespace

std::string Write(const Document& doc) {
  // Object numbers: 1 catalog, 2 pages, 3 font, 4 outline root, then per
  // page: page, contents; then outline items.
  const int n = static_cast<int>(doc.pages.size());
  auto pageObj = [](int i) { return 5 + 2 * i; };
  const int firstItem = 5 + 2 * n;
  // Slot 0 stays empty because object 0 is the head of the free list. Two pages and three outline
  // items give firstItem 9 and 12 slots, that is objects 1 to 11.
  std::vector<std::string> objs(static_cast<size_t>(firstItem + doc.outline.size()));
  std::string kids;
  for (int i = 0; i < n; ++i) kids += std::to_string(pageObj(i)) + " 0 R ";
  objs[1] = "<< /Type /Catalog /Pages 2 0 R" + std::string(doc.outline.empty() ? "" : " /Outlines 4 0 R") + " >>";
  objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
  objs[3] = Font();
  for (int i = 0; i < n; ++i) {
    const Page& p = doc.pages[static_cast<size_t>(i)];
    std::string content;
    for (size_t l = 0; l < p.lines.size(); ++l) {
      content += "BT /F1 " + Num(doc.fontSize) + " Tf " + Num(kLeft) + " " + Num(Baseline(static_cast<int>(l))) +
                 " Td " + StringLiteral(p.lines[l]) + " Tj ET\n";
    }
    std::string annots;
    for (const Link& link : p.links) {
      annots += "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [" + Num(link.x0) + " " + Num(link.y0) + " " +
                Num(link.x1) + " " + Num(link.y1) + "] ";
      // A non-empty uri wins; the page and point of such a link are ignored.
      if (!link.uri.empty()) {
        std::string lit = "(";
        for (char c : link.uri) {
          if (c == '(' || c == ')' || c == '\\') lit += '\\';
          lit += c;
        }
        annots += "/A << /S /URI /URI " + lit + ") >> >> ";
      } else {
        // A page outside the document gives a named destination that does
        // not exist.
        if (link.page >= 1 && link.page <= n)
          annots += "/Dest [" + std::to_string(pageObj(link.page - 1)) + " 0 R /XYZ " + Num(link.x) + " " +
                    Num(link.y) + " 0] >> ";
        else
          annots += "/Dest (nowhere) >> ";
      }
    }
    objs[static_cast<size_t>(pageObj(i))] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Num(kPageWidth) + " " + Num(kPageHeight) +
        "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(pageObj(i) + 1) + " 0 R" +
        (annots.empty() ? "" : " /Annots [" + annots + "]") + " >>";
    // Length counts the bytes between the stream keywords, including the newline that ends the
    // last text line.
    objs[static_cast<size_t>(pageObj(i) + 1)] =
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
  }
  // Outline: level-1 items are children of the root, level-2 items children
  // of the level-1 item before them.
  if (!doc.outline.empty()) {
    const int count = static_cast<int>(doc.outline.size());
    std::vector<int> parent(static_cast<size_t>(count), 4);
    int lastTop = -1;
    for (int i = 0; i < count; ++i) {
      // Levels 1, 2, 2, 1 get the parents 4, firstItem, firstItem, 4. A level-2 item with no
      // level-1 item before it goes under the root and itself becomes the parent of the level-2
      // items that follow.
      if (doc.outline[static_cast<size_t>(i)].level >= 2 && lastTop >= 0)
        parent[static_cast<size_t>(i)] = firstItem + lastTop;
      else
        lastTop = i;
    }
    // Results come in outline order, which the First, Last, Prev and Next references rely on.
    auto children = [&](int parentObj) {
      std::vector<int> out;
      for (int i = 0; i < count; ++i)
        if (parent[static_cast<size_t>(i)] == parentObj) out.push_back(firstItem + i);
      return out;
    };
    auto firstLast = [&](int parentObj) {
      auto kidsOf = children(parentObj);
      // A leaf gets none of the three keys.
      if (kidsOf.empty()) return std::string();
      return " /First " + std::to_string(kidsOf.front()) + " 0 R /Last " + std::to_string(kidsOf.back()) +
             " 0 R /Count " + std::to_string(kidsOf.size());
    };
    objs[4] = "<< /Type /Outlines" + firstLast(4) + " >>";
    for (int i = 0; i < count; ++i) {
      const OutlineItem& item = doc.outline[static_cast<size_t>(i)];
      const int obj = firstItem + i;
      auto sib = children(parent[static_cast<size_t>(i)]);
      std::string links;
      for (size_t s = 0; s < sib.size(); ++s) {
        if (sib[s] != obj) continue;
        if (s > 0) links += " /Prev " + std::to_string(sib[s - 1]) + " 0 R";
        if (s + 1 < sib.size()) links += " /Next " + std::to_string(sib[s + 1]) + " 0 R";
      }
      // An outline entry with a page out of range points to page 1, unlike a link, which gets a
      // missing destination.
      const int target = item.page >= 1 && item.page <= n ? item.page : 1;
      objs[static_cast<size_t>(obj)] = "<< /Title " + Utf16Hex(item.title) + " /Parent " +
                                       std::to_string(parent[static_cast<size_t>(i)]) + " 0 R" + links +
                                       firstLast(obj) + " /Dest [" + std::to_string(pageObj(target - 1)) +
                                       " 0 R /XYZ 0 " + Num(kPageHeight) + " 0] >>";
    }
  } else {
    // Object 4 is written even when the catalog does not refer to it, because the page numbers
    // starting at 5 are fixed.
    objs[4] = "<< /Type /Outlines /Count 0 >>";
  }
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets(objs.size(), 0);
  for (size_t i = 1; i < objs.size(); ++i) {
    // The offset must be taken before the object is appended: the table records where "N 0 obj"
    // begins.
    offsets[i] = out.size();
    out += std::to_string(i) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Each table entry is exactly 20 bytes long, hence the space before the newline; readers find
  // entry i by multiplication.
  out += "xref\n0 " + std::to_string(objs.size()) + "\n0000000000 65535 f \n";
  char buf[32];
  for (size_t i = 1; i < objs.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", offsets[i]);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size()) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

bool WriteFile(const Document& doc, const std::string& path) {
  // Binary mode keeps newlines as they are; a translated newline would shift the offsets recorded
  // in the table.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = Write(doc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool Encrypt(const std::string& in, const std::string& out, const std::string& userPassword,
             const std::string& ownerPassword) {
  // libqpdf reports failures, such as an unreadable input or output path, by throwing; each
  // becomes false. The two paths must differ, since the source is still being read while the copy
  // is written.
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(in.c_str());
    QPDFWriter writer(pdf, out.c_str());
    // Revision 6 is the AES-256 scheme. The flags grant every permission, with full printing, and
    // the last one encrypts the metadata too.
    writer.setR6EncryptionParameters(userPassword.c_str(), ownerPassword.c_str(), true, true, true, true, true,
                                     true, qpdf_r3p_full, true);
    writer.write();
    return true;
  } catch (...) {
    return false;
  }
}

// Blank lines and unknown commands are skipped. A text or link command before the first page
// command opens a page by itself.
Document Parse(const std::string& script) {
  Document doc;
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    if (cmd == "page") {
      doc.pages.emplace_back();
    } else if (cmd == "text") {
      if (doc.pages.empty()) doc.pages.emplace_back();
      // Cut from the raw line so that inner and extra leading spaces survive. A bare "text" adds
      // an empty line, which still takes up a baseline.
      doc.pages.back().lines.push_back(line.size() > 5 ? line.substr(5) : std::string());
    } else if (cmd == "outline") {
      OutlineItem item{};
      words >> item.level >> item.page;
      std::getline(words >> std::ws, item.title);
      doc.outline.push_back(item);
    } else if (cmd == "uri" || cmd == "goto") {
      if (doc.pages.empty()) doc.pages.emplace_back();
      Link link{};
      words >> link.x0 >> link.y0 >> link.x1 >> link.y1;
      // The address is read as a single word, so it cannot contain a space.
      if (cmd == "uri")
        words >> link.uri;
      else
        words >> link.page >> link.x >> link.y;
      doc.pages.back().links.push_back(link);
    } else if (cmd == "size") {
      words >> doc.fontSize;
    }
  }
  return doc;
}

namespace {
std::string RandomWord(std::mt19937& rng) {
  static const char* const kCyr[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м",
                                     "н", "о", "п", "р", "с", "т", "у", "ф", "ы", "я", "Ж", "Ю"};
  // The upper bound of cyr must stay one below the 24 entries of kCyr. One word in four is
  // Cyrillic.
  std::uniform_int_distribution<int> len(1, 10), kind(0, 3), letter(0, 25), cyr(0, 23);
  const bool cyrillic = kind(rng) == 0;
  std::string w;
  const int n = len(rng);
  for (int i = 0; i < n; ++i) {
    if (cyrillic)
      w += kCyr[cyr(rng)];
    else
      w += static_cast<char>((letter(rng) % 2 ? 'a' : 'A') + letter(rng));
  }
  return w;
}
}  // namespace

// The same seed gives the same document with the same standard library. maxPages must be at least
// 1 and maxLines at least 0, or the distributions have an invalid range.
Document Random(uint32_t seed, int maxPages, int maxLines) {
  std::mt19937 rng(seed);
  Document doc;
  std::uniform_int_distribution<int> pages(1, maxPages), lines(0, maxLines), words(1, 8), empty(0, 5);
  const int np = pages(rng);
  for (int p = 0; p < np; ++p) {
    Page page;
    // About one page in six is left without text on purpose; others can still draw zero lines.
    if (empty(rng) != 0) {
      const int nl = lines(rng);
      for (int l = 0; l < nl; ++l) {
        std::string text;
        const int nw = words(rng);
        for (int w = 0; w < nw; ++w) text += (w ? " " : "") + RandomWord(rng);
        page.lines.push_back(text);
      }
    }
    doc.pages.push_back(page);
  }
  return doc;
}

Document Dense(int pages, int linesPerPage) {
  std::mt19937 rng(42);
  Document doc;
  // Nine words of ten letters with their spaces make 98 characters, at 5.4 units each about 529,
  // so the longest line ends near 601 on a page 612 wide.
  doc.fontSize = 9;
  for (int p = 0; p < pages; ++p) {
    Page page;
    for (int l = 0; l < linesPerPage; ++l) {
      std::string text;
      for (int w = 0; w < 9; ++w) text += (w ? " " : "") + RandomWord(rng);
      page.lines.push_back(text);
    }
    doc.pages.push_back(page);
  }
  return doc;
}

}  // namespace pdfgen
