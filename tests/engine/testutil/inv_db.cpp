#include "testutil/inv_db.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "backup_lists.h"
#include "backup_text.h"
#include "kavro_32_posting.h"
#include "kavro_32_term.h"
#include "kavro_32_terminsert.h"
#include "kavro_codes.h"

namespace invtest {

kavro_01::TifpItemPosting Posting(uint32_t mfn, uint32_t tag, uint32_t occ, uint32_t cnt, uint32_t w5, uint32_t w6,
                                  uint32_t w7, uint32_t w8) {
  return kavro_01::TifpItemPosting{mfn, tag, occ, cnt, w5, w6, w7, w8};
}

Words WordsOf(const kavro_01::TifpItemPosting& p) {
  return Words{p.mfn, p.tag, p.occ, p.cnt, p.word5, p.word6, p.word7, p.word8};
}

kavro_01::TifpItemPosting PostingOf(const Words& w) { return Posting(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]); }

void Normalize(Index& index) {
  std::sort(index.begin(), index.end(), [](const TermPostings& a, const TermPostings& b) {
    return backup::keycmpUtf8(a.term.data(), b.term.data(), static_cast<int>(a.term.size()),
                              static_cast<int>(b.term.size())) < 0;
  });
  for (TermPostings& t : index) std::sort(t.postings.begin(), t.postings.end());
}

void CreateEmptyInv(const std::string& base) {
  for (const char* ext : {kavro_01::kExtN01, kavro_01::kExtL01, kavro_01::kExtIfp})
    testdb::WriteFileBytes(base + ext, "");
}

InvSpace OpenInv(const std::string& base, bool write, bool plus) {
  InvSpace s{testdb::MakeApp(), nullptr};
  s.space.reset(kavro_32::Kavroinit(s.app.get()));
  if (!s.space) throw std::runtime_error("Kavroinit failed");
  s.space->isPlus = plus;
  const int rc = write ? kavro_32::Kavroinitterm_write(s.get(), base.c_str())
                       : kavro_32::Kavroinitterm(s.get(), base.c_str());
  if (rc != kOk) throw std::runtime_error("cannot open the inverted file " + base + ": " + std::to_string(rc));
  return s;
}

InvSpace MakeIndex(const std::string& base, const Index& index, bool plus) {
  CreateEmptyInv(base);
  InvSpace s = OpenInv(base, true, plus);
  for (const TermPostings& t : index)
    for (const Words& w : t.postings) {
      const int rc = kavro_32::InsertTerm(s.get(), t.term.c_str(), PostingOf(w));
      if (rc != kOk) throw std::runtime_error("InsertTerm failed for " + t.term + ": " + std::to_string(rc));
    }
  return s;
}

std::vector<Words> CurrentPostings(kavro_01::TKavroSpace* space) {
  std::vector<Words> out;
  while (kavro_32::Kavronxtpost_base(space, false) == kOk) {
    Words w{};
    for (short f = 1; f <= 8; ++f) w[f - 1] = static_cast<uint32_t>(kavro_32::Kavroposting_base(space, f, false));
    out.push_back(w);
  }
  return out;
}

Index DumpForward(kavro_01::TKavroSpace* space) {
  Index out;
  char term[kavro_01::kInvTermBufSize] = "";
  int rc = kavro_32::Kavrofind_base(space, term, false);
  if (rc != kOk && rc != kTermNotFound && rc != kBeforeFirstTerm) return out;
  if (term[0] == '\0') return out;
  do {
    out.push_back(TermPostings{term, CurrentPostings(space)});
    if (out.size() > 10000000) throw std::runtime_error("endless walk");
    rc = kavro_32::Kavronxtterm_base(space, term, false);
  } while (rc == kOk);
  if (rc != kPastLastTerm) throw std::runtime_error("forward walk ended with " + std::to_string(rc));
  return out;
}

Index DumpBackwardFrom(kavro_01::TKavroSpace* space, const std::string& last) {
  Index out;
  char term[kavro_01::kInvTermBufSize];
  std::snprintf(term, sizeof term, "%s", last.c_str());
  int rc = kavro_32::Kavrofind_base(space, term, false);
  if (rc != kOk) throw std::runtime_error("backward walk: no term " + last);
  do {
    out.push_back(TermPostings{term, CurrentPostings(space)});
    if (out.size() > 10000000) throw std::runtime_error("endless walk");
    rc = kavro_32::Kavroprevterm_base(space, term, false);
  } while (rc == kOk);
  if (rc != kBeforeFirstTerm) throw std::runtime_error("backward walk ended with " + std::to_string(rc));
  return out;
}

std::vector<Words> PostingsOf(kavro_01::TKavroSpace* space, const std::string& term) {
  char buf[kavro_01::kInvTermBufSize];
  std::snprintf(buf, sizeof buf, "%s", term.c_str());
  if (kavro_32::Kavrofind_base(space, buf, false) != kOk) return {};
  return CurrentPostings(space);
}

}  // namespace invtest
