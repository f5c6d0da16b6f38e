/*
 * Escapes and shortens log messages, then passes them to one replaceable process-wide sink.
 */
#include "XpftLog.h"

#include "LogUtil.h"
#include "Utf8.h"

namespace xpft {
namespace {

void DefaultSink(LogChannel channel, std::string_view prefix, std::string_view line) {
  if (channel == LogChannel::kError) {
    utils::LogUtil::XpftErrorLog(prefix, line);
  } else {
    utils::LogUtil::XpftTraceLog(prefix, line);
  }
}

LogSink g_sink = &DefaultSink;

}  // namespace

LogSink SetLogSink(LogSink sink) {
  LogSink previous = g_sink;
  // g_sink is never null, so WriteLog can call it unchecked.
  g_sink = sink ? sink : &DefaultSink;
  return previous;
}

std::string EscapeLogLine(std::string_view message) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(message.size() < kMaxLogLine ? message.size() : kMaxLogLine);
  for (size_t i = 0; i < message.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20.
    const unsigned char c = static_cast<unsigned char>(message[i]);
    // Tested before a byte is added, so 4096 plain bytes pass without a marker.
    if (out.size() >= kMaxLogLine) {
      // Never leave half a UTF-8 character before the marker.
      out.resize(utils::utf8::CompleteLength(out));
      out += "...";
      break;
    }
    if (c < 0x20 || c == 0x7F) {
      // A line feed, 0x0A, becomes the four characters \x0A.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void WriteLog(LogChannel channel, std::string_view prefix, std::string_view message) {
  // The escaped string lives only for this call; a sink must copy what it keeps.
  g_sink(channel, prefix, EscapeLogLine(message));
}

}  // namespace xpft
