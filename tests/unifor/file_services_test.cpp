// '+9': the text sub-codes, files and paths inside the folders of formats,
// URL checks against the loopback HTTP server, PDF page counts and checks,
// and the sub-codes that client mode hands to the server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "formatter.h"
#include "Lists.h"
#include "fields.h"
#include "record_read.h"
#include "terms.h"
#include "testutil/ClientSpace.h"
#include "testutil/PyServer.h"
#include "testutil/TestServer.h"
#include "testutil/UniforFixture.h"

namespace {

using namespace unifortest;

// Uses lstat, so a symbolic link counts by itself, whatever it points to. The deletion test relies
// on this to see that the link, and not just its target, survived.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Collects the standard output of a shell command up to its end. The exit status is dropped and a
// pipe that fails to open gives "", so a caller that needs the output must check that it is not
// empty.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

// A text as the PDF functions write it in JSON: every character escaped.
std::string JsonEscaped(const std::string& ascii) {
  std::string out;
  char code[8];
  for (unsigned char c : ascii) {
    std::snprintf(code, sizeof code, "\\u%04X", c);
    out += code;
  }
  return out;
}

// Feeds the script to the generator's standard input; the path is its argument. An ASSERT that
// fails here leaves only this function, and the calling test goes on.
void MakePdf(const std::string& path, const std::string& script) {
  FILE* pipe = popen((std::string(KAVRO_UNIFOR_PDFGEN) + " " + path).c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  std::fwrite(script.data(), 1, script.size(), pipe);
  // pclose waits for the generator to end, so the file is complete on return, and a non-zero exit
  // status fails the test.
  ASSERT_EQ(pclose(pipe), 0);
}

// The folder tree under root() is built once and shared by the tests of the suite, while the
// context and the books space are made anew for each test. Files written by one test therefore
// stay visible to the next, and new tests should pick names that do not clash.
class FileServicesTest : public FolderTest {
 protected:
  static void SetUpTestSuite() {
    FolderTest::SetUpTestSuite();
    MakeCatalogue(root());
    // work becomes the work folder and out a listed write folder in SetUp; files and exec serve
    // the test of file names in CP1251.
    for (const char* folder : {"/work", "/out", "/files", "/exec"}) ::mkdir((root() + folder).c_str(), 0755);
    // A page record of the companion stored for the contents of doc.pdf.
    AppPtr ctx(app::kavro_app_init());
    SpacePtr books = OpenForWrite(ctx.get(), root() + "/books/books");
    // The companion's dictionary opens for writing only beside a master
    // file opened for exclusive writing: open it here on its own.
    ASSERT_EQ(kavro_32::Kavroinitterm_write(books->ftSpace, (root() + "/books/books--text/text").c_str()), 0);
    const int mfn = AddRecord(books->ftSpace, {{4, "{\"stored\": 1}"}});
    // Ties the search term to the record just added. PdfPagesAndContents asks for stored.pdf of
    // books and must get this JSON back.
    AddPosting(books->ftSpace, "TXT=STORED__0000.PDF", mfn);
  }
  void SetUp() override {
    // The tests compare exact numbers of log lines, so lines from an earlier test must go first.
    ClearLog();
    // WRITEDIRS has blanks round its separator and a first entry that is not under root(). The
    // write to out/listed.txt succeeds only if the second entry is split off and trimmed properly.
    app_ = LocalApp(root(), "[MAIN]\r\nworkdir=" + root() + "/work/\r\nWRITEDIRS= /nowhere ; " + root() +
                                "/out\r\nLIBDIR=" + KAVRO_UNIFOR_PDFLIB_DIR + "\r\n[FullText]\r\nPDFPageNumber=2\r\n");
    books_ = OpenDb(app_.get(), root(), "books");
    // Record 1 in shelf 0 is what the calls run over: "+9Z" takes "Title 1" from it, and the URL
    // error line in the log names it as mfn 1.
    ASSERT_EQ(kavro_32::KavroRecord(books(), 0, 1), 0);
  }
  Result Do(const std::string& arg, int repeatIndex = 0) { return Call(books(), arg, 0, repeatIndex); }
  // For calls that must succeed: it checks the code and returns the text alone. Calls expected to
  // fail go through Do, which keeps the code.
  std::string Text(const std::string& arg, int repeatIndex = 0) {
    const Result r = Do(arg, repeatIndex);
    EXPECT_EQ(r.code, 0) << arg;
    return r.text;
  }

  kavro_01::TKavroSpace* books() { return books_.get(); }

  AppPtr app_;
  SpacePtr books_;
};

TEST_F(FileServicesTest, TextSubCodes) {
  // In the '6' rows, 0 counts from the left and 1 from the right; "*" gives the characters to skip
  // and "." the length. "+961*1.2#abcdef" skips f and takes "de". Without a length the rest is
  // taken: "+960*1#абвг" gives "бвг", counted in characters and not in bytes.
  struct Case {
    const char* arg;
    // Number lines keep the width of the first number: "008/011" stays at three digits, and in
    // "1/10" the last line is cut to "0". Searching with 'S' and replacing with 'I' ignore case,
    // in Cyrillic too; 'S' gives a position from 1, or 0 when nothing is found.
    const char* text;
  } cases[] = {
      {"+9  a b  ", "a b"},
      {"+90", "0"},
      {"+95абв", "3"},
      {"+960*1.2#abcdef", "bc"},
      {"+961*1.2#abcdef", "de"},
      {"+960.3#abcdef", "abc"},
      {"+961.3#abcdef", "def"},
      {"+961*2#abcdef", "abcd"},
      {"+960#abcdef", "abcdef"},
      {"+960*9#abc", ""},
      {"+961*9.2#abc", ""},
      {"+960*1#абвг", "бвг"},
      {"+96xabc", "abc"},
      {"+960#", ""},
      {"+97abcабв", "ABCАБВ"},
      {"+98ab", ""},
      {"+98abxaxb", "xbxb"},
      {"+98бвабв", "авв"},
      {"+9Bab", "ab"},
      {"+9Bxyaxbx", "ayby"},
      {"+9E0", "0"},
      {"+9Eabc", "0"},
      {"+9E999", "999 b"},
      {"+9E1536", "1.536000 Kb"},
      {"+9E1000000", "1.000000 Mb"},
      {"+9F65", "A"},
      {"+9Fx", "?"},
      {"+9F0", ""},
      {"+9F192", "А"},
      {"+9H,a,b,", "ab,"},
      {"+9H,abc,", ""},
      {"+9Hx", ""},
      {"+9I/abc//x/ABCabc", "xx"},
      {"+9I/b/|X|abB", "aXX"},
      {"+9I/б/|Ж|абБ", "аЖЖ"},
      {"+9Iabc", "bc"},
      {"+9I//x", "x"},
      {"+9I/a/|b", "b"},
      {"+9R", ""},
      {"+9RXIV", "14"},
      {"+9RIIII", "-1"},
      {"+9S,b,ABC", "2"},
      {"+9S,z,ABC", "0"},
      {"+9S,,ABC", "1"},
      {"+9S,в,АБВ", "3"},
      {"+9Sx", "0"},
      {"+9T008/011", "008\r009\r010\r011"},
      {"+9T1/10", "1\r2\r3\r4\r5\r6\r7\r8\r9\r0"},
      {"+9T5", "5"},
      {"+9T3/1", ""},
      {"+9Vx", "64"},
      {"+9VX", "64"},
      {"+9X1994", "MCMXCIV"},
      {"+9X0", ""},
      {"+9X", ""},
      {"+9Z", "Title 1"},
      {"+9Z2", ""},
      {"+91dir/sub/name.ext", "name.ext"},
      {"+93name", ""},
      {"+93a/b.c.txt", ".txt"},
      {"+94dir/x", ""},
      {"+94/dir/x", "/"},
      {"+92a/b/c.txt", "a/b/"},
      {"+92a\\b\\c.txt", "a\\b\\"},
      {"+92name.txt", ""},
      {"+92/x", "/"},
      {"+9Gthe river, flows", "THE\r\nRIVER\r\nFLOWS\r\n"},
      {"+9M", ""},
      {"+9!", ""},
      {"+9", ""},
      {"+9a/none", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg), c.text) << c.arg;
  // The table ran this call with repeat index 0 and got "0"; here the index itself must come back.
  EXPECT_EQ(Text("+90", 3), "3");
  app_->xpftEnabled = true;
  EXPECT_EQ(Text("+9VX"), "xpft");
  app_->xpftEnabled = false;
}

TEST_F(FileServicesTest, NumberLinesStopAtOneHundredThousand) {
  const std::string text = Text("+9T1/1000000");
  // The separator stands between lines and not after the last one, so 100000 lines hold 99999 of
  // them.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 99999);
  // The last number is 100000, cut to the one-digit width of the starting "1".
  EXPECT_EQ(text.substr(text.size() - 1), "0");
  EXPECT_EQ(LogCount("number lines stopped at 100000"), 1);
}

TEST_F(FileServicesTest, GlobalVariablesFromUrlEncodedLines) {
  kavro_01::TStringList* vars = app_->globalVars;
  vars->Clear();
  for (const char* v : {"", "one", "two"}) vars->Add(v);
  // Decoded, the lines are "5#x", "5#y", "0#z" and "nohash". The two values for number 5 are
  // joined to "xy"; number 0 and the line without "#" add nothing.
  EXPECT_EQ(Text("+995%23x%0D%0A5%23y%0A0%23z%0Anohash"), "");
  // The list held indexes 0 to 2, so setting number 5 must fill 3 and 4 with empty strings. ASSERT
  // guards the Get calls below against a shorter list.
  ASSERT_EQ(vars->GetCount(), 6);
  EXPECT_STREQ(vars->Get(3), "");
  EXPECT_STREQ(vars->Get(4), "");
  EXPECT_STREQ(vars->Get(5), "xy");
  // The same value must also show as field 5 of the global space, which formats can read as a
  // record.
  kavro_01::TKavroSpace* global = app::kavro_app_global_space(app_.get());
  const int n = kavro_32::Kavrofieldn(global, 0, 5, 1);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(kavro_32::Kavrofield(global, 0, n, ""), "xy");
}

TEST_F(FileServicesTest, FilesInsideTheFoldersOfFormats) {
  // 11 bytes in all: 3 + 2 for the first line, 4 + 2 for the second. The byte C0 is the Cyrillic А
  // of CP1251, so the size counts one byte while the text read back has the letter in UTF-8.
  WriteFile(root() + "/notes.txt", "one\r\n\xC0two\r\n");
  WriteFile(root() + "/empty.txt", "");
  WriteFile(root() + "/work/x.txt", "a b");
  WriteFile(root() + "/work/secret.ini", "[MAIN]");
  struct Case {
    std::string arg;
    int repeatIndex;
    std::string text;
  } cases[] = {
      {"+9?" + root() + "/notes.txt", 0, "0"},
      {"+9?" + root() + "/none.txt", 0, "2"},
      {"+9A" + root() + "/notes.txt", 0, "11"},
      {"+9A" + root() + "/empty.txt", 0, "0"},
      {"+9A" + root() + "/none.txt", 0, "0"},
      {"+9C1,,notes.txt", 0, "one\r\nАtwo\r\n"},
      {"+9C1,,notes.txt", 2, "Аtwo"},
      {"+9C1,,notes.txt", 3, ""},
      {"+9C2,books,brief.pft", 0, "v200,'|'\r\n"},
      {"+9C2,,brief.pft", 0, "v200,'|'\r\n"},
      {"+9C1,,page.pft", 0, "'page:'v27[1]\r\n"},
      {"+9C1,,main.ini", 0, ""},
      {"+9L1,,notes.txt", 0, "1"},
      {"+9Lnotes.txt", 0, "1"},
      {"+9L1,,none.txt", 0, "0"},
      {"+9L2,books,books.mst", 0, "1"},
      {"+9J" + root() + "/work/x.*", 0, "^Atxt^Ba%20b"},
      {"+9J" + root() + "/work/*.nomatch", 0, ""},
      {"+9J" + root() + "/work/secret.*", 0, ""},
  };
  // With '9C', repeat index 0 gives the whole file and 2 its second line without the line end; 3
  // is past the last line and gives "". The .ini files answer with an empty text although
  // secret.ini was written above.
  for (const Case& c : cases) EXPECT_EQ(Text(c.arg, c.repeatIndex), c.text) << c.arg;
  EXPECT_EQ(LogCount("refused"), 0);

  // Outside the folders, or through "..": the answer of a missing file.
  const std::string outside = "/etc/hostname";
  // The last argument leads back to a file inside root(), yet it is refused too: ".." in a path is
  // enough, wherever it ends.
  for (const std::string& arg : {"+9?" + outside, "+9A" + outside, "+9L11,," + outside,
                                 std::string("+9C1,,../etc/hostname"), "+9A" + root() + "/work/../notes.txt"}) {
    const Result r = Do(arg);
    EXPECT_EQ(r.code, 0) << arg;
    // What a missing file gives depends on the sub-code: "" for 'C', "0" for 'A' and 'L', "2" for
    // '?'.
    EXPECT_TRUE(r.text == "" || r.text == "0" || r.text == "2") << arg << " " << r.text;
  }
  EXPECT_EQ(LogCount("file outside the folders of formats refused"), 5);
  // A link that leads out is resolved and refused as well.
  ASSERT_EQ(::symlink(outside.c_str(), (root() + "/work/host.txt").c_str()), 0);
  EXPECT_EQ(Text("+9A" + root() + "/work/host.txt"), "0");
  EXPECT_EQ(Text("+9J" + root() + "/work/host.*"), "");
  // The log is not cleared in between: 5 refusals from the loop and one for each of the two calls
  // on the link.
  EXPECT_EQ(LogCount("file outside the folders of formats refused"), 7);
}

TEST_F(FileServicesTest, NamesInCp1251AreFoundAsUtf8) {
  // Beside the executables folder: paths there are lower-cased as UTF-8.
  fmt_64::kavro_init_ExecDir(app_.get(), (root() + "/exec/").c_str());
  WriteFile(root() + "/files/файл.txt", "12345");
  // The name arrives as CP1251 bytes while the file on disk has a UTF-8 name. The answer 5 is the
  // size of "12345", so the file was really found.
  EXPECT_EQ(Text("+9A" + root() + "/files/\xF4\xE0\xE9\xEB.txt"), "5");
  EXPECT_EQ(Text("+9L11,," + root() + "/files/\xF4\xE0\xE9\xEB.txt"), "1");
}

TEST_F(FileServicesTest, WritingAndDeletingFiles) {
  kavro_01::TKavroSpace* s = books();
  kavro_32::Kavronewrec(s, 0);
  // Each repeat of field 953 is a file: ^A its extension, ^B its contents with percent escapes.
  // The second holds a zero byte and FF, to show that binary data survives.
  kavro_32::Kavrofldadd(s, 0, 953, 0, "^Atxt^Ba%20b");
  kavro_32::Kavrofldadd(s, 0, 953, 0, "^Abin^B%00%FF");
  const std::string work = root() + "/work";
  // Neither x nor y exists yet, so the write has to make the folders. The target has no extension
  // and takes "txt" from ^A.
  EXPECT_EQ(Text("+9D#" + work + "/x/y/out"), "");
  EXPECT_EQ(ReadFile(work + "/x/y/out.txt"), "a b");
  EXPECT_EQ(Text("+9J" + work + "/x/y/out.txt"), "^Atxt^Ba%20b");
  // "2" picks the second repeat. The name has an extension already, so ^A is not added.
  EXPECT_EQ(Text("+9D2#" + work + "/two.dat"), "");
  // The length is given because the leading zero byte would otherwise end the string at once.
  EXPECT_EQ(ReadFile(work + "/two.dat"), std::string("\0\xFF", 2));
  // "*" takes the repeat from the repeat index of the call, here 2, hence the extension bin.
  EXPECT_EQ(Text("+9D*#" + work + "/star", 2), "");
  EXPECT_EQ(ReadFile(work + "/star.bin"), std::string("\0\xFF", 2));
  EXPECT_EQ(Text("+9D#" + root() + "/out/listed.txt"), "");
  EXPECT_EQ(ReadFile(root() + "/out/listed.txt"), "a b");
  // A file is replaced whole; a record without the field gives an empty file.
  kavro_32::Kavronewrec(s, 0);
  EXPECT_EQ(Text("+9D#" + work + "/x/y/out.txt"), "");
  EXPECT_EQ(ReadFile(work + "/x/y/out.txt"), "");
  EXPECT_EQ(Text("+9Dno hash"), "");

  // Writes outside the work folder and the listed folders fail.
  ASSERT_EQ(::symlink(root().c_str(), (work + "/up").c_str()), 0);
  // Four ways out: a plain path outside, "..", a link inside the work folder and a relative path.
  // Unlike refused reads, which look like a missing file with code 0, refused writes give -1.
  for (const std::string& target : {root() + "/notes", work + "/../notes", work + "/up/notes", std::string("rel/x")}) {
    const Result r = Do("+9D#" + target);
    EXPECT_EQ(r.code, -1) << target;
  }
  EXPECT_FALSE(Exists(root() + "/notes."));
  EXPECT_EQ(LogCount("File error: writing outside the folders of formats refused"), 4);

  // 'K' removes the regular files that match, nothing else.
  const std::string del = work + "/del";
  ::mkdir(del.c_str(), 0755);
  ::mkdir((del + "/sub.tmp").c_str(), 0755);
  for (const char* name : {"/a.tmp", "/b.tmp", "/c.txt"}) WriteFile(del + name, "x");
  WriteFile(root() + "/keep.tmp", "x");
  // The link's name matches the mask and its target is a regular file. Both must stay, as must the
  // folder sub.tmp, which matches as well.
  ASSERT_EQ(::symlink((root() + "/keep.tmp").c_str(), (del + "/link.tmp").c_str()), 0);
  EXPECT_EQ(Text("+9K" + del + "/*.tmp"), "");
  EXPECT_FALSE(Exists(del + "/a.tmp"));
  EXPECT_FALSE(Exists(del + "/b.tmp"));
  for (const char* name : {"/c.txt", "/sub.tmp", "/link.tmp"}) EXPECT_TRUE(Exists(del + name)) << name;
  EXPECT_TRUE(Exists(root() + "/keep.tmp"));
  // A folder that does not exist is no error: there is simply nothing to delete.
  EXPECT_EQ(Text("+9K" + work + "/none/*.tmp"), "");
  // No linked folder is followed; nothing outside is deleted.
  ASSERT_EQ(::symlink(del.c_str(), (work + "/linked").c_str()), 0);
  WriteFile(del + "/d.tmp", "x");
  // The first mask goes through a link whose target lies inside the work folder; it is refused all
  // the same, so d.tmp must still be there afterwards.
  for (const std::string& mask : {work + "/linked/*.tmp", root() + "/*.tmp", work + "/up/*.tmp"})
    EXPECT_EQ(Do("+9K" + mask).code, -1) << mask;
  EXPECT_TRUE(Exists(del + "/d.tmp"));
  EXPECT_TRUE(Exists(root() + "/keep.tmp"));
  EXPECT_EQ(LogCount("File error: deleting outside the folders of formats refused"), 3);
}

TEST_F(FileServicesTest, UrlChecks) {
  // With a proxy set in the environment, the requests to the loopback server could be sent to the
  // proxy instead. The variables are removed for the whole test process.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(name);
  clienttest::PyServer http("http_server.py", {});
  ASSERT_GT(http.port(), 0);
  const std::string host = "127.0.0.1:" + std::to_string(http.port());
  struct Case {
    std::string url;
    const char* text;
  } cases[] = {
      {host + "/hello", "1"},
      {"http://" + host + "/hello", "1"},
      {"HTTP://" + host + "/hello", "1"},
      {host + "/hello/from/http://elsewhere", "1"},
      {host + "/redirect/1", "1"},
      {host + "/status/404", "0"},
      {"", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text("+9L11,," + c.url), c.text) << c.url;
  EXPECT_EQ(LogCount("URL error"), 0);
  // A request that fails outright: -1 and the message. A socket bound but
  // not listening refuses every connection.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The address was bound with port 0, so the system chose a free one; getsockname tells which.
  // The socket stays open until after the request, so no other program can take the port
  // meanwhile.
  ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string closed = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const Result r = Do("+9L11,," + closed + "/hello");
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.text, "0");
  EXPECT_EQ(LogCount("URL error: "), 1);
  // The log line must name the call as written, the database and the record, so that a failing
  // format can be traced.
  EXPECT_EQ(LogCount("&uf(+9L11,," + closed + "/hello) db books mfn 1"), 1);
  ::close(socket);
}

TEST_F(FileServicesTest, PdfPagesAndContents) {
  const std::string doc = root() + "/doc.pdf";
  // Three pages: the outline entry "Chapter" stands on the first and the link on the second. The
  // checks of contents and links below depend on this layout.
  MakePdf(doc, "page\ntext one\noutline 1 1 Chapter\npage\ntext two\nuri 72 700 200 720 http://example.org/\npage\n");
  WriteFile(root() + "/bad.pdf", "not a PDF");
  WriteFile(root() + "/stored.pdf", "");
  // pdfinfo gives a page count that does not come from the code under test. Its output ends with a
  // newline, which is why one is added to the answer below.
  const std::string pages = Output("pdfinfo " + doc + " | sed -n 's/^Pages: *//p'");
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(Text("+9Y+1,,doc.pdf") + "\n", pages);
  // "+9Y+" counts pages and gives 0 for a file that is not a PDF; "+9Y" without the plus checks
  // the file and gives 0 for a good one, -1 for a bad one. A missing file is -2 in both.
  EXPECT_EQ(Text("+9Y+1,,bad.pdf"), "0");
  EXPECT_EQ(Text("+9Y1,,missing.pdf"), "-2");
  EXPECT_EQ(Text("+9Y+"), "-2");
  EXPECT_EQ(Text("+9Y1,,doc.pdf"), "0");
  EXPECT_EQ(Text("+9Y1,,bad.pdf"), "-1");
  // The page file went with the call's own folder.
  std::vector<std::string> left;
  for (const std::string& folder : {root() + "/work", root()}) {
    const std::string listing = Output("ls -A " + folder);
    // ls -A lists hidden names too, so no leftover of either kind can go unseen in the two
    // folders.
    if (listing.find("flc_") != std::string::npos || listing.find("kavro64-page") != std::string::npos)
      left.push_back(folder);
  }
  EXPECT_TRUE(left.empty());
  // The table of contents of the file, or the one stored for it.
  EXPECT_NE(Text("+9L-1,,doc.pdf").find(JsonEscaped("Chapter")), std::string::npos);
  // stored.pdf is empty, so this text can come only from the record added in SetUpTestSuite.
  EXPECT_EQ(Text("+9L-1,books,stored.pdf"), "{\"stored\": 1}");
  EXPECT_EQ(Text("+9L-1,,missing.pdf"), "");
  EXPECT_NE(Text("+9U1,,72,2,doc.pdf").find(JsonEscaped("example.org")), std::string::npos);
  // The link is on page 2, so asking for page 1 must not show it.
  EXPECT_EQ(Text("+9U1,,72,1,doc.pdf").find(JsonEscaped("example.org")), std::string::npos);
  EXPECT_EQ(Text("+9U1,,missing.pdf"), "");
}

TEST_F(FileServicesTest, ClientModeSendsTheServerSubCodes) {
  // One scripted answer for each of the two calls that go to the server: a code line and then the
  // text.
  auto server = clienttest::TestServer::Scripted(clienttest::Answers({"0\r\n13\r\n", "0\r\nx\r\n"}));
  clienttest::ClientSpace cs(server->host(), "books");
  kavro_32::Kavronewrec(cs.space, 0);
  EXPECT_EQ(Call(cs.space, "+9a/x/notes.txt").text, "13");
  // The call travels as a format for the server to run, with the sub-code letter in upper case
  // although it was given as "a".
  EXPECT_EQ(clienttest::RequestParams(*server, 0)[1], "!&uf('+9A/x/notes.txt')");
  EXPECT_EQ(Call(cs.space, "+9L1,,it's.txt").text, "x");
  // An apostrophe would end the quoted literal, so the argument is split round it and the
  // character is produced by a nested "+9F39", code 39.
  EXPECT_EQ(clienttest::RequestParams(*server, 1)[1], "!&uf('+9L1,,it',&uf('+9F39'),'s.txt')");
  // The others run where the format runs.
  EXPECT_EQ(Call(cs.space, "+91a/b.txt").text, "b.txt");
  EXPECT_EQ(Call(cs.space, "+9F39").text, "'");
  // Still two requests: "+91" and "+9F" were answered without the server.
  EXPECT_EQ(server->RequestCount(), 2u);
}

}  // namespace
