// The capture view's file and tool commands: Load and the Save menu (logs and exports, read and
// written on a worker thread behind a progress dialog with Cancel, the grid taking a loaded session in
// one step), the Filters menu and filter dialog, the compare of two requests in the user's compare
// program, and the cache and cookie tools. The rules are the core's (cv/LogSession.h,
// cv/FilterCriteria.h, cv/CompareTools.h); this unit gives them actions, menus and dialogs.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "cv/CompareTools.h"
#include "cv/FilterCriteria.h"
#include "cv/LogSession.h"

class QAction;
class QMenu;
class QWidget;

namespace cvqt {

class THttpViewFrame;

// The answers the commands ask of the user, replaceable so tests run without modal dialogs. Empty
// strings are "cancelled".
struct LogToolDialogs {
  // An open dialog: caption, start folder, filter in Qt's form (QtFileFilter).
  std::function<QString(QWidget*, const QString& caption, const QString& folder, const QString& filter)> openFile;
  // A save dialog: caption, proposed path (a folder ending in '/' proposes no name), filter in Qt's
  // form, the suffix a name typed without one gets.
  std::function<QString(QWidget*, const QString& caption, const QString& proposed, const QString& filter,
                        const QString& suffix)>
      saveFile;
  std::function<QString(QWidget*, const QString& caption, const QString& folder)> chooseFolder;
  // The compare program's failure box: 0 "Select...", 1 "Download...", 2 Cancel.
  std::function<int(QWidget*, const QString& text)> compareFailed;
  // Opens a file, a folder or a web page with the desktop's opener.
  std::function<void(const QString& target)> open;
  // Starts a program with an argument list (never a shell); false when it could not start.
  std::function<bool(const QString& program, const QStringList& arguments)> launch;
};
LogToolDialogs DefaultLogToolDialogs();

// Converts a "Name(*.a;*.b)|*.a;*.b|..." filter into the form of Qt's file dialogs:
// "Name(*.a;*.b) (*.a *.b);;..." (cv::FileDialogFilterEntries, entries joined by ";;"); the dialogs
// hide the part Qt reads, so each entry reads as its caption.
QString QtFileFilter(std::string_view filter);
// The suffix the first entry's first pattern names ("xml" for "...|*.xml|..."); empty for "*.*".
QString FilterSuffix(std::string_view filter);

class TViewLogTools : public QObject, private cv::ILogViewHost {
  Q_OBJECT

 public:
  // Adds the Load and Save buttons to the frame's toolbar after Pause (the menus add the Filter
  // button with FiltersPopupMenu).
  explicit TViewLogTools(THttpViewFrame& frame, cv::THttpViewManager* manager = nullptr);
  ~TViewLogTools() override;

  void SetDialogs(LogToolDialogs dialogs) { dialogs_ = std::move(dialogs); }

  QAction& LoadFromFileAction() noexcept { return *loadAction_; }
  QAction& SaveToFileAction() noexcept { return *saveAction_; }
  QMenu& SavePopupMenu() noexcept { return *saveMenu_; }
  // The Filter button's menu: the filter names, then the fixed items.
  QMenu& FiltersPopupMenu() noexcept { return *filtersMenu_; }
  QAction& RefreshFiltersAction() noexcept { return *refreshFiltersAction_; }
  // The record menu's compare items and the Tools menu's cache and cookie items.
  const std::vector<QAction*>& CompareActions() const noexcept { return compareActions_; }
  const std::vector<QAction*>& CacheActions() const noexcept { return cacheActions_; }

  // ---- Logs ----
  // Reads the file on a worker thread (progress, Cancel), then replaces the session in one step. A
  // file that cannot be read leaves the session and shows the error as a red tip.
  void LoadLogFile(const QString& fileName);
  // Saves or exports the visible requests (cv::LogFormat); false when nothing was written.
  bool SaveLogAs(uint8_t format, const QString& target);
  void SaveWithDialog(uint8_t format);

  // ---- Filters ----
  void BuildFiltersMenu();
  void LoadFilter(const QString& name);
  void SaveCurrentFilter();
  void CustomizeCurrentFilter();
  void ApplyFilter(cv::FilterCriteria criteria);
  const cv::FilterCriteria& CurrentFilter() const noexcept { return filter_; }
  // Where filter files live (tests point it elsewhere).
  void SetFilterFolder(std::string folder) { filterFolder_ = std::move(folder); }

  // ---- Compare, cache and cookies ----
  void CompareSelected(bool noZip, bool onlyHeaders);
  void ChooseCompareProgram();
  const cv::CompareFiles& LastCompareFiles() const noexcept { return compareFiles_; }
  // Deletes the requests' cache entries, shows the focused request again and tells how many went.
  void ClearCacheOf(const std::vector<vx::Ref<wi::IwiRequest>>& requests);

 signals:
  // The filter names in FiltersPopupMenu were made again (the old items are going): other menus
  // showing them take the new ones.
  void FiltersMenuRebuilt();

 private:
  // ---- cv::ILogViewHost ----
  void ShowInfoTip(const std::string& text, int kind, int milliseconds) override;
  void ShowVersion2View() override;
  void GroupByWebPage() override;
  void Repaint() override;
  void ExportGrid(uint8_t format, const std::string& fileName) override;

  // Runs work on a worker thread behind a progress dialog; false when the user cancelled. The work's
  // exception is raised here.
  bool RunWithProgress(const QString& label, const std::function<bool(const cv::LogCallbacks&)>& work);
  void Guard(const char* routine, const std::function<void()>& f);
  QWidget* Parent() const;

  THttpViewFrame& frame_;
  cv::THttpViewManager& manager_;
  LogToolDialogs dialogs_;
  QAction* loadAction_ = nullptr;
  QAction* saveAction_ = nullptr;
  QMenu* saveMenu_ = nullptr;
  QMenu* filtersMenu_ = nullptr;
  QAction* refreshFiltersAction_ = nullptr;
  QAction* filtersSeparator_ = nullptr;
  std::vector<QAction*> filterItems_;
  std::vector<QAction*> compareActions_;
  std::vector<QAction*> cacheActions_;
  std::string filterFolder_;
  cv::FilterCriteria filter_;
  cv::CompareFiles compareFiles_;
  QString lastSaveName_;
};

}  // namespace cvqt
