// The UNIFOR and DAROVE built-in function libraries of the format language.
//
// `UNIFOR` receives the evaluated argument of `&uf(...)` / `&unifor(...)`,
// selects a member by its first character (or by "+" and a second one) and
// runs it. Every member receives the whole argument, code included, writes
// its text into the (emptied) growable output buffer and reports 0 or a
// format error code. `DAROVE` is the smaller library of `&umarci(...)` /
// `&darove(...)` for records in a MARC-like layout.
#pragma once

#include <string>
#include <string_view>

#include "formatter.h"

namespace fmt_64 {

struct fmt_ctx;

// Result of a member that belongs to the UNIFOR services (other databases,
// files, programs, mail, menus, counters) while those are not available:
// nothing is written and one line is logged.
constexpr int kUniforNotAvailable = -404;
// Result of "&" in client mode.
constexpr int kUniforClientMode = 999;
// Result of a member that failed on a bad argument (a bad date, a bad
// padding width); the message went to the XPFT error log.
constexpr int kUniforBadArgument = -1;
// Global variables above this number are never written: padding the store
// up to a larger number would only exhaust memory.
constexpr int kMaxGlobalVar = 1000000;
// Log lines of the members are cut to this many bytes.
constexpr size_t kMaxLogLine = 1000;

// The dispatcher. `arg` is the NUL-terminated, writable argument in a buffer
// of argCap + 1 bytes; trailing CR / LF are removed in place.
int UNIFOR(TKavroSpace* space, int shelf, int uniforValue, int hookValue, int repeatIndex, char* arg, int argCap,
           char*& out, int& outCap);

// DAROVE: "0" to "5" select the function; the result replaces `out`.
// Reports nothing.
void DAROVE(TKavroSpace* space, int shelf, int uniforValue, int hookValue, int repeatIndex, char* arg, char*& out,
            int& outCap);

// While it lives, UNIFOR "." works on the output of this run: the part
// written so far, from the run's start to its current end.
class UniforRunScope {
 public:
  explicit UniforRunScope(fmt_ctx* run);
  ~UniforRunScope();
  UniforRunScope(const UniforRunScope&) = delete;
  UniforRunScope& operator=(const UniforRunScope&) = delete;

 private:
  fmt_ctx* previous_;
};

namespace unifor {

// ---- shared by the members ----
// Writes the text as the member's whole output.
void SetOut(char*& out, int& outCap, std::string_view text);
// A log line of a member: control bytes written as \xHH, cut to kMaxLogLine
// bytes (never inside a UTF-8 character).
std::string LogSafe(std::string_view text);
// Reports a member's failure: `what` + "&uf(" + arg + ") db " + database
// file name + " mfn " + MFN, as the space's XPFT error (when XPFT is on) and
// in the XPFT error log; `extra` is appended to the logged line only.
void ReportError(TKavroSpace* space, int shelf, std::string_view what, std::string_view arg,
                 std::string_view extra = {});
// A member of the UNIFOR services that is not available: one log line
// naming the code; the result to return.
int NotAvailable(TKavroSpace* space, int shelf, std::string_view code, std::string_view arg);

// ---- text members ----
void UNIFOR_E(const char* arg, char*& out, int& outCap);
void UNIFOR_F(const char* arg, char*& out, int& outCap);
void UNIFOR_G(const char* arg, char*& out, int& outCap);
void UNIFOR_PLUS_V(const char* arg, char*& out, int& outCap);
int UNIFOR_PLUS_U(const char* arg, char*& out, int& outCap);
void UNIFOR_9(const char* arg, char*& out, int& outCap);
void UNIFOR_X(const char* arg, char*& out, int& outCap);
void UNIFOR_PLUS_S(const char* arg, char*& out, int& outCap);
void UNIFOR_Q(const char* arg, char*& out, int& outCap);
void UNIFOR_PLUS_Z(const char* arg, char*& out, int& outCap);
void UNIFOR_PLUS_BACK_SLASH(const char* arg, char*& out, int& outCap);
void UNIFOR_H(const char* arg, char*& out, int& outCap);
std::string zipmesh0(std::string_view code);
void UNIFOR_PLUS_I(const char* arg, char*& out, int& outCap);
// Mode 0 doubles every backslash of a path that holds a single one; mode 1
// undoubles the pairs of a path that holds no single one.
std::string DoubleSlashInPath(const std::string& path, int mode);

// ---- checks, folding code, random numbers, counters ----
void UNIFOR_C(const char* arg, char*& out, int& outCap);
void UNIFOR_COLON(const char* arg, char*& out, int& outCap);
void UNIFOR_EQUAL(const char* arg, char*& out, int& outCap);
void newsvertka(const char* arg, char*& out, int& outCap);
void UNIFOR_R(const char* arg, char*& out, int& outCap);
void UNIFOR_PLUS_B(const char* arg, char*& out, int& outCap);
void corstrlusia(const char* arg, char*& out, int& outCap);

// ---- field values ----
void UNIFOR_1(TKavroSpace* space, int shelf, int repeatIndex, const char* arg, char*& out, int& outCap);
void UNIFOR_A_P(TKavroSpace* space, int shelf, int repeatIndex, char* arg, int argCap, char*& out, int& outCap);
void UNIFOR_PLUS_E(TKavroSpace* space, int shelf, int repeatIndex, const char* arg, char*& out, int& outCap);
void UNIFOR_PLUS_N(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap);
void UNIFOR_PLUS_4(TKavroSpace* space, int repeatIndex, const char* arg, char*& out, int& outCap);

// ---- record texts and status ----
int GetStatusRecord(TKavroSpace* space, int shelf);
void UNIFOR_0(TKavroSpace* space, int shelf, char*& out, int& outCap);
void UNIFOR_PLUS_0(TKavroSpace* space, int shelf, char*& out, int& outCap);
void UNIFOR_PLUS_AT(TKavroSpace* space, int shelf, char*& out, int& outCap);
void UNIFOR_PLUS_6(TKavroSpace* space, const char* arg, char*& out, int& outCap);
int UNIFOR_2(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap);

// ---- record edits and change detection ----
void UNIFOR_M(TKavroSpace* space, int shelf, char* arg, int argCap);
void UNIFOR_PLUS_M(TKavroSpace* space, int shelf, const char* arg);
void WhatChanged(TKavroSpace* space, int shelf, char*& out, int& outCap);
std::string CompareRec(TKavroSpace* a, int shelfA, TKavroSpace* b, int shelfB);
int Kavrofldocc(TKavroSpace* space, int shelf, int n);

// ---- dates ----
int UNIFOR_3(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap);

// ---- global variables ----
int UNIFOR_PLUS_1(TKavroSpace* space, int shelf, int repeatIndex, const char* arg, char*& out, int& outCap);
int UNIFOR_PLUS_7(TKavroSpace* space, int repeatIndex, const char* arg, char*& out, int& outCap);
int Special01(TKavroSpace* space, int shelf, const char* text);

// ---- context and text services ----
void UNIFOR_I(TKavroSpace* space, const char* arg, char*& out, int& outCap);
void UNIFOR_S(TKavroSpace* space, char* arg, int argCap, char*& out, int& outCap);
void UNIFOR_T(char* arg, char*& out, int& outCap);
int svertka(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap);
void UNIFOR_DOT(TKavroSpace* space);
int UNIFOR_PLUS_PLUS(TKavroSpace* space, int shelf, const char* arg, char*& out, int& outCap);

}  // namespace unifor
}  // namespace fmt_64
