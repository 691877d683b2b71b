// A descriptor table of the calling thread's own, for a library that lives inside a host process.
//
// close_range(0, ~0U, CLOSE_RANGE_UNSHARE) gives the calling thread a table of its own that starts
// empty: the kernel copies only the numbers below the first one closed, which is none, so the
// thread never holds a reference to any host descriptor (a host's close takes effect at once: a
// listener's port is free again, its locks are released, a pipe's reader sees its end of file), and
// nothing is copied, whatever the number of descriptors the host has open. Descriptors the thread
// makes afterwards exist only in its table: no host call, wrapped or raw (close, close_range, dup2,
// a raw system call), reaches them; they take none of the host's numbers, count against none of its
// limit's numbers, and no child the host forks or spawns inherits them (a child copies the table of
// the thread that starts it). They close when the thread ends.
//
// The call is never tried where it could cost the host its life: under a seccomp filter (the
// thread's seccomp mode, as prctl tells it, is not 0), which may answer an unexpected system call
// with a signal or a kill of the thread or the process instead of an error. Nor is anything else
// tried in its place where the kernel lacks it (before 5.9): the caller keeps its descriptors in the
// process's table then (plat/KeptDescriptors.h).
#pragma once

#include <span>

namespace plat {

// Whether the calling thread runs under a seccomp filter, as far as it can tell: true also when the
// filter refuses to say. Opens nothing. Keeps errno.
bool UnderSeccompFilter() noexcept;

// Gives the calling thread a table of its own, empty but for `reopen` (numbers of the process's table
// the thread must still write to, such as the descriptor its traces go to: each is opened anew at the
// same number, where the system allows, from the process's table as /proc shows it) and 2 (on
// /dev/null, so that a stray write to standard error of the thread's goes nowhere rather than into a
// descriptor of its own). False when it is not tried (a seccomp filter, see above) or the kernel
// refuses it: the thread then still shares the process's table, unchanged. Keeps errno.
bool TakeOwnDescriptorTable(std::span<const int> reopen = {}) noexcept;

}  // namespace plat
