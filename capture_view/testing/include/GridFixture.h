// Fixtures of the request grid's tests: a capture controller over an in-memory store, requests made
// with the fields the grid shows, and a grid presenter that applies changes to the engine and records
// what the pipeline asked of it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/HttpView.h"
#include "vx/StringList.h"
#include "wi/OmbrixType.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"
#include "wi/Summary.h"

namespace cv::test {

class StoreController : public vx::TInterfacedObject, public virtual wi::IwiOmbrixType {
 public:
  Ref<wi::IwiRequestMgr> GetRequestMgr() override { return store; }
  void Start(int32_t) override {}
  void Stop(int32_t) override {}
  void Clear() override { store->Clear(); }
  Ref<wi::IwiRequestMgr> store = wi::NewMemoryRequestMgr();
};

struct RequestFields {
  std::string process = "app[1]";
  std::string url = "http://example.test/";
  std::string response = {};  // raw response header text
  uint32_t startTick = 0, completeTick = 0;
};

// Sets the process-wide controller for a test and clears the process-wide groups afterwards.
class StoreScope {
 public:
  StoreScope() {
    wi::SetOmbrixType(controller);
    controller->store->SetStartTick(1000);
  }
  ~StoreScope() {
    controller->store->Clear();
    wi::SetOmbrixType(nullptr);
    wi::WebPageInfoMgr()->Clear();
    wi::ProcessInfoMgr()->Clear();
  }
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

  // A request added to the store (which numbers it).
  Ref<wi::IwiRequest> Add(const RequestFields& f = {}) {
    auto r = wi::NewRequest(true);
    r->SetProcessName(f.process);
    r->SetURL(f.url);
    r->SetOR_Verb("GET");
    if (!f.response.empty()) r->SetResponseRawHeaders(f.response);
    r->GetTimingInfos()->SetStartTick(f.startTick);
    r->GetTimingInfos()->SetRequestComplete(f.completeTick);
    r->MarkChanged();
    controller->store->Add(r);
    return r;
  }

  // What a view of this store is built with.
  ViewSetup Setup(Edition edition = Edition::StandAlone) const { return {controller->store, edition}; }

  Ref<StoreController> controller = vx::MakeRef<StoreController>();
};

// Applies grid changes to the engine as the Qt model does, and keeps focus, top row and selection.
class FakeGrid : public IGridPresenter {
 public:
  bool FilterDropDownShown() override { return dropDown; }
  bool WindowActive() override { return active; }
  bool IsVisible() override { return true; }
  void SetFlushInterval(int ms) override { interval = ms; }
  void SetFlushTimerEnabled(bool) override {}
  void SetClearEnabled(bool enabled) override { clearEnabled = enabled; }
  void BeginUpdate() override { ++updates; }
  void ChangeApplied(const GridChange& change) override {
    refreshed.insert(refreshed.end(), change.refreshed.begin(), change.refreshed.end());
  }
  void EndUpdate() override {}
  int32_t TopRecord() override { return top; }
  void SetTopRecord(int32_t record) override { top = record; }
  int32_t FocusedRecord() override { return focused; }
  void FocusRecord(int32_t record) override {
    focused = record;
    if (record > top) top = record;  // scrolled into view
  }
  void ExpandToRecord(int32_t record) override { expandedTo.push_back(record); }
  std::vector<int32_t> SelectedRecords() override { return selected; }

  const GridEngine* engine = nullptr;
  bool dropDown = false, active = true, clearEnabled = true;
  int interval = 0, updates = 0;
  int32_t top = 0, focused = -1;
  std::vector<int32_t> refreshed, expandedTo, selected;
};

}  // namespace cv::test
