/*
 * Keeps a snapshot of one URL cache entry, taken from plat::CurrentUrlCache(), and the helpers
 * that fill it. LookupCacheEntry asks the cache for a URL: on a hit, AssignCacheEntry copies the
 * entry's fields into the snapshot, turning file times into DateTime values; on a miss,
 * SetCacheMiss empties the snapshot and keeps only the URL. GetCookieCacheEntries walks the whole
 * cache and collects cookie entries, keyed by CookieCacheKey. The Deleted flag is never persisted:
 * lookups, misses, ReadObject and Clear set it back to false.
 */
#include "wi/CacheInfo.h"

#include <ctime>
#include <limits>

#include "vx/HashMap.h"
#include "vx/PropertyBag.h"
#include "vx/SysUtil.h"

namespace wi {

using namespace vx;

namespace {

class TwiCacheInfoImpl : public TIdentityObject, public virtual IPersistObject, public virtual IwiCacheInfo {
 public:
  std::string_view GetPersistName() override { return kCacheInfoPersistName; }

  // Writes the fourteen fields as named pairs in a fixed order; the layout object is built once
  // and shared by every call. Deleted is not written.
  void WriteObject(ITypedOutputStream& stream) override {
    static const NoDestructor<PropertyRecordLayout> layout;
    const PropertyPair pairs[] = {
        {"EntryType", Variant(entryType_)},           {"UseCount", Variant(useCount_)},
        {"SourceUrlName", Variant(sourceUrlName_)},   {"LocalFileName", Variant(localFileName_)},
        {"LastSyncTime", Variant(lastSyncTime_)},     {"LastModifiedTime", Variant(lastModifiedTime_)},
        {"LastAccessTime", Variant(lastAccessTime_)}, {"HitRate", Variant(hitRate_)},
        {"HeaderInfo", Variant(headerInfo_)},         {"FileSize", Variant(fileSize_)},
        {"FileExtension", Variant(fileExtension_)},   {"ExpireTime", Variant(expireTime_)},
        {"ExemptDelta", Variant(exemptDelta_)},       {"URLInCache", Variant(urlInCache_)},
    };
    layout->Write(stream, pairs);
  }

  // Reads the fields by name, so the order in which they were written does not matter. Deleted is
  // reset because the stream never carries it.
  void ReadObject(ITypedInputStream& stream) override {
    const auto record = PropertyRecord::Read(stream);
    entryType_ = VarToUInt32(record.Get("EntryType"));
    useCount_ = VarToUInt32(record.Get("UseCount"));
    sourceUrlName_ = VarToAnsi(record.Get("SourceUrlName"));
    localFileName_ = VarToAnsi(record.Get("LocalFileName"));
    lastSyncTime_ = VarToDateTime(record.Get("LastSyncTime"));
    lastModifiedTime_ = VarToDateTime(record.Get("LastModifiedTime"));
    lastAccessTime_ = VarToDateTime(record.Get("LastAccessTime"));
    hitRate_ = VarToUInt32(record.Get("HitRate"));
    headerInfo_ = VarToAnsi(record.Get("HeaderInfo"));
    fileSize_ = VarToUInt32(record.Get("FileSize"));
    fileExtension_ = VarToAnsi(record.Get("FileExtension"));
    expireTime_ = VarToDateTime(record.Get("ExpireTime"));
    exemptDelta_ = VarToUInt32(record.Get("ExemptDelta"));
    urlInCache_ = VarToBool(record.Get("URLInCache"));
    deleted_ = false;
  }

  uint32_t GetEntryType() override { return entryType_; }
  uint32_t GetExemptDelta() override { return exemptDelta_; }
  DateTime GetExpireTime() override { return expireTime_; }
  std::string GetFileExtension() override { return fileExtension_; }
  uint32_t GetFileSize() override { return fileSize_; }
  std::string GetHeaderInfo() override { return headerInfo_; }
  uint32_t GetHitRate() override { return hitRate_; }
  DateTime GetLastAccessTime() override { return lastAccessTime_; }
  DateTime GetLastModifiedTime() override { return lastModifiedTime_; }
  DateTime GetLastSyncTime() override { return lastSyncTime_; }
  std::string GetLocalFileName() override { return localFileName_; }
  std::string GetSourceUrlName() override { return sourceUrlName_; }
  uint32_t GetUseCount() override { return useCount_; }
  void SetEntryType(uint32_t v) override { entryType_ = v; }
  void SetExemptDelta(uint32_t v) override { exemptDelta_ = v; }
  void SetExpireTime(DateTime v) override { expireTime_ = v; }
  void SetFileExtension(const std::string& v) override { fileExtension_ = v; }
  void SetFileSize(uint32_t v) override { fileSize_ = v; }
  void SetHeaderInfo(const std::string& v) override { headerInfo_ = v; }
  void SetHitRate(uint32_t v) override { hitRate_ = v; }
  void SetLastAccessTime(DateTime v) override { lastAccessTime_ = v; }
  void SetLastModifiedTime(DateTime v) override { lastModifiedTime_ = v; }
  void SetLastSyncTime(DateTime v) override { lastSyncTime_ = v; }
  void SetLocalFileName(const std::string& v) override { localFileName_ = v; }
  void SetSourceUrlName(const std::string& v) override { sourceUrlName_ = v; }
  void SetUseCount(uint32_t v) override { useCount_ = v; }
  bool GetURLInCache() override { return urlInCache_; }
  void SetURLInCache(bool v) override { urlInCache_ = v; }
  bool GetDeleted() override { return deleted_; }
  void SetDeleted(bool v) override { deleted_ = v; }

  // Copies the same fourteen fields that WriteObject persists; this object's Deleted flag is left
  // unchanged.
  void Assign(IwiCacheInfo* o) override {
    ValidateNotNil(o, "wINetCache.TwiCacheInfoImpl.Assign", "Other");
    entryType_ = o->GetEntryType();
    useCount_ = o->GetUseCount();
    sourceUrlName_ = o->GetSourceUrlName();
    localFileName_ = o->GetLocalFileName();
    lastSyncTime_ = o->GetLastSyncTime();
    lastModifiedTime_ = o->GetLastModifiedTime();
    lastAccessTime_ = o->GetLastAccessTime();
    hitRate_ = o->GetHitRate();
    headerInfo_ = o->GetHeaderInfo();
    fileSize_ = o->GetFileSize();
    fileExtension_ = o->GetFileExtension();
    expireTime_ = o->GetExpireTime();
    exemptDelta_ = o->GetExemptDelta();
    urlInCache_ = o->GetURLInCache();
  }
  void Clear() override {
    entryType_ = useCount_ = hitRate_ = fileSize_ = exemptDelta_ = 0;
    sourceUrlName_.clear();
    localFileName_.clear();
    headerInfo_.clear();
    fileExtension_.clear();
    lastSyncTime_ = lastModifiedTime_ = lastAccessTime_ = expireTime_ = DateTime{};
    urlInCache_ = deleted_ = false;
  }
  // Copies the URL before the lookup. On a miss, LookupCacheEntry clears this object's
  // sourceUrlName_, and the const reference would then point at the string being cleared.
  void Refresh() override {
    std::string url = sourceUrlName_;
    LookupCacheEntry(url, this);
  }
  // The cache's DeleteEntry returns an error_code, and an empty (false) one means success, hence
  // the negation. Deleted is set only on success.
  bool DeleteEntry() override {
    bool ok = !plat::CurrentUrlCache()->DeleteEntry(sourceUrlName_);
    if (ok) deleted_ = true;
    return ok;
  }
  // Failures are only traced here: this method does not raise and does not set Deleted.
  void RemoveFromCache() override {
    auto cache = plat::CurrentUrlCache();
    if (std::error_code ec = cache->DeleteEntry(sourceUrlName_))
      TraceFmt("RemoveFromCache: %s: %s", sourceUrlName_, ec.message());
    // Asks the cache about its own file; a path named by a snapshot is never touched directly.
    if (!localFileName_.empty() && cache->LocalFileExists(localFileName_))
      TraceFmt("RemoveFromCache: file still exists: %s", localFileName_);
  }

 private:
  uint32_t entryType_ = 0, useCount_ = 0, hitRate_ = 0, fileSize_ = 0, exemptDelta_ = 0;
  std::string sourceUrlName_, localFileName_, headerInfo_, fileExtension_;
  DateTime lastSyncTime_, lastModifiedTime_, lastAccessTime_, expireTime_;
  bool urlInCache_ = false;
  bool deleted_ = false;
};

}  // namespace

Ref<IwiCacheInfo> NewCacheInfo() { return MakeRef<TwiCacheInfoImpl>(); }

Ref<IwiCacheInfo> NewCacheInfoFromEntry(const plat::UrlCacheEntry& entry) {
  auto s = NewCacheInfo();
  AssignCacheEntry(entry, s.get());
  return s;
}

// Example: 116444736015000000 splits into 11644473601 whole seconds, so secs = 1, and frac100ns =
// 5000000 (0.5 s). At a UTC offset of 0 this gives 25569 + 1.5 / 86400.
DateTime CacheFileTimeToDateTime(plat::CacheFileTime fileTime) {
  // 100-ns intervals since 1601-01-01 UTC; values with the top bit set have no calendar date.
  if (fileTime > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return DateTime{};
  constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
  const int64_t secs = static_cast<int64_t>(fileTime / 10000000) - kEpochDelta;
  const int64_t frac100ns = static_cast<int64_t>(fileTime % 10000000);
  time_t t = static_cast<time_t>(secs);
  struct tm local;
  // A time that localtime_r cannot break down gives the zero DateTime, the same as an out-of-range
  // value.
  if (!localtime_r(&t, &local)) return DateTime{};
  // Adding tm_gmtoff moves the result from UTC to local wall-clock time, with the offset that was
  // in force at that moment.
  const double localSecs = static_cast<double>(secs + local.tm_gmtoff) + static_cast<double>(frac100ns) / 1e7;
  return DateTime{localSecs / 86400.0 + 25569.0};  // 1970-01-01 is day 25569 after 1899-12-30
}

void AssignCacheEntry(const plat::UrlCacheEntry& e, IwiCacheInfo* s) {
  ValidateNotNil(s, "wINetCache.AssignCacheEntry", "Snapshot");
  s->SetSourceUrlName(e.SourceUrlName);
  s->SetLocalFileName(e.LocalFileName);
  s->SetEntryType(e.EntryType);
  s->SetUseCount(e.UseCount);
  s->SetHitRate(e.HitRate);
  s->SetLastModifiedTime(CacheFileTimeToDateTime(e.LastModifiedTime));
  s->SetExpireTime(CacheFileTimeToDateTime(e.ExpireTime));
  s->SetLastAccessTime(CacheFileTimeToDateTime(e.LastAccessTime));
  s->SetLastSyncTime(CacheFileTimeToDateTime(e.LastSyncTime));
  s->SetFileExtension(e.FileExtension);
  // Sizes of 4 GiB or more keep only their low 32 bits.
  s->SetFileSize(static_cast<uint32_t>(e.Size));
  // Cuts the header text at the first NUL. When there is none, find returns npos and the whole
  // text is kept.
  s->SetHeaderInfo(e.HeaderInfo.substr(0, e.HeaderInfo.find('\0')));
  s->SetExemptDelta(e.ExemptDelta);
}

// On a hit, the fields the entry carries are overwritten and URLInCache is set to true. On a miss,
// SetCacheMiss leaves only the URL. Either way Deleted ends up false.
bool LookupCacheEntry(const std::string& url, IwiCacheInfo* snapshot) {
  ValidateNotNil(snapshot, "wINetCache.LookupCacheEntry", "Snapshot");
  snapshot->SetDeleted(false);
  if (auto entry = plat::CurrentUrlCache()->GetEntry(url)) {
    AssignCacheEntry(*entry, snapshot);
    snapshot->SetURLInCache(true);
    return true;
  }
  SetCacheMiss(url, snapshot);
  return false;
}

// Clear also empties the URL, so the URL is set only after it, and a missed snapshot reports only
// its source URL.
void SetCacheMiss(const std::string& url, IwiCacheInfo* snapshot) {
  ValidateNotNil(snapshot, "wINetCache.SetCacheMiss", "Snapshot");
  snapshot->SetDeleted(false);
  snapshot->Clear();
  snapshot->SetURLInCache(false);
  snapshot->SetSourceUrlName(url);
}

std::string CookieCacheKey(std::string_view sourceUrl) {
  size_t at = sourceUrl.find('@');
  std::string_view key = at == std::string_view::npos ? sourceUrl : sourceUrl.substr(at + 1);
  std::string k(key.substr(0, 260));
  if (!k.empty() && k.back() == '/') k.pop_back();
  return k;
}

// Only entries whose type has the cookie bit are taken. When two entries share a key, ReplaceOrAdd
// keeps the one enumerated last. The map is built for use by one thread.
Ref<IIntfMap> GetCookieCacheEntries() {
  auto entries = NewIntfHashMap(dupIgnore, tsNotThreadSafe);
  plat::CurrentUrlCache()->EnumerateEntries([&](const plat::UrlCacheEntry& e) {
    if (e.EntryType & plat::kCookieCacheEntry)
      entries->ReplaceOrAdd(Variant(CookieCacheKey(e.SourceUrlName)), Ref<IInterface>(NewCacheInfoFromEntry(e).get()));
  });
  return entries;
}

// Registers the interface under the name "IwiCacheInfo".
void RegisterCacheInfo() { RegisterInterface<IwiCacheInfo>("IwiCacheInfo"); }

}  // namespace wi
