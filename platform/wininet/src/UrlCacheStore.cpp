// The URL cache of this layer (filled in with its store).
#include "Internal.h"

namespace ombrix::wininet {

bool CacheLookupFresh(const std::string&, CachedAnswer*) { return false; }
void CacheStoreAnswer(const std::string&, const Response&, std::string_view) {}

}  // namespace ombrix::wininet
