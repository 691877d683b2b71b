// A library whose constructor waits: it reads descriptor 3 of the process that loads it (a pipe of
// the test's) before it returns, holding the loader's lock meanwhile, as a constructor that waits for
// input or for another thread does.
#include <unistd.h>

namespace {

__attribute__((constructor)) void WaitForInput() {
  char byte = 0;
  if (read(3, &byte, 1) < 0) {
    // Nothing to do: the loading ends all the same.
  }
}

}  // namespace
