// Command-line front of the tests' PDF writer (used by the .phpt tests and
// the benchmarks):
//   kavro64_pdfgen OUT.pdf < script            a document from a script
//   kavro64_pdfgen --random SEED OUT.pdf       random words
//   kavro64_pdfgen --dense PAGES OUT.pdf       dense text pages
//   kavro64_pdfgen --encrypt IN OUT USER OWNER an AES-256 copy
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "../testutil/pdfgen.h"

int main(int argc, char** argv) {
  if (argc == 2) {
    std::string script((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return pdfgen::WriteFile(pdfgen::Parse(script), argv[1]) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--random") == 0)
    return pdfgen::WriteFile(pdfgen::Random(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), 6, 30),
                             argv[3])
               ? 0
               : 1;
  if (argc == 4 && std::strcmp(argv[1], "--dense") == 0)
    return pdfgen::WriteFile(pdfgen::Dense(std::atoi(argv[2]), 40), argv[3]) ? 0 : 1;
  if (argc == 6 && std::strcmp(argv[1], "--encrypt") == 0)
    return pdfgen::Encrypt(argv[2], argv[3], argv[4], argv[5]) ? 0 : 1;
  std::fprintf(stderr, "usage: %s OUT.pdf < script | --random SEED OUT | --dense PAGES OUT | --encrypt IN OUT USER OWNER\n",
               argv[0]);
  return 2;
}
