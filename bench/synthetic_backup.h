// Backup files written directly, byte by byte, so that a benchmark can
// restore a catalogue of any size in seconds instead of writing its records
// one by one: a header for n records, then each record's leader, directory
// and field data, every number a big-endian 32-bit word.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace benchutil {

using BackupFields = std::vector<std::pair<int, std::string>>;  // tag, value

inline void PutWord(std::string& out, int32_t v) {
  const uint32_t w = htonl(static_cast<uint32_t>(v));
  out.append(reinterpret_cast<const char*>(&w), 4);
}

// The header of a backup file of n records.
inline void PutBackupHeader(std::string& out, int n) {
  for (int32_t v : {0, n + 1, 0, 0, 0, 0, 15, 0, 0}) PutWord(out, v);
}

// Record mfn with its fields.
inline void PutBackupRecord(std::string& out, int mfn, const BackupFields& fields) {
  const int nvf = static_cast<int>(fields.size());
  int data = 0;
  for (const auto& f : fields) data += static_cast<int>(f.second.size());
  const int base = 32 + 12 * nvf;
  for (int32_t v : {mfn, base + data, 0, 0, base, nvf, 1, 0x20}) PutWord(out, v);
  int pos = 0;
  for (const auto& f : fields) {
    PutWord(out, f.first);
    PutWord(out, pos);
    PutWord(out, static_cast<int32_t>(f.second.size()));
    pos += static_cast<int>(f.second.size());
  }
  for (const auto& f : fields) out += f.second;
}

}  // namespace benchutil
