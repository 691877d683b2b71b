// The hand-over of notifications from host threads to the capture queue.
//
// A host thread only copies the notification into a bounded buffer and returns; the library's
// sender thread (started at the first notification, every signal blocked but SIGSYS, never observed by the
// hooks) encodes and sends.
//
// Back-pressure instead of loss: when the buffer is full, the host thread waits for room while the
// sender keeps taking notifications off it (the program is reading, only slower than the host
// writes). Only when the sender has taken none for StallMs (the program stopped reading, or is
// gone and the sender is still finding that out) is the notification dropped; from then on every
// notification that finds the buffer full is dropped at once, until the sender takes one again.
//
// The bytes of a notification posted with a DataView are copied once, by the host thread, into a
// ring of MaxBytes made at the first such post and reused for the life of the process (no allocation
// per notification; a page is made when records first reach it, and none after that). The ring is
// shared memory (plat::IpcSharedRing) handed to each connection to the program: the sender encodes
// the message's records into one reused buffer and sends them with the data's place in the ring,
// and the program copies the data straight out of the ring (it never crosses the socket) and says
// how far it got in the ring's head. Where the system cannot make a shared ring, or the queue did
// not take it, the data goes with the message (one gathered send from the ring). A notification
// with its own Data string (large ones are split into several messages) is kept as it is.
//
// The ring's positions grow without end (the byte of position p at p % MaxBytes; a region never
// wraps). A region is free again once the sender handled it and, when it went by place, the program
// consumed it: everything before RingHead() is free, [RingHead(), ringTail_) is in use.
//
// Invariants (all under lock_): `pending_` holds at most MaxCount notifications; the owned Data of
// those in it is at most MaxBytes (a single larger one only when it is alone); the ring's regions
// are those of the notifications in it, in batch_ and those sent by place and not yet consumed, in
// the order they were posted; a dropped notification (and one that could not go) is counted in
// `lost_`, and the count goes out with the next message that is delivered. `senderWaiting_` is true only while the
// sender thread sleeps on `wake_` with nothing pending, `napping_` while it takes its one short nap (kNap) after
// emptying the buffer: a host thread signals it (one system call) only in the first case, or in the
// second when a batch has gathered, so a stream costs no wake-up and a burst after a quiet spell
// one, not one per notification; an idle sender sleeps without a timer.
//
// A host thread waiting for room sleeps on the room word (plat::IpcWakeWord: the shared ring's, so
// that the program wakes it when it consumes, else one of our own); the sender bumps it when it
// takes notifications or gives regions back while someone waits. No polling: the waiter wakes as
// soon as room is made.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plat/IpcQueue.h"
#include "road/Notification.h"

namespace road {

class TNotifySender {
 public:
  struct Options {
    std::string Dir;          // the queue folder
    std::string Name;         // the queue
    std::string ProcessName;  // "exe[pid]"
    size_t MaxCount = 4096;
    size_t MaxBytes = 8u << 20;
    // While the queue is missing this long after start-up, notifications wait for it (a process
    // started for capture may speak before the program's queue is back); later ones are lost, and
    // so are those posted while a queue that was reached is gone (the program stopped capture).
    uint32_t GraceMs = 5000;
    // When that grace began (vx::MonotonicMs), when not at the sender's making: the hook library
    // makes its sender when capture starts, and the grace counts from its load.
    uint64_t GraceFromMs = 0;
    // A host thread waits for room in a full buffer until the sender has taken nothing for this long.
    uint32_t StallMs = 2000;
    // Called first on the sender thread (the hook library marks the thread as its own there).
    void (*OnSenderThreadStart)() = nullptr;
    // The sender thread makes the queue connection and the shared ring in a descriptor table of its
    // own (plat/OwnDescriptorTable.h): no call of the host reaches them, and they take none of its
    // numbers. Under a seccomp filter, on a kernel without one, or when false, they live in the
    // process's table, kept from the host's closes by Kept.
    bool OwnTable = true;
    // Where the queue connection's and the shared ring's descriptors are kept from the host's
    // closes when they live in the process's table (the hook library's; must outlive the sender);
    // null outside a host process.
    plat::TKeptDescriptors* Kept = nullptr;
    // False: no sender thread is made, as where the system refuses one (the posting threads
    // deliver).
    bool Thread = true;
  };

  explicit TNotifySender(Options options);
  // Stops the sender thread (what is still pending is lost). The library never destroys its
  // sender; tests do.
  ~TNotifySender();
  TNotifySender(const TNotifySender&) = delete;
  TNotifySender& operator=(const TNotifySender&) = delete;

  // From any host thread: queues n. A full buffer makes the thread wait while the sender makes
  // progress (see above); a stalled sender gets n dropped and counted. The first post starts the
  // sender thread and waits (a second at most) until that thread has made the shared ring, connected
  // to the queue and handed the ring over: a record written from then on reaches the program even
  // when the process ends at once. Where no thread can be made, the posting thread sends what is
  // pending itself (unless another host thread is at it).
  void Post(TPendingNotify&& n) noexcept;
  // Waits up to timeoutMs until every posted notification was handed to the queue or given up
  // (used at exit); true when nothing is left. Does not wait while the queue is missing.
  bool Flush(int timeoutMs) noexcept;
  // Whether everything posted so far reaches the program without the sender thread's help: the
  // connection holds the shared ring and every notification not yet handed over is a record in it
  // (the program takes those when the connection ends), with no lost count waiting to go out. At
  // exit there is then nothing to wait for.
  bool HeldByQueue() const noexcept;
  // Dropped and not yet reported.
  uint32_t Lost() const;
  // Notifications handed to the queue (messages, after splitting, count once per notification).
  uint64_t Delivered() const;
  // Whether the sender took nothing for StallMs while host threads waited (cleared by progress).
  bool Stalled() const;
  // Whether capture is off in this process: a call its set-up cannot do without was refused (no
  // AF_UNIX socket), or its thread was killed (a seccomp filter). Said once by a trace line that
  // names the call; from then on posts are dropped at once and nothing is waited for.
  bool Off() const;
  // From any thread: notifications go to the queue `name` (in the same folder) from now on, those
  // still pending included; the sender connects to it at its next send. (The process was put into
  // another capture, whose queue has another name.)
  void SwitchQueue(std::string name);

  // fork: the child has no sender thread and gets its own connection; what the parent had
  // pending stays the parent's.
  void PrepareFork();
  void ParentAfterFork();
  void ChildAfterFork(std::string processName);

 private:
  void Run();
  bool Deliver(std::span<const std::string_view> pieces, uint64_t mark = 0, bool* byPlace = nullptr);
  template <class Send>
  bool DeliverWith(Send&& send);
  bool InGrace() const;
  // Whether a notification fits: `owned` bytes of its own string, or a ring record of `span` bytes.
  bool Fits(size_t owned, size_t span) const;
  bool WaitForRoom(std::unique_lock<std::mutex>& g, size_t owned, size_t span);
  static constexpr uint64_t RingSpan(size_t length) { return plat::IpcSharedRing::RecordSpan(length); }
  // The ring (under lock_): the position where `length` bytes would go (npos: no room), taking a
  // region there, and where the regions in use begin.
  uint64_t RingPlace(size_t length) const;
  void RingReserve(uint64_t position, size_t length);
  uint64_t RingHead() const;
  // The sender thread's start: its own descriptor table (else the process's, kept), the ring and
  // the first connection; then it tells the waiting host threads (ready_).
  void SetUp();
  // A batch: taken off pending_ (under lock_; answers the lost count that goes with it), sent by the
  // client's one user (outside lock_), done with (under lock_).
  struct TSent {
    uint64_t delivered;
    uint32_t lost;  // what could not go, with the count that went with nothing
  };
  uint32_t TakeBatch();
  TSent SendBatch(uint32_t lost);
  // Done with the batch sent, but for batch_[heldFrom_...] (DeliverHere keeps those).
  void FinishBatch(TSent sent);
  // Under g, where no sender thread could be made: this host thread sends what is pending, batch by
  // batch, unless another one is at it (which then takes it). Its waits for a full or missing queue
  // end StallMs after it began; once one ran out (the program stalled, or its queue is missing
  // during the grace), later deliveries try once and wait for nothing until one gets through. What
  // could not go for that stays, in order, for the next delivery: nothing is lost that the sender
  // thread would keep.
  void DeliverHere(std::unique_lock<std::mutex>& g);
  // Under lock_: capture off (see Off), said once with the call that failed (error: its errno, 0:
  // the thread was killed there).
  void TurnOff(const char* call, int error);
  // Whether the sender thread was made and has ended (killed: it never ends otherwise).
  bool SenderGone() const noexcept;
  // Makes the ring (shared memory, else a private mapping): on the sender thread.
  bool MakeRing(bool ownTable);
  // Under g, from a host thread: starts the sender thread when it is not running, and waits until it
  // is set up (at most until readyBy_).
  void AwaitSender(std::unique_lock<std::mutex>& g);
  struct TQueued;
  // Sends one notification taken off pending_ (its record's place, or the messages of its own
  // string with `lost`); false when it did not go. *held: none of it went and a host thread gave up
  // waiting for the queue (DeliverHere keeps it for the next delivery).
  bool SendOne(TQueued& q, uint32_t lost, bool* held);
  // Sends the records of batch_[from...] in one system call, as many as fit; answers how many went
  // (0: none, they go one by one).
  size_t SendTogether(size_t from);
  // Whether a reader took q's record out of the ring already (see plat::IpcSharedRing::Resume).
  bool Drained(const TQueued& q) const;
  // Before a record from position `from` on is sent: when the connection ended (or a raw close of the
  // host took its descriptor), it is made anew, and when the ring's descriptor is gone too the ring moves into a new
  // memory file that the new connection takes (RenewRing), so that what the host writes from now on
  // still reaches the program should the process end without a word.
  void KeepRingHandedOver(uint64_t from);
  void RenewRing(uint64_t from);
  // Claims the records from `from` on (under lock_): those claimed and where the last of them ends,
  // and where the ones a reader took already end (see plat::IpcSharedRing::ClaimRecord).
  struct TClaimed {
    std::vector<uint64_t> positions;
    uint64_t drainedTo;
    uint64_t end;
  };
  TClaimed ClaimRecords(uint64_t from);
  // Adds `lost` to the count in q's message (its record); false when it cannot.
  bool AddLost(TQueued& q, uint32_t lost);
  // The count q's message carries.
  uint32_t LostIn(const TQueued& q) const;
  std::string_view Viewed(const TQueued& q) const;

  Options options_;
  uint64_t startMs_;
  std::unique_ptr<plat::IpcQueueClient> client_;
  // Held while the sender thread encodes, and across a fork: encoding takes locks and memory of the
  // foundation and the model, which a forked child must not inherit half-taken.
  std::mutex encodeLock_;
  mutable std::mutex lock_;
  std::condition_variable wake_, idle_;
  // Where host threads wait for room (see above), and waking them (under lock_).
  plat::IpcWakeWord& Room() noexcept;
  void WakeRoom() noexcept;
  struct TQueued {
    TPendingNotify n;         // kept only when its message is not in the ring (its own Data string)
    uint64_t position = 0;    // its message's record in the ring (length 0: none there)
    size_t length = 0;        // the message's length
    uint64_t span = 0;        // the record's span (room for the message with a lost count)
    bool byPlace = false;     // sent with the data's place: the program frees the region
    uint64_t connection = 0;  // the connection it went over (plat::IpcQueueClient::Connections)
  };
  // Notifications in posting order, in slots mapped once (at the first post): a host thread moves
  // one into a slot the sender emptied, which neither allocates nor frees; the sender empties it.
  // A slot is constructed when it is first used: slots are taken from the first on (the ring of them
  // starts over at the first whenever it empties), so those used so far are the first `made_`, and a
  // process that never fills the buffer touches (and faults in) only the few it needs.
  class TSlots {
   public:
    TSlots() = default;
    TSlots(const TSlots&) = delete;
    TSlots& operator=(const TSlots&) = delete;
    ~TSlots();
    bool Ready() const noexcept { return slots_ != nullptr; }
    // Mapped memory, not the allocator: the first post may come from a signal handler that
    // interrupted it. False when the system has no memory for them.
    bool Make(size_t capacity) noexcept;
    bool empty() const noexcept { return count_ == 0; }
    size_t size() const noexcept { return count_; }
    TQueued& front() noexcept { return slots_[head_]; }
    void push_back(TQueued&& q) noexcept {
      const size_t at = (head_ + count_) % capacity_;
      if (at == made_) {
        new (&slots_[at]) TQueued(std::move(q));
        ++made_;
      } else {
        slots_[at] = std::move(q);
      }
      ++count_;
    }
    void pop_front() {
      // What a notification may hold of its own goes with it (a record in the ring holds nothing).
      if (slots_[head_].length == 0) slots_[head_] = TQueued();
      head_ = (head_ + 1) % capacity_;
      if (--count_ == 0) head_ = 0;
    }
    void clear() {
      while (count_ != 0) pop_front();
    }
    template <class F>
    void ForEach(F&& f) const {
      for (size_t i = 0; i < count_; ++i) f(slots_[(head_ + i) % capacity_]);
    }

   private:
    TQueued* slots_ = nullptr;
    size_t capacity_ = 0, head_ = 0, count_ = 0;
    size_t made_ = 0;  // slots constructed: the first made_
  };
  TSlots pending_;
  size_t pendingBytes_ = 0;  // owned Data in pending_
  // Notifications posted that are not records in the ring, in pending_ or in the batch under way.
  size_t unhandledOwned_ = 0;
  uint32_t lostInBatch_ = 0;  // the lost count the sender took with the batch under way
  // The connection holds the shared ring (every message goes framed): written by whoever uses the
  // client (the first post before the sender thread starts, then that thread), read by HeldByQueue.
  std::atomic<bool> framed_{false};
  // A connection to the queue was made once: the grace for a missing queue is over.
  std::atomic<bool> reachedQueue_{false};
  static constexpr uint64_t npos = static_cast<uint64_t>(-1);
  // The ring, when it is shared memory: made in sharedStorage_ (the host thread's first post calls
  // no allocator), destroyed by DropShared.
  plat::IpcSharedRing* shared_ = nullptr;
  alignas(plat::IpcSharedRing) unsigned char sharedStorage_[sizeof(plat::IpcSharedRing)];
  void DropShared() noexcept;
  std::unique_ptr<plat::IpcWakeWord> ownRoom_;  // the room word without a shared ring
  char* ring_ = nullptr;                        // MaxBytes, mapped at the first viewed post (pages made as used)
  bool ringPrivate_ = false;                    // ring_ is a private mapping of our own (no shared ring could be made)
  bool ringGiven_ = false;  // shared_ went to client_ (by the first post before the thread started, else by the thread)
  uint64_t ringTail_ = 0;   // where the next region goes
  std::atomic<uint64_t> ringWritten_{0};  // ringTail_, for the sender thread outside the lock
  // The end of the last region sent by place (the sender thread's; host threads read it under lock_):
  // the furthest mark the program may store. The program may store a message's mark as soon as the
  // message is out, before the sender thread runs on: a mark is allowed before its message is sent
  // (AllowMark answers the value before), and taken back when the message did not go by place.
  std::atomic<uint64_t> sentEnd_{0};
  uint64_t AllowMark(uint64_t mark) noexcept;
  uint64_t ringFloor_ = 0;   // everything before is free (set when the ring was empty)
  uint64_t ringDone_ = 0;    // the end of the last region the sender handled
  uint64_t claimedEnd_ = 0;  // the end of the last record claimed for a new connection
  uint64_t takenTo_ = 0;     // the sender thread's: records ending here or before were taken by a reader
  // The connection (plat::IpcQueueClient::Connections) the records were last claimed for, or the
  // first one to hold the ring: a ring record goes over another one only after KeepRingHandedOver.
  uint64_t ringConnection_ = 0;
  // Regions sent by place: the end of the last, and where those of its connection begin (what the
  // program says it consumed is believed only between the two).
  uint64_t placedEnd_ = 0, placedFrom_ = 0, placedConnection_ = 0;
  std::vector<TQueued> batch_;  // what the sender took off pending_ (changed only under lock_)
  uint32_t lost_ = 0;
  uint64_t delivered_ = 0;
  uint64_t taken_ = 0;        // notifications the sender took off pending_
  uint32_t roomWaiters_ = 0;  // host threads waiting for room
  bool stalled_ = false;
  uint64_t stalledHead_ = 0;  // RingHead() when the sender was found stalled
  bool senderWaiting_ = false;
  bool napping_ = false;
  static constexpr std::chrono::milliseconds kNap{1};
  static constexpr size_t kWakeBatch = 64;
  // The sender takes up to this many notifications at once (one lock for the lot, and their ring
  // regions given back together after they went).
  static constexpr size_t kTakeBatch = 32;
  bool firstHandled_ = false;                      // the sender handled its first batch (the first post waits for it)
  bool ready_ = false;                             // the sender thread is set up (SetUp): the ring, if any, is made
  std::chrono::steady_clock::time_point readyBy_;  // how long host threads wait for that
  bool handedOver_ = false;                        // set up with the ring in the hands of the queue
  bool busy_ = false;                              // the sender thread is working on a notification taken from pending_
  // The last attempt found no queue: Flush does not wait for one (written by the sender thread, under
  // lock_; read under lock_).
  std::atomic<bool> queueMissing_{false};
  bool noReaderTraced_ = false;  // the sender thread said that nobody reads the queue
  bool stop_ = false;
  bool started_ = false;
  // No sender thread could be made: the host threads deliver (DeliverHere), one at a time
  // (deliveringHere_), until hereBy_. Set before the first delivery, under lock_; read by the
  // delivering thread outside it.
  bool here_ = false;
  bool deliveringHere_ = false;
  std::chrono::steady_clock::time_point hereBy_;
  // A host thread's wait ran out (the delivering thread's): later ones try once until one goes.
  bool hereStalled_ = false;
  bool hereGaveUp_ = false;  // the last DeliverWith gave up at hereBy_ for a full or missing queue
  size_t heldFrom_ = 0;      // the first of batch_ that SendBatch kept (batch_.size(): none)
  // Capture is off (see Off; under lock_, and read by the sender thread without it).
  std::atomic<bool> off_{false};
  // The sender thread (its id, set first thing on it) and the part of its set-up it is at (the
  // calls it makes there), for the trace line when it is killed.
  std::atomic<int> senderTid_{0};
  std::atomic<const char*> setUpStep_{"start"};
  // The queue's name SwitchQueue asked for, which the sender thread has not taken over yet (under
  // lock_), and the name asked for last.
  std::string nextName_, askedName_;
  void TakeNextName();
  std::thread thread_;
};

}  // namespace road
