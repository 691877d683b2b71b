// What the queue's server, its client and the shared ring agree on: the messages' forms on the wire
// and the layout of the ring's head and records. Internal to the platform library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plat/IpcQueue.h"

namespace plat::wire {

// The shared ring on the wire. The message that hands the ring over carries its descriptor and these
// bytes; from then on every message of the connection starts with a form byte: kInline (the message
// follows), kByPlace (a TPlace, then the message without the piece, which belongs at `At`) or kMany
// (messages of the first two forms, each after its length as 32 bits).
inline constexpr std::string_view kAttach{"\0OmbrixSharedRing1", 19};
inline constexpr char kInline = 'I', kByPlace = 'P', kMany = 'M';
struct TPlace {
  uint32_t At;      // where the piece belongs in the message
  uint32_t Offset;  // where it is in the ring's data
  uint32_t Length;
  uint32_t Unused;
  uint64_t Mark;  // stored in the ring's head once the piece was copied out
};
// The ring's sizes the reader accepts (the data; the head comes on top).
inline constexpr size_t kMinRing = 4096, kMaxRing = size_t(256) << 20;

// The head: the consumed position in its first word, the room word on a cache line of its own (the
// reader stores the first for every piece; the sender's threads write the second only to sleep).
inline std::atomic<uint64_t>* ConsumedWord(char* head) { return reinterpret_cast<std::atomic<uint64_t>*>(head); }
inline constexpr size_t kRoomAt = 64;
inline IpcWakeWord* RoomWord(char* head) { return reinterpret_cast<IpcWakeWord*>(head + kRoomAt); }
// Non-zero once the reader of the connection that holds the ring has let go of it (its connection
// ended, and it took what the ring held): written by the reader, cleared by the sender when it hands
// the ring to a new connection. What is written into the ring afterwards reaches nobody by itself.
inline constexpr size_t kGoneAt = 128;
inline std::atomic<uint32_t>* GoneWord(char* head) { return reinterpret_cast<std::atomic<uint32_t>*>(head + kGoneAt); }
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(IpcWakeWord) == 8 && std::atomic<uint32_t>::is_always_lock_free);

// A record's head (see IpcSharedRing): the position word is the commit.
struct RecordHead {
  std::atomic<uint64_t> Position;
  uint32_t Length;
  uint32_t Span;  // 0: a jump to the next lap
};
static_assert(sizeof(RecordHead) == IpcSharedRing::kRecordHead && std::atomic<uint64_t>::is_always_lock_free);
inline RecordHead* HeadAt(char* data, size_t size, uint64_t position) {
  return reinterpret_cast<RecordHead*>(data + position % size);
}

}  // namespace plat::wire
