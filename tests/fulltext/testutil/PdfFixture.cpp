/*
 * Splits text into words at white space and collects what a shell command writes to its standard
 * output.
 */
#include "TempDir.h"
#include "PdfFixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pdftest {

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // Gives the same empty string as a command that prints nothing.
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace pdftest
