// Loads a probe object, then (in "patched" mode) the hook library with dlopen, as an injection
// does, then a second probe; exchanges bytes on loopback through the probes' slots and prints what
// each call returned. Lines starting with "check:" say whether a slot held what it should.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "plat/hook/GotPatcher.h"

namespace {

struct Probe {
  int (*connect)(int, const sockaddr*, socklen_t);
  ssize_t (*send)(int, const void*, size_t);
  ssize_t (*write)(int, const void*, size_t);
};

Probe Load(const char* path) {
  void* h = dlopen(path, RTLD_NOW);
  if (!h) {
    std::printf("cannot load %s: %s\n", path, dlerror());
    std::exit(2);
  }
  return {reinterpret_cast<decltype(Probe::connect)>(dlsym(h, "probe_connect")),
          reinterpret_cast<decltype(Probe::send)>(dlsym(h, "probe_send")),
          reinterpret_cast<decltype(Probe::write)>(dlsym(h, "probe_write"))};
}

void Check(const char* what, bool ok) { std::printf("check: %s %s\n", what, ok ? "ok" : "FAILED"); }

void* Slot(const char* object, const char* symbol) {
  void** slot = plat::hook::TGotPatcher::FindSlot(object, symbol);
  return slot ? *slot : nullptr;
}

// Connects to a loopback listener through the probe, sends and writes through it, and prints the
// results, errno (set to ENOENT before each call) and what arrived.
void Exchange(const char* label, const Probe& p) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  errno = ENOENT;
  int r = p.connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::printf("%s connect -> %d errno=%s\n", label, r, strerrorname_np(errno));
  const int peer = accept(listener, nullptr, nullptr);
  errno = ENOENT;
  ssize_t n = p.send(fd, "hello ", 6);
  std::printf("%s send -> %zd errno=%s\n", label, n, strerrorname_np(errno));
  errno = ENOENT;
  n = p.write(fd, "world", 5);
  std::printf("%s write -> %zd errno=%s\n", label, n, strerrorname_np(errno));
  errno = 0;
  n = p.send(-1, "x", 1);
  std::printf("%s bad send -> %zd errno=%s\n", label, n, strerrorname_np(errno));
  char buffer[64] = {};
  size_t got = 0;
  while (got < 11 && (n = read(peer, buffer + got, sizeof buffer - 1 - got)) > 0) got += static_cast<size_t>(n);
  std::printf("%s received '%s'\n", label, buffer);
  close(peer);
  close(fd);
  close(listener);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const bool patched = std::strcmp(argv[1], "patched") == 0;
  const Probe a = Load(argv[3]);
  const char* const aName = "libtaplin_patch_probe_a.so";
  const char* const bName = "libtaplin_patch_probe_b.so";
  void* const before[] = {Slot(aName, "send"), Slot(aName, "write"), Slot(aName, "connect"), Slot("", "dlopen")};

  void* library = nullptr;
  if (patched) {
    library = dlopen(argv[2], RTLD_NOW);
    if (!library) {
      std::printf("cannot load the library: %s\n", dlerror());
      return 2;
    }
    Check("send slot patched", Slot(aName, "send") == dlsym(library, "send"));
    Check("write slot patched", Slot(aName, "write") == dlsym(library, "write"));
    Check("connect slot patched", Slot(aName, "connect") == dlsym(library, "connect"));
    Check("dlopen slot patched", Slot("", "dlopen") != before[3]);
  }
  Exchange("a", a);

  // Loaded after attach: its slots (GLOB_DAT, built without PLT) are patched by the dlopen wrapper.
  const Probe b = Load(argv[4]);
  if (patched) Check("later object's send slot patched", Slot(bName, "send") == dlsym(library, "send"));
  Exchange("b", b);

  if (patched) {
    auto detach = reinterpret_cast<int (*)()>(dlsym(library, "taplin_detach"));
    Check("detach returns 0", detach && detach() == 0);
    void* const after[] = {Slot(aName, "send"), Slot(aName, "write"), Slot(aName, "connect"), Slot("", "dlopen")};
    Check("slots restored", std::memcmp(before, after, sizeof before) == 0);
    Check("later object's send slot restored", Slot(bName, "send") == dlsym(RTLD_DEFAULT, "send"));
  }
  Exchange("a after", a);
  return 0;
}
