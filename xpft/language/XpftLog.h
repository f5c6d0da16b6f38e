// Where XPFT runtime errors and TRACE lines go. One process-wide sink,
// defaulting to the foundation's XPFT error and trace logs; tests install a
// capturing sink. Lines reach the sink with control bytes escaped and their
// length capped, so a format cannot forge or flood log records.
#pragma once

#include <string>
#include <string_view>

namespace xpft {

enum class LogChannel { kError, kTrace };

using LogSink = void (*)(LogChannel channel, std::string_view prefix, std::string_view line);

// Installs a sink (null restores the default) and returns the previous one.
LogSink SetLogSink(LogSink sink);

// Longest line handed to the sink, in bytes, before the cut marker.
constexpr size_t kMaxLogLine = 4096;

// The line as written: bytes below 0x20 and 0x7F as "\xNN", cut to
// kMaxLogLine bytes (not inside a UTF-8 character) with "..." appended.
std::string EscapeLogLine(std::string_view message);

// Escapes the message and hands it to the sink.
void WriteLog(LogChannel channel, std::string_view prefix, std::string_view message);

}  // namespace xpft
