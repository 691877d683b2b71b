#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vx/HashMap.h"
#include "wi/Request.h"
#include "wi/RequestGroups.h"

using namespace vx;
using namespace wi;

namespace {

class PageGroups : public ::testing::Test {
 protected:
  void SetUp() override { WebPageInfoMgr()->Clear(); }
  void TearDown() override { ResetWebPages(); }
};

TEST_F(PageGroups, PagesGetConsecutiveIdsAndEmptyOnesAreDropped) {
  auto pages = WebPageInfoMgr();
  auto first = pages->NewPage("http://a/");
  auto second = pages->NewPage("http://b/");
  EXPECT_EQ(second->GetPageID(), first->GetPageID() + 1);
  EXPECT_GE(first->GetPageID(), 1);
  EXPECT_EQ(first->GetName(), "http://a/");
  auto third = pages->NewPage("http://c/");
  auto r = NewRequest(true);
  second->Add(r);
  second->Add(r);  // once in the list and once in the map
  EXPECT_EQ(second->GetCount(), 1);
  EXPECT_EQ(second->GetRequests()->GetCount(), 1);
  EXPECT_TRUE(pages->Contains(Variant(first->GetPageID())));
  EXPECT_EQ(pages->GetCount(), 1);  // the two pages without requests are gone
  EXPECT_FALSE(pages->Contains(Variant(first->GetPageID())));
  EXPECT_FALSE(pages->Find(Variant(third->GetPageID())));
  EXPECT_TRUE(SameIdentity(pages->GetItem(0), second));

  pages->SetPageTitle(second->GetPageID(), "Title");
  EXPECT_EQ(second->GetName(), "Title");
  pages->SetPageTitle(999999, "nobody");                              // no such page: nothing happens
  EXPECT_THROW(pages->Add(Variant(second->GetPageID())), Exception);  // the map's duplicate error

  // A request of that page takes the page's name as its title once.
  r->SetIE_PageID(static_cast<uint32_t>(second->GetPageID()));
  EXPECT_EQ(r->GetPageTitle(), "Title");
  second->Remove(r);
  EXPECT_EQ(second->GetCount(), 0);
  EXPECT_EQ(second->GetRequests()->GetCount(), 0);
}

TEST_F(PageGroups, PerThreadPageState) {
  EXPECT_EQ(CurrentWebPageState().CurrentPageID, 0);
  BeginWebPage("http://a/");
  const int32_t mine = GetCurrentWebPageID();
  EXPECT_TRUE(CurrentWebPageState().Navigating);
  EXPECT_EQ(GetLastWebPageID(), mine);
  WebPageNavigateComplete();
  EXPECT_TRUE(CurrentWebPageState().NavigateDone);
  EXPECT_FALSE(CurrentWebPageState().DocumentDone);
  WebPageDocumentComplete();
  EXPECT_FALSE(CurrentWebPageState().Navigating);
  EXPECT_TRUE(CurrentWebPageState().DocumentDone);

  // Two threads each begin pages and see only their own current id; the ids never repeat.
  std::vector<std::vector<int32_t>> seen(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        BeginWebPage("http://t/");
        seen[t].push_back(GetCurrentWebPageID());
      }
    });
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (const auto& ids : seen)
    for (int32_t id : ids) EXPECT_TRUE(all.insert(id).second) << id;
  EXPECT_EQ(all.size(), 400u);
  EXPECT_EQ(GetCurrentWebPageID(), mine);  // this thread's page is unchanged

  ResetWebPages();
  EXPECT_FALSE(CurrentWebPageState().DocumentDone);
  EXPECT_EQ(WebPageInfoMgr()->GetCount(), 0);
}

TEST(ProcessGroups, NamesAndOrder) {
  auto procs = ProcessInfoMgr();
  procs->Clear();
  auto curl = procs->AddByName("curl[42]");
  auto py = procs->AddByName("python3[7]");
  EXPECT_EQ(procs->GetCount(), 2);
  EXPECT_EQ(procs->IndexOfName("PYTHON3[7]"), 1);  // letter case ignored
  EXPECT_EQ(procs->IndexOfName("curl[42]"), 0);
  EXPECT_EQ(procs->IndexOfName("wget[1]"), -1);
  EXPECT_TRUE(SameIdentity(procs->FindByName("curl[42]"), curl));
  EXPECT_FALSE(procs->FindByName("CURL[42]"));  // the map's own rule: letter case counts
  EXPECT_THROW(procs->AddByName("curl[42]"), Exception);
  EXPECT_EQ(procs->GetCount(), 2);  // groups without requests stay
  EXPECT_TRUE(SameIdentity(procs->GetItem(1), py));
  py->SetName("renamed");
  EXPECT_EQ(procs->IndexOfName("RENAMED"), 1);
  EXPECT_EQ(procs->IndexOfName("python3[7]"), -1);
  procs->Clear();
  EXPECT_EQ(procs->GetCount(), 0);
  EXPECT_EQ(procs->IndexOfName("curl[42]"), -1);
}

}  // namespace
