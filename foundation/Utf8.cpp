#include "Utf8.h"

namespace utils::utf8 {

namespace {

// Bytes a lead byte announces: 1 for ASCII, 0 for a byte that starts no
// well-formed sequence.
size_t Announced(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Continuation bytes a character takes at most.
constexpr size_t kMaxTail = 3;

}  // namespace

size_t DecodeLong(std::string_view text, char32_t& cp) {
  if (text.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = Announced(p[0]);
  if (n == 0) return 0;
  if (n == 1) {
    cp = p[0];
    return 1;
  }
  if (text.size() < n) return 0;
  char32_t value = p[0] & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if (!IsContinuation(p[i])) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  if ((n == 3 && value < 0x800) || (n == 4 && (value < 0x10000 || value > 0x10FFFF))) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  cp = value;
  return n;
}

size_t SequenceLength(std::string_view text) {
  char32_t ignored;
  return Decode(text, ignored);
}

bool IsValid(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII runs are the common case.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Two-byte characters (Cyrillic and the other alphabets of catalogues)
    // are settled here: any continuation byte after C2..DF makes one.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() && IsContinuation(static_cast<unsigned char>(text[i + 1]))) {
      i += 2;
      continue;
    }
    const size_t n = SequenceLength(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t CutPoint(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  for (size_t back = 0; back < kMaxTail && cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut])); ++back)
    --cut;
  return IsContinuation(static_cast<unsigned char>(text[cut])) ? limit : cut;
}

size_t NextChar(std::string_view text, size_t pos) {
  if (pos >= text.size()) return text.size();
  size_t next = pos + 1;
  for (size_t tail = 0; tail < kMaxTail && next < text.size() && IsContinuation(static_cast<unsigned char>(text[next]));
       ++tail)
    ++next;
  return next;
}

size_t CompleteLength(std::string_view text) {
  size_t lead = text.size();
  size_t tail = 0;
  while (tail < kMaxTail && lead > 0 && IsContinuation(static_cast<unsigned char>(text[lead - 1]))) {
    --lead;
    ++tail;
  }
  if (lead == 0) return text.size();
  const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
  if (first < 0xC0) return text.size();  // ASCII, or a run of continuation bytes: not cut inside a character
  const size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  return tail + 1 < need ? lead - 1 : text.size();
}

}  // namespace utils::utf8
