// The Xapian column of `make bench-compare` (bench/php_compare_bench.php).
//
//   xapian_compare build <catalogue.tsv> <dbdir> <seconds>
//       indexes the catalogue the PHP script wrote (MFN, author, title,
//       headings joined by "; ", annotation; one record a line) with a commit
//       per record: the words of title and annotation with their positions,
//       the author and each heading as one whole term (prefixes A and S), as
//       the Kavro64 database's field-selection table does. Past <seconds> the
//       rest goes in commits of 1000 records, so that the index is complete
//       for the look-ups; the per-record rate covers the records before that.
//       Prints "records <n> per_record <k> seconds <s>".
//   xapian_compare lookup <dbdir> <terms.tsv>
//       in a fresh process, looks every term up (its number of postings, the
//       collection frequency) twice: the first pass is cold, the second warm.
//       Every count is checked against the one in the file (term, count).
//       Prints "lookups <n> cold_per_s <r> warm_per_s <r>".
// Errors go to standard error with exit status 1.

#include <xapian.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> Split(const std::string& line, const std::string& sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t next = line.find(sep, at);
    out.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + sep.size();
  }
  return out;
}

int Build(const std::string& tsv, const std::string& dir, double cap) {
  std::ifstream in(tsv);
  if (!in) {
    std::cerr << "cannot read " << tsv << "\n";
    return 1;
  }
  Xapian::WritableDatabase db(dir, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
  Xapian::TermGenerator words;   // no stemmer: the words as written, lower-cased
  std::string line;
  long records = 0, perRecord = 0;
  double perRecordSeconds = 0;
  const double start = Now();
  bool capped = false;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Split(line, "\t");
    if (f.size() != 5) {
      std::cerr << "malformed catalogue line " << records + 1 << "\n";
      return 1;
    }
    Xapian::Document doc;
    doc.add_boolean_term("A" + f[1]);
    for (const std::string& s : Split(f[3], "; ")) doc.add_boolean_term("S" + s);
    words.set_document(doc);
    words.index_text(f[2]);
    words.increase_termpos();
    words.index_text(f[4]);
    db.replace_document(static_cast<Xapian::docid>(std::stol(f[0])), doc);
    ++records;
    if (!capped) {
      db.commit();
      ++perRecord;
      perRecordSeconds = Now() - start;
      capped = perRecordSeconds > cap;
    } else if (records % 1000 == 0) {
      db.commit();
    }
  }
  db.commit();
  if (db.get_doccount() != static_cast<Xapian::doccount>(records)) {
    std::cerr << "Xapian holds " << db.get_doccount() << " documents, expected " << records << "\n";
    return 1;
  }
  std::printf("records %ld per_record %ld seconds %.3f\n", records, perRecord, perRecordSeconds);
  return 0;
}

int Lookup(const std::string& dir, const std::string& terms) {
  std::ifstream in(terms);
  std::vector<std::pair<std::string, Xapian::termcount>> sample;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Split(line, "\t");
    if (f.size() != 2) {
      std::cerr << "malformed term line " << sample.size() + 1 << "\n";
      return 1;
    }
    sample.emplace_back(f[0], static_cast<Xapian::termcount>(std::stoul(f[1])));
  }
  if (sample.empty()) {
    std::cerr << "no terms in " << terms << "\n";
    return 1;
  }
  Xapian::Database db(dir);
  double rate[2] = {0, 0};
  for (double& r : rate) {
    const double t = Now();
    for (const auto& [term, count] : sample) {
      const Xapian::termcount got = db.get_collection_freq(term);
      if (got != count) {
        std::cerr << "Xapian: " << term << " has " << got << " postings, expected " << count << "\n";
        return 1;
      }
    }
    r = static_cast<double>(sample.size()) / (Now() - t);
  }
  std::printf("lookups %zu cold_per_s %.0f warm_per_s %.0f\n", sample.size(), rate[0], rate[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "build" && argc == 5) return Build(argv[2], argv[3], std::atof(argv[4]));
    if (what == "lookup" && argc == 4) return Lookup(argv[2], argv[3]);
  } catch (const Xapian::Error& e) {
    std::cerr << "Xapian: " << e.get_description() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: xapian_compare build <catalogue.tsv> <dbdir> <seconds> | lookup <dbdir> <terms.tsv>\n";
  return 2;
}
