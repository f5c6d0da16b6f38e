// Kavro64's exact look-ups from C++, beside the Xapian column of
// `make bench-compare` (bench/php_compare_bench.php), so that both engines
// are timed in the same language, without PHP's call in between.
//
//   kavro_lookup <database base path> <terms.tsv>
//       in a fresh process, opens the database and looks every term of the
//       file (index term, number of postings; one a line) up twice, by
//       Kavrofind and Kavronposts: the first pass is cold, the second warm.
//       Every count is checked against the one in the file.
//       Prints "lookups <n> cold_per_s <r> warm_per_s <r>".
// Errors go to standard error with exit status 1.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_context.h"
#include "inv_format.h"
#include "postings.h"
#include "result_codes.h"
#include "space.h"
#include "terms.h"

namespace {

struct AppCloser {
  void operator()(app::KavroAppContext* c) const { app::kavro_app_close(c); }
};
struct SpaceCloser {
  void operator()(kavro_01::TKavroSpace* s) const { kavro_32::Kavroclose(s); }
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int Lookup(const std::string& base, const std::string& terms) {
  std::ifstream in(terms);
  if (!in) {
    std::cerr << "cannot read " << terms << "\n";
    return 1;
  }
  std::vector<std::pair<std::string, long>> sample;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    sample.emplace_back(line.substr(0, tab), std::stol(line.substr(tab + 1)));
  }

  // Opening the database belongs to the cold pass, as it does for the peers.
  const double start = Now();
  std::unique_ptr<app::KavroAppContext, AppCloser> app(app::kavro_app_init());
  std::unique_ptr<kavro_01::TKavroSpace, SpaceCloser> space(kavro_32::Kavroinit(app.get()));
  if (!space || kavro_32::Kavroinitterm(space.get(), base.c_str()) != kOk) {
    std::cerr << "cannot open the inverted file of " << base << "\n";
    return 1;
  }
  double rate[2] = {0, 0};
  char term[kavro_01::kInvTermBufSize];
  for (int pass = 0; pass < 2; ++pass) {
    const double t0 = pass == 0 ? start : Now();
    for (const auto& [word, count] : sample) {
      std::snprintf(term, sizeof term, "%s", word.c_str());
      if (kavro_32::Kavrofind(space.get(), term) != kOk) {
        std::cerr << "term " << word << " not found\n";
        return 1;
      }
      const long n = kavro_32::Kavronposts(space.get());
      if (n != count) {
        std::cerr << "term " << word << ": " << n << " postings, expected " << count << "\n";
        return 1;
      }
    }
    rate[pass] = static_cast<double>(sample.size()) / (Now() - t0);
  }
  std::printf("lookups %zu cold_per_s %.0f warm_per_s %.0f\n", sample.size(), rate[0], rate[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kavro_lookup <database base path> <terms.tsv>\n";
    return 1;
  }
  return Lookup(argv[1], argv[2]);
}
