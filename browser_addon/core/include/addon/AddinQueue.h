// The add-on's message queue: a queue inside the browser process, named like the platform's
// inter-process queues, that the add-on's notifications travel through from the hooked browser
// threads to its handler threads. The add-on only ever talks to itself, so the messages stay in
// memory: no socket, nothing another process could write into.
//
// Threads: every function is thread-safe. A queue's handler runs on up to maxThreads threads of the
// queue's own, made as messages arrive; a handler must not destroy its own queue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace addon {

using AddinQueueHandler = void (*)(std::string_view message);

// Creates the queue; false when a queue of that name exists already in this process.
[[nodiscard]] bool CreateIpcQueueEx(const std::string& name, AddinQueueHandler handler, int maxThreads,
                                    size_t maxLength);
// Hands every message queued before the call to the handler, waits for the handler threads and
// removes the queue; false when there is no queue of that name.
bool DestroyIpcQueue(const std::string& name);
// Queues a copy of the message and returns without waiting for its handling. While the queue is full
// the caller waits for room, at most kFullWaitMs; then the message is dropped and traced (once per
// queue). False when no queue of that name exists (the message goes nowhere) or it was dropped.
bool SendIpcMessage(const std::string& name, std::string_view message);
inline constexpr int kFullWaitMs = 2000;

}  // namespace addon
