// The descriptors a library keeps open inside a host process (its capture queue connection and its
// shared ring's memory file), kept out of the host's reach where they must live in the process's own
// descriptor table: the library's thread normally has a table of its own (plat/OwnDescriptorTable.h),
// and this is the fallback for a host whose seccomp filter refuses one.
//
// The library wraps the host's close, close_range, closefrom, dup2 and dup3. A close that covers a
// kept number leaves it open (the host's own descriptors around it close as asked, and a close of
// ours alone answers success, as it would have); a dup2 or dup3 onto a kept number first moves ours
// to another number, then the host's call takes the number. What the host asked for happens to the
// host's descriptors exactly as without the library, and the library's connection lives on. Only a
// raw system call passes by the wrappers; the library's users check their descriptor for that
// (plat::IpcQueueClient).
//
// Invariants:
//   - A slot's number changes only under the change hold: when the library makes a descriptor (no
//     host close of a range can run between its making and its keeping, so a new number is never
//     closed under the library) and when a host's dup2 or dup3 moves one aside.
//   - The change hold is taken only while nobody uses a number. Users are the host's range closes
//     (they look up the kept numbers, then close around them) and the library's own calls that
//     write to or through its descriptors. Users never wait for each other; a user waits only while a
//     change is under way, which is one short system call (socket, memfd_create, fcntl). A change
//     waits for the users, but never holds them up meanwhile: it takes the hold only when it finds
//     none (a host close that lingers delays the library, never another host thread).
//   - A change blocks the signals of its thread but SIGSYS: a host's signal handler that closes
//     descriptors on the same thread would otherwise wait for a change that cannot end, and a SIGSYS
//     blocked while a seccomp filter traps a call kills the process instead of running the host's
//     handler. A use made on the changing thread itself (that handler) does not wait for the change.
//   - No wait depends on a thread that may be gone: a use that finds a change lasting longer than a
//     system call asks whether its thread still lives, and ends the change of a killed one (a filter
//     may kill our thread alone in the middle of its call).
//   - A change never waits for a use of its own thread: the library's uses are made on its own
//     thread, which blocks every signal, and a host's close, dup2, dup3 or range close marks its
//     thread while it uses the numbers, so that a dup2 from a signal handler that interrupted it
//     leaves ours to the host instead of moving it (the caller's check).
//   - The host's calls that close or replace a number decide whether it is ours and make the call
//     under one use: a descriptor the library makes is never closed or replaced between its making
//     and its keeping.
//   - A kept number is never one the host's lowest-free-number opens would take: it is moved near
//     the top of the descriptor limit (KeepAboveHostNumbers), so that the host's opens get the
//     numbers they get without the library (a daemon that finds 0, 1 and 2 closed opens its own
//     there, a sanitise loop ends on 3). Only where no number is free up there does it go lower,
//     and never on 0, 1 or 2.
//   - Everything is a few atomic words in the library's memory: async-signal-safe, no allocation.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plat {

// Moves fd (closing the original) to the lowest free number of the top stretch of the descriptor
// limit (the soft one, counted as at most 1024: a table grown to a larger number costs the host
// memory and time at every fork), else to the lowest free number from 3 on; fd itself when it is
// there already, -1 (fd closed) when no number is left, or when fd is -1. By system calls only (the
// host's fcntl and close may be wrapped). Keeps errno.
int KeepAboveHostNumbers(int fd) noexcept;

// Whether the thread tid of this process has ended (a seccomp filter may kill one thread alone, in
// the middle of a call): tgkill with signal 0. Keeps errno.
bool ThreadEnded(int tid) noexcept;

class TKeptDescriptors {
 public:
  enum Slot : unsigned { kQueue, kRing, kSlots };

  constexpr TKeptDescriptors() = default;
  TKeptDescriptors(const TKeptDescriptors&) = delete;
  TKeptDescriptors& operator=(const TKeptDescriptors&) = delete;

  // The slot's number, -1 when empty. A number read outside a Use may be moved aside meanwhile.
  int Number(Slot slot) const noexcept { return numbers_[slot].load(std::memory_order_acquire); }
  // Whether fd is one of ours.
  bool Kept(int fd) const noexcept;
  // Whether the library ever kept a descriptor here (in this process or the one it was forked from):
  // until then the host's closes need not look at the numbers at all.
  bool InUse() const noexcept { return owner_.load(std::memory_order_seq_cst) != 0; }

  // ---- the library's side

  // Keeps the descriptor make() returns (-1: none made) in slot (emptied before: its number, if
  // any, is not ours any more). Answers the number.
  template <class MakeFd>
  int Make(Slot slot, MakeFd&& make) noexcept {
    ChangeHold hold(*this);
    owner_.store(OwnProcess(), std::memory_order_seq_cst);  // before the descriptor exists (InUse)
    const int fd = KeepAboveHostNumbers(make());
    numbers_[slot].store(fd, std::memory_order_release);
    return fd;
  }
  // Closes the slot's descriptor, when it holds one, and empties the slot. With the system call
  // itself: the host's close (the library's own wrapper among them) is never called for it.
  void Close(Slot slot) noexcept;
  // Empties the slot without closing its number (found to be no longer ours).
  void Forget(Slot slot) noexcept;

  // While a Use lives no kept number changes: the library's calls on Number() go to its own
  // descriptor, and a host's range close sees the numbers it must leave open.
  class Use {
   public:
    explicit Use(const TKeptDescriptors& kept) noexcept;
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    const TKeptDescriptors& kept_;
  };

  // ---- the host's side (the wrappers, from any thread, also from signal handlers)

  // The kept numbers within [first, last], ascending; how many. Only under a Use.
  size_t Within(unsigned first, unsigned last, int (&out)[kSlots]) const noexcept;
  // Before the host's dup2 or dup3 onto fd: when fd is kept, it moves to another number (close-on-
  // exec, as made) and the slot follows. When no number is left for it, the slot is emptied and the
  // host's call takes the number (the library's user connects again). Must not be called under a
  // Use of the same thread (it would wait for itself): the caller then leaves ours to the host.
  // Nothing moves in a child of vfork, which runs on its parent's memory with a descriptor table of
  // its own: its dup2 replaces only its own copy.
  void MoveAside(int fd) noexcept;
  // In a forked child, first: the holds of threads that do not exist in the child are dropped. The
  // numbers are the parent's, copied; the child closes them (Close) or forgets them.
  void AfterFork() noexcept;

 private:
  // The change hold (see the invariants); blocks the thread's signals while held.
  class ChangeHold {
   public:
    explicit ChangeHold(TKeptDescriptors& kept) noexcept;
    ~ChangeHold();
    ChangeHold(const ChangeHold&) = delete;
    ChangeHold& operator=(const ChangeHold&) = delete;

   private:
    TKeptDescriptors& kept_;
    sigset_t saved_;
  };

  static int OwnProcess() noexcept;  // the process id, asked of the system (not cached by the C library)

  std::atomic<int> numbers_[kSlots] = {-1, -1};
  std::atomic<int> owner_{0};  // the process that made the numbers
  mutable std::atomic<uint32_t> users_{0};
  // The thread (id) that holds the change, 0: none (a use ends the change of a killed thread).
  mutable std::atomic<int> changing_{0};
};

}  // namespace plat
