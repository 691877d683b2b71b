// The members of IOmbrix as a binding table, for every class that answers IOmbrix to clients (the
// capture automation object, the stand-alone program's object, the add-on's object): each binds its
// own methods of these names, and adds its further members after them.
#pragma once

#include "plat/automation/Binder.h"

namespace oa {

template <class T>
plat::DispatchTable<T> OmbrixMembers() {
  return plat::DispatchTable<T>()
      .method("Stop", &T::Stop)
      .method("Clear", &T::Clear)
      .propget("Log", &T::GetLog)
      .propget("IsLogging", &T::GetIsLogging)
      .method("Start", &T::Start)
      .method("OpenLog", &T::OpenLog)
      .method("SaveLog", &T::SaveLog)
      .method("LoadFilter", &T::LoadFilter)
      .propget("IsFiltered", &T::GetIsFiltered)
      .method("ClearFilter", &T::ClearFilter)
      .method("DeleteUrlCacheEntry", &T::DeleteUrlCacheEntry)
      .method("ClearInMemoryCookies", &T::ClearInMemoryCookies)
      .method("ClearPersistentCookies", &T::ClearPersistentCookies)
      .method("Pause", &T::Pause)
      .method("Resume", &T::Resume)
      .propget("IsPaused", &T::GetIsPaused)
      .propget("MaxEntries", &T::GetMaxEntries)
      .propput("MaxEntries", &T::SetMaxEntries);
}

}  // namespace oa
