// The traffic model's module start-up.
#pragma once

namespace wi {

// Starts the foundation and registers the model's units (persist classes, interfaces, error
// classes) explicitly, in order. Each deliverable that uses the model calls it once from its
// module initialisation (main, or the library constructor); it is idempotent.
void InitModel();
// Removes the model's persist classes at module end (before vx::DoneFoundation).
void DoneModel();

}  // namespace wi
