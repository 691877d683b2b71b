/*
 * Tests the about box, the encode/decode window and the four actions that AttachViewTools gives a
 * view frame, using GoogleTest with Qt widgets. OpenRecorder swaps the process-wide shell hooks so
 * opened URLs are recorded instead of launched, and puts the old hooks back when it is destroyed.
 * ViewToolsTest swaps in an auto-update module whose fetcher answers with a fixed release
 * description. It also installs update prompts that record offers, and only then binds the tools,
 * so every action reaches the test's module. Update checks finish asynchronously, so tests poll
 * until the module stops checking.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "ActionWalk.h"
#include "GridFixture.h"
#include "Snapshot.h"
#include "cv/AutoUpdate.h"
#include "cv/ProductInfo.h"
#include "cv/ViewSettings.h"
#include "cvqt/forms/AboutBox.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/EncodeDecodeForm.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/ViewTools.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/utils/ShellHooks.h"
#include "plat/Settings.h"
#include "vxtest/TempDir.h"

namespace cvqt {
namespace {

// Opened URLs, with whether the about box was still shown at that moment.
class OpenRecorder {
 public:
  // Starts from the current hooks and replaces only openUrl, so other hooks still work. Recorders
  // must be destroyed in reverse order of creation, because each one restores what it found.
  explicit OpenRecorder(QWidget* watch = nullptr) : watch_(watch) {
    ShellHooks h = Shell();
    h.openUrl = [this](const QUrl& url) {
      urls << url.toString();
      // watch_ is a QPointer, so a watched widget that was already destroyed counts as not shown
      // instead of being dereferenced.
      shownWhenOpened << (watch_ && watch_->isVisible());
    };
    // The installed lambda captures this, so the recorder must stay alive as long as the hook is
    // installed; the destructor removes it first.
    old_ = SetShellHooks(std::move(h));
  }
  ~OpenRecorder() { SetShellHooks(std::move(old_)); }
  QStringList urls;
  QList<bool> shownWhenOpened;

 private:
  QPointer<QWidget> watch_;
  ShellHooks old_;
};

// ---- About box ----

TEST(AboutBox, ShowsTheModulesNameAndFileVersionAndTheOpenersAddresses) {
  TAboutBox box(nullptr, CV_VERSION_PROBE_LIBRARY);
  EXPECT_EQ(box.VerLabel->text(), "V9.8.7.6");  // FileVersion, not ProductVersion "9.8"
  EXPECT_EQ(box.windowTitle(), "About Probe Product");
  EXPECT_EQ(box.ProductNamelbl->text(), "Probe Product");
  EXPECT_TRUE(box.OKButton->isDefault());
  EXPECT_TRUE(box.ThanksToMemo->isReadOnly());
  box.HomeURL = "https://kestrova.example/ombrix";
  box.MailAddress = "support@kestrova.example";
  EXPECT_EQ(box.HomeURLLabel->text(), "");  // set as the box shows
  box.show();
  EXPECT_EQ(box.HomeURLLabel->text(), "https://kestrova.example/ombrix");
  EXPECT_EQ(box.MailtoLabel->text(), "support@kestrova.example");
  EXPECT_EQ(box.HomeURLLabel->cursor().shape(), Qt::PointingHandCursor);
}

// A path with no version block gives an empty version and product name, leaving only the fixed
// prefixes "V" and "About ".
TEST(AboutBox, AModuleWithoutVersionGivesVAndAbout) {
  vxtest::TempDir dir;
  TAboutBox box(nullptr, dir.File("nothing"));
  EXPECT_EQ(box.VerLabel->text(), "V");
  EXPECT_EQ(box.windowTitle(), "About ");
}

// The recorded visibility shows the order of steps: the mail link opens while the box is still
// shown, and the home link hides the box before it opens.
TEST(AboutBox, HomeLinkClosesFirstMailLinkStaysOpen) {
  TAboutBox box(nullptr, CV_VERSION_PROBE_LIBRARY);
  box.HomeURL = "https://kestrova.example/ombrix";
  box.MailAddress = "support@kestrova.example";
  OpenRecorder opened(&box);
  box.show();
  QTest::mouseClick(box.MailtoLabel, Qt::LeftButton);
  EXPECT_TRUE(box.isVisible());
  QTest::mouseClick(box.HomeURLLabel, Qt::LeftButton);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(opened.urls, (QStringList{"mailto:support@kestrova.example", "https://kestrova.example/ombrix"}));
  EXPECT_EQ(opened.shownWhenOpened, (QList<bool>{true, false}));
}

TEST(AboutBox, AHomeAddressThatIsNotAWebAddressIsNotOpened) {
  TAboutBox box(nullptr, CV_VERSION_PROBE_LIBRARY);
  // A non-web scheme is set, and the click handler is called directly so no mouse geometry is
  // involved.
  box.HomeURL = "file:///etc/passwd";
  OpenRecorder opened;
  box.show();
  box.HomeURLLabelClick();
  EXPECT_TRUE(opened.urls.isEmpty());
}

// ---- Encode/decode window ----

TEST(EncodeDecodeForm, CodesAtOnceAndSwitchingTheCodingRecomputes) {
  // The form is created without an owner and watched through a QPointer, which becomes null once
  // the form deletes itself.
  QPointer<TEncodeDecodeForm> form = new TEncodeDecodeForm;
  EXPECT_EQ(form->windowTitle(), "Text Encode/Decode Dialog");
  EXPECT_EQ(form->size(), QSize(598, 434));
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(form->ItemIndex(), 0);
  EXPECT_EQ(form->Label1->text(), "&Input Text:");
  EXPECT_EQ(form->Label1->buddy(), form->InputMemo);
  EXPECT_EQ(form->Label2->buddy(), form->OutputMemo);
  QStringList captions;
  for (QAbstractButton* b : form->CodeButtons->buttons()) captions << b->text();
  EXPECT_EQ(captions, (QStringList{"URLDecode (List)", "URLDecode (string)", "URLEncode", "Base64Decode",
                                   "Base64Encode", "BinHexDecode", "BinHexEncode", "HTMLDecode", "HTMLEncode"}));

  form->InputMemo->setPlainText("https://h/search?q=caf%C3%A9&lang=en");
  // The list decoding puts each query parameter on its own line and decodes %C3%A9 as the UTF-8
  // bytes of é.
  EXPECT_EQ(form->OutputMemo->toPlainText(), "https://h/search?\n\nq=caf\u00e9\nlang=en\n");
  form->SetItemIndex(2);  // URLEncode of the unchanged input
  // Existing escapes are encoded again: the % of %C3 becomes %25, giving %25C3.
  EXPECT_EQ(form->OutputMemo->toPlainText(), "https%3A%2F%2Fh%2Fsearch%3Fq%3Dcaf%25C3%25A9%26lang%3Den");
  form->SetItemIndex(4);
  form->InputMemo->setPlainText("caf\u00e9");  // the editor's text codes as UTF-8
  // café is the UTF-8 bytes 63 61 66 C3 A9, whose Base64 is Y2Fmw6k=.
  EXPECT_EQ(form->OutputMemo->toPlainText(), "Y2Fmw6k=");
  form->SetItemIndex(5);
  form->InputMemo->setPlainText("616");
  // An odd count of hex digits, here three, puts the error text into the output rather than
  // raising.
  EXPECT_EQ(form->OutputMemo->toPlainText(), "Error:Error while calculating streamlength");
  form->InputMemo->setPlainText("61 62 63");  // usable again after an error
  EXPECT_EQ(form->OutputMemo->toPlainText(), "abc");
  form->InputMemo->clear();
  EXPECT_EQ(form->OutputMemo->toPlainText(), "");
  form->SetItemIndex(0);
  form->InputMemo->setPlainText("https://www.example.org/find?q=caf%C3%A9+cr%C3%A8me&page=2&sort=date");
  test::Snapshot(*form, "encode_decode");
  // On a platform without an active window, no widget may have focus, so that case is accepted
  // too.
  EXPECT_TRUE(form->InputMemo->hasFocus() || !QApplication::focusWidget());  // focused as it shows
  form->close();
  // Deletion on close is deferred, and no event loop runs here, so the pending DeferredDelete
  // events are flushed before the check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());  // frees itself when closed
}

// ---- The view's actions ----

class ViewToolsTest : public ::testing::Test {
 protected:
  // The raw fetcher pointer is taken before ownership moves into the module, so tests can still
  // change the reported version.
  ViewToolsTest() {
    auto fetcher = std::make_unique<Fetcher>();
    fetcher_ = fetcher.get();
    previous_ = cv::SetAutoUpdateDataModule(std::make_unique<cv::TAutoUpdateDataModule>(
        cv::TAutoUpdateDataModule::Parts{std::move(fetcher), nullptr, dir_.File("lock"), "https://u/", "3.0.0.0"}));
    InstallAutoUpdateUi(&frame_);
    UpdatePrompts p;
    // Each offer's text is recorded, and the answer comes from acceptOffer; true lets the release
    // page be opened.
    p.offerReleasePage = [this](QWidget*, const QString& text, bool) {
      offers << text;
      return acceptOffer;
    };
    oldPrompts_ = SetUpdatePrompts(std::move(p));
    AttachViewTools(frame_);  // bind after the module was replaced
  }
  // Restores the prompts and the previous module in reverse order of setup.
  ~ViewToolsTest() override {
    SetUpdatePrompts(std::move(oldPrompts_));
    cv::SetAutoUpdateDataModule(std::move(previous_));
  }
  // Waits for the worker's result to reach the GUI thread.
  void WaitForCheck() {
    // At most 200 waits of 10 ms, about two seconds, each processing events so the queued result
    // can be delivered.
    for (int i = 0; i < 200 && cv::GetAutoUpdateDataModule().Checking(); ++i) QTest::qWait(10);
    EXPECT_FALSE(cv::GetAutoUpdateDataModule().Checking());
  }
  QAction* Action(const char* name) { return frame_.Menus().Action(name); }

  struct Fetcher : cv::IUpdateFetcher {
    cv::FetchResult Fetch(const std::string&, const std::atomic<bool>&) override {
      return {true, "{\"version\":\"" + version + "\",\"page\":\"https://kestrova.example/ombrix/download\"}", ""};
    }
    std::string version = "3.0.0.0";
  };

  // Declaration order matters: dir_, store_ and manager_ are built before frame_, which uses them,
  // and frame_ is destroyed before them.
  vxtest::TempDir dir_;
  cv::test::StoreScope store_;
  cv::THttpViewManager manager_;
  THttpViewFrame frame_{store_.Setup(cv::Edition::StandAlone), nullptr, &manager_};
  // Not owning; the module owns the fetcher.
  Fetcher* fetcher_ = nullptr;
  std::unique_ptr<cv::TAutoUpdateDataModule> previous_;
  UpdatePrompts oldPrompts_;
  QStringList offers;
  bool acceptOffer = true;
};

TEST_F(ViewToolsTest, TheFourActionsAreEnabled) {
  for (const char* name : {"AboutAction", "EncodeDecodeAction", "CheckUpdateAction", "AutoCheckUpdateAction"})
    EXPECT_TRUE(Action(name)->isEnabled()) << name;
  // Emitting the signal runs the menu's preparation slots, just as opening the menu would.
  emit frame_.Menus().AboutPopupMenu->aboutToShow();  // preparing the menu keeps them so
  EXPECT_TRUE(Action("AboutAction")->isEnabled());
  EXPECT_TRUE(Action("AutoCheckUpdateAction")->isChecked());
}

TEST_F(ViewToolsTest, AboutActionShowsTheBoxOfTheEditionModally) {
  auto box = MakeAboutBox(frame_);
  EXPECT_EQ(box->HomeURL.toStdString(), cv::HomePageUrl());
  EXPECT_EQ(box->MailAddress.toStdString(), cv::SupportMailAddress());
  EXPECT_FALSE(box->AboutIcon->pixmap().isNull());
  // The test program has no version block: "V" and "About ".
  EXPECT_EQ(box->VerLabel->text(), "V");
  box = MakeAboutBox(frame_, CV_VERSION_PROBE_LIBRARY);
  test::Snapshot(*box, "about_box");
  box.reset();
  bool shownModally = false;
  // A zero-delay timer fires inside the modal loop started by trigger, finds the box there and
  // closes it. If the box were not modal, shownModally would stay false.
  QTimer::singleShot(0, [&] {
    if (auto* modal = qobject_cast<TAboutBox*>(QApplication::activeModalWidget())) {
      shownModally = true;
      modal->OKButton->click();
    }
  });
  Action("AboutAction")->trigger();  // returns once the box is closed
  EXPECT_TRUE(shownModally);
  EXPECT_TRUE(frame_.findChildren<TAboutBox*>().isEmpty());  // freed afterwards
}

TEST_F(ViewToolsTest, EachEncodeDecodeRunOpensAnotherWindow) {
  Action("EncodeDecodeAction")->trigger();
  Action("EncodeDecodeAction")->trigger();
  auto forms = frame_.findChildren<TEncodeDecodeForm*>();
  // ASSERT rather than EXPECT, because the next line indexes the list.
  ASSERT_EQ(forms.size(), 2);
  EXPECT_TRUE(forms[0]->isVisible());
  forms[0]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(frame_.findChildren<TEncodeDecodeForm*>().size(), 1);
}

TEST_F(ViewToolsTest, ManualCheckTellsNoUpdateOrOffersTheReleasePage) {
  test::PromptRecorder prompts;
  OpenRecorder opened;
  Action("CheckUpdateAction")->trigger();
  WaitForCheck();
  ASSERT_EQ(prompts.infos.size(), 1);
  EXPECT_TRUE(prompts.infos[0].startsWith("There is no update available")) << prompts.infos[0].toStdString();
  fetcher_->version = "99.1";
  Action("CheckUpdateAction")->trigger();
  WaitForCheck();
  ASSERT_EQ(offers.size(), 1);
  EXPECT_TRUE(offers[0].contains("99.1"));
  EXPECT_EQ(opened.urls, QStringList{"https://kestrova.example/ombrix/download"});
}

TEST_F(ViewToolsTest, TheCheckMarkFollowsTheSettingAndReachesTheModule) {
  vxtest::TempDir dir;
  // A fresh store in its own directory, so the setting starts out unstored.
  plat::SettingsStore store(plat::SettingsRoot::CurrentUser, dir.Path());
  cv::ViewSettings settings(store, cv::Edition::StandAlone);
  auto& module = cv::GetAutoUpdateDataModule();
  LoadAutoUpdateSetting(frame_, settings);  // never stored: on
  EXPECT_TRUE(module.AutoCheckEnabled);
  Action("AutoCheckUpdateAction")->trigger();  // the user clears it
  EXPECT_FALSE(module.AutoCheckEnabled);
  EXPECT_FALSE(StoreAutoUpdateSetting(frame_, settings));
  EXPECT_EQ(settings.ReadProperty(cv::kAutoCheckUpdateChecked), false);
  // The mark is set against the stored value, so the load that follows must show that it
  // overwrites the action's state.
  Action("AutoCheckUpdateAction")->setChecked(true);
  LoadAutoUpdateSetting(frame_, settings);
  EXPECT_FALSE(Action("AutoCheckUpdateAction")->isChecked());
}

TEST_F(ViewToolsTest, AFileAboutToStartStopsTheCaptureOfTheLatestView) {
  int stops = 0;
  // Stop is enabled first, because a disabled action does not emit triggered.
  QObject::connect(&frame_.CaptureControls().StopAction(), &QAction::triggered, [&] { ++stops; });
  frame_.CaptureControls().StopAction().setEnabled(true);
  bool canStart = true;
  cv::GetAutoUpdateDataModule().AutoUpgraderFileStart(canStart);
  EXPECT_EQ(stops, 1);
  {
    // While this later frame exists, it is the bound view; its own Stop is not counted, so the
    // count stays at 1.
    THttpViewFrame later(store_.Setup(cv::Edition::StandAlone), nullptr, &manager_);
    cv::GetAutoUpdateDataModule().AutoUpgraderFileStart(canStart);  // the later view's Stop
    EXPECT_EQ(stops, 1);
  }
  // The view that stays keeps the grid actions the two views shared.
  for (const char* name : {"GrdCopyRowAction", "GrdExportToTextAction", "GrdSelectAllRowAction"}) {
    QAction* a = Action(name);
    ASSERT_TRUE(a) << name;
    EXPECT_TRUE(test::HasEffect(*a)) << name;
  }
  // After the later view is destroyed, no view is bound, not even the first one.
  cv::GetAutoUpdateDataModule().AutoUpgraderFileStart(canStart);  // it went: nobody is bound
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace cvqt
