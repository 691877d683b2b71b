// Wrappers over a small in-memory model, built on the bases exactly as the model's objects are: a
// name-value item, a collection of them (with IVariantCollection and _NewEnum), and a fixture that
// registers the shipped library in a fresh registration store.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "oa/AutoObjects.h"
#include "oa/VariantCollection.h"
#include "plat/automation/Registry.h"

namespace demo {

using plat::HResult;

// These demo interfaces borrow the model's IIDs, so their type information comes from the shipped
// library that the fixture registers.
struct INameValue : virtual plat::IDispatch {
  static constexpr vx::Guid IID = oa::IID_INameValue;
  virtual HResult GetName(vx::WideString* value) = 0;
  virtual HResult GetValue(vx::WideString* value) = 0;
};

struct INameValues : virtual plat::IDispatch {
  static constexpr vx::Guid IID = oa::IID_INameValues;
  virtual HResult GetCount(int32_t* count) = 0;
  virtual HResult GetItem(int32_t index, vx::Ref<INameValue>* item) = 0;
  virtual HResult Get_NewEnum(vx::Ref<vx::IInterface>* e) = 0;
};

// Built like the model's objects: AutoSelf receives Table(), which binds the script names to the
// two getters.
class NameValue final : public oa::AutoSelf<NameValue, oa::THTTPAutoIntfObject>, public INameValue {
 public:
  NameValue(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid, vx::WideString name, vx::WideString value)
      : AutoSelf(lib, dispIid, Table()), name_(std::move(name)), value_(std::move(value)) {}
  static const plat::BindingTable& Table() {
    static const auto table = plat::DispatchTable<NameValue>()
                                  .propget("Name", &NameValue::GetName)
                                  .propget("Value", &NameValue::GetValue);
    return table;
  }
  HResult GetName(vx::WideString* value) override {
    return plat::SafeCall(INameValue::IID, [&] { *value = name_; }, value);
  }
  HResult GetValue(vx::WideString* value) override {
    return plat::SafeCall(INameValue::IID, [&] { *value = value_; }, value);
  }

 private:
  vx::WideString name_, value_;
};

// Implements both the dispatch collection and IVariantCollection, the second being what
// TEnumVariantCollection reads through.
class NameValues final : public oa::AutoSelf<NameValues, oa::THTTPAutoIntfObject>,
                         public INameValues,
                         public oa::IVariantCollection {
 public:
  NameValues(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& dispIid) : AutoSelf(lib, dispIid, Table()) {}
  static const plat::BindingTable& Table() {
    static const auto table = plat::DispatchTable<NameValues>()
                                  .propget("Count", plat::Overload<int32_t*>(&NameValues::GetCount))
                                  .propget("Item", plat::Overload<int32_t, vx::Ref<INameValue>*>(&NameValues::GetItem))
                                  .propget("_NewEnum", &NameValues::Get_NewEnum);
    return table;
  }
  // In process: a new item made through the library (fails as the library look-up fails).
  void Add(vx::WideString name, vx::WideString value) {
    // CreateAutoIntfObject is given INameValue::IID, so creating the item depends on the
    // registered library.
    items_.push_back(oa::CreateAutoIntfObject<NameValue>(INameValue::IID, std::move(name), std::move(value)));
  }
  // Shrinking the list while an enumerator is open ends that enumeration early, because the
  // enumerator asks the count at every step.
  void RemoveLast() { items_.pop_back(); }

  HResult GetCount(int32_t* count) override {
    return plat::SafeCall(INameValues::IID, [&] { *count = GetCount(); }, count);
  }
  HResult GetItem(int32_t index, vx::Ref<INameValue>* item) override {
    return plat::SafeCall(INameValues::IID, [&] { *item = At(index); }, item);
  }
  // The enumerator holds this collection through IVariantCollection and reads items by variant
  // index.
  HResult Get_NewEnum(vx::Ref<vx::IInterface>* e) override {
    return plat::SafeCall(
        INameValues::IID,
        [&] { *e = vx::MakeRef<oa::TEnumVariantCollection>(vx::Ref<oa::IVariantCollection>(this)); }, e);
  }

  vx::Ref<vx::IInterface> GetController() override { return vx::Ref<vx::IInterface>(static_cast<INameValues*>(this)); }
  int32_t GetCount() override { return static_cast<int32_t>(items_.size()); }
  // The variant index is converted to int32_t, checked by At, and returned as a dispatch value.
  vx::Variant GetItem(const vx::Variant& index) override {
    return vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(At(vx::VarToInt32(index)).get())});
  }

 private:
  // For example, with three items, index 3 throws "List index out of bounds (3)". Under SafeCall
  // this becomes a failed call instead of an escaping exception.
  vx::Ref<INameValue> At(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= items_.size())
      throw vx::EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)];
  }
  std::vector<vx::Ref<INameValue>> items_;
};

inline std::string ShippedLibrary() { return OMBRIX_TYPELIB_FILE; }

// A fresh registration store with the shipped library registered; the previous store comes back.
class AutomationObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Swaps in an empty in-memory store and keeps the previous one, so this registration touches
    // only the test's store. If ASSERT_EQ fails, SetUp stops and the test body does not run.
    previous_ = plat::SetAutomationRegistry(std::make_shared<plat::MemoryAutomationRegistry>());
    ASSERT_EQ(oa::RegisterOmbrixTypeLib(ShippedLibrary()), plat::S_OK);
  }
  // Restores the store that SetUp replaced.
  void TearDown() override { plat::SetAutomationRegistry(previous_); }

  // Items a=1, b=2 and c=3 sit at indices 0 to 2.
  vx::Ref<NameValues> ThreeItems() {
    auto c = oa::CreateAutoIntfObject<NameValues>(INameValues::IID);
    c->Add(u"a", u"1");
    c->Add(u"b", u"2");
    c->Add(u"c", u"3");
    return c;
  }

 private:
  std::shared_ptr<plat::IAutomationRegistry> previous_;
};

}  // namespace demo
