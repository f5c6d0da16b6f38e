// '#': a QR code of a text as a JPEG, from the image library of [MAIN]
// LIBDIR, given as Base64 or as upper-case hexadecimal text. '+*': the GUID
// stored for the current record, or whether another process is extracting
// the record's full text (it holds the record's full-text mutex).

#include <exception>
#include <string>
#include <string_view>

#include "NamedMutex.h"
#include "TextUtil.h"
#include "app_context.h"
#include "locks.h"
#include "record_read.h"
#include "result_codes.h"
#include "space.h"
#include "service_members.h"
#include "unifor_members.h"

namespace fmt_64::unifor {

namespace {

constexpr char kImageLibrary[] = "libkavro64_img.so";
constexpr char kQrFunction[] = "libkavro64_img_qrcodememjpeg";
constexpr char kFreeFunction[] = "libkavro64_img_free";
constexpr int kDefaultQrSize = 4;
constexpr int kQrLevelQ = 2;
// The two values the image library is always given: case-sensitive text
// and the JPEG quality.
constexpr int kQrCaseSensitive = 1;
constexpr int kJpegQuality = 80;

using QrFunction = int (*)(const char* text, int size, int level, int caseSensitive, unsigned char** image,
                           int* length, int quality);
using FreeFunction = void (*)(unsigned char* image);

// The level letter's number: L 0, M 1, Q 2, H 3; anything else Q.
int QrLevel(std::string_view level) {
  static constexpr std::string_view kLevels = "LMQH";
  const size_t at = level.size() == 1 ? kLevels.find(level[0]) : std::string_view::npos;
  return at == std::string_view::npos ? kQrLevelQ : static_cast<int>(at);
}

std::string UpperHex(const unsigned char* bytes, int length) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(static_cast<size_t>(length) * 2);
  for (int i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

}  // namespace

int QRCodeBase64(TKavroSpace* space, const std::string& argument, std::string& result) {
  auto qr = reinterpret_cast<QrFunction>(LibraryFunction(space, kImageLibrary, kQrFunction));
  if (!qr) return kNotApplicable;
  auto release = reinterpret_cast<FreeFunction>(LibraryFunction(space, kImageLibrary, kFreeFunction));
  result.clear();
  const size_t first = argument.find(',');
  if (first == std::string::npos) return kOk;
  const bool hex = !argument.empty() && (argument[0] == 'H' || argument[0] == 'h');
  const size_t from = hex ? 1 : 0;
  const int size = first > from ? utils::TextUtil::Int32ParseFast(argument.c_str() + from,
                                                                  static_cast<int>(first - from), kDefaultQrSize)
                                : kDefaultQrSize;
  const size_t second = argument.find(',', first + 1);
  if (second == std::string::npos) return kOk;
  const int level = QrLevel(std::string_view(argument).substr(first + 1, second - first - 1));
  const std::string text = argument.substr(second + 1);
  if (text.empty()) return kOk;

  unsigned char* image = nullptr;
  int length = 0;
  int code;
  try {
    code = qr(text.c_str(), size, level, kQrCaseSensitive, &image, &length, kJpegQuality);
  } catch (...) {
    return -1;
  }
  if (image && length > 0) {
    if (hex)
      result = UpperHex(image, length);
    else
      utils::TextUtil::Base64EncodeString(reinterpret_cast<const char*>(image), length, result);
  }
  // Without the library's own free function the image stays with it.
  if (image && release) release(image);
  return code;
}

int UNIFOR_HASH(UniforCall& call) {
  std::string result;
  QRCodeBase64(call.space, call.arg + 1, result);
  SetOut(call.out, call.outCap, result);
  return kOk;
}

int UNIFOR_PLUS_ASTERISK(UniforCall& call) {
  TKavroSpace* space = call.space;
  if (space && space->app && space->app->clientMode) return UniforRemote(call, true);
  char guid[39] = {};
  kavro_32::KavroReadGuid(space, kavro_32::Kavromfn(space, call.shelf), guid);
  if (call.arg[2] != '1') {
    SetOut(call.out, call.outCap, guid);
    return kOk;
  }
  // The full-text extraction of the record holds this mutex while it runs.
  utils::NamedMutex mutex;
  if (!kavro_32::CreateFullTextMutex(mutex, kavro_32::SharedObjectBase(space), guid)) return kOk;
  bool free = false;
  try {
    free = mutex.WaitTime(1);
  } catch (const std::exception&) {
    free = false;
  }
  // The probe leaves no mutex behind for a record nobody is extracting.
  if (free) mutex.ReleaseAndRemove();
  mutex.Close();
  SetOut(call.out, call.outCap, free ? "0" : "1");
  return kOk;
}

}  // namespace fmt_64::unifor
