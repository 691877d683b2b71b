/*
 * Adds log, filter, compare and cache commands to an HTTP view frame. TViewLogTools builds the
 * Load and Save toolbar actions with the Save menu, the Filters menu, and the compare and
 * cache-tool actions. Each slot runs through Guard, which reports exceptions and keeps them out of
 * the event loop. Every question to the user goes through the LogToolDialogs hooks, and
 * DefaultLogToolDialogs supplies the Qt dialogs for them. Loading and saving run in
 * RunWithProgress, which puts the file work on a worker thread while the GUI thread runs an event
 * loop behind a modal progress dialog.
 */
#include "cvqt/forms/ViewLogTools.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <ctime>
#include <exception>
#include <thread>

#include "cv/GridExport.h"
#include "cv/HttpView.h"
#include "cv/TextViewer.h"
#include "cvqt/actions/GridActionsModule.h"
#include "cvqt/dialogs/FilterDialog.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/menus/GridMenus.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/SlotGuard.h"
#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/IntfList.h"
#include "vx/Trace.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

namespace cvqt {

namespace {

// Latin1 converts one byte per character. Path and FromPath go through QFile's local 8-bit file
// name encoding, so paths convert both ways between std::string and QString.
QString Latin1(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
std::string Path(const QString& s) { return QFile::encodeName(s).toStdString(); }
QString FromPath(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// The Save menu: caption and format code (0 for a separator row).
struct SaveItem {
  const char* caption;
  int code;  // -1: separator
};
// Entries with code -1 become separators. Every other code is stored in its action's data and
// passed to SaveWithDialog.
constexpr SaveItem kSaveItems[] = {
    {"Save...", cv::lfNativeLog},
    {nullptr, -1},
    {"Export to XML...", cv::lfFullXMLLog},
    {"Export to XML... (without Response Stream)", cv::lfCompactXMLLog},
    {nullptr, -1},
    {"Export To Excel File...", cv::lfSpreadsheet},
    {"Export To HTML File...", cv::lfHTML},
    {"Export To Text File...", cv::lfText},
    {nullptr, -1},
    {"Export URL List to Text File...", cv::lfURLList},
    {"Export Response Content to Dir...", cv::lfContentToDir},
};

// Uses the '|' separated form that QtFileFilter and FilterSuffix read: the caption, then the
// patterns.
constexpr std::string_view kFilterFileFilter = "Filter File(*.flt)|*.flt";

// The filters of the dialogs read as their captions (see QtFileFilter).
constexpr QFileDialog::Options kLogDialogOptions = QFileDialog::HideNameFilterDetails;

// Creates the folder and any missing parents before a dialog opens in it. The result of mkpath is
// ignored, and the path is returned unchanged.
std::string Ensure(const std::string& folder) {
  QDir().mkpath(FromPath(folder));
  return folder;
}

}  // namespace

QString QtFileFilter(std::string_view filter) {
  // Each entry as Qt reads it, "Caption (*.a *.b)" ("*.*" as "*"), with the caption as given: the
  // dialogs hide the part in parentheses (kLogDialogOptions), so an entry reads as its caption
  // ("Ombrix Native Log File(*.oxlog)", "*.*") and takes the files its patterns name.
  QStringList out;
  for (const cv::FileDialogFilterEntry& e : cv::FileDialogFilterEntries(filter))
    out << Latin1(e.caption) + QStringLiteral(" (") + Latin1(e.patterns) + QStringLiteral(")");
  // Qt separates filter entries with ";;".
  return out.join(QStringLiteral(";;"));
}

QString FilterSuffix(std::string_view filter) {
  // The first pattern of the first entry: "*.xml" gives "xml"; a pattern with wildcards after its dot
  // ("*.*") names no suffix.
  const QString first = Latin1(filter).section(QLatin1Char('|'), 1, 1).section(QLatin1Char(';'), 0, 0).trimmed();
  if (!first.startsWith(QLatin1String("*."))) return {};
  const QString suffix = first.mid(2);
  return suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?')) ? QString() : suffix;
}

LogToolDialogs DefaultLogToolDialogs() {
  LogToolDialogs d;
  d.openFile = [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter, nullptr, kLogDialogOptions);
  };
  d.saveFile = [](QWidget* parent, const QString& caption, const QString& proposed, const QString& filter,
                  const QString& suffix) {
    QFileDialog dialog(parent, caption, proposed, filter);
    dialog.setOptions(dialog.options() | kLogDialogOptions);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    // A folder (ending in '/') opens with no name proposed; a file name is proposed in its folder.
    if (!proposed.endsWith(QLatin1Char('/'))) dialog.selectFile(proposed);
    // Cancel, or an accept with no selected file, gives an empty string, which every caller treats
    // as Cancel.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                  : QString();
  };
  d.chooseFolder = [](QWidget* parent, const QString& caption, const QString& folder) {
    return QFileDialog::getExistingDirectory(parent, caption, folder);
  };
  d.compareFailed = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ombrix"), text, QMessageBox::NoButton, parent);
    QPushButton* select = box.addButton(QObject::tr("Select..."), QMessageBox::YesRole);
    QPushButton* download = box.addButton(QObject::tr("Download..."), QMessageBox::NoRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // Returns 0 for Select..., 1 for Download..., and 2 for Cancel or a box closed some other way.
    // CompareSelected switches on these codes.
    return box.clickedButton() == select ? 0 : box.clickedButton() == download ? 1 : 2;
  };
  d.open = [](const QString& target) {
    const QUrl url = target.startsWith(QLatin1String("https://")) ? QUrl(target) : QUrl::fromLocalFile(target);
    QDesktopServices::openUrl(url);
  };
  d.launch = [](const QString& program, const QStringList& arguments) {
    // The program is started detached and not waited for. false means it could not be started.
    return QProcess::startDetached(program, arguments);
  };
  return d;
}

// With no manager given, the shared one from cv::GetViewManager is used. As a QObject child of the
// frame, the tools are deleted with it.
TViewLogTools::TViewLogTools(THttpViewFrame& frame, cv::THttpViewManager* manager)
    : QObject(&frame),
      frame_(frame),
      manager_(manager ? *manager : cv::GetViewManager()),
      dialogs_(DefaultLogToolDialogs()),
      filterFolder_(cv::FilterFolder()) {
  setObjectName("ViewLogTools");
  loadAction_ = new QAction(tr("Load..."), this);
  loadAction_->setObjectName("LoadFromFileAction");
  loadAction_->setToolTip(tr("Stop logging and Load log from file"));
  connect(loadAction_, &QAction::triggered, this, [this] {
    Guard("THttpViewFrame.LoadFromFileActionExecute", [&] {
      // The dialog opens in the default log folder, which is created first. An empty answer loads
      // nothing.
      const QString file = dialogs_.openFile(Parent(), tr("Load"), FromPath(Ensure(cv::DefaultLogFolder())),
                                             QtFileFilter(cv::kOpenLogDialogFilter));
      if (!file.isEmpty()) LoadLogFile(file);
    });
  });

  saveMenu_ = new QMenu(&frame);
  saveMenu_->setObjectName("SavePopupMenu");
  for (const SaveItem& item : kSaveItems) {
    if (item.code < 0) {
      saveMenu_->addSeparator();
      continue;
    }
    QAction* a = saveMenu_->addAction(tr(item.caption));
    a->setData(item.code);
    if (item.code == cv::lfNativeLog) {
      a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
      saveMenu_->setDefaultAction(a);
    }
    // Save codes are non-negative here, so narrowing to the uint8_t that SaveWithDialog takes
    // keeps them.
    const uint8_t code = static_cast<uint8_t>(item.code);
    connect(a, &QAction::triggered, this, [this, code] {
      Guard("THttpViewFrame.SaveToFileActionExecute", [&] { SaveWithDialog(code); });
    });
  }
  // Opening the menu hides a tip being shown.
  connect(saveMenu_, &QMenu::aboutToShow, this, [this] { frame_.TipStaticText().hide(); });
  saveAction_ = new QAction(tr("Save Log As..."), this);
  saveAction_->setObjectName("SaveToFileAction");
  saveAction_->setIconText(tr("Save"));  // the button's caption
  // Clicking the button itself saves a native log. Its arrow, set to MenuButtonPopup below, opens
  // the full Save menu.
  saveAction_->setMenu(saveMenu_);
  connect(saveAction_, &QAction::triggered, this,
          [this] { Guard("THttpViewFrame.SaveToFileActionExecute", [&] { SaveWithDialog(cv::lfNativeLog); }); });

  filtersMenu_ = new QMenu(&frame);
  filtersMenu_->setObjectName("FiltersPopupMenu");
  // This separator is the menu's first action. BuildFiltersMenu inserts the filter names in front
  // of it.
  filtersSeparator_ = filtersMenu_->addSeparator();
  connect(filtersMenu_->addAction(tr("Customize Current Filter...")), &QAction::triggered, this,
          [this] { Guard("THttpViewFrame.CustomizeFilter", [&] { CustomizeCurrentFilter(); }); });
  connect(filtersMenu_->addAction(tr("Save Current Filter...")), &QAction::triggered, this,
          [this] { Guard("THttpViewFrame.SaveCurrentFilter", [&] { SaveCurrentFilter(); }); });
  filtersMenu_->addSeparator();
  refreshFiltersAction_ = filtersMenu_->addAction(tr("Refresh Filters"));
  refreshFiltersAction_->setObjectName("RefreshFiltersAction");
  connect(refreshFiltersAction_, &QAction::triggered, this,
          [this] { Guard("THttpViewFrame.RefreshFiltersActionExecute", [&] { BuildFiltersMenu(); }); });

  // Load and Save follow Pause on the toolbar (the Filter button is the menus', after View).
  QToolBar& bar = frame.ToolBar();
  // The two actions are inserted in front of the frame's AutoScroll action on the toolbar.
  bar.insertActions(&frame.AutoScrollAction(), {loadAction_, saveAction_});
  ShowGlyphOnly(bar, *loadAction_, frame.style()->standardIcon(QStyle::SP_DialogOpenButton));
  if (auto* b = qobject_cast<QToolButton*>(bar.widgetForAction(saveAction_)))
    b->setPopupMode(QToolButton::MenuButtonPopup);

  const struct {
    const char* caption;
    const char* name;
    bool noZip, onlyHeaders;
  } compares[] = {
      {"Compare(Raw Data)", "CompareRawAction", false, false},
      {"Compare(Decompression and No Chunked)", "CompareDecompressedAction", true, false},
      {"Compare(Only Headers)", "CompareHeadersAction", false, true},
  };
  // Each compare variant captures its own noZip and onlyHeaders flags. Reset Compare Program is
  // appended last, so compareActions_ holds four actions.
  for (const auto& c : compares) {
    auto* a = new QAction(tr(c.caption), this);
    a->setObjectName(c.name);
    const bool noZip = c.noZip, onlyHeaders = c.onlyHeaders;
    connect(a, &QAction::triggered, this,
            [this, noZip, onlyHeaders] { Guard("THttpViewFrame.CompareSelected", [&] { CompareSelected(noZip, onlyHeaders); }); });
    compareActions_.push_back(a);
  }
  auto* reset = new QAction(tr("Reset Compare Program..."), this);
  reset->setObjectName("ResetCompareProgramAction");
  connect(reset, &QAction::triggered, this, [this] { Guard("THttpViewFrame.ChooseCompareProgram", [&] { ChooseCompareProgram(); }); });
  compareActions_.push_back(reset);

  const bool addon = frame.Core().Setup().edition == cv::Edition::AddOn;
  const bool available = cv::CacheToolsAvailable(addon);
  // When cache tools are unavailable for this edition, every cache action is disabled and its
  // caption gets the kWinInetOnlySuffix text.
  const QString suffix = available ? QString() : Latin1(cv::kWinInetOnlySuffix);
  const struct {
    const char* caption;
    const char* name;
    std::function<void()> run;
  } tools[] = {
      {"Clear All Sessions' Caches", "ClearSessionCacheAction",
       [this] { ClearCacheOf(frame_.Core().GetVisibleRequests()); }},
      {"Clear Selected Sessions' Cache", "ClearSelectedURLCacheAction",
       [this] { ClearCacheOf(frame_.Core().GetSelectedRequests()); }},
      {"Clear All In-Memory Cookies", "ClearInMemoryCookiesAction", [] { cv::ClearInMemoryCookies(); }},
      {"Clear All Sessions' Persistent Cookie", "ClearAllPersistentCookieAction",
       [this] {
         const auto requests = frame_.Core().GetVisibleRequests();
         // An empty request list stops with a tip. Otherwise a clearing tip shows first and is
         // then replaced by the count of cookies cleared.
         if (requests.empty()) return ShowInfoTip(std::string(cv::kRequestListEmptyTip), 2, 5000);
         ShowInfoTip(std::string(cv::kClearingTip), 2, 5000);
         const int32_t n = cv::ClearPersistentCookies(requests, nullptr, true);
         ShowInfoTip(vx::Format(cv::kCookiesClearedTip, n), 2, 5000);
       }},
      {"Clear Selected Sessions' Persistent Cookie", "ClearSelectedURLCookieAction",
       [this] {
         const auto requests = frame_.Core().GetSelectedRequests();
         if (requests.empty()) return ShowInfoTip(std::string(cv::kNoURLSelectedTip), 0, 5000);
         ShowInfoTip(std::string(cv::kClearingTip), 2, 5000);
         // Outside the AddOn edition, clearing the selected sessions' cookies also clears all
         // in-memory cookies first.
         if (frame_.Core().Setup().edition != cv::Edition::AddOn) cv::ClearInMemoryCookies();
         const int32_t n = cv::ClearPersistentCookies(requests, nullptr, true);
         ShowInfoTip(vx::Format(cv::kCookiesClearedTip, n), 2, 5000);
       }},
  };
  for (const auto& t : tools) {
    auto* a = new QAction(tr(t.caption) + suffix, this);
    a->setObjectName(t.name);
    a->setEnabled(available);
    // The std::function is copied into the slot because the tools array is local to the
    // constructor.
    auto run = t.run;
    connect(a, &QAction::triggered, this, [this, run] { Guard("THttpViewFrame.CacheTools", run); });
    cacheActions_.push_back(a);
  }

  // The Filters menu is filled once here. Refresh Filters and saving a filter rebuild it.
  BuildFiltersMenu();
}

TViewLogTools::~TViewLogTools() = default;

// Dialogs are parented to the frame's top-level window.
QWidget* TViewLogTools::Parent() const { return frame_.window(); }

// A std::exception goes to the frame's ApplicationException, and anything else is only traced
// under the routine's name. Nothing is rethrown.
void TViewLogTools::Guard(const char* routine, const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    frame_.ApplicationException(e);
  } catch (...) {
    vx::TraceException(routine);
  }
}

// ---- Worker ---------------------------------------------------------------------------------------

bool TViewLogTools::RunWithProgress(const QString& label, const std::function<bool(const cv::LogCallbacks&)>& work) {
  // cancel, done and total are atomics read and written from both threads. error and result are
  // written by the worker and read only after join. finished is set on the GUI thread by the call
  // the worker posts last.
  std::atomic<bool> cancel{false};
  std::atomic<int64_t> done{0}, total{0};
  std::exception_ptr error;
  bool finished = false;
  // The range 0..0 shows a busy indicator until a total arrives. Auto reset and auto close are
  // off, so reaching the maximum does not end the dialog, and it appears only after 300 ms.
  QProgressDialog dialog(label, tr("Cancel"), 0, 0, Parent());
  dialog.setObjectName("LogProgressDialog");
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setMinimumDuration(300);
  dialog.setAutoReset(false);
  dialog.setAutoClose(false);
  connect(&dialog, &QProgressDialog::canceled, &dialog, [&] { cancel = true; });
  cv::LogCallbacks callbacks;
  // Returning false tells the work to stop once Cancel has been pressed.
  callbacks.Progress = [&](int64_t d, int64_t t) {
    done = d;
    total = t;
    return !cancel.load();
  };
  // A failed XML entry asks the user on the GUI thread; the worker waits for the answer.
  callbacks.Ask = [&](const std::string& text) {
    bool yes = false;
    QMetaObject::invokeMethod(
        &dialog,
        [&] {
          yes = QMessageBox::question(Parent(), QStringLiteral("Ombrix"), Latin1(text)) == QMessageBox::Yes;
        },
        Qt::BlockingQueuedConnection);
    return yes;
  };
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(100);
  // Every 100 ms the GUI thread copies the worker's counts into the dialog, clamped to INT32_MAX
  // because the dialog takes int. For example, a total of 5000000000 shows as 2147483647.
  connect(&tick, &QTimer::timeout, &dialog, [&] {
    const int64_t t = total.load();
    if (t > 0 && dialog.maximum() != static_cast<int>(std::min<int64_t>(t, INT32_MAX)))
      dialog.setMaximum(static_cast<int>(std::min<int64_t>(t, INT32_MAX)));
    if (t > 0) dialog.setValue(static_cast<int>(std::min<int64_t>(done.load(), INT32_MAX)));
  });
  tick.start();
  bool result = false;
  std::thread worker([&] {
    try {
      result = work(callbacks);
    } catch (...) {
      error = std::current_exception();
    }
    // The call is queued to the loop's thread, so finished is set and the loop quit on the GUI
    // thread after the work has returned or thrown.
    QMetaObject::invokeMethod(&loop, [&] {
      finished = true;
      loop.quit();
    }, Qt::QueuedConnection);
  });
  // The GUI keeps painting while the worker reads or writes; input waits behind the modal dialog.
  while (!finished) loop.exec();
  // The join must come before error and result are read, and before the locals the worker refers
  // to go out of scope.
  worker.join();
  tick.stop();
  // A worker exception is rethrown on the GUI thread, where the caller's Guard reports it. A
  // cancelled run returns false even if the work itself succeeded.
  if (error) std::rethrow_exception(error);
  return result && !cancel.load();
}

// ---- Logs ---------------------------------------------------------------------------------------

void TViewLogTools::LoadLogFile(const QString& fileName) {
  Guard("THttpViewFrame.LoadLogFile", [&] {
    frame_.BeginWaitOperation();
    struct End {
      THttpViewFrame& f;
      ~End() { f.EndWaitOperation(); }
    } end{frame_};
    const std::string file = Path(fileName);
    vx::Ref<vx::IIntfList> requests = vx::NewIntfList(wi::IwiRequest::IID);
    std::optional<cv::LogFileInfo> info;
    const bool read = RunWithProgress(tr("Loading %1").arg(QFileInfo(fileName).fileName()), [&](const cv::LogCallbacks& c) {
      info = cv::ReadLogFile(requests.get(), file, c);
      return info.has_value();
    });
    // Cancel, a failed read or a missing LogFileInfo leaves the current session unchanged.
    if (!read || !info) return;
    // The session is replaced in one step on the GUI thread.
    cv::AdoptLoadedLog(frame_.Core(), manager_, requests.get(), *info, file, *this);
  });
}

bool TViewLogTools::SaveLogAs(uint8_t format, const QString& target) {
  vx::Ref<vx::IIntfList> requests = cv::RequestsToSave(frame_.Core());
  // When there is nothing to save, returns false without entering the wait state. Otherwise grid
  // timers stop for the whole save, and End restarts them and ends the wait on every exit path.
  if (requests->GetCount() == 0) return false;
  frame_.BeginWaitOperation();
  manager_.StopGridTimers();
  struct End {
    THttpViewFrame& f;
    cv::THttpViewManager& m;
    ~End() {
      m.StartGridTimers();
      f.EndWaitOperation();
    }
  } end{frame_, manager_};
  const std::string file = Path(target);
  switch (format) {
    // Spreadsheet, HTML and text export what the grid shows, on the GUI thread, and always count
    // as success. All other formats export the requests on the worker with progress.
    case cv::lfSpreadsheet:
    case cv::lfHTML:
    case cv::lfText:
      ExportGrid(format, file);
      return true;
    default:
      return RunWithProgress(tr("Saving %1").arg(QFileInfo(target).fileName()),
                             [&](const cv::LogCallbacks& c) { return cv::ExportRequests(requests.get(), format, file, c); });
  }
}

void TViewLogTools::SaveWithDialog(uint8_t format) {
  // When the grid shows no records, a tip appears instead of a dialog.
  if (frame_.Core().Engine().ShownCount() == 0) {
    ShowInfoTip(std::string(cv::kNoLogRecordTip), 1, cv::kLogTipMilliseconds);
    return;
  }
  const std::string folder = Ensure(cv::DefaultLogFolder());
  QString target;
  if (format == cv::lfContentToDir) {
    const QString chosen = dialogs_.chooseFolder(Parent(), tr("Export Response Content to Dir"), FromPath(folder));
    if (chosen.isEmpty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // cv::ContentExportTarget builds the target from the chosen folder and the current local time.
    target = FromPath(cv::ContentExportTarget(Path(chosen), local));
  } else {
    // The proposed name is the log folder plus a base name taken from the previous save, so
    // repeated saves start from the last name.
    const QString proposed = FromPath(folder) + "/" + FromPath(cv::SaveDialogBaseName(Path(lastSaveName_)));
    const QString filter = QtFileFilter(cv::SaveDialogFilter(format));
    // A name typed without an extension gets the chosen format's, so Load (which goes by the
    // extension) reads an XML log saved as "walk1" again.
    target = dialogs_.saveFile(Parent(), tr("Save"), proposed, filter, FilterSuffix(cv::SaveDialogFilter(format)));
    if (target.isEmpty()) return;
    lastSaveName_ = target;
  }
  // The file is opened afterwards only if the save succeeded and the format is one that opens
  // after saving.
  if (SaveLogAs(format, target) && cv::OpensAfterSave(format)) dialogs_.open(target);
}

// ---- cv::ILogViewHost ---------------------------------------------------------------------------

void TViewLogTools::ShowInfoTip(const std::string& text, int kind, int milliseconds) {
  frame_.ShowInfoTip(Latin1(text), kind, milliseconds);
}

void TViewLogTools::ShowVersion2View() {
  // The View menu's own command: the stored layout is forgotten and the classic layout applied.
  if (QAction* a = frame_.Menus().Action("Version2ViewAction")) a->trigger();
}

void TViewLogTools::GroupByWebPage() {
  TGridMenus& menus = frame_.Menus();
  // Groups the grid by web page and shows the group-by box.
  menus.SetGrouping(cv::GridColumn::WebPageID, true);
  menus.SetGroupByBoxShown(true);
}

void TViewLogTools::ClearCacheOf(const std::vector<vx::Ref<wi::IwiRequest>>& requests) {
  if (requests.empty()) return ShowInfoTip(std::string(cv::kRequestListEmptyTip), 0, 5000);
  // Works on the given requests only. An empty list shows a tip and deletes nothing.
  const int32_t n = cv::DeleteCacheEntries(requests);
  // The detail view shows the focused request again, its cache entry now marked deleted.
  cv::THttpViewCore& core = frame_.Core();
  if (auto focused = core.GetFocusedRequest()) core.FocusedRecordChanged(core.Engine().RecordOf(focused.get()));
  ShowInfoTip(vx::Format(cv::kCacheClearedTip, n), 2, 5000);
}

void TViewLogTools::Repaint() { frame_.RequestGrid().viewport()->update(); }

void TViewLogTools::ExportGrid(uint8_t format, const std::string& fileName) {
  // What the grid shows: its visible columns in header order, every row with its groups expanded.
  auto source = TGridActionsModule::ExportSource(frame_.RequestGrid(), /*selectedOnly=*/false);
  // Any format other than spreadsheet or HTML maps to text. SaveLogAs sends only these three
  // formats here.
  const cv::GridExportFormat kind = format == cv::lfSpreadsheet ? cv::GridExportFormat::Spreadsheet
                                    : format == cv::lfHTML     ? cv::GridExportFormat::Html
                                                               : cv::GridExportFormat::Text;
  cv::ExportGrid(*source, kind, fileName);
}

// ---- Filters ------------------------------------------------------------------------------------

void TViewLogTools::BuildFiltersMenu() {
  // Only the actions in filterItems_ are removed, and deleteLater defers their deletion to the
  // event loop. The fixed commands stay in place.
  for (QAction* a : filterItems_) {
    filtersMenu_->removeAction(a);
    a->deleteLater();
  }
  filterItems_.clear();
  const auto names = cv::ListFilterFiles(filterFolder_);
  // Inserted at the top, last name first, so the names read in ascending order.
  QAction* before = filtersMenu_->actions().isEmpty() ? nullptr : filtersMenu_->actions().front();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    auto* a = new QAction(FromPath(*it), filtersMenu_);
    a->setData(111);  // the filter items' group
    const QString name = a->text();
    connect(a, &QAction::triggered, this, [this, name] { Guard("THttpViewFrame.FilterMenuClick", [&] { LoadFilter(name); }); });
    filtersMenu_->insertAction(before, a);
    before = a;
    filterItems_.push_back(a);
  }
  emit FiltersMenuRebuilt();
}

void TViewLogTools::LoadFilter(const QString& name) {
  // The name is the menu text, resolved inside filterFolder_. A bad filter file shows its message
  // and leaves the applied filter as it was.
  const std::string path = cv::FilterFilePath(filterFolder_, Path(name));
  try {
    ApplyFilter(cv::LoadFilterFile(path));
  } catch (const cv::EFilterFile& e) {
    ShowError(Parent(), Latin1(e.Message()));
  }
}

void TViewLogTools::ApplyFilter(cv::FilterCriteria criteria) {
  // filter_ keeps the criteria, so Save and Customize start from what is applied.
  filter_ = std::move(criteria);
  frame_.Core().SetFilter(cv::MakeRowFilter(filter_));
}

void TViewLogTools::SaveCurrentFilter() {
  // The folder itself, with no name proposed: the user names the filter, and it is saved where the
  // Filter menu lists it.
  const QString folder = FromPath(Ensure(filterFolder_)) + QLatin1Char('/');
  const QString file = dialogs_.saveFile(Parent(), tr("Save Current Filter"), folder, QtFileFilter(kFilterFileFilter),
                                         FilterSuffix(kFilterFileFilter));
  // Cancel saves nothing. After a save the menu is rebuilt so the new file is listed.
  if (file.isEmpty()) return;
  cv::SaveFilterFile(Path(file), filter_);
  BuildFiltersMenu();
}

void TViewLogTools::CustomizeCurrentFilter() {
  TFilterDialog dialog(filter_, Parent());
  // Save As inside the dialog applies its criteria at once and then asks for a file. OK applies
  // the final criteria. Cancel keeps whatever was applied, including a Save As.
  dialog.OnSaveAs = [this](const cv::FilterCriteria& c) {
    ApplyFilter(c);
    SaveCurrentFilter();
    BuildFiltersMenu();
  };
  if (dialog.exec() == QDialog::Accepted) ApplyFilter(dialog.Criteria());
}

// ---- Compare ------------------------------------------------------------------------------------

void TViewLogTools::CompareSelected(bool noZip, bool onlyHeaders) {
  const auto selected = frame_.Core().GetSelectedRequests();
  // At least two selected requests are needed, and only the first two are compared. Their texts
  // are written to two files that are passed to the compare program.
  if (selected.size() < 2) return;
  const cv::Edition edition = frame_.Core().Setup().edition;
  const bool addon = edition == cv::Edition::AddOn;
  const auto [file1, file2] = compareFiles_.Write(cv::CompareFileText(*selected[0], noZip, onlyHeaders, addon),
                                                  cv::CompareFileText(*selected[1], noZip, onlyHeaders, addon));
  std::string program = cv::ReadCompareUtility(edition);
  // A missing or non-executable program offers three choices: Select, which reads the setting
  // again; Download, which opens the page and stops; or Cancel.
  if (program.empty() || !QFileInfo(FromPath(program)).isExecutable()) {
    switch (dialogs_.compareFailed(Parent(), Latin1(cv::kCompareLaunchFailed))) {
      case 0:
        ChooseCompareProgram();
        program = cv::ReadCompareUtility(edition);
        break;
      case 1:
        dialogs_.open(Latin1(cv::kCompareToolDownloadPage));
        return;
      default:
        return;
    }
  }
  // Checked again because choosing may have been cancelled or may have picked an unusable file.
  if (program.empty() || !QFileInfo(FromPath(program)).isExecutable()) return;
  // argv[0] is the program, and the remaining entries are its arguments, converted back to QString
  // file names.
  const auto argv = cv::CompareArgv(program, file1, file2);
  QStringList arguments;
  for (size_t i = 1; i < argv.size(); ++i) arguments << FromPath(argv[i]);
  if (!dialogs_.launch(FromPath(argv[0]), arguments))
    ShowInfoTip(vx::Format("Cannot start \"%s\"", program), 1, 5000);
}

void TViewLogTools::ChooseCompareProgram() {
  // Installed compare programs are suggested: the dialog starts where the first one lives.
  const auto installed = cv::InstalledComparePrograms();
  // /usr/bin is used when no compare program is found.
  const QString folder = installed.empty() ? QStringLiteral("/usr/bin") : QFileInfo(FromPath(installed.front())).path();
  // Programs have no extension here: every file is offered.
  const QString file = dialogs_.openFile(Parent(), tr("Select a comparison tool"), folder,
                                         tr("Programs (*)"));
  // The choice is stored per edition. Cancel keeps the previous one.
  if (!file.isEmpty()) cv::WriteCompareUtility(frame_.Core().Setup().edition, Path(file));
}

}  // namespace cvqt
