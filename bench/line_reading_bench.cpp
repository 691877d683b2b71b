// Buffered line reading (ReadLine over a buffered file stream) against a plain read() + memchr loop
// over the same 100 MB file of HTTP-like header lines, both measured in the same run. The file lives
// in a private temporary folder that is removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vx/FileStreams.h"
#include "vx/FilterStreams.h"

namespace {

constexpr size_t kFileSize = 100u << 20;

class LineFile {
 public:
  LineFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vxbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    name_ = (dir_ / "lines.txt").string();
    const std::vector<std::string> lines = {
        "GET /api/v2/items?page=3&sort=name HTTP/1.1",
        "Host: shop.example.test",
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0",
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
        "Accept-Encoding: gzip, deflate, br",
        "Cookie: session=8f14e45fceea167a5a36dedd4bea2543; theme=dark; consent=yes; tracking=off",
        "Connection: keep-alive",
        "",
        "HTTP/1.1 200 OK",
        "Content-Type: application/json; charset=utf-8",
        "Content-Length: 1234",
        "",
    };
    std::string chunk;
    for (size_t i = 0; chunk.size() < (1u << 20); ++i) chunk += lines[i % lines.size()] + "\r\n";
    vx::Ref<vx::IOutputStream> out = vx::NewFileOutputStream(name_, vx::fmCreate);
    for (size_t written = 0; written < kFileSize; written += chunk.size())
      out->WriteChecked(chunk.data(), static_cast<int32_t>(chunk.size()));
    out->Close();
  }
  ~LineFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Name() const { return name_; }

 private:
  std::filesystem::path dir_;
  std::string name_;
};

const LineFile& TheFile() {
  static LineFile file;
  return file;
}

// The baseline: read() into a 64 KiB buffer (or one of the given size), split at LF with memchr,
// drop the CR, copy each line.
size_t ReadMemchr(const std::string& name, size_t& bytes, size_t readSize = 1 << 16) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(readSize);
  std::string line, carry;
  size_t lines = 0;
  bytes = 0;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    const char* p = buf.data();
    const char* end = p + n;
    while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) {
      carry.append(p, size_t(lf - p));
      if (!carry.empty() && carry.back() == '\r') carry.pop_back();
      line.assign(carry);
      benchmark::DoNotOptimize(line.data());
      bytes += line.size();
      ++lines;
      carry.clear();
      p = lf + 1;
    }
    carry.append(p, size_t(end - p));
  }
  close(fd);
  return lines;
}

// Through the interface: Eof, then a new string per line.
size_t ReadLines(const std::string& name, int32_t bufSize, size_t& bytes) {
  vx::Ref<vx::IBufInStream> in = vx::NewBufInStream(vx::NewFileInputStream(name, vx::fmOpenRead), bufSize);
  size_t lines = 0;
  bytes = 0;
  while (!in->Eof()) {
    std::string line = in->ReadLine();
    benchmark::DoNotOptimize(line.data());
    bytes += line.size();
    ++lines;
  }
  return lines;
}

// TryReadLine into one string, as the baseline copies each line into one reused string: both
// readers still copy every line out of their buffer, so the comparison stays like for like.
size_t TryReadLines(const std::string& name, int32_t bufSize, size_t& bytes) {
  auto in = vx::MakeRef<vx::TBufInStream>(vx::NewFileInputStream(name, vx::fmOpenRead), bufSize);
  std::string line;
  size_t lines = 0;
  bytes = 0;
  while (in->TryReadLine(line)) {
    benchmark::DoNotOptimize(line.data());
    bytes += line.size();
    ++lines;
  }
  return lines;
}

void BM_ReadMemchrBaseline(benchmark::State& state) {
  const std::string& name = TheFile().Name();
  size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ReadMemchr(name, bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

// Each iteration times the buffered reader and, untimed by the framework, the baseline too, so the
// ratio comes from the same run and the same cache state. x_same_reads compares with the baseline
// reading as many bytes per read() as the buffer holds: with a small buffer much of the time is the
// system calls, which no line scan can save.
template <size_t (*Reader)(const std::string&, int32_t, size_t&)>
void CompareWithBaseline(benchmark::State& state) {
  const std::string& name = TheFile().Name();
  const auto bufSize = static_cast<int32_t>(state.range(0));
  double libSeconds = 0, baseSeconds = 0, sameReadsSeconds = 0;
  for (auto _ : state) {
    size_t libBytes = 0, baseBytes = 0, sameReadsBytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    size_t libLines = Reader(name, bufSize, libBytes);
    auto t1 = std::chrono::steady_clock::now();
    size_t baseLines = ReadMemchr(name, baseBytes);
    auto t2 = std::chrono::steady_clock::now();
    size_t sameReadsLines = ReadMemchr(name, sameReadsBytes, static_cast<size_t>(bufSize));
    auto t3 = std::chrono::steady_clock::now();
    if (libLines != baseLines || libBytes != baseBytes || sameReadsLines != baseLines || sameReadsBytes != baseBytes)
      state.SkipWithError("the readers disagree");
    double lib = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(lib);
    libSeconds += lib;
    baseSeconds += std::chrono::duration<double>(t2 - t1).count();
    sameReadsSeconds += std::chrono::duration<double>(t3 - t2).count();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  state.counters["x_baseline"] = baseSeconds > 0 ? libSeconds / baseSeconds : 0;
  state.counters["x_same_reads"] = sameReadsSeconds > 0 ? libSeconds / sameReadsSeconds : 0;
}

void BM_BufferedReadLine(benchmark::State& state) { CompareWithBaseline<ReadLines>(state); }
void BM_BufferedTryReadLine(benchmark::State& state) { CompareWithBaseline<TryReadLines>(state); }

BENCHMARK(BM_ReadMemchrBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BufferedReadLine)->Arg(8192)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BufferedTryReadLine)->Arg(8192)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
