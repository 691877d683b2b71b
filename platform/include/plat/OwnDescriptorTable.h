// A descriptor table of the calling thread's own, for a library that lives inside a host process.
//
// unshare(CLONE_FILES) gives the calling thread a copy of the process's descriptor table that it
// alone uses from then on. Descriptors the thread makes afterwards exist only in that copy: no host
// call, wrapped or raw (close, close_range, dup2, a raw system call), reaches them; they take none of
// the host's numbers, count against none of its limits' numbers, and no child the host forks or
// spawns inherits them (a child copies the table of the thread that starts it). They close when the
// thread ends.
//
// The copy holds every host descriptor open at that moment; they are closed in the copy at once (a
// copy of a pipe's write end would keep the host's reader from its end of file). Closing a copy
// leaves the host's own open; record locks belong to the table that took them, so the host keeps its
// locks too.
#pragma once

#include <span>

namespace plat {

// Gives the calling thread a table of its own and empties it but for `keep` (numbers the thread must
// still write to, such as the descriptor its traces go to). False when the system refuses (a seccomp
// filter of the host that forbids unshare): the thread then still shares the process's table,
// unchanged. Keeps errno.
bool TakeOwnDescriptorTable(std::span<const int> keep = {}) noexcept;

}  // namespace plat
