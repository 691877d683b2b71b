/*
 * Tests the descriptor-based streams on real pipes, pseudo terminals and temporary files. Pipe and
 * Pty own the descriptors they open and close them at scope end unless a test takes one. Tests
 * cover argument checks, how end of input and console input are detected, seeking and sizing, open
 * modes with their error texts, and whether a stream closes the descriptor depending on ownership.
 * OSErrorText rebuilds the text EOSError uses, so errno-based failures can be compared exactly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "stream_test_util.h"
#include "vx/FileStreams.h"

using namespace vx;
using vxtest::ErrorOf;

namespace {

// Expected EOSError text for an errno value, in the stream library's own format.
std::string OSErrorText(int code) { return Format("System Error.  Code: %d.\n%s", code, SysErrorMessage(code)); }

void WriteFile(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
}

std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Both ends of a pipe, closed at the end of the test unless taken.
struct Pipe {
  // A value of -1 marks an end that is already closed or was taken, so the destructor skips it.
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int Read() const { return fds[0]; }
  // Hands the read end to the caller; the destructor will then leave it alone.
  int TakeRead() { return std::exchange(fds[0], -1); }
  void Write(std::string_view s) { ASSERT_EQ(write(fds[1], s.data(), s.size()), ssize_t(s.size())); }
  void CloseWriter() { close(std::exchange(fds[1], -1)); }
};

// A pseudo terminal; the stream reads its slave side.
struct Pty {
  int master = -1, slave = -1;
  // Raw mode turns off the terminal's line editing and special-character handling, so typed bytes
  // such as Ctrl-Z reach the stream unchanged.
  explicit Pty(bool raw) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    if (raw) {
      termios t{};
      tcgetattr(slave, &t);
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
    }
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  void Type(std::string_view s) { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); }
};

TEST(HandleStreams, NegativeCountsAndZeroReads) {
  Pipe p;
  // The false argument means the stream does not own the descriptor, so Pipe's destructor still
  // closes it.
  Ref<IHandleInStream> in = NewHandleInputStream(p.Read(), false);
  Ref<IHandleOutStream> out = NewHandleOutputStream(p.fds[1], false);
  char buf[4];
  // Each method checks for a negative count itself, which is why the texts differ.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->ReadBytes(buf, -1); }),
            "vxStreams.TSafeHandleStream.ReadBytes: parameter \"Count\" cannot be negative");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->ReadString(-1); }),
            "vxStreams.TSafeHandleStream.ReadString: parameter \"Count\" is negative");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->Skip(-1); }),
            "vxStreams.TSafeHandleStream.Skip: parameter \"Count\" is negative");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { out->WriteChecked(buf, -1); }),
            "vxStreams.TSafeHandleStream.WriteChecked: parameter \"Count\" is negative");

  // A count of 0 never reaches the descriptor: a stream over a closed descriptor number returns 0.
  Pipe gone;
  int dead = gone.TakeRead();
  close(dead);
  Ref<IHandleInStream> stale = NewHandleInputStream(dead, false);
  EXPECT_EQ(stale->ReadBytes(buf, 0), 0);
  // A non-zero count does reach the descriptor and fails with EBADF.
  EXPECT_EQ(ErrorOf<EOSError>([&] { stale->ReadBytes(buf, 1); }), OSErrorText(EBADF));
}

TEST(HandleStreams, PipeWhoseWriterClosedEndsTheInput) {
  Pipe p;
  Ref<TSafeHandleStream_I> in = MakeRef<TSafeHandleStream_I>(p.Read(), false);
  // A pipe with no data reports nothing available, since a read could block.
  EXPECT_FALSE(in->DataAvailable());  // a read may block
  p.Write("abcdefghij");
  EXPECT_EQ(in->Skip(4), 4);  // not seekable: reads and discards
  EXPECT_EQ(in->ReadString(2), "ef");
  p.CloseWriter();
  char buf[16];
  // With false, ReadBytes returns what the pipe has (4 of the 10 written bytes remain after
  // skipping 4 and reading 2) without waiting for more.
  EXPECT_EQ(in->ReadBytes(buf, 16, false), 4);
  // End of input is known only after a read returns 0, so AtEnd is still false here.
  EXPECT_FALSE(in->AtEnd());
  EXPECT_EQ(in->ReadBytes(buf, 16), 0);
  EXPECT_TRUE(in->AtEnd());
  EXPECT_EQ(in->ReadBytes(buf, 16), 0);
  // ReadChecked needs the whole count, so end of input raises EReadError.
  EXPECT_EQ(ErrorOf<EReadError>([&] { in->ReadChecked(buf, 1); }), "Stream read error");
}

TEST(HandleStreams, ConsoleRules) {
  Pty raw(true);
  Ref<TSafeHandleStream_RI> in = MakeRef<TSafeHandleStream_RI>(raw.slave, false);
  EXPECT_TRUE(in->IsConsole());
  raw.Type(std::string("ab\x1a" "cd", 5));
  char buf[8];
  // The read stops at Ctrl-Z and returns the 2 bytes before it; the "cd" after it is never
  // returned.
  EXPECT_EQ(in->ReadBytes(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(in->ReadBytes(buf, 8), 0);  // Ctrl-Z ended the input for good
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->Seek(0, soBeginning); }),
            "vxStreams.TSafeHandleStream.Seek: cannot seek on the console");
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->SetSize(0); }),
            "vxStreams.TSafeHandleStream.SetSize: cannot set the size of the console");

  Pty cooked(false);
  Ref<TSafeHandleStream_I> line = MakeRef<TSafeHandleStream_I>(cooked.slave, false);
  // In canonical mode, Ctrl-D at the start of a line makes the terminal return a read of 0 bytes.
  cooked.Type("\x04");  // end of file at the start of a line: a read of 0 bytes
  EXPECT_EQ(line->ReadBytes(buf, 8), 0);
  EXPECT_TRUE(line->AtEnd());

  Ref<IHandleOutStream> out = NewHandleOutputStream(raw.slave, false);
  out->WriteString("shown");
  EXPECT_NO_THROW(out->Flush());  // terminals are never synced
}

TEST(FileStreams, SeekableSkipSizeAndPosition) {
  vxtest::TempDir dir;
  std::string name = dir.File("ten");
  WriteFile(name, "0123456789");
  Ref<IRandomInputStream> in = NewFileInputStream(name, fmOpenRead | fmShareDenyWrite);
  Ref<IHandleRandomInStream> h = Query<IHandleRandomInStream>(in);
  ASSERT_TRUE(h);
  EXPECT_TRUE(SameIdentity(h->AsHandleInStream(), in));
  EXPECT_TRUE(h->GetOwnsHandle());
  in->SetPosition(4);
  // Skipping 100 from position 4 stops at the end of the 10-byte file and reports the 6 bytes
  // passed.
  EXPECT_EQ(in->Skip(100), 6);
  EXPECT_EQ(in->GetPosition(), 10);
  // Seeking past the end is allowed and reports the new position.
  EXPECT_EQ(in->Seek(20, soBeginning), 20);
  EXPECT_EQ(in->Skip(5), 0);  // never backwards from beyond the end
  EXPECT_EQ(in->GetPosition(), 20);
  // 10 minus 3 gives position 7.
  EXPECT_EQ(in->Seek(-3, soEnd), 7);
  EXPECT_EQ(in->GetSize(), 10);
  EXPECT_EQ(in->GetPosition(), 7);
  EXPECT_EQ(in->ReadString(3), "789");
  // A negative absolute position and an unknown origin value are both rejected with EINVAL.
  EXPECT_EQ(ErrorOf<EOSError>([&] { in->Seek(-1, soBeginning); }), OSErrorText(EINVAL));
  EXPECT_EQ(ErrorOf<EOSError>([&] { in->Seek(0, 9); }), OSErrorText(EINVAL));

  Pipe p;
  Ref<IRandomInputStream> piped = MakeRef<TSafeHandleStream_RI>(p.Read(), false);
  // A pipe cannot seek, so even asking for the position fails with ESPIPE.
  EXPECT_EQ(ErrorOf<EOSError>([&] { piped->GetPosition(); }), OSErrorText(ESPIPE));
}

TEST(FileStreams, OpenModes) {
  vxtest::TempDir dir;
  std::string name = dir.File("f");
  WriteFile(name, "old content");
  // Both files are checked after being opened for creation: the existing one is emptied by
  // fmCreate, and the new one gets the mode asserted below.
  chmod(name.c_str(), 0644);
  NewFileOutputStream(name, fmCreate)->WriteString("new");
  EXPECT_EQ(ReadFile(name), "new");

  std::string created = dir.File("created");
  NewFileOutputStream(created, fmCreate)->WriteString("secret");
  struct stat st {};
  ASSERT_EQ(stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // captured traffic: owner only

  {
    // Opened with fmOpenWrite and the flag set to true; the contents that follow show the write
    // lands after the existing bytes.
    Ref<TSafeHandleStream_O> app = MakeRef<TSafeHandleStream_O>(created, true, fmOpenWrite);
    app->WriteString("!");
  }
  EXPECT_EQ(ReadFile(created), "secret!");

  struct Row {
    std::string file;
    uint16_t mode;
    std::string message;
  };
  // Each row is an invalid open and the exact EFOpenError text it must produce: a missing file, an
  // access mode of 3, unknown mode bits, and a directory.
  const Row rows[] = {
      {"missing", fmOpenRead | fmShareDenyWrite, "Cannot open file \"" + dir.File("missing") + "\". No such file or directory"},
      {"./f", 3, "Cannot open file \"" + name + "\". Invalid argument"},
      {"f", fmOpenRead | 0x50, "Cannot open file \"" + name + "\". Invalid argument"},
      {".", fmOpenRead, "Cannot open file \"" + dir.File("") + "\". Is a directory"},
  };
  for (const auto& r : rows) {
    std::string path = r.file == "." ? dir.File(".") : dir.File(r.file);
    EXPECT_EQ(ErrorOf<EFOpenError>([&] { NewFileInputStream(path, r.mode); }), r.message) << r.file;
  }
  // Creating a file in a directory that does not exist raises EFCreateError, not EFOpenError.
  EXPECT_EQ(ErrorOf<EFCreateError>([&] { NewFileOutputStream(dir.File("x/y"), fmCreate); }),
            "Cannot create file \"" + dir.File("x/y") + "\". No such file or directory");
}

TEST(FileStreams, SetSizeRestoresThePositionOnFailure) {
  vxtest::TempDir dir;
  std::string name = dir.File("s");
  WriteFile(name, "0123456789");
  Ref<TSafeHandleStream_RI> rw = MakeRef<TSafeHandleStream_RI>(name, fmOpenReadWrite);
  // Shrinking the file moves the position to its new end, 4.
  rw->SetSize(4);
  EXPECT_EQ(rw->GetSize(), 4);
  EXPECT_EQ(rw->GetPosition(), 4);

  Ref<TSafeHandleStream_RI> ro = MakeRef<TSafeHandleStream_RI>(name, fmOpenRead);
  ro->SetPosition(2);
  // A read-only descriptor cannot be truncated; the attempt raises EOSError.
  std::string err = ErrorOf<EOSError>([&] { ro->SetSize(1); });
  EXPECT_EQ(err.rfind("System Error.  Code: ", 0), 0u) << err;
  // The position is put back after the failure and the file keeps its 4 bytes.
  EXPECT_EQ(ro->GetPosition(), 2);
  EXPECT_EQ(ReadFile(name), "0123");
}

TEST(FileStreams, OwnershipAndClose) {
  Pipe p;
  Ref<IHandleInStream> in = NewHandleInputStream(p.Read(), false);
  // A stream that does not own its descriptor refuses CloseLayer and stays open.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { in->CloseLayer(); }), "vxStreams: unable to close stream");
  EXPECT_FALSE(in->IsClosed());
  EXPECT_TRUE(IsOpen(p.Read()));
  in = nullptr;  // released without ownership: the descriptor stays open
  EXPECT_TRUE(IsOpen(p.Read()));

  int fd = p.TakeRead();
  in = NewHandleInputStream(fd, false);
  // Once it owns the descriptor, CloseLayer closes it and sets the handle to -1.
  in->SetOwnsHandle(true);
  in->CloseLayer();
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_TRUE(in->IsClosed());
  // A closed stream reports data as available, since reads return 0 at once instead of blocking.
  EXPECT_TRUE(in->DataAvailable());
  EXPECT_EQ(in->GetHandle(), -1);
  char c;
  EXPECT_EQ(in->ReadBytes(&c, 1), 0);
  EXPECT_EQ(in->Skip(3), 0);
  EXPECT_NO_THROW(in->Close());

  Pipe q;
  // The write end is taken out of the Pipe, so only the owning stream closes it.
  int w = std::exchange(q.fds[1], -1);
  Ref<IHandleOutStream> out = NewHandleOutputStream(w, true);
  out->WriteString("x");
  EXPECT_NO_THROW(out->Flush());  // pipes are not synced
  out = nullptr;                  // destruction closes an owned descriptor
  EXPECT_FALSE(IsOpen(w));

  Pipe r;
  Ref<IHandleOutStream> closed = NewHandleOutputStream(std::exchange(r.fds[1], -1), true);
  closed->Close();
  // A zero-length write is accepted even after Close; only a real write is refused.
  EXPECT_NO_THROW(closed->WriteChecked("x", 0));
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { closed->WriteChecked("x", 1); }),
            "vxStreams: operation not allowed on a closed stream");
}

TEST(FileStreams, PlatformFileStreamIsAHandleStream) {
  vxtest::TempDir dir;
  TFileStream f(dir.File("p"), fmCreate);
  EXPECT_EQ(f.Kind(), StreamKind::Handle);
  f.WriteBuffer("abcdef", 6);
  EXPECT_EQ(f.GetSize(), 6);
  f.SetSize(3);
  // Shrinking to 3 from position 6 moves the position to the new end.
  EXPECT_EQ(f.GetPosition(), 3);
  f.SetPosition(0);
  char buf[8];
  EXPECT_EQ(f.Read(buf, 8), 3);
  // ReleaseHandle detaches the descriptor without closing it, so the test must close it.
  int fd = f.ReleaseHandle();
  EXPECT_EQ(f.Handle(), -1);
  EXPECT_TRUE(IsOpen(fd));
  close(fd);
}

}  // namespace
