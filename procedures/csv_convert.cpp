// CSV files (";" between values, double quotes around values that hold ";",
// quotes or line ends) turned into the text exchange format for import.
#include <fstream>
#include <string>
#include <vector>

#include "LogUtil.h"
#include "app_context.h"
#include "transfer.h"

namespace kavro_server_proc {

namespace {

constexpr char kQuote = '"';
constexpr char kSeparator = ';';
// Converted text is written in blocks of about this size.
constexpr size_t kWriteBlock = 1 << 20;

}  // namespace

bool CsvReader::ReadLine(bool skipEmpty, CsvRead& why) {
  for (;;) {
    if (app::CheckStopProcess(ctx_)) {
      why = CsvRead::kStopped;
      return false;
    }
    if (!std::getline(in_, line_)) {
      why = in_.bad() ? CsvRead::kReadError : CsvRead::kEnd;
      return false;
    }
    ++lineNo_;
    // A byte-order mark opens the file; it is no part of the first value.
    if (first_) {
      first_ = false;
      if (line_.compare(0, 3, "\xEF\xBB\xBF") == 0) line_.erase(0, 3);
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (!line_.empty() || !skipEmpty) return true;
  }
}

CsvRead CsvReader::Next(std::vector<std::string>& values) {
  values.clear();
  CsvRead why = CsvRead::kEnd;
  if (!ReadLine(true, why)) return why;
  rowLine_ = lineNo_;
  size_t p = 0;
  for (;;) {
    if (p >= line_.size()) {
      // The line ended right after ";": the row goes on with the next line;
      // at the end of the file it is complete.
      if (!ReadLine(true, why)) return why == CsvRead::kEnd ? CsvRead::kRow : why;
      p = 0;
      continue;
    }
    const char c = line_[p];
    if (c == kSeparator) {
      values.emplace_back();
      ++p;
      continue;
    }
    if (c != kQuote) {
      const size_t semi = line_.find(kSeparator, p);
      if (semi == std::string::npos) {
        values.emplace_back(line_, p);
        return CsvRead::kRow;
      }
      values.emplace_back(line_, p, semi - p);
      p = semi + 1;
      continue;
    }
    // A quoted value: built piece by piece, each byte looked at once.
    std::string value;
    size_t pos = p + 1;
    for (;;) {
      const size_t q = line_.find(kQuote, pos);
      if (q == std::string::npos) {
        value.append(line_, pos, std::string::npos);
        // Line ends inside quotes belong to the value; empty lines too.
        if (!ReadLine(false, why)) return why == CsvRead::kEnd ? CsvRead::kMalformed : why;
        value += "\r\n";
        pos = 0;
        continue;
      }
      value.append(line_, pos, q - pos);
      if (q + 1 == line_.size()) {
        values.push_back(std::move(value));
        return CsvRead::kRow;
      }
      const char next = line_[q + 1];
      if (next == kSeparator) {
        values.push_back(std::move(value));
        p = q + 2;
        break;
      }
      if (next != kQuote) return CsvRead::kMalformed;
      value += kQuote;
      pos = q + 2;
    }
  }
}

bool ConvertCsv(app::KavroAppContext* ctx, const std::string& csvPath, const std::string& textPath,
                std::string& error) {
  std::ifstream in(csvPath, std::ios::binary);
  if (!in) {
    error = "file not readable";
    return false;
  }
  StagedFile text;
  if (!text.Create(textPath)) {
    error = "file not created: " + textPath;
    return false;
  }
  CsvReader reader(ctx, in);
  std::vector<std::string> values;
  values.reserve(100);
  std::string block;
  block.reserve(kWriteBlock + 4096);
  for (;;) {
    CsvRead r = CsvRead::kEnd;
    try {
      r = reader.Next(values);
    } catch (const std::exception& e) {
      utils::LogUtil::LogErrorPid(app::AppPrefixText(),
                                  std::string("kavro_server_proc::CSVStringToStringList exception ") + e.what());
      r = CsvRead::kReadError;
    }
    if (r == CsvRead::kEnd) break;
    if (r != CsvRead::kRow) {
      error = r == CsvRead::kMalformed ? "malformed row at line " + std::to_string(reader.rowLine())
              : r == CsvRead::kStopped ? "stopped at line " + std::to_string(reader.line())
                                       : "read failed at line " + std::to_string(reader.line() + 1);
      return false;  // the staged text is dropped: none of the file counts
    }
    for (size_t k = 0; k < values.size(); ++k) {
      block += '#';
      block += std::to_string(k + 1);
      block += ": ";
      block += values[k];
      block += "\r\n";
    }
    block += "*****\r\n";
    if (block.size() >= kWriteBlock) {
      if (!text.Write(block)) break;
      block.clear();
    }
  }
  if (!block.empty()) text.Write(block);
  if (text.failed() || !text.Commit()) {
    error = "short write: " + textPath;
    return false;
  }
  return true;
}

}  // namespace kavro_server_proc

bool CSVtoTXT(app::KavroAppContext* ctx, const std::string& csvPath, const std::string& textPath) {
  std::string error;
  return kavro_server_proc::ConvertCsv(ctx, csvPath, textPath, error);
}

bool CSVStringToStringList(app::KavroAppContext* ctx, std::istream& in, std::vector<std::string>& values) {
  // One row from where the stream stands: a reader of its own per call.
  kavro_server_proc::CsvReader reader(ctx, in);
  try {
    return reader.Next(values) == kavro_server_proc::CsvRead::kRow;
  } catch (const std::exception& e) {
    utils::LogUtil::LogErrorPid(app::AppPrefixText(),
                                std::string("kavro_server_proc::CSVStringToStringList exception ") + e.what());
  } catch (...) {
    utils::LogUtil::LogErrorPid(app::AppPrefixText(), "kavro_server_proc::CSVStringToStringList exception");
  }
  values.clear();
  return false;
}
