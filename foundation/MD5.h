// MD5 message digests (RFC 1321) rendered as lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace utils {

class MD5 {
 public:
  typedef std::size_t size_type;

  MD5();
  // Digest of the bytes, finalised at once.
  explicit MD5(const std::string& text);
  MD5(const char* bytes, size_type length);

  void update(const unsigned char* input, size_type length);
  void update(const char* input, size_type length);
  // Pads and finishes the digest; a second call does nothing.
  MD5& finalize();
  // 32 lower-case hexadecimal digits; empty before finalize.
  std::string hexdigest() const;

 private:
  static constexpr size_type kBlockSize = 64;

  void init();
  void transform(const uint8_t block[kBlockSize]);

  uint8_t buffer_[kBlockSize];  // input not yet consumed
  uint32_t count_[2];           // message length in bits, low word first
  uint32_t state_[4];           // chaining words
  uint8_t digest_[16];
  bool finalized_;
};

}  // namespace utils

// Hexadecimal MD5 digest of the string's bytes.
std::string md5(const std::string& str);
