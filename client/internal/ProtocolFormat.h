// The request protocol on the wire, shared by every reader and writer of it.
//
// Request: the body length in decimal, LF, the body; the body is the request
// lines, each followed by CR LF. Answer: everything the server sends until
// it closes; ten header lines, of which line 4 declares the answer size,
// then the payload.
#pragma once

#include <cstdint>

namespace protocol {

constexpr int kHeaderLines = 10;          // lines before the payload, in requests and answers
constexpr int kAnswerSizeLine = 4;        // answer header line with the declared size
constexpr int kDefaultPort = 6666;
// Answers larger than this are never held in memory.
constexpr uint64_t kMemoryAnswerLimit = 30ull * 1024 * 1024;
// Header bytes collected at most before the header must be complete.
constexpr uint64_t kHeaderCollectLimit = 64 * 1024;
// Payload bytes searched at most for the binary marker.
constexpr uint64_t kMarkerCollectLimit = 1024 * 1024;
// A memory-form answer must be complete within this many answer time-outs.
constexpr int kWholeAnswerTimeouts = 10;

constexpr char kBinaryMarker[] = "KAVRO_BINARY_DATA";  // 17 bytes, no NUL sent
constexpr int kBinaryMarkerLength = 17;

// Escaping of line breaks inside one request line.
constexpr char kEscapedCr = 0x1F;
constexpr char kEscapedLf = 0x1E;

// Client id of a forwarding client and the pseudo tag of the GUID line of
// record text.
constexpr const char* kRedirectClientId = "666";
constexpr int kGuidTag = 2147483647;
constexpr int kGuidLength = 38;

// Status bits of the first record-text line.
constexpr int kStatusLocked = 64;
constexpr int kStatusNotActualised = 8;
constexpr int kStatusDeleted = 1;
constexpr int kStatusFullTextNotActualised = 256;

}  // namespace protocol
