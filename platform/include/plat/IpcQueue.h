// Message queues between processes of one user: a queue is a SOCK_SEQPACKET Unix socket named after
// the queue in the user's private queue folder. The program creates a queue and handles its
// messages; the hook libraries in captured processes send to it.
//
// Who may talk: the folder is the user's, mode 0700, and both sides check that with the private-folder
// rule of plat/UnixSocket.h (lstat, owner, mode, no link) before they use it; the server also checks each connecting
// peer's user id (SO_PEERCRED: this user or root). Message bytes travel unchanged, one message per send; a message is
// never empty (an empty one reads as the end of its connection).
//
// Shared ring: a sender may hand the queue a block of shared memory (IpcSharedRing) once per
// connection; a piece of a later message that lies in it then travels as its place (position and
// length), and the queue's reader copies it out of the block straight into the message it hands to
// the handler (the bytes cross no socket: one copy by the writer into the block, one by the reader
// out of it), then says how far it copied in the block's first word. The block goes over the
// connection with SCM_RIGHTS, only after the sender checked that the queue's owner is its own user;
// the reader takes it only from a peer it accepted, and only a sealed block (its size cannot shrink
// under the reader) of a sane size. Handlers see the same message bytes either way.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "plat/KeptDescriptors.h"

namespace plat {

// The user's queue folder: plat::UserSocketFolder() ("$XDG_RUNTIME_DIR/ombrix" when the runtime
// folder is private, else "<home>/.cache/ombrix", which no other user can make beforehand, else
// "/tmp/ombrix-<uid>"). Nothing is created or checked; plat::PrivateFolderProblem says why a folder
// is refused.
std::string NotifyDir();

struct IpcPeer {
  pid_t Pid = 0;
  uid_t Uid = 0;
};

// Called on the queue's handler thread, one message at a time, in the order each sender sent them.
using IpcHandler = std::function<void(std::string_view message, const IpcPeer& peer)>;

struct IpcQueueOptions {
  std::string Dir;                  // empty: NotifyDir()
  size_t MaxMessageSize = 1 << 20;  // a longer message is dropped (and counted)
  size_t MaxPending = 4096;         // received, not yet handled; reading pauses beyond (senders wait)
  // When the process has no descriptor left for a new connection, taking connections rests (the
  // senders wait in the backlog) until a connection closes, or at the latest this long.
  std::chrono::milliseconds AcceptRetry{1000};
  // The lock file in the folder that gives a queue one owner at a time; empty: "<name>.lock". Queues
  // that name the same lock have one owner among them at a time. A lock named "<base>.lock" (given
  // here) makes "<base>" and "<base>.<more>" its queues: whoever takes it removes the sockets of
  // those that a killed owner left (see RemoveLeftQueues).
  std::string LockName;
};

// The sockets that owners of the queues of the lock lockName ("<base>.lock": the queues "<base>" and
// "<base>.<more>") left in dir when they ended without removing them (killed): removed when nobody
// holds that lock (then none of those owners lives) and nothing listens on them. Nothing is made;
// a folder that is not private, a lock named otherwise or held is left alone. The lock is held for
// the look only; a Create meanwhile waits for it.
void RemoveLeftQueues(const std::string& dir, std::string_view lockName);

// The receiving end of a queue. Thread-safe; the handler runs on one thread of the queue's own.
class IpcQueueServer {
 public:
  // Creates the queue: makes the folder when missing (and its parent, both mode 0700), takes
  // "<name>.lock" (or the options' LockName) in it (one owner per queue: a second Create fails with
  // address_in_use while the first lives, also across processes), replaces a stale socket (and, with
  // a LockName "<base>.lock", removes those its other queues' killed owners left) and starts
  // listening. Errors: the folder's check (permission_denied: see plat::PrivateFolderProblem), the
  // lock, socket calls.
  static std::unique_ptr<IpcQueueServer> Create(std::string_view name, IpcHandler handler,
                                                const IpcQueueOptions& options, std::error_code& error);
  // Destroy, if not done.
  ~IpcQueueServer();
  IpcQueueServer(const IpcQueueServer&) = delete;
  IpcQueueServer& operator=(const IpcQueueServer&) = delete;

  // Stops taking connections, hands every message that was sent before the call to the handler,
  // waits for the handler to finish and removes the socket. Idempotent.
  void Destroy();
  // The socket's path.
  const std::string& Path() const noexcept;
  // Messages dropped because they were longer than MaxMessageSize; peers refused.
  uint64_t DroppedMessages() const noexcept;
  uint64_t RefusedPeers() const noexcept;
  // Times taking a connection failed for want of descriptors (each time, taking rests as above).
  uint64_t AcceptsOutOfDescriptors() const noexcept;

  class Impl;

 private:
  explicit IpcQueueServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A word that threads, also of two processes when it lies in shared memory, sleep on until another
// thread bumps it (a futex). A sleeper counts itself in Sleepers before it checks its condition the
// last time; a thread that changed the condition wakes only when someone sleeps, so the side that
// makes progress pays no system call while nobody waits.
struct IpcWakeWord {
  std::atomic<uint32_t> Seq{0};
  std::atomic<uint32_t> Sleepers{0};
  // Sleeps while Seq still holds `seen`, at most timeoutMs (may return early).
  void Wait(uint32_t seen, int timeoutMs) noexcept;
  // Bumps Seq and wakes every sleeper, when there is one.
  void WakeAll() noexcept;
};

// The sender's side of a shared ring: a memory file of a 4 KiB head and Size() data bytes, mapped
// once, its pages made as they are first written. Positions in it grow without end; the byte of position p lives at
// Data()[p % Size()]; a piece never wraps. The reader stores the end position of each piece it
// copied out in the head (Consumed(): raw, as the reader wrote it; the caller clamps it to what it
// handed over), and then wakes the sender's threads asleep on the head's Room() word, if any.
class IpcSharedRing {
 public:
  static constexpr size_t kHead = 4096;
  // nullptr when the system cannot make one. kept (optional, must outlive the ring): where its memory
  // file's descriptor is kept in a host process (slot kRing).
  static std::unique_ptr<IpcSharedRing> Create(size_t size, TKeptDescriptors* kept = nullptr) noexcept;
  // The same, made in storage (sizeof and alignof IpcSharedRing) without the allocator; the caller
  // destroys it (~IpcSharedRing) and keeps the storage meanwhile.
  static IpcSharedRing* CreateIn(void* storage, size_t size, TKeptDescriptors* kept = nullptr) noexcept;
  ~IpcSharedRing();
  IpcSharedRing(const IpcSharedRing&) = delete;
  IpcSharedRing& operator=(const IpcSharedRing&) = delete;
  // The ring was made by a thread with a descriptor table of its own (plat/OwnDescriptorTable.h):
  // its descriptor means something only to that thread, and that table closes it when the thread
  // ends. Destroying the ring then only unmaps it (also in a forked child, which has none of it).
  void SetInOwnTable() noexcept { ownTable_ = true; }

  char* Data() const noexcept { return data_; }
  size_t Size() const noexcept { return size_; }
  bool Contains(std::string_view piece) const noexcept {
    return piece.data() >= data_ && piece.data() + piece.size() <= data_ + size_;
  }
  uint64_t Consumed() const noexcept;
  // On a new connection, before the ring goes to it: the reader starts at `position` (its first
  // record not yet sent), unless it consumed further already (a reader that took records while
  // this process lived, see below).
  void Resume(uint64_t position) const noexcept;

  // Records: what is written into the ring describes itself, so that the reader can take what was
  // written but never announced when the connection ends (the writer's process ended first: `_exit`
  // runs no exit handler and the sender thread dies with it). A record at position p (a multiple of
  // 8) is a head of kRecordHead bytes (p itself as 64 bits, stored last with release order, then
  // the body's length and the record's whole span as 32 bits each) and the body; it never wraps, and
  // the next record starts where its span ends. Where the next one starts at the next lap's start
  // instead, a jump (a head of span 0) stands where the last one ended, unless fewer than
  // kRecordHead bytes are left there.
  static constexpr size_t kRecordHead = 16;
  // The span of a record whose body holds up to `length` bytes.
  static constexpr uint64_t RecordSpan(size_t length) noexcept { return kRecordHead + ((length + 7) & ~uint64_t(7)); }
  // The body of the record at position (in the data of a ring of `size` bytes at `data`).
  static char* RecordBody(char* data, size_t size, uint64_t position) noexcept {
    return data + position % size + kRecordHead;
  }
  // Completes the record at position (its body `length` bytes, its span `span`), or a jump there.
  void CommitRecord(uint64_t position, size_t length, uint64_t span) noexcept;
  void CommitJump(uint64_t position) noexcept;
  // Where threads wait for the reader to consume (and for anything else that makes room).
  IpcWakeWord& Room() const noexcept;
  // From any thread: whether the reader of the connection the ring was last handed to has let go of
  // it (that connection ended; the program stopped its queue, say). Records written from then on
  // reach the program only through a new connection.
  bool ReaderGone() const noexcept;
  // The descriptor when it is still ours (a raw system call of the host may have closed the
  // number), else -1. Under a TKeptDescriptors::Use when kept.
  int Fd() const noexcept;

  // Claims on records, for when the program might take a record from the ring by itself (a reader
  // whose connection ended takes the complete records it was not sent, see Records above) while the
  // writer sends the same record over another connection. A record's position word then says who
  // has it: the position itself (nobody yet), the position plus kClaimedBySender or plus
  // kTakenByReader. Each side claims with one compare-and-swap, so exactly one of them delivers it;
  // a reader stops at a record the sender claimed.
  static constexpr uint64_t kClaimedBySender = 1, kTakenByReader = 2;
  enum class Claim { Ours, TakenByReader, Gone };
  // The writer claims the complete record at position (claiming it again is Ours); Gone when the
  // place holds no record of that position.
  Claim ClaimRecord(uint64_t position) noexcept;
  // The host closed our descriptor (a raw system call): the ring moves into a new memory file at the
  // same address, so that the next connection can take it. Copies the head and the positions [from, to) (at most one
  // ring's length), and marks the records at `unclaim` unclaimed again in the copy. False (nothing
  // changed) when the system cannot make one.
  bool Renew(uint64_t from, uint64_t to, std::span<const uint64_t> unclaim) noexcept;

 private:
  IpcSharedRing() = default;
  friend class IpcQueueClient;  // (says in the head that a reader comes, when it hands the ring over)
  char* map_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
  TKeptDescriptors* kept_ = nullptr;
  int fd_ = -1;  // when not kept
  bool ownTable_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

enum class IpcSendResult {
  Sent,
  NoQueue,  // nobody has created the queue (or it went away); see IpcQueueClient for the next try
  Full,     // the message did not go now: the queue cannot take it (WaitWritable says when), or the
            // connection ended or was taken by the host (the next send connects anew at once); send
            // it again
  Failed,   // the message cannot travel (too long for the socket)
};

// The sending end. Never blocks in Send, never raises SIGPIPE. Not thread-safe: one sender thread
// (but for the calls said to be from any thread).
//
// Connects on first use, again after AfterFork (the child gets its own connection) and after the
// connection ended. When connecting finds no queue, the next attempt waits 500 ms, or until
// RetryNow (the sender allows one for every batch it takes, so that a queue that comes back is
// used by the first message posted after it did).
//
// Inside a host process (with TKeptDescriptors) the host's closes never reach our descriptors, and
// every call that writes to the socket runs under a TKeptDescriptors::Use, so it goes to our number
// even when a host's dup2 moves it meanwhile. A raw system call of the host may still close it: every
// send and close first asks the system whether the number is still our socket (one fstat), so a
// number the host reused gets no byte of ours (but for a host thread that closes it by the system
// call and takes the number again between that question and the send).
class IpcQueueClient {
 public:
  // kept (optional, must outlive the client): where the connection's descriptor is kept in a host
  // process (slot kQueue), unless the connection lives in a table of its own (SetOwnTable).
  IpcQueueClient(std::string dir, std::string name, TKeptDescriptors* kept = nullptr);
  ~IpcQueueClient();
  IpcQueueClient(const IpcQueueClient&) = delete;
  IpcQueueClient& operator=(const IpcQueueClient&) = delete;

  static constexpr uint64_t kRetryMs = 500;

  IpcSendResult Send(std::string_view message);
  // One message made of the pieces in order, sent from where they are (no joining copy). A piece
  // inside the shared ring (UseSharedRing; at most one per message) goes by its place when the
  // connection took the ring; the reader then stores `mark` in the ring's head once it copied it
  // out. *byPlace (when given) tells whether it went so.
  IpcSendResult Send(std::span<const std::string_view> pieces, uint64_t mark = 0, bool* byPlace = nullptr);
  // Several messages in one system call, each framed as Send frames it; only over a connection that
  // took the ring (Framed()), else Failed with nothing sent. At most kMaxMany messages, kMaxManyBytes
  // of bytes besides the pieces in the ring.
  struct Many {
    std::span<const std::string_view> pieces;
    uint64_t mark = 0;
    bool byPlace = false;  // out
  };
  static constexpr size_t kMaxMany = 32, kMaxManyBytes = 64 * 1024;
  IpcSendResult SendMany(std::span<Many> messages);
  // The ring position of the first record the next send carries: where a new connection's reader
  // starts (IpcSharedRing::Resume).
  void SetResume(uint64_t position) noexcept { resume_ = position; }
  // Connected, and the connection took the ring.
  bool Framed() const noexcept { return fd_ >= 0 && attached_; }
  // The ring to hand to every connection from now on, the current one first (nullptr: none); it
  // must outlive its use.
  void UseSharedRing(const IpcSharedRing* ring) noexcept;
  // Changes whenever the connection is made or given up: pieces sent by place over an earlier
  // connection will not be read any more. From any thread.
  uint64_t Connections() const noexcept { return connections_.load(std::memory_order_relaxed); }
  // Whether there is a connection (it may still turn out to be gone at the next send).
  bool Connected() const noexcept { return fd_ >= 0; }
  // From any thread: whether the connection took the ring and its descriptor is still our socket
  // (the system asked). False while the sender connects anew.
  bool HoldsRingNow() const noexcept;
  // The next connection attempt may be made at once, even when the last one found no queue.
  void RetryNow() noexcept { attempted_ = false; }
  // Called with no connection, by the thread that will use the client: whether that thread has a
  // descriptor table of its own (plat/OwnDescriptorTable.h). Then nobody else reaches the
  // connection's descriptor: nothing is kept, no send asks whether the number is still ours, and the
  // client never closes it from another thread (destroyed after its thread ended, or in a forked
  // child, it only forgets it: that table closes it). Otherwise the descriptor is kept as made.
  void SetOwnTable(bool own) noexcept;
  // In a forked child (from a fork handler): the inherited connection is the parent's. The child
  // closes its copy (when the number is still that socket), so that the program sees the parent's
  // connection end when the parent ends, not when the last child does; the next Send connects anew,
  // and its reader starts at the child's own records.
  void AfterFork() noexcept;
  // Sends to the queue `name` in the same folder from now on: the connection ends, and the next
  // send connects to that queue at once.
  void SetName(std::string_view name);
  // Connects now unless connected (handing the ring over, see UseSharedRing), with the same pause
  // after a failed attempt as a send: whether there is a connection.
  bool Connect();
  // The errno of the last connection attempt whose socket() the system refused (a sandbox that
  // allows no AF_UNIX socket, a limit of descriptors), 0 when its socket was made: no queue can be
  // reached from this process then.
  int SocketRefused() const noexcept { return socketRefused_; }
  // Waits until the connection can take a message or timeoutMs pass; false when not connected.
  bool WaitWritable(int timeoutMs);
  void Disconnect() noexcept;

 private:
  // Whether fd_ (followed) is still our socket, the system asked.
  bool Ours() noexcept;
  // Whether fd is our socket (the system asked).
  bool IsOurSocket(int fd) const noexcept;
  // Gives up fd_ without closing it (the host's now, or the parent's).
  void Forget() noexcept;
  // Runs op(fd) on the connection's descriptor, its number held steady (see TKeptDescriptors::Use).
  template <class Op>
  auto Using(Op&& op);
  // Takes the kept number anew (a host's dup2 may have moved it); false when the host took it.
  bool Follow() noexcept;
  // Whether the kept number was taken by the host (no number was left to move ours to), and the
  // connection forgotten now: a send then goes again without connecting in the same call, so that
  // its caller sees the connection change first (a sender whose ring the ended connection's reader
  // may still be taking claims its records then). A send that finds the number no longer our socket
  // does the same.
  bool Lost() noexcept;

  IpcSendResult SendParts(iovec* parts, size_t count);
  // Hands ring_ to the new connection fd (the reader starts at resume_); false when the queue's owner
  // is not our user or it fails.
  bool Attach(int fd);

  std::string dir_, path_;
  TKeptDescriptors* keptGiven_ = nullptr;
  TKeptDescriptors* kept_ = nullptr;  // keptGiven_, but for a table of our own
  bool ownTable_ = false;
  int fd_ = -1;
  int socketRefused_ = 0;
  const IpcSharedRing* ring_ = nullptr;
  uint64_t resume_ = 0;
  bool attached_ = false;  // the connection took ring_: every message is framed
  std::atomic<uint64_t> connections_{0};
  // For HoldsRingNow (any thread): fd_ while the connection holds the ring, else -1; its socket.
  std::atomic<int> ringHolder_{-1};
  std::atomic<dev_t> dev_{0};
  std::atomic<ino_t> ino_{0};
  uint64_t lastAttemptMs_ = 0;
  bool attempted_ = false;
  bool numberTaken_ = false;  // the last attempt failed because the host took the new socket's number
};

}  // namespace plat
