/*
 * Reads both files whole and checks them in three passes, collecting problem lines instead of
 * stopping at the first. The control record comes first, since its next MFN and next free position
 * bound every later read. A walk through the master file then indexes the versions by position and
 * by MFN. The last pass starts from each cross-reference entry and follows the back pointers
 * through that index, so a position counts only if the walk found a version starting there.
 */
#include "testutil/mst_check.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "testutil/TestDb.h"

namespace testdb {

std::vector<std::string> MasterFileProblems(const std::string& path) {
  constexpr int64_t kMstPad = 1 << 20, kXrfPad = 1 << 15, kFirst = 36;
  constexpr int32_t kDeleted = 1, kPhysDeleted = 2, kNotAct = 8, kLast = 0x20;
  const std::string mst = ReadFile(path + ".mst"), xrf = ReadFile(path + ".xrf");
  // Does no bounds check, so callers must prove that four bytes exist at the offset. Going through
  // unsigned char keeps bytes from 0x80 up from sign-extending into the higher ones.
  auto word = [](const std::string& b, int64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
  };
  // The low word is stored before the high one. It goes through uint32_t because a low word of
  // 0x80000000 would otherwise sign-extend and overwrite the high half; with high 0 it gives
  // 2147483648.
  auto pos64 = [](int32_t low, int32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
  };
  auto firstNonZero = [](const std::string& b, int64_t from) -> int64_t {
    for (auto i = static_cast<size_t>(from); i < b.size(); ++i)
      if (b[i] != 0) return static_cast<int64_t>(i);
    return -1;
  };
  std::vector<std::string> out;
  const auto size = static_cast<int64_t>(mst.size());
  if (size < kFirst) return {"master file: " + std::to_string(size) + " bytes"};
  const int32_t nextMfn = word(mst, 4);
  const int64_t end = pos64(word(mst, 8), word(mst, 12));
  if (word(mst, 0) != 0 || word(mst, 16) != 0 || word(mst, 20) > 1 || word(mst, 28) != 0)
    out.push_back("master file: the control record is not that of an unfragmented file");
  // These bounds keep the later reads inside the buffer, so nothing more is checked when they
  // fail.
  if (nextMfn < 1 || end < kFirst || end > size)
    return {"master file: next MFN " + std::to_string(nextMfn) + ", next position " + std::to_string(end) +
            ", file " + std::to_string(size)};

  // The free ends: padding only.
  if (size % kMstPad) out.push_back("master file: size " + std::to_string(size) + " is not padded");
  if (const int64_t at = firstNonZero(mst, end); at >= 0)
    out.push_back("master file: byte " + std::to_string(at) + " past the next free position " +
                  std::to_string(end) + " is not padding");
  // Twelve bytes per entry: next MFN 11 means 10 records and 120 bytes.
  const int64_t used = static_cast<int64_t>(nextMfn - 1) * 12;
  const auto xrfSize = static_cast<int64_t>(xrf.size());
  if (xrfSize % kXrfPad || xrfSize < used)
    out.push_back("cross-reference file: size " + std::to_string(xrfSize) + " for " +
                  std::to_string(nextMfn - 1) + " records");
  if (const int64_t at = firstNonZero(xrf, used); at >= 0)
    out.push_back("cross-reference file: byte " + std::to_string(at) + " past the last entry is not padding");

  // The versions, back to back.
  struct Version {
    int32_t mfn, version, status;
    int64_t back;
  };
  // Both are filled in ascending file position, so the last element of a byMfn list is the version
  // written furthest into the file.
  std::map<int64_t, Version> versions;
  std::map<int32_t, std::vector<int64_t>> byMfn;
  for (int64_t at = kFirst; at < end;) {
    if (end - at < 32) {
      out.push_back("master file: " + std::to_string(end - at) + " bytes at " + std::to_string(at) +
                    " hold no leader");
      break;
    }
    const int32_t mfn = word(mst, at), mfrl = word(mst, at + 4), base = word(mst, at + 16), nvf = word(mst, at + 20);
    const Version v{mfn, word(mst, at + 24), word(mst, at + 28), pos64(word(mst, at + 8), word(mst, at + 12))};
    // With 2 fields base must be 32 + 24 = 56. Since base <= mfrl <= end - at, the directory reads
    // below stay in the file, and mfrl >= 32 makes the walk advance.
    if (mfn < 1 || mfn >= nextMfn || nvf < 0 || nvf > (end - at) / 12 || base != 32 + 12 * nvf || mfrl < base ||
        mfrl > end - at || v.version < 1) {
      out.push_back("master file: no version at " + std::to_string(at) + " (mfn " + std::to_string(mfn) +
                    ", length " + std::to_string(mfrl) + ")");
      break;
    }
    for (int k = 0; k < nvf; ++k) {
      // Field positions count from base: with mfrl 60 and base 44 there are 16 data bytes, so
      // position 10 with length 6 fits and length 7 does not. The sum is 64-bit so that it cannot
      // overflow.
      const int32_t fpos = word(mst, at + 32 + 12 * k + 4), flen = word(mst, at + 32 + 12 * k + 8);
      if (fpos < 0 || flen < 0 || static_cast<int64_t>(fpos) + flen > mfrl - base)
        out.push_back("master file: field " + std::to_string(k + 1) + " of the version at " + std::to_string(at) +
                      " lies outside it");
    }
    versions[at] = v;
    byMfn[mfn].push_back(at);
    at += mfrl;
  }

  // Each record: its entry, its chain, its marks.
  for (int32_t mfn = 1; mfn < nextMfn; ++mfn) {
    const std::string what = "MFN " + std::to_string(mfn);
    if (xrfSize < static_cast<int64_t>(mfn) * 12) {
      out.push_back(what + ": no cross-reference entry");
      continue;
    }
    const int64_t e = static_cast<int64_t>(mfn - 1) * 12;
    const int64_t pos = pos64(word(xrf, e), word(xrf, e + 4));
    const int32_t flags = word(xrf, e + 8);
    if (flags & kPhysDeleted) {
      if (pos != 0 || flags != kPhysDeleted) out.push_back(what + ": physically deleted, but not as the layout says");
      continue;
    }
    // An entry at position 0 without the physical deletion flag ends here too, because the walk
    // starts at 36.
    const auto current = versions.find(pos);
    if (current == versions.end() || current->second.mfn != mfn) {
      out.push_back(what + ": its entry names " + std::to_string(pos) + ", where no version of it begins");
      continue;
    }
    if (pos != byMfn[mfn].back())
      out.push_back(what + ": its entry names " + std::to_string(pos) + ", older than its version at " +
                    std::to_string(byMfn[mfn].back()));
    std::vector<int64_t> chain;
    // Each step must go to a lower position, so a cycle of back pointers is reported instead of
    // looping forever.
    for (int64_t p = pos; p != 0;) {
      const auto v = versions.find(p);
      if (v == versions.end() || v->second.mfn != mfn || (!chain.empty() && p >= chain.back())) {
        out.push_back(what + ": a back pointer to " + std::to_string(p) + " names no older version of it");
        break;
      }
      if (!chain.empty() && v->second.version != versions[chain.back()].version - 1)
        out.push_back(what + ": version " + std::to_string(v->second.version) + " follows version " +
                      std::to_string(versions[chain.back()].version));
      chain.push_back(p);
      p = v->second.back;
    }
    // Say versions 1 and 2 lie at 36 and 100, and a new version 1 with back pointer 0 at 200. The
    // chain is then just 200, and the two before it pass as history. Had the chain ended at
    // version 3, they would be reported.
    const bool fresh = !chain.empty() && versions[chain.back()].version == 1;
    for (const int64_t p : byMfn[mfn])
      if (std::find(chain.begin(), chain.end(), p) == chain.end() && !(fresh && p < chain.back()))
        out.push_back(what + ": its version at " + std::to_string(p) + " belongs to no chain");
    const int32_t status = current->second.status;
    if (!(status & kLast)) out.push_back(what + ": its current version lacks the latest-version bit");
    // Starts at 1 because chain[0] is the current version, which must carry the bit.
    for (size_t k = 1; k < chain.size(); ++k)
      if (versions[chain[k]].status & kLast)
        out.push_back(what + ": its older version at " + std::to_string(chain[k]) + " is still marked latest");
    if (((status & kNotAct) != 0) != ((flags & kNotAct) != 0))
      out.push_back(what + ": leader status " + std::to_string(status) + " and entry flags " + std::to_string(flags) +
                    " disagree on actualisation");
    if (((status & kDeleted) != 0) != ((flags & kDeleted) != 0))
      out.push_back(what + ": leader status " + std::to_string(status) + " and entry flags " + std::to_string(flags) +
                    " disagree on deletion");
  }
  return out;
}

}  // namespace testdb
