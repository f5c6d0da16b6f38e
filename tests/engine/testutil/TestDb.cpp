/*
 * Makes small databases on disk for tests and reads or patches single big-endian words in their
 * files. Databases are created first and adjusted afterwards through WriteWord, which needs an
 * existing file. A fragmented database is assembled from separately filled databases, whose files
 * are renamed into place before the main header is patched.
 */
#include "testutil/TestDb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db_files.h"
#include "fields.h"
#include "master_file.h"
#include "terms.h"
#include "record_update.h"
#include "result_codes.h"

namespace testdb {

std::string CreateDb(const std::string& dir, const std::string& name, bool plus) {
  const std::string path = kavrotest::CreateDb(dir, name);
  if (plus) {
    WriteWord(path + ".mst", 24, kavro_01::kDbTypePlus);
    std::string lower = name;
    // The companion directory uses the lower-cased name, while the main files keep the case given.
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string ftDir = dir + "/" + lower + "--text";
    ::mkdir(ftDir.c_str(), 0755);
    const std::string ft = kavrotest::CreateDb(ftDir, "text");
    WriteWord(ft + ".mst", 24, kavro_01::kDbTypePlus);
  }
  return path;
}

std::string CreateFragmented(const std::string& dir, const std::string& name, const std::vector<int>& counts,
                             int partSize) {
  const std::string path = CreateDb(dir, name);
  AppPtr ctx = MakeApp();
  for (size_t part = 0; part < counts.size(); ++part) {
    const std::string p = part == 0 ? path : CreateDb(dir, name + "_part" + std::to_string(part));
    {
      // The space lives in this inner scope so that it is released before the part's files are
      // renamed.
      SpacePtr sp = OpenDb(ctx.get(), p, 1);
      if (!sp) throw std::runtime_error("cannot open " + p);
      for (int i = 1; i <= counts[part]; ++i)
        AddRecord(sp.get(), {{1, "part " + std::to_string(part) + " local " + std::to_string(i)}});
    }
    // Part 2 of "db" is filled as "db_part2" and then becomes "db.mst2" and "db.xrf2".
    if (part > 0) {
      ::rename((p + ".mst").c_str(), (path + ".mst" + std::to_string(part)).c_str());
      ::rename((p + ".xrf").c_str(), (path + ".xrf" + std::to_string(part)).c_str());
    }
  }
  // The part count and size go in last, so the parts are filled while the header still describes a
  // single file.
  WriteWord(path + ".mst", 20, static_cast<int32_t>(counts.size()));
  WriteWord(path + ".mst", 28, partSize);
  return path;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int32_t ReadWord(const std::string& path, int64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  uint32_t w = 0;
  if (fd >= 0) {
    // A missing file or a short read gives 0, the same as a stored zero.
    if (::pread(fd, &w, 4, offset) != 4) w = 0;
    ::close(fd);
  }
  return static_cast<int32_t>(ntohl(w));
}

void WriteWord(const std::string& path, int64_t offset, int32_t value) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const uint32_t w = htonl(static_cast<uint32_t>(value));
  const bool ok = ::pwrite(fd, &w, 4, offset) == 4;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace testdb
