// Native logs, reading logs of either kind, and the one-way exports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>

#include "cv/LogFiles.h"
#include "plat/UrlCache.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/PropertyBag.h"
#include "vx/StringList.h"
#include "vx/TypedStreams.h"
#include "vxtest/TempDir.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"
#include "wi/XMLLog.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A finished request with a plain response body.
Ref<wi::IwiRequest> MakeRequest(const std::string& url, const std::string& body, uint32_t pageId = 0) {
  auto r = wi::NewRequest(true);
  r->SetURL(url);
  r->SetOR_Verb("GET");
  const std::string path = url.substr(url.find('/', 8));
  r->SetOR_ObjectName(path);
  r->SetProcessName("curl[42]");
  r->SetIE_PageID(pageId);
  r->SetPageTitle(pageId ? "Page " + std::to_string(pageId) : "");
  const std::string head = "GET " + path + " HTTP/1.1\r\nHost: example.test\r\n\r\n";
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  r->AppendSocketSend(head);
  r->AppendSocketRecv(response);
  r->SetSocket_SendSize(static_cast<uint32_t>(head.size()));
  r->SetSocket_RecvSize(static_cast<uint32_t>(response.size()));
  {
    // The request headers are set inside a RequestUpdate scope that ends at the closing brace.
    wi::RequestUpdate update(r.get());
    r->GetRequestHeaders()->SetTextStr(head);
  }
  r->SetSR_Result(true);
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  return r;
}

// Three closed requests on two hosts; the third has a 3000-byte body.
Ref<vx::IIntfList> ThreeRequests(uint32_t pageId = 0) {
  auto list = vx::NewIntfList(wi::IwiRequest::IID);
  list->Add(MakeRequest("http://example.test/a.html", "<p>a</p>", pageId));
  list->Add(MakeRequest("http://example.test/b?x=1", "bee", pageId));
  list->Add(MakeRequest("http://other.test/c", std::string(3000, 'c'), pageId));
  return list;
}

// Serializes a list to memory as a native log, failing the test if the write reports failure.
std::string NativeBytes(vx::IIntfList* list) {
  auto mem = vx::NewStrStream();
  EXPECT_TRUE(WriteNativeLogTo(list, Ref<vx::IOutputStream>(mem.get())));
  return mem->GetDataString();
}

// Collects the requests' URLs in list order.
std::vector<std::string> Urls(vx::IIntfList* list) {
  std::vector<std::string> out;
  for (const Ref<vx::IInterface>& e : vx::IntfItems(Ref<vx::IIntfList>(list)))
    out.push_back(vx::Query<wi::IwiRequest>(e.get())->GetURL());
  return out;
}

class LogFilesTest : public ::testing::Test {
 protected:
  // Runs once per suite: it registers the XML log format and turns the add-on flag off.
  static void SetUpTestSuite() {
    wi::RegisterXMLLog();
    wi::SetIsIEAddon(false);
  }
  vxtest::TempDir dir;
};

TEST_F(LogFilesTest, NativeLogIsTheHeaderBagThenThePersistedList) {
  // The bytes are what a bag given the three values and the list's own WriteObject give.
  auto list = ThreeRequests();
  auto mem = vx::NewStrStream();
  auto ts = vx::NewTypedOutputStream(Ref<vx::IOutputStream>(mem.get()));
  ts->SetTagged(true);
  auto bag = vx::NewPropertyBag();
  bag->SetValue("version", vx::Variant(uint8_t{3}));
  bag->SetValue("homepage", vx::Variant(std::string(wi::kXMLLogHomePage)));
  bag->SetValue("product", vx::Variant(std::string("Ombrix")));
  bag->WriteTo(*ts);
  ts->WriteObject(vx::GetPersist(list.get()).get());
  EXPECT_EQ(NativeBytes(list.get()), mem->GetDataString());

  // "version" is stored as an unsigned 8-bit value.
  auto in = vx::NewTypedInputStream(Ref<vx::IInputStream>(vx::NewStrStream(NativeBytes(list.get())).get()));
  in->SetTagged(true);
  const auto header = vx::PropertyRecord::Read(*in);
  EXPECT_EQ(header.Get("version").Type(), vx::varByte);
  EXPECT_EQ(vx::VarToInt32(header.Get("version")), 3);
}

TEST_F(LogFilesTest, NativeRoundTripKeepsRequestsAndOrder) {
  auto list = ThreeRequests();
  const std::string file = dir.File("s.oxlog");
  ASSERT_TRUE(WriteNativeLog(list.get(), file));
  // The saved log is readable and writable by its owner only, and no .tmp file is left beside it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  auto loaded = vx::NewIntfList(wi::IwiRequest::IID);
  const auto info = ReadLogFile(loaded.get(), file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Version, 3);
  EXPECT_FALSE(info->IsAddonLog);
  EXPECT_EQ(Urls(loaded.get()), Urls(list.get()));
  // Writing the loaded list again gives the same bytes, so nothing was lost or reordered.
  EXPECT_EQ(NativeBytes(loaded.get()), NativeBytes(list.get()));
}

TEST_F(LogFilesTest, XMLRoundTripThroughTheFormatCodes) {
  auto list = ThreeRequests(7);
  // Both XML formats must read back to the same URLs in the same order.
  for (uint8_t code : {lfFullXMLLog, lfCompactXMLLog}) {
    const std::string file = dir.File("log" + std::to_string(code) + ".xml");
    ASSERT_TRUE(ExportRequests(list.get(), code, file));
    auto loaded = vx::NewIntfList(wi::IwiRequest::IID);
    const auto info = ReadLogFile(loaded.get(), file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Version, 3);
    EXPECT_TRUE(info->IsAddonLog) << "the first request has a page id";
    EXPECT_EQ(Urls(loaded.get()), Urls(list.get()));
  }
}

TEST_F(LogFilesTest, FormatCodeTable) {
  struct Row {
    uint8_t code;
    bool file;    // a file at the target
    bool folder;  // a folder at the target
  };
  const Row rows[] = {
      {lfNativeLog, true, false},    {lfFullXMLLog, true, false},   {lfCompactXMLLog, true, false},
      {lfURLList, true, false},      {lfSpreadsheet, false, false},  // grid exports are the view's
      {lfHTML, false, false},        {lfText, false, false},        {lfNothing, false, false},
      {lfContentToDir, false, true},
  };
  auto list = ThreeRequests();
  // Each code writes a file, writes a folder, or writes nothing at the target, and every call
  // returns true.
  for (const Row& row : rows) {
    const std::string target = dir.File("out" + std::to_string(row.code));
    EXPECT_TRUE(ExportRequests(list.get(), row.code, target));
    EXPECT_EQ(fs::is_regular_file(target), row.file) << int(row.code);
    EXPECT_EQ(fs::is_directory(target), row.folder) << int(row.code);
  }
}

TEST_F(LogFilesTest, URLListLinesEndWithCRLF) {
  auto list = ThreeRequests();
  const std::string file = dir.File("urls.txt");
  ASSERT_TRUE(ExportURLList(list.get(), file));
  EXPECT_EQ(ReadAll(file), "http://example.test/a.html\r\nhttp://example.test/b?x=1\r\nhttp://other.test/c\r\n");
}

// The error names only the file, not its folder, and the list keeps its three requests.
TEST_F(LogFilesTest, UnsupportedFileIsRefusedBeforeTheListIsTouched) {
  auto list = ThreeRequests();
  const std::string file = dir.File("notes.txt");
  WriteAll(file, "just some text\n");
  try {
    (void)ReadLogFile(list.get(), file);
    FAIL() << "no error";
  } catch (const wi::EWiNetException& e) {
    EXPECT_EQ(e.Message(), "Unsupported log file \"notes.txt\"");
  }
  EXPECT_EQ(list->GetCount(), 3);
  // An empty file, and a native log under another extension (content decides, not the name).
  WriteAll(file, "");
  EXPECT_THROW((void)ReadLogFile(list.get(), file), wi::EWiNetException);
  ASSERT_TRUE(WriteNativeLog(list.get(), file));
  auto loaded = vx::NewIntfList(wi::IwiRequest::IID);
  EXPECT_EQ(ReadLogFile(loaded.get(), file)->Version, 3);
}

// The readers open the file once, never through a link and without waiting, and check what they
// opened: a FIFO in the log's place (put there after any look at the name) is refused at once.
TEST_F(LogFilesTest, AFifoOrALinkInTheLogsPlaceIsRefusedWithoutWaiting) {
  auto list = ThreeRequests();
  const std::string real = dir.File("real.oxlog");
  ASSERT_TRUE(WriteNativeLog(list.get(), real));
  const std::string fifo = dir.File("fifo.oxlog"), link = dir.File("link.oxlog");
  // The FIFO sits at a log's name; opening it for reading would block until some writer appears.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link points at a valid log, yet it must still be refused.
  fs::create_symlink(real, link);
  const struct Reader {
    const char* Name;
    std::function<void(const std::string&)> Read;
  } readers[] = {
      {"ReadLogFile", [](const std::string& f) { (void)ReadLogFile(vx::NewIntfList(wi::IwiRequest::IID).get(), f); }},
      {"ReadNativeLog",
       [](const std::string& f) { (void)ReadNativeLog(vx::NewIntfList(wi::IwiRequest::IID).get(), f); }},
  };
  for (const Reader& reader : readers) {
    for (const std::string& file : {fifo, link}) {
      SCOPED_TRACE(std::string(reader.Name) + " " + file);
      // The read runs on another thread, so a blocked reader fails the test after 15 seconds
      // instead of hanging it.
      auto done = std::async(std::launch::async, [&] { reader.Read(file); });
      if (done.wait_for(std::chrono::seconds(15)) == std::future_status::timeout) {
        ADD_FAILURE() << "the reader waits on the FIFO";
        // Opening the write end releases a reader blocked while opening the FIFO for reading; the
        // descriptor is closed at once.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
        if (fd >= 0) ::close(fd);
      }
      // get waits for the reader to finish; in either outcome it must have thrown EWiNetException.
      EXPECT_THROW(done.get(), wi::EWiNetException);
    }
  }
}

// A native log written by hand: a header with the given values, then the given list.
std::string HandMadeLog(std::initializer_list<std::pair<std::string, vx::Variant>> header, vx::IIntfList* list) {
  auto mem = vx::NewStrStream();
  auto ts = vx::NewTypedOutputStream(Ref<vx::IOutputStream>(mem.get()));
  ts->SetTagged(true);
  auto bag = vx::NewPropertyBag();
  for (const auto& [name, value] : header) bag->SetValue(name, value);
  bag->WriteTo(*ts);
  ts->WriteObject(vx::GetPersist(list).get());
  return mem->GetDataString();
}

// Each row is a native log broken in one way: a missing header value, a list of a foreign class,
// bytes cut off at 400, or an element count far beyond the data. Every one must throw
// vx::Exception.
TEST_F(LogFilesTest, MalformedNativeLogsRaise) {
  auto good = ThreeRequests();
  // A list holding another class than requests is refused before an object of it is made.
  auto foreign = vx::NewIntfList();
  // The foreign list's only element is itself a list, not a request.
  foreign->Add(vx::NewIntfList().get());
  const vx::Variant v3(uint8_t{3}), home("h"), product("Ombrix");
  struct Row {
    const char* why;
    std::string bytes;
  };
  const Row rows[] = {
      {"no product", HandMadeLog({{"version", v3}, {"homepage", home}}, good.get())},
      {"no homepage", HandMadeLog({{"version", v3}, {"product", product}}, good.get())},
      {"no version", HandMadeLog({{"homepage", home}, {"product", product}}, good.get())},
      {"foreign element class",
       HandMadeLog({{"version", v3}, {"homepage", home}, {"product", product}}, foreign.get())},
      {"truncated", NativeBytes(good.get()).substr(0, 400)},
      {"huge count", NativeBytes(vx::NewIntfList(wi::IwiRequest::IID).get()).substr(0, 0)},
  };
  for (const Row& row : rows) {
    const std::string file = dir.File("bad.oxlog");
    std::string bytes = row.bytes;
    // An empty bytes field marks the huge-count row, whose bytes are built here.
    if (bytes.empty()) {
      // The empty list's count patched to 2^31-1 with nothing behind it.
      bytes = NativeBytes(vx::NewIntfList(wi::IwiRequest::IID).get());
      // The patch assumes the count is the last four bytes, written low byte first.
      bytes.replace(bytes.size() - 4, 4, "\xFF\xFF\xFF\x7F");
    }
    WriteAll(file, bytes);
    auto list = vx::NewIntfList(wi::IwiRequest::IID);
    EXPECT_THROW((void)ReadLogFile(list.get(), file), vx::Exception) << row.why;
  }
}

// A version-2 header still loads all three requests and reports version 2.
TEST_F(LogFilesTest, OlderVersionIsReported) {
  auto list = ThreeRequests();
  const std::string file = dir.File("old.oxlog");
  WriteAll(file, HandMadeLog({{"version", vx::Variant(uint8_t{2})},
                              {"homepage", vx::Variant("h")},
                              {"product", vx::Variant("Ombrix")}},
                             list.get()));
  auto loaded = vx::NewIntfList(wi::IwiRequest::IID);
  EXPECT_EQ(ReadLogFile(loaded.get(), file)->Version, 2);
  EXPECT_EQ(loaded->GetCount(), 3);
}

// Progress receives a total of three requests. Returning false stops the save, which then returns
// false and leaves neither the file nor its .tmp.
TEST_F(LogFilesTest, ProgressCanStopASave) {
  auto list = ThreeRequests();
  const std::string file = dir.File("stopped.oxlog");
  int64_t seenTotal = -1;
  LogCallbacks callbacks;
  callbacks.Progress = [&](int64_t, int64_t total) {
    seenTotal = total;
    return false;
  };
  EXPECT_FALSE(WriteNativeLog(list.get(), file, callbacks));
  EXPECT_EQ(seenTotal, 3);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + ".tmp"));
}

// ShortenContentName cases: a 48-character stem before .html is cut to 31 characters and keeps its
// extension, 35 characters before .js are left as they are, and 36 characters with no extension
// drop to 31.
TEST_F(LogFilesTest, ContentNames) {
  const std::string stem48(48, 'n');
  EXPECT_EQ(ShortenContentName(stem48 + ".html"), std::string(31, 'n') + ".html");
  EXPECT_EQ(ShortenContentName(std::string(35, 'k') + ".js"), std::string(35, 'k') + ".js");
  EXPECT_EQ(ShortenContentName(std::string(36, 'k')), std::string(31, 'k'));

  std::tm t{};
  t.tm_year = 2009 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 12;
  t.tm_hour = 9;
  t.tm_min = 4;
  t.tm_sec = 5;
  // The stamp is year, month and day, an underscore, then hour, minute and second, each
  // zero-padded; tm_mon 0 prints as 01.
  EXPECT_EQ(ContentFolderStamp(t), "20090112_090405");
  t.tm_mon = 10;
  t.tm_mday = 2;
  // tm_mon 10 prints as 11 and tm_mday 2 as 02, so swapped month and day fields would show here.
  EXPECT_EQ(ContentFolderStamp(t), "20091102_090405") << "no longer the same as 12 January";
}

// Bodies are numbered by their 1-based place in the list, and the skipped entry still counts,
// which is why the names are 1_ and 3_. The folder is created for the owner only.
TEST_F(LogFilesTest, ContentToDirWritesBodiesAndSkipsABadEntry) {
  auto list = vx::NewIntfList();  // untyped: it can hold a bad entry
  const std::string longName = "/" + std::string(48, 'p') + ".html";
  list->Add(MakeRequest("http://example.test" + longName, "<p>long</p>"));
  list->Add(vx::NewStringList().get());  // not a request: traced and skipped
  list->Add(MakeRequest("http://example.test/b.html", "bee"));
  const std::string folder = dir.File("bodies");
  // The folder does not exist yet; the export creates it.
  ASSERT_TRUE(ExportLogContentToDir(list.get(), folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  // The 48-character stem is shortened to 31 'p's after the "1_" prefix.
  EXPECT_EQ(names[0], "1_" + std::string(31, 'p') + ".html");
  EXPECT_EQ(names[1], "3_b.html");
  EXPECT_EQ(ReadAll(folder + "/" + names[0]), "<p>long</p>");
}

// Installs an in-memory URL cache that lists one URL with its local file.
TEST_F(LogFilesTest, CachedResponseIsCopiedOnlyWhenTheCacheKeepsTheFile) {
  const std::string cacheFile = dir.File("cached.bin");
  WriteAll(cacheFile, "from cache");
  auto cache = std::make_shared<plat::MemoryUrlCache>();
  plat::UrlCacheEntry entry;
  entry.SourceUrlName = "http://example.test/kept";
  entry.LocalFileName = cacheFile;
  cache->Put(entry);
  // SetUrlCache returns the cache it replaces, which is put back after the export.
  auto previous = plat::SetUrlCache(cache);

  auto list = vx::NewIntfList(wi::IwiRequest::IID);
  // Kept by the cache: copied under its own name.
  auto kept = MakeRequest("http://example.test/kept", "stored body");
  kept->SetResponseCameFromCache(true);
  // The cache lists this file for this URL, so it is copied under the cache file's own name.
  kept->GetAfterRequestCacheInfo()->SetLocalFileName(cacheFile);
  list->Add(kept);
  // A log's snapshot naming a file the cache does not keep (say, a private key): never opened.
  const std::string secret = dir.File("secret.key");
  WriteAll(secret, "PRIVATE");
  auto crafted = MakeRequest("http://example.test/crafted", "stored body");
  crafted->SetResponseCameFromCache(true);
  crafted->GetAfterRequestCacheInfo()->SetLocalFileName(secret);
  list->Add(crafted);

  const std::string folder = dir.File("out");
  ASSERT_TRUE(ExportLogContentToDir(list.get(), folder));
  plat::SetUrlCache(previous);
  EXPECT_EQ(ReadAll(folder + "/1_cached.bin"), "from cache");
  EXPECT_FALSE(fs::exists(folder + "/2_secret.key"));
  // The crafted request's named file is not copied; its stored body is written under "2_crafted",
  // a name taken from its URL.
  EXPECT_EQ(ReadAll(folder + "/2_crafted"), "stored body");
}

// An export folder someone else could read or change is refused before a body is written.
TEST_F(LogFilesTest, ContentToDirRefusesAFolderThatIsNotPrivate) {
  struct Row {
    const char* why;
    bool needsRoot;
    std::function<std::string(const std::string&)> make;  // makes the folder, returns the path to export to
  };
  const Row rows[] = {
      {"owned by another user", true,
       [](const std::string& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all);
         // Changing the owner to another id needs root, hence needsRoot.
         EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         return p;
       }},
      {"writable by its group", false,
       [](const std::string& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all | fs::perms::group_all);
         return p;
       }},
      {"writable by everyone (sticky, as /tmp)", false,
       [](const std::string& p) {
         fs::create_directory(p);
         // All permission bits plus the sticky bit, so everyone may write into this folder.
         fs::permissions(p, fs::perms::all | fs::perms::sticky_bit);
         return p;
       }},
      {"a link to a private folder", false,
       [](const std::string& p) {
         const std::string real = p + "-real";
         fs::create_directory(real);
         fs::permissions(real, fs::perms::owner_all);
         fs::create_directory_symlink(real, p);
         // The trailing slash makes the path resolve through the link to the private folder.
         return p + "/";
       }},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.needsRoot && ::geteuid() != 0) continue;
    const std::string folder = row.make(dir.File("f" + std::to_string(i++)));
    auto list = ThreeRequests();
    // Each folder is refused with EOSError before any body file is created in it.
    EXPECT_THROW(ExportLogContentToDir(list.get(), folder), vx::EOSError);
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

// A file another user placed under a body's name is replaced by a new file of ours; the planted
// file (a link to it kept elsewhere) never receives the body.
TEST_F(LogFilesTest, ContentToDirNeverWritesThroughAnExistingFile) {
  // The export folder is private, so the folder checks pass and only the handling of files is
  // under test.
  const std::string folder = dir.File("out");
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  auto list = ThreeRequests();
  Ref<wi::IwiRequest> second = vx::Query<wi::IwiRequest>(list->GetIntf(1).get());
  // The planted file gets exactly the name the second request's body would get, with read and
  // write for everyone.
  const std::string planted = folder + "/" + ContentFileName(2, second.get());
  WriteAll(planted, "");
  fs::permissions(planted, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  if (::geteuid() == 0) {
    // As root, the test hands the planted file to another id, as if another user had put it there.
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  }
  const std::string kept = dir.File("kept-by-the-planter");
  // The hard link shares the planted file's data, so a body written into that file would show up
  // here.
  fs::create_hard_link(planted, kept);

  ASSERT_TRUE(ExportLogContentToDir(list.get(), folder));
  EXPECT_EQ(ReadAll(kept), "") << "the body went into the planted file";
  EXPECT_EQ(ReadAll(planted), "bee");
  struct stat st {};
  ASSERT_EQ(::stat(planted.c_str(), &st), 0);
  // The file now at that name is a new one, owned by the test's user with mode 0600.
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 3u) << "no temporary file is left";
}

}  // namespace
}  // namespace cv
