/*
 * Lets tests call the UNIFOR and DAROVE functions without a format around them. Each call gets its
 * own heap buffers for argument and output, and the results are copied into strings before those
 * buffers are freed. MakeScratch supplies a space that needs no database, and the Python and hex
 * helpers serve tests that compare results with a script's output.
 */
#include "TempDir.h"
#include "testutil/UniforHarness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "formatter.h"
#include "fields.h"
#include "unifor_members.h"

namespace pfttest {

namespace {

// Owns one block from malloc, released with free. Copying is disabled because two owners would
// free the same block.
struct Buffer {
  char* data = nullptr;
  int cap = 0;
  explicit Buffer(const std::string& text) {
    // The capacity leaves out the terminator, hence the extra byte in the allocation.
    cap = static_cast<int>(text.size()) + 16;
    data = static_cast<char*>(std::malloc(static_cast<size_t>(cap) + 1));
    if (!data) throw std::bad_alloc();
    std::memcpy(data, text.c_str(), text.size() + 1);
  }
  ~Buffer() { std::free(data); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

}  // namespace

UniforResult CallUnifor(kavro_01::TKavroSpace* space, const std::string& arg, int shelf, int repeatIndex) {
  Buffer in(arg), out("");
  const int code = fmt_64::UNIFOR(space, shelf, 0, 100000000, repeatIndex, in.data, in.cap, out.data, out.cap);
  // The argument is read back after the call because the function may change it in place.
  return {code, out.data, in.data};
}

std::string CallDarove(kavro_01::TKavroSpace* space, const std::string& arg, int shelf, int repeatIndex) {
  // The preset text shows whether the call really wrote its output.
  Buffer in(arg), out("stale");
  fmt_64::DAROVE(space, shelf, 0, 100000000, repeatIndex, in.data, out.data, out.cap);
  return out.data;
}

// The order matters: the character tables go into the context before a space is made from it, and
// the space is initialised before its own table is loaded.
Scratch MakeScratch() {
  Scratch s;
  s.app = MakeApp();
  fmt_64::kavro_uatab_init(s.app.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  s.space.reset(kavro_32::Kavroinit(s.app.get()));
  if (!s.space || kavro_32::KavroInitSpaceDummy(s.space.get()) != 0) throw std::runtime_error("dummy space");
  kavro_32::KavroInitUACTAB(s.space.get());
  return s;
}

bool RunPython(const std::string& script, const std::vector<std::string>& args, std::string* output) {
  std::string command = "python3 '" + script + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  // The pipe is read to its end before it is closed. The output is handed over even when the
  // script fails, so callers must check the result.
  const int status = pclose(pipe);
  if (output) *output = text;
  return status == 0;
}

// A python3 that cannot import one of these modules counts as absent.
bool HavePython() { return std::system("python3 -c 'import json, hashlib, datetime' >/dev/null 2>&1") == 0; }

std::string ToHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // With a signed char, a byte such as 0xFF would be negative and index outside the digit table.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // An odd last digit is dropped: 414 decodes to the single byte 0x41. A pair that does not start
  // with a hex digit makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace pfttest
