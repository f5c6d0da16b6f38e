// One e-mail message over SMTP through libcurl (utils::NetUtil::CurlMail):
// the MIME text is built here (an HTML body and file attachments under one
// boundary shared by both multipart levels) and uploaded for one sender and
// one recipient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace utils {

// The description of one mail; the texts belong to the caller.
struct CurlMailContext {
  const char* host = nullptr;         // required
  int port = 25;
  const char* user = nullptr;         // may be null or empty: no authentication
  const char* password = nullptr;     // may be null or empty
  const char* from = nullptr;         // plain address, required
  const char* to = nullptr;           // plain address, required
  const char* subject = nullptr;      // UTF-8, required (may be empty)
  const char* body = nullptr;         // HTML in UTF-8, required (may be empty)
  const char* attachments = nullptr;  // file paths separated by ";"
  bool ssl = false;                   // the whole dialogue over TLS (STARTTLS)
};

// The source of the upload: bytes handed to libcurl so far.
struct UploadBufferInfo {
  const char* data = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
};

// libcurl read callback over an UploadBufferInfo; 0 once all is handed over.
size_t CurlBufferReadFunc(char* buffer, size_t size, size_t count, void* info);

// Seconds libcurl may take to connect, and to wait for each server answer
// or for any progress of the upload.
inline constexpr long kMailConnectSeconds = 30;
inline constexpr long kMailDialogueSeconds = 60;

// True for an address that can stand alone between angle brackets: not
// empty, no blanks, control bytes, "<", ">", "," or quotes.
bool IsPlainMailAddress(const char* address);

// "smtp://" + host, with ":" + port unless the port is 25.
std::string CurlMailUrl(const CurlMailContext& mail);

// The whole MIME text of the mail at this moment (the clock and the GUID of
// the seam below when set).
std::string CurlMailText(const CurlMailContext& mail);

namespace mailtest {
// Test seam: a fixed moment (seconds since the epoch, local offset from UTC
// in minutes) and a fixed GUID text ("{...}"); Reset restores the real ones.
void Fix(time_t when, int offsetMinutes, std::string guid);
void Reset();
}  // namespace mailtest

}  // namespace utils
