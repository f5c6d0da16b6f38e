// utils::MD5: the message digest of RFC 1321.

#include "MD5.h"

#include <cstring>

namespace utils {

namespace {

// Per-round shift amounts.
constexpr uint32_t S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr uint32_t S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr uint32_t S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr uint32_t S41 = 6, S42 = 10, S43 = 15, S44 = 21;

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
inline uint32_t RotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// Updates a in place from the other three words, with sums wrapping modulo 2^32. The caller shifts
// the roles of the words by one at each call, so the next call updates d using the a just made;
// the calls cannot be reordered.
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
  a = RotateLeft(a + F(b, c, d) + x + ac, s) + b;
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
  a = RotateLeft(a + G(b, c, d) + x + ac, s) + b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
  a = RotateLeft(a + H(b, c, d) + x + ac, s) + b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
  a = RotateLeft(a + I(b, c, d) + x + ac, s) + b;
}

// Words are little-endian in the message and in the digest, on every host.
void Decode(uint32_t* out, const uint8_t* in, std::size_t len) {
  // Here len counts bytes and must be a multiple of 4, since each pass reads four bytes for one
  // word.
  for (std::size_t i = 0, j = 0; j < len; ++i, j += 4)
    out[i] = static_cast<uint32_t>(in[j]) | (static_cast<uint32_t>(in[j + 1]) << 8) |
             (static_cast<uint32_t>(in[j + 2]) << 16) | (static_cast<uint32_t>(in[j + 3]) << 24);
}

// The inverse of Decode, with len again in bytes: 8 for the bit count, 16 for the digest. The word
// 0x67452301 becomes the bytes 01 23 45 67.
void Encode(uint8_t* out, const uint32_t* in, std::size_t len) {
  for (std::size_t i = 0, j = 0; j < len; ++i, j += 4) {
    out[j] = static_cast<uint8_t>(in[i]);
    out[j + 1] = static_cast<uint8_t>(in[i] >> 8);
    out[j + 2] = static_cast<uint8_t>(in[i] >> 16);
    out[j + 3] = static_cast<uint8_t>(in[i] >> 24);
  }
}

}  // namespace

MD5::MD5() { init(); }

// One-shot use: the object is finalised on return, so a later update is ignored and hexdigest is
// ready.
MD5::MD5(const std::string& text) {
  init();
  update(text.data(), text.size());
  finalize();
}

MD5::MD5(const char* bytes, size_type length) {
  init();
  update(bytes, length);
  finalize();
}

void MD5::init() {
  finalized_ = false;
  count_[0] = 0;
  count_[1] = 0;
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
}

// Mixes one 64-byte block into state_. It works on copies of the four words, because their values
// from before the block are added back at the end.
void MD5::transform(const uint8_t block[kBlockSize]) {
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], x[16];
  Decode(x, block, kBlockSize);

  // Round 1
  FF(a, b, c, d, x[0], S11, 0xd76aa478);
  FF(d, a, b, c, x[1], S12, 0xe8c7b756);
  FF(c, d, a, b, x[2], S13, 0x242070db);
  FF(b, c, d, a, x[3], S14, 0xc1bdceee);
  FF(a, b, c, d, x[4], S11, 0xf57c0faf);
  FF(d, a, b, c, x[5], S12, 0x4787c62a);
  FF(c, d, a, b, x[6], S13, 0xa8304613);
  FF(b, c, d, a, x[7], S14, 0xfd469501);
  FF(a, b, c, d, x[8], S11, 0x698098d8);
  FF(d, a, b, c, x[9], S12, 0x8b44f7af);
  FF(c, d, a, b, x[10], S13, 0xffff5bb1);
  FF(b, c, d, a, x[11], S14, 0x895cd7be);
  FF(a, b, c, d, x[12], S11, 0x6b901122);
  FF(d, a, b, c, x[13], S12, 0xfd987193);
  FF(c, d, a, b, x[14], S13, 0xa679438e);
  FF(b, c, d, a, x[15], S14, 0x49b40821);

  // Round 2
  GG(a, b, c, d, x[1], S21, 0xf61e2562);
  // The word index advances by 5 modulo 16 in this round, so each message word is used once: 1, 6,
  // 11, 0 and so on.
  GG(d, a, b, c, x[6], S22, 0xc040b340);
  GG(c, d, a, b, x[11], S23, 0x265e5a51);
  GG(b, c, d, a, x[0], S24, 0xe9b6c7aa);
  GG(a, b, c, d, x[5], S21, 0xd62f105d);
  GG(d, a, b, c, x[10], S22, 0x02441453);
  GG(c, d, a, b, x[15], S23, 0xd8a1e681);
  GG(b, c, d, a, x[4], S24, 0xe7d3fbc8);
  GG(a, b, c, d, x[9], S21, 0x21e1cde6);
  GG(d, a, b, c, x[14], S22, 0xc33707d6);
  GG(c, d, a, b, x[3], S23, 0xf4d50d87);
  GG(b, c, d, a, x[8], S24, 0x455a14ed);
  GG(a, b, c, d, x[13], S21, 0xa9e3e905);
  GG(d, a, b, c, x[2], S22, 0xfcefa3f8);
  GG(c, d, a, b, x[7], S23, 0x676f02d9);
  GG(b, c, d, a, x[12], S24, 0x8d2a4c8a);

  // Round 3
  HH(a, b, c, d, x[5], S31, 0xfffa3942);
  // Here the step is 3, starting from 5: 5, 8, 11, 14, 1.
  HH(d, a, b, c, x[8], S32, 0x8771f681);
  HH(c, d, a, b, x[11], S33, 0x6d9d6122);
  HH(b, c, d, a, x[14], S34, 0xfde5380c);
  HH(a, b, c, d, x[1], S31, 0xa4beea44);
  HH(d, a, b, c, x[4], S32, 0x4bdecfa9);
  HH(c, d, a, b, x[7], S33, 0xf6bb4b60);
  HH(b, c, d, a, x[10], S34, 0xbebfbc70);
  HH(a, b, c, d, x[13], S31, 0x289b7ec6);
  HH(d, a, b, c, x[0], S32, 0xeaa127fa);
  HH(c, d, a, b, x[3], S33, 0xd4ef3085);
  HH(b, c, d, a, x[6], S34, 0x04881d05);
  HH(a, b, c, d, x[9], S31, 0xd9d4d039);
  HH(d, a, b, c, x[12], S32, 0xe6db99e5);
  HH(c, d, a, b, x[15], S33, 0x1fa27cf8);
  HH(b, c, d, a, x[2], S34, 0xc4ac5665);

  // Round 4
  II(a, b, c, d, x[0], S41, 0xf4292244);
  // Here the step is 7, starting from 0: 0, 7, 14, 5.
  II(d, a, b, c, x[7], S42, 0x432aff97);
  II(c, d, a, b, x[14], S43, 0xab9423a7);
  II(b, c, d, a, x[5], S44, 0xfc93a039);
  II(a, b, c, d, x[12], S41, 0x655b59c3);
  II(d, a, b, c, x[3], S42, 0x8f0ccc92);
  II(c, d, a, b, x[10], S43, 0xffeff47d);
  II(b, c, d, a, x[1], S44, 0x85845dd1);
  II(a, b, c, d, x[8], S41, 0x6fa87e4f);
  II(d, a, b, c, x[15], S42, 0xfe2ce6e0);
  II(c, d, a, b, x[6], S43, 0xa3014314);
  II(b, c, d, a, x[13], S44, 0x4e0811a1);
  II(a, b, c, d, x[4], S41, 0xf7537e82);
  II(d, a, b, c, x[11], S42, 0xbd3af235);
  II(c, d, a, b, x[2], S43, 0x2ad7d2bb);
  II(b, c, d, a, x[9], S44, 0xeb86d391);

  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// Accepts input in pieces of any size: the split does not affect the digest, because a partial
// block waits in buffer_ until later bytes fill it.
void MD5::update(const unsigned char* input, size_type length) {
  if (finalized_ || length == 0) return;
  // Bytes already waiting in buffer_. The low count word is enough, since 2^32 bits is a whole
  // number of 64-byte blocks.
  size_type index = (count_[0] / 8) % kBlockSize;

  // The bit count is a 64-bit number held as two words.
  uint64_t bits = (static_cast<uint64_t>(count_[1]) << 32) | count_[0];
  // Adding in 64 bits carries into the high word: a low word of 0xfffffff8 plus one byte becomes
  // 0, and count_[1] grows by 1.
  bits += static_cast<uint64_t>(length) << 3;
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);

  size_type firstPart = kBlockSize - index;
  size_type i = 0;
  // With 10 bytes waiting and 130 arriving, 54 complete the first block, 64 are hashed straight
  // from the input and 12 are left for buffer_. Shorter input skips this and is appended at index.
  if (length >= firstPart) {
    std::memcpy(&buffer_[index], input, firstPart);
    transform(buffer_);
    for (i = firstPart; i + kBlockSize <= length; i += kBlockSize) transform(&input[i]);
    index = 0;
  }
  std::memcpy(&buffer_[index], &input[i], length - i);
}

void MD5::update(const char* input, size_type length) {
  update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize() {
  static const uint8_t padding[kBlockSize] = {0x80};
  if (finalized_) return *this;

  // The length must be saved before padding, because update also counts the padding bytes in
  // count_.
  uint8_t bits[8];
  Encode(bits, count_, 8);

  // Pad to 56 bytes mod 64, then append the length.
  size_type index = (count_[0] / 8) % kBlockSize;
  // Always 1 to 64 bytes, so the padding array suffices. 3 waiting bytes take 53, giving 56; 60
  // waiting bytes take 60, giving 120, so the length ends the following block.
  size_type padLen = index < 56 ? 56 - index : 120 - index;
  update(padding, padLen);
  update(bits, 8);

  // The 8 length bytes completed the last block, so update has already run transform on it and
  // state_ is final.
  Encode(digest_, state_, 16);
  std::memset(buffer_, 0, sizeof buffer_);
  // Set only now, because update ignores its input once this flag is true and the padding would be
  // lost.
  finalized_ = true;
  return *this;
}

std::string MD5::hexdigest() const {
  if (!finalized_) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    // The high half of each byte comes first: 0xd4 gives "d4".
    out[2 * i] = kHex[digest_[i] >> 4];
    out[2 * i + 1] = kHex[digest_[i] & 0x0f];
  }
  return out;
}

}  // namespace utils

std::string md5(const std::string& str) { return utils::MD5(str).hexdigest(); }
