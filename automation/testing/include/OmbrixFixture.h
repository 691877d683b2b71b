// A capture view without widgets (the core over an in-memory store, a grid presenter, capture
// controls) with a capture automation object bound to it, and late-bound calls as a script makes
// them (names looked up, arguments as values, results as values).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DemoObjects.h"
#include "GridFixture.h"
#include "oa/Log.h"
#include "oa/LogEntry.h"
#include "oa/OmbrixAuto.h"
#include "plat/UrlCache.h"
#include "wi/Notify.h"

namespace oatest {

// The result of a late-bound call.
struct CallResult {
  plat::HResult hr = plat::S_OK;
  vx::Variant value;
  std::u16string description;  // of a failed member
  bool Ok() const { return hr == plat::S_OK; }
};

// Calls the member by name: flags DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT.
inline CallResult LateCall(plat::IDispatch* target, std::u16string_view name, uint16_t flags,
                           std::vector<plat::DispArg> args = {}) {
  CallResult out;
  if (!target) {
    out.hr = plat::E_POINTER;
    return out;
  }
  plat::DispId id = 0;
  std::u16string_view names[] = {name};
  out.hr = target->GetIDsOfNames(names, std::span(&id, 1));
  if (out.hr != plat::S_OK) return out;
  plat::DispId put = plat::DISPID_PROPERTYPUT;
  plat::DispParams params{args, flags == plat::DISPATCH_PROPERTYPUT ? std::span<const plat::DispId>(&put, 1)
                                                                     : std::span<const plat::DispId>()};
  plat::ExcepInfo excep;
  out.hr = target->Invoke(id, flags, params, &out.value, &excep, nullptr);
  if (out.hr == plat::DISP_E_EXCEPTION) {
    out.hr = excep.Code;
    out.description = excep.Description;
  }
  plat::GetErrorInfo();  // each failure is reported once
  return out;
}

inline CallResult Get(plat::IDispatch* target, std::u16string_view name, std::vector<plat::DispArg> args = {}) {
  return LateCall(target, name, plat::DISPATCH_PROPERTYGET, std::move(args));
}
inline CallResult Do(plat::IDispatch* target, std::u16string_view name, std::vector<plat::DispArg> args = {}) {
  return LateCall(target, name, plat::DISPATCH_METHOD, std::move(args));
}
inline CallResult Put(plat::IDispatch* target, std::u16string_view name, vx::Variant value) {
  return LateCall(target, name, plat::DISPATCH_PROPERTYPUT, {plat::DispArg(std::move(value))});
}
// The dispatch object a result holds.
inline vx::Ref<plat::IDispatch> Obj(const CallResult& r) {
  if (!r.value.IsInterface()) return {};
  return vx::Query<plat::IDispatch>(r.value.Intf());
}
inline vx::Ref<plat::IDispatch> Obj(plat::IDispatch* target, std::u16string_view name,
                                    std::vector<plat::DispArg> args = {}) {
  return Obj(Get(target, name, std::move(args)));
}
// A property read as a value (failures give an empty value and a test failure).
inline vx::Variant Val(plat::IDispatch* target, std::u16string_view name, std::vector<plat::DispArg> args = {}) {
  CallResult r = Get(target, name, std::move(args));
  EXPECT_TRUE(r.Ok()) << vx::WideToUtf8(name) << ": " << std::hex << r.hr << " " << vx::WideToUtf8(r.description);
  return r.value;
}
inline std::string Str(plat::IDispatch* target, std::u16string_view name) {
  return vx::WideToUtf8(vx::VarToWide(Val(target, name)));
}
inline int32_t Int(plat::IDispatch* target, std::u16string_view name, std::vector<plat::DispArg> args = {}) {
  return vx::VarToInt32(Val(target, name, std::move(args)));
}
inline bool Bool(plat::IDispatch* target, std::u16string_view name) { return vx::VarToBool(Val(target, name)); }

// A grid filter that passes the URLs LIKE the pattern.
inline cv::FilterCriteria UrlLikeFilter(std::string pattern) {
  cv::FilterCriteria criteria;
  cv::FilterNode like;
  like.column = cv::GridColumn::URL;
  like.op = cv::FilterOperator::Like;
  like.values = {std::move(pattern)};
  criteria.root.children.push_back(like);
  return criteria;
}

class FakeUi : public cv::ICaptureControlsUi {
 public:
  void TargetItemChecked(cv::TargetItem, int) override {}
  void SetCheckProcessTimerEnabled(bool) override {}
  void RebuildReopenMenu(const std::vector<std::string>&) override {}
  void SelectProcessCaptionChanged(const std::string&) override {}
  void ErrorBox(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> errors;
};

// A view with its automation object; requests come in through Capture and a flush.
class OmbrixTest : public demo::AutomationObjectsTest {
 protected:
  void SetUp() override {
    AutomationObjectsTest::SetUp();
    grid_.engine = &view_.Engine();
    manager_.SetCaptureController(store_.controller);
    manager_.RegisterView(&view_);
    manager_.SetProcessRunningTest([](int32_t) { return true; });
    view_.SetCaptureButtons(true);
    previousCache_ = plat::SetUrlCache(cache_);
    ombrix_ = oa::CreateOmbrixAuto();
    ombrix_->BindView(&parts_);
  }
  void TearDown() override {
    ombrix_ = nullptr;
    plat::SetUrlCache(previousCache_);
    manager_.UnregisterView(&view_);
    AutomationObjectsTest::TearDown();
  }

  plat::IDispatch* Ombrix() { return static_cast<oa::IOmbrix*>(ombrix_.get()); }
  vx::Ref<plat::IDispatch> LogDispatch() { return Obj(Ombrix(), u"Log"); }

  // A request added to the store and announced to the view (shown at the next flush).
  vx::Ref<wi::IwiRequest> Capture(const cv::test::RequestFields& f = {}) {
    auto r = store_.Add(f);
    auto n = wi::NewNotify();
    n->SetRequestGUID(r->GetObjGUID());
    view_.WMNotifyReceived(n);
    return r;
  }
  void Flush() { view_.FlushTodoRequests(); }

  cv::test::StoreScope store_;
  cv::test::FakeGrid grid_;
  cv::THttpViewManager manager_{cv::Edition::StandAlone, store_.Setup().store};
  cv::THttpViewCore view_{grid_, manager_, store_.Setup()};
  FakeUi ui_;
  cv::TCaptureControls controls_{view_, manager_, ui_, cv::Edition::StandAlone, /*starter=*/nullptr};
  oa::TOmbrixViewParts parts_{view_, manager_, controls_};
  std::shared_ptr<plat::MemoryUrlCache> cache_ = std::make_shared<plat::MemoryUrlCache>();
  std::shared_ptr<plat::IUrlCache> previousCache_;
  vx::Ref<oa::TOmbrixAuto> ombrix_;
};

}  // namespace oatest
