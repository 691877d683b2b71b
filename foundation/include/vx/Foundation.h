// The foundation's module start-up.
#pragma once

namespace vx {

// ---- Module start-up ----------------------------------------------------------------------------

// Registers the foundation's exception classes and interfaces and notes the start tick. Each
// deliverable calls it once from its module initialisation (main, or the library constructor);
// it is idempotent.
void InitFoundation();
void DoneFoundation();

}  // namespace vx
