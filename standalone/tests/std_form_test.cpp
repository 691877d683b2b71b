// The main window's display-free rules: the title, the menu layout and the order of its end.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sa/StdOmbrixForm.h"
#include "wi/Request.h"

namespace {

TEST(MainWindowTitle, Table) {
  const std::string path = "/p?q=1";
  const std::string url79 = "http://h/" + std::string(79 - 9, 'a');
  const std::string url80 = url79 + "b";
  ASSERT_EQ(url79.size(), 79u);
  struct Case {
    const char* why;
    bool request;
    std::string url, object, title;
  } cases[] = {
      {"no request", false, "", "", "Ombrix V3"},
      {"a short URL", true, "http://h/p?q=1", path, "http://h/p?q=1 - Ombrix V3"},
      {"79 characters still show the URL", true, url79, path, url79 + " - Ombrix V3"},
      {"80 characters show the path and query", true, url80, path, path + " - Ombrix V3"},
      {"a request without URL", true, "", path, "Ombrix V3"},
      {"a long URL without object name", true, url80, "", "Ombrix V3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    vx::Ref<wi::IwiRequest> r;
    if (c.request) {
      r = wi::NewRequest(true);
      r->SetURL(c.url);
      r->SetOR_ObjectName(c.object);
    }
    EXPECT_EQ(sa::MainWindowTitle(r.get()), c.title);
  }
}

TEST(MainMenuLayout, MenusInOrder) {
  std::vector<std::string> captions;
  for (const auto& m : sa::MainMenuLayout()) captions.emplace_back(m.Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"&File", "&Action", "&View", "&Grid", "Fi&lter", "&Tools", "&Help",
                                                "Test Web"}));
  EXPECT_FALSE(sa::MainMenuLayout().back().Visible);
  std::vector<int> tags;
  for (const auto& t : sa::kSwitchTabItems) tags.push_back(t.Tag);
  EXPECT_EQ(tags, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8}));
}

class RecordingTeardown : public sa::IStdFormTeardown {
 public:
  void UnregisterView() override { steps.push_back("unregister"); }
  void UninjectSession() override { steps.push_back("uninject"); throw std::runtime_error("refused"); }
  void StoreFormProperties() override { steps.push_back("form properties"); }
  void SaveViewSettings() override { steps.push_back("view settings"); }
  void StoreMainProperties() override { steps.push_back("main properties"); }
  void FreeView() override { steps.push_back("free view"); }
  std::vector<std::string> steps;
};

TEST(StdFormDestroy, OrderAndConsoleMode) {
  RecordingTeardown normal;
  sa::StdFormDestroy(normal, /*consoleMode=*/false);
  // A failing step (here the uninjection) does not keep the settings from being stored.
  EXPECT_EQ(normal.steps, (std::vector<std::string>{"unregister", "uninject", "form properties", "view settings",
                                                     "main properties", "free view"}));
  RecordingTeardown console;
  sa::StdFormDestroy(console, /*consoleMode=*/true);
  EXPECT_EQ(console.steps, (std::vector<std::string>{"unregister", "uninject", "free view"}));
}

}  // namespace

#include "cv/ViewSettings.h"
#include "vxtest/TempDir.h"

namespace {

TEST(SettingsFormPropertiesStore, RoundTripUnderTheKey) {
  vxtest::TempDir dir;
  const std::string key = cv::GetSettingsKey(cv::Edition::StandAlone);
  EXPECT_EQ(key, "\\Software\\KestrovaSoft\\OmbrixStd\\3.x\\Properties");
  auto store = sa::NewSettingsFormPropertiesStore(dir.Path());
  EXPECT_FALSE(store->Restore(key));
  sa::TFormProperties p{sa::kFormStyleStayOnTop, 500, 10, 20, 640, 2};
  store->Store(key, p);
  const auto back = sa::NewSettingsFormPropertiesStore(dir.Path())->Restore(key);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->FormStyle, p.FormStyle);
  EXPECT_EQ(back->Height, 500);
  EXPECT_EQ(back->Left, 10);
  EXPECT_EQ(back->Top, 20);
  EXPECT_EQ(back->Width, 640);
  EXPECT_EQ(back->WindowState, 2);
}

}  // namespace
