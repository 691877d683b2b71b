/*
 * Builds and runs the capture view's menus and toolbar buttons around one THttpViewFrame. The
 * constructor first gathers shared actions into a name map, then builds the record, View, Tools
 * and About menus from the core's item tables, adds the find actions, toolbar buttons and group-by
 * box, wires the items in Connect and applies the default layout. Each menu is prepared as it
 * opens: facts read from the frame, core and Available switches go to the core's Prepare*
 * functions, and Apply copies the resulting captions and states onto the actions by name. Find
 * wraps the request grid in a short-lived GridFindTarget, and the layout methods read and write
 * the grid header, grouping, sorting and the two panel switches.
 */
#include "cvqt/menus/GridMenus.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <initializer_list>
#include <unordered_map>

#include "cvqt/actions/GridActionsModule.h"
#include "cvqt/forms/CaptureControls.h"
#include "cvqt/forms/HttpViewFrame.h"
#include "cvqt/forms/JsonViewer.h"
#include "cvqt/forms/RequestBuilderForm.h"
#include "cvqt/forms/RequestViewFrame.h"
#include "cvqt/forms/SynEdtV3Frame.h"
#include "cvqt/forms/ViewLogTools.h"
#include "cvqt/models/RequestGridModel.h"
#include "cvqt/utils/FormStyle.h"
#include "cvqt/utils/GuiDispatcher.h"
#include "cvqt/utils/ShellHooks.h"
#include "cvqt/utils/SlotGuard.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Strings.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

namespace cvqt {

using cv::GridColumn;

namespace {

// Byte-for-byte conversion used for request URLs, which come back as std::string through
// toStdString.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Component names go through Latin1 like URLs, while captions go through Utf8.
QString Name(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
// Captions show "&" as itself, not as a mnemonic.
QString CaptionText(const std::string& caption) { return Utf8(caption).replace('&', QStringLiteral("&&")); }

}  // namespace

TGridMenus::TGridMenus(THttpViewFrame& frame, cv::THttpViewManager& manager, TViewLogTools& logTools,
                       TRequestViewFrame& detail)
    : QObject(&frame), frame_(frame), manager_(manager), logTools_(logTools), detail_(detail) {
  setObjectName("GridMenus");
  // The module's actions start on the request grid; the signal below and each popup retarget them
  // later.
  module_->Grid = &frame_.RequestGrid();
  // The actions act on the grid shown (the tree while grouped, the flat table while not).
  connect(&frame_, &THttpViewFrame::GridViewChanged, this, [this](QAbstractItemView* view) {
    if (module_) module_->Grid = view;
  });
  // The module's actions, the log tools' compare actions and the detail view's raw-data action sit
  // in the record menu under their own names; the log tools' cache and cookie actions in the Tools menu.
  for (QAction* a : module_->findChildren<QAction*>()) actions_.emplace(a->objectName().toStdString(), a);
  // emplace never overwrites, so when two actions share an object name the first one registered
  // stays in the map.
  for (QAction* a : logTools_.CompareActions()) actions_.emplace(a->objectName().toStdString(), a);
  for (QAction* a : logTools_.CacheActions()) actions_.emplace(a->objectName().toStdString(), a);
  // Registering the detail view's action under the item's name makes BuildMenu place this very
  // action in the record menu instead of creating a plain one.
  actions_.emplace("ViewRawDataAction", detail_.ViewRawDataAction);

  // The menus are built only after the shared actions are in actions_, because BuildMenu looks
  // each item name up there first.
  GridRecordPopupMenu = BuildMenu(cv::RecordMenuItems(), "GridRecordPopupMenu");
  ViewPopupMenu = BuildMenu(cv::ViewMenuItems(), "ViewPopupMenu");
  ToolsPopupMenu = BuildMenu(cv::ToolsMenuItems(), "ToolsPopupMenu");
  AboutPopupMenu = BuildMenu(cv::AboutMenuItems(), "AboutPopupMenu");
  // Added after BuildMenu and never registered in actions_, so Apply never finds it and it stays
  // hidden.
  auto* debugItem = AboutPopupMenu->addAction(tr("Test Function Only (Debug Version)"));
  debugItem->setObjectName("Debug_TestMenuItem");
  debugItem->setVisible(false);
  // The Tools menu's "Clear Cache" and "Clear Cookie" submenus hold the log tools' cache and cookie
  // tools. Outside the add-on they open on the disabled " (WinInet Only)" items.
  const auto fill = [&](const char* submenu, std::initializer_list<const char*> tools) {
    // The submenu's action was registered by BuildMenu under the submenu's name, so the Tools menu
    // must already exist here; menu() gives the QMenu behind it.
    QMenu* menu = Action(submenu)->menu();
    for (const char* name : tools)
      if (QAction* tool = Action(name)) menu->addAction(tool);
  };
  fill("ClearCacheMenu", {"ClearSessionCacheAction", "ClearSelectedURLCacheAction"});
  fill("ClearCookieMenu",
       {"ClearInMemoryCookiesAction", "ClearAllPersistentCookieAction", "ClearSelectedURLCookieAction"});
  // Set only after both submenus are filled, so the Tools preparation in Connect already offers
  // them.
  Available.cacheTools = true;
  EmptyPopupMenu = new QMenu(&frame_);
  EmptyPopupMenu->setObjectName("EmptyPopupMenu");

  // Each find action gets a widget-with-children shortcut and is added to the frame, so its keys
  // work only while focus is inside the view. It is also registered by name for Action().
  const auto makeAction = [this](QAction*& a, const char* name, const QString& caption, QKeySequence keys) {
    a = new QAction(caption, this);
    a->setObjectName(name);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    a->setEnabled(false);  // the finder attaches itself
    actions_.emplace(name, a);
    frame_.addAction(a);
  };
  makeAction(FindAction, "FindAction", tr("Find"), QKeySequence(Qt::CTRL | Qt::Key_F));
  FindAction->setToolTip(tr("Find in active log..."));
  FindAction->setStatusTip(tr("Find in active log..."));
  makeAction(EditorFindAction, "EditorFindAction", tr("Find"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  makeAction(EditorFindNextAction, "EditorFindNextAction", tr("Find Next"), QKeySequence(Qt::Key_F3));
  makeAction(EditFindPrevAction, "EditFindPrevAction", tr("Find Previous"), QKeySequence(Qt::SHIFT | Qt::Key_F3));

  // A right click outside the grids opens nothing, not even a menu of the window around the view.
  frame_.setContextMenuPolicy(Qt::PreventContextMenu);
  // Both the group tree and the flat table get the same handler, because either can be the grid
  // shown depending on grouping.
  for (QAbstractItemView* grid : {static_cast<QAbstractItemView*>(&frame_.GroupTree()),
                                  static_cast<QAbstractItemView*>(&frame_.FlatGrid())}) {
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint& pos) { PopupOn(grid, pos); });
  }
  // The detail view's grids open the same menu, prepared for them.
  detail_.SetGridPopup([this](QAbstractItemView* grid, const QPoint& pos) { PopupOn(grid, pos); });

  // Find, View, Filter, Tools and About, between Clear and Help.
  QToolBar& bar = frame_.ToolBar();
  // Help serves as the anchor: each insert lands just before it, so the separator and then the
  // buttons appear in call order, for example separator, Find, View, Filter, Tools, About, Help.
  QAction* help = &frame_.HelpAction();
  const auto button = [&](const char* name, const QString& caption, QMenu* menu, QAction* action) {
    auto* b = new QToolButton(&bar);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (action) b->setDefaultAction(action);
    if (!caption.isEmpty()) b->setText(caption);
    if (menu) {
      b->setMenu(menu);
      // With both an action and a menu the button runs the action and opens the menu from its
      // arrow; with a menu only, any click opens the menu.
      b->setPopupMode(action ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
    }
    bar.insertWidget(help, b);
    return b;
  };
  bar.insertSeparator(help);
  button("FindToolButton", QString(), nullptr, FindAction);
  button("ViewToolButton", tr("View"), ViewPopupMenu, nullptr);
  button("FilterToolButton", tr("Filter"), &logTools_.FiltersPopupMenu(), nullptr);
  button("ToolsToolButton", tr("Tools"), ToolsPopupMenu, nullptr);
  QToolButton* about = button("AboutToolButton", tr("About"), AboutPopupMenu, nullptr);
  about->setIcon(frame_.style()->standardIcon(QStyle::SP_MessageBoxInformation));
  about->setToolTip(about->text());
  about->setToolButtonStyle(Qt::ToolButtonIconOnly);

  // The box stays hidden until a layout or the View menu shows it.
  groupByBox_ = new QLabel(&frame_);
  groupByBox_->setObjectName("GroupByBox");
  groupByBox_->setMargin(6);
  groupByBox_->setStyleSheet(QStringLiteral("QLabel { background: #e4e4e4; color: #404040; }"));
  groupByBox_->hide();
  // The box is placed second in the frame's layout only when that layout is a QVBoxLayout;
  // otherwise it stays parented to the frame but outside any layout.
  if (auto* layout = qobject_cast<QVBoxLayout*>(frame_.layout())) layout->insertWidget(1, groupByBox_);

  // The box names the grouping however it changed (the menus, Start, a stored layout).
  connect(&frame_, &THttpViewFrame::GroupingChanged, this, [this] { UpdateGroupByBox(); });

  // Connect prepares every menu once and wires the items before the default layout is applied, and
  // ApplyLayout sets check marks on actions that BuildMenu has already made.
  Connect();
  ApplyLayout(cv::DefaultViewLayout(IsAddon()));
}

// The edition decides what the default layouts, column offers, View facts and Navigate's browser
// choice look like.
bool TGridMenus::IsAddon() const { return frame_.Core().Setup().edition == cv::Edition::AddOn; }

// The detail view goes with the same frame (its panel before this object): its popup hook is not
// reset here.
TGridMenus::~TGridMenus() = default;

// The transparent comparator lets a string_view be looked up without building a std::string. The
// QPointer yields null once an action has been deleted.
QAction* TGridMenus::Action(std::string_view name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second.data();
}

QMenu* TGridMenus::BuildMenu(std::span<const cv::MenuItemDef> items, const char* name) {
  auto* menu = new QMenu(&frame_);
  menu->setObjectName(name);
  std::map<std::string_view, QMenu*> submenus;
  for (const auto& item : items) {
    // at() throws for an unknown parent, so the item table must list each submenu before the items
    // inside it.
    QMenu* into = item.parent.empty() ? menu : submenus.at(item.parent);
    QAction* a = nullptr;
    if (item.separator) {
      a = into->addSeparator();
    } else if (item.submenu) {
      // The export submenu is the module's own menu, already filled with its actions; other
      // submenus are new, empty menus owned by the top menu.
      QMenu* sub = item.name == "ExportGridMenu" ? module_->ExportGridMenu() : new QMenu(Utf8(item.caption), menu);
      sub->setObjectName(Name(item.name));
      submenus[item.name] = sub;
      a = into->addMenu(sub);
    } else if (QAction* shared = Action(item.name)) {
      // Shared actions belonging to the export submenu are already in it. Skipping them here also
      // skips renaming and registering them.
      if (!item.parent.empty() && item.parent == "ExportGridMenu") continue;  // already in the module's submenu
      a = shared;
      into->addAction(a);
    } else {
      a = into->addAction(Utf8(item.caption));
      a->setCheckable(item.checkable);
    }
    a->setObjectName(Name(item.name));
    // For shared actions the name is already mapped, so emplace leaves the existing entry
    // unchanged.
    actions_.emplace(std::string(item.name), a);
  }
  return menu;
}

// Items and states are matched by index, and the actions are found by name, so the menu argument
// plays no part. Items whose names are not in actions_ are skipped.
void TGridMenus::Apply(QMenu* /*menu*/, const cv::PreparedMenu& prepared) {
  for (size_t i = 0; i < prepared.items.size(); ++i) {
    QAction* a = Action(prepared.items[i].name);
    if (!a) continue;
    const auto& s = prepared.states[i];
    // Separators keep their text, and captions get their "&" doubled so they show literally.
    if (!prepared.items[i].separator) a->setText(CaptionText(s.caption));
    a->setVisible(s.visible);
    a->setEnabled(s.enabled);
    if (a->isCheckable()) a->setChecked(s.checked);
  }
}

// The flag is set before popup(), so the aboutToShow handler in Connect keeps this grid-specific
// preparation instead of redoing it for the request grid.
void TGridMenus::PopupOn(QAbstractItemView* grid, const QPoint& pos) {
  Guarded(&frame_, "THttpViewFrame.GridRecordPopupMenuPopup", [&] {
    GridRecordPopupMenuPopup(grid);
    popupPrepared_ = true;
    GridRecordPopupMenu->popup(grid->viewport()->mapToGlobal(pos));
  });
}

// Points the module's actions and both menus' PopupComponent property at this grid, then derives
// the record menu's states from what the grid and core show.
void TGridMenus::GridRecordPopupMenuPopup(QAbstractItemView* grid) {
  cv::THttpViewCore& core = frame_.Core();
  const bool request = frame_.IsRequestGrid(grid);
  auto* table = request ? nullptr : qobject_cast<QTableView*>(grid);
  if (module_) {
    module_->Grid = grid;
    // Only detail tables get a copy row separator; the request grid and the other views get an
    // empty string.
    module_->RowSeparator = table ? detail_.GetGridCopySeparator(table) : QString();
    module_->GridRecordStdPopupMenu()->setProperty("PopupComponent", QVariant::fromValue<QObject*>(grid));
  }
  GridRecordPopupMenu->setProperty("PopupComponent", QVariant::fromValue<QObject*>(grid));

  cv::RecordMenuFacts facts;
  // The checks go in order. The request grid wins, then the cache grid, then a table equal to the
  // timing grid, and any other grid of the detail view is Detail.
  facts.grid = request                                  ? cv::GridKind::Request
               : grid == detail_.CacheGrid              ? cv::GridKind::DetailCache
               : table && table == detail_.TimingGrid() ? cv::GridKind::DetailTiming
                                                        : cv::GridKind::Detail;
  facts.focusedCellText = TGridActionsModule::GetFocusedCellText(grid, false).toStdString();
  if (auto shown = core.ShownRequest()) facts.shownUrl = Latin1(shown->GetURL()).toStdString();
  if (request) {
    // Selection facts are gathered only for the request grid; for detail grids they keep their
    // defaults.
    facts.selectedCount = static_cast<int>(core.GetSelectedRequests().size());
    facts.requestFocused = core.GetFocusedRequest() != nullptr;
  }
  // Offered when either the switch is on or the manager reports a builder.
  facts.requestBuilderAvailable = Available.requestBuilder || manager_.RequestBuilderAvailable();
  // The reissue goes out through a client of the request builder's kind: offered with it.
  facts.reissueAvailable = Available.reissue || manager_.RequestBuilderAvailable();
  Apply(GridRecordPopupMenu, cv::PrepareRecordMenu(facts));
}

void TGridMenus::ViewPopupMenuPopup() {
  const auto& engine = frame_.Core().Engine();
  QHeaderView* header = &frame_.GridHeader();
  cv::ViewMenuFacts facts;
  facts.isAddon = IsAddon();
  facts.groupedByProcess = engine.IsGroupedBy(GridColumn::Process);
  facts.groupedByWebPage = engine.IsGroupedBy(GridColumn::WebPageID);
  facts.timelineShown = !header->isSectionHidden(RequestGridModel::SectionOf(GridColumn::TimeLine));
  facts.summaryPanelShown = summaryPanelShown_;
  facts.summaryPanelAvailable = Available.summaryPanel || frame_.HasDetailFrame();
  facts.groupByBoxShown = groupByBox_->isVisibleTo(&frame_);
  Apply(ViewPopupMenu, cv::PrepareViewMenu(facts));
}

void TGridMenus::Connect() {
  // Each handler runs inside Guarded under the action's object name and receives the triggered
  // checked state.
  const auto on = [this](const char* name, auto&& work) {
    QAction* a = Action(name);
    connect(a, &QAction::triggered, this, [this, a, work](bool checked) {
      Guarded(&frame_, a->objectName().toLatin1().constData(), [&] { work(checked); });
    });
  };
  cv::THttpViewCore& core = frame_.Core();
  // The flag is reset on every opening, so only the opening right after PopupOn skips this
  // preparation.
  connect(GridRecordPopupMenu, &QMenu::aboutToShow, this, [this] {
    // Opened by the keyboard or as the main window's copy: prepared for the request grid.
    if (!popupPrepared_) GridRecordPopupMenuPopup(&frame_.RequestGrid());
    popupPrepared_ = false;
  });
  connect(ViewPopupMenu, &QMenu::aboutToShow, this, [this] { ViewPopupMenuPopup(); });
  connect(ToolsPopupMenu, &QMenu::aboutToShow, this, [this] {
    QToolTip::hideText();
    cv::ToolsMenuFacts facts;
    facts.requestBuilderAvailable = Available.requestBuilder || manager_.RequestBuilderAvailable();
    facts.encodeDecodeAvailable = Available.encodeDecode;
    facts.jsonViewerAvailable = true;
    facts.cacheToolsAvailable = Available.cacheTools;
    Apply(ToolsPopupMenu, cv::PrepareToolsMenu(facts));
  });
  connect(AboutPopupMenu, &QMenu::aboutToShow, this, [this] {
    cv::AboutMenuFacts facts;
    facts.updateCheckAvailable = Available.updateCheck;
    facts.aboutBoxAvailable = Available.aboutBox;
    facts.automaticUpdate = Action("AutoCheckUpdateAction")->isChecked();
    Apply(AboutPopupMenu, cv::PrepareAboutMenu(facts));
  });
  // Until their windows exist, the items of other parts show disabled from the start.
  Apply(ToolsPopupMenu, cv::PrepareToolsMenu({.requestBuilderAvailable = manager_.RequestBuilderAvailable(),
                                               .jsonViewerAvailable = true,
                                               .cacheToolsAvailable = Available.cacheTools}));
  // The About menu starts with default facts, so the update, automatic-update and about items show
  // as unavailable.
  Apply(AboutPopupMenu, cv::PrepareAboutMenu({}));
  // Prepares the record menu once for the main window's copy, then clears PopupComponent so no
  // grid stays marked as the popup's owner.
  GridRecordPopupMenuPopup(&frame_.RequestGrid());
  GridRecordPopupMenu->setProperty("PopupComponent", QVariant());
  ViewPopupMenuPopup();

  // ---- Record menu ----
  on("AddStarAction", [&core](bool) { cv::SetStarredOfSelected(core, true); });
  // The star and delete items act on the core's current selection, whatever grid the menu opened
  // on.
  on("RemoveStarAction", [&core](bool) { cv::SetStarredOfSelected(core, false); });
  on("NavigateURLAction", [this](bool) { Navigate(false); });
  on("ClearAndNavigateURLAction", [this](bool) { Navigate(true); });
  on("DeleteSelectedAction", [&core](bool) { cv::DeleteSelectedRecords(core); });
  on("DeleteUnselectedAction", [&core](bool) { cv::DeleteAllUnselectedRecords(core); });
  on("SendToRequestBuilderAction", [this, &core](bool) {
    auto request = core.GetFocusedRequest();
    // Without a focused request the builder is not opened at all.
    if (!request) return;
    ShowRequestBuilder().LoadFromRequest(request);
  });
  on("ReissueSelectedAction", [this](bool) { ReissueSelected(); });

  // ---- View menu ----
  on("GroupByProcessAction", [this](bool checked) { SetGrouping(GridColumn::Process, checked); });
  // The checked state toggles the column in the current grouping; see SetGrouping.
  on("GroupByWebPageAction", [this](bool checked) { SetGrouping(GridColumn::WebPageID, checked); });
  on("ShowTimelineColumnAction", [this](bool checked) {
    frame_.GridHeader().setSectionHidden(RequestGridModel::SectionOf(GridColumn::TimeLine), !checked);
  });
  on("ShowSummaryPanelAction", [this](bool checked) { SetSummaryPanelShown(checked); });
  on("ShowGroupByBoxAction", [this](bool checked) { SetGroupByBoxShown(checked); });
  on("RestoreDefaultViewAction", [this](bool) {
    // The stored layout is deleted first only when the settings store has set the hook, so a later
    // load does not bring back the old view.
    if (DeleteStoredLayout) DeleteStoredLayout();
    ApplyLayout(cv::RestoreToDefaultView(IsAddon()));
  });
  on("Version2ViewAction", [this](bool) {
    if (DeleteStoredLayout) DeleteStoredLayout();
    ApplyLayout(cv::Version2View(IsAddon()));
  });
  on("BestFitAction", [this](bool) { BestFit(); });
  on("CustomizeColumnsAction", [this](bool) { ShowColumnChooser(); });
  on("CollapseAllAction", [this](bool) { CollapseAll(); });
  on("ExpandAllAction", [this](bool) { ExpandAll(); });

  // ---- Tools menu ----
  on("JsonViewerAction", [this](bool) { ShowJsonViewer(QString(), false, &frame_); });
  // Capture runs first (unless Start is down already), so the builder's own requests show in the grid.
  if (QAction* a = Action("RequestBuilderAction")) a->setToolTip(tr("HTTP/HTTPs Request Builder"));
  on("RequestBuilderAction", [this](bool) {
    // trigger() is used rather than setChecked, so Start's own handler runs. When Start is already
    // down nothing is triggered.
    if (QAction& start = frame_.CaptureControls().StartAction(); !start.isChecked()) start.trigger();
    ShowRequestBuilder();
  });

  ConnectEditorFind();
}

cv::IRequestBuilderWindow& TGridMenus::ShowRequestBuilder() {
  cv::IRequestBuilderWindow& builder = manager_.GetRequestBuilderForm();
  // The view's form style is copied only when the builder is a TRequestBuilderForm widget.
  if (TRequestBuilderForm* form = RequestBuilderWidget(manager_)) CopyParentFormStyle(&frame_, *form);
  builder.Show();
  return builder;
}

void TGridMenus::ConnectEditorFind() {
  // Ctrl+Shift+F searches the text viewer on show, else the log; F3 and Shift+F3 go on in the text
  // viewer (inside a text viewer its own keys serve first, cvqt/forms/SynEdtV3Frame.h).
  for (QAction* a : {EditorFindAction, EditorFindNextAction, EditFindPrevAction}) a->setEnabled(true);
  // With no active text viewer the trigger falls back to FindAction, the log search.
  connect(EditorFindAction, &QAction::triggered, this, [this] {
    Guarded(&frame_, "THttpViewFrame.EditorFindActionExecute", [this] {
      if (TSynEdtV3Frame* editor = detail_.GetActiveEditor())
        editor->actSearch->trigger();
      else
        FindAction->trigger();
    });
  });
  // Both actions share one handler body and differ only in which TSynEdtV3Frame action member they
  // trigger.
  for (auto [action, next] : {std::pair{EditorFindNextAction, &TSynEdtV3Frame::actSearchNext},
                              std::pair{EditFindPrevAction, &TSynEdtV3Frame::actSearchPrev}}) {
    // The member pointer is copied into the lambda, so each connection keeps its own search action
    // after the loop ends. With no active editor F3 does nothing.
    connect(action, &QAction::triggered, this, [this, next = next] {
      Guarded(&frame_, "THttpViewFrame.EditorFindNextActionExecute", [&] {
        if (TSynEdtV3Frame* editor = detail_.GetActiveEditor()) (editor->*next)->trigger();
      });
    });
  }
}

// The flag is stored even when there is no detail frame, so the View menu and CurrentLayout report
// the choice.
void TGridMenus::SetSummaryPanelShown(bool shown) {
  summaryPanelShown_ = shown;
  if (QAction* a = Action("ShowSummaryPanelAction")) {
    // Blocking the action's signals keeps any listener on its toggled state from reacting to a
    // change that did not come from the user.
    const QSignalBlocker quiet(a);
    a->setChecked(shown);
  }
  if (!frame_.HasDetailFrame()) return;
  if (shown) {
    frame_.GetDetailFrame().ShowSummaryPanel();
  } else {
    frame_.GetDetailFrame().HideSummaryPanel();
  }
}

// Does nothing without a selection. The client is built once, on the first reissue, from the
// manager's options merged with ReissueClientOptions, and is reused afterwards.
void TGridMenus::ReissueSelected() {
  const auto requests = frame_.Core().GetSelectedRequests();
  if (requests.empty()) return;
  if (!reissuer_) {
    // The requests go out again so that the capture records them anew.
    plat::HttpClientOptions options = manager_.OwnClientOptions(ReissueClientOptions);
    // A post function already supplied by the options is kept. Otherwise work is posted through a
    // Qt GUI dispatcher that the lambda owns.
    if (!options.post)
      options.post = [d = NewQtGuiDispatcher()](std::function<void()> work) { d->Post(std::move(work)); };
    reissuer_ = std::make_unique<cv::TReissuer>(std::move(options));
  }
  reissuer_->Reissue(requests, [this](const cv::ReissueSummary& summary) {
    // The tip's second argument is 1 when any request failed and 0 when none did.
    frame_.ShowInfoTip(Utf8(cv::ReissueTipText(summary)), summary.failed ? 1 : 0, 8000);
  });
}

// Does nothing without a shown request. A URL that IsOpenableUrl rejects only gives a tip, and
// this check comes before any clearing, so a rejected URL never clears the log.
void TGridMenus::Navigate(bool clearFirst) {
  const auto shown = frame_.Core().ShownRequest();
  if (!shown) return;
  const std::string url = Latin1(shown->GetURL()).toStdString();
  if (!cv::IsOpenableUrl(url)) {
    frame_.ShowInfoTip(Utf8(cv::kOnlyHttpUrlsTip), 1, 5000);
    return;
  }
  // Cleared as the Clear button clears: the rows, the queue and the page and process groups, so the
  // next capture counts only its own processes.
  if (clearFirst) frame_.CaptureControls().Core().Clear();
  // In the add-on the page opens in the browser the band sits in, elsewhere in the desktop's browser.
  if (plat::browser::IWebBrowser2* browser = IsAddon() ? frame_.HostBrowser() : nullptr) {
    // The host browser is used only in the add-on and only when HostBrowser returns one; a null
    // browser falls through to the desktop shell.
    plat::OleCheck(browser->Navigate2(vx::Variant(vx::Utf8ToWide(url)), vx::Variant(), vx::Variant(), vx::Variant(),
                                      vx::Variant()));
    return;
  }
  Shell().openUrl(QUrl(Utf8(url)));
}

// ---- Find ----

namespace {

// The request grid's rows in display order, every group expanded.
class GridFindTarget : public cv::IFindTarget {
 public:
  // Lives only for one FindNext call and keeps a reference to hooks, which the caller holds for
  // that time.
  GridFindTarget(THttpViewFrame& frame, TGridMenus& menus, const TGridMenus::FindHooks& hooks)
      : frame_(frame), menus_(menus), hooks_(hooks) {}
  // Expands the view, then flattens the engine's tree depth-first into rows_, with -1 standing for
  // each group header. Example: a root with group A (records 5, 7) and group B (record 9) gives
  // rows [-1, 5, 7, -1, 9] and rowOf {5:1, 7:2, 9:4}. An ungrouped root is a leaf and gives its
  // records with no -1.
  void ExpandAll() override {
    menus_.ExpandAll();
    rows_.clear();
    rowOf_.clear();
    std::vector<std::pair<const cv::GridGroup*, size_t>> stack{{&frame_.Core().Engine().Root(), 0}};
    while (!stack.empty()) {
      auto& [g, next] = stack.back();
      if (g->leaf) {
        for (const int32_t r : g->records) {
          rowOf_[r] = static_cast<int>(rows_.size());
          rows_.push_back(r);
        }
        stack.pop_back();
      } else if (next < g->groups.size()) {
        // next is advanced before the push, so returning to this frame continues with the
        // following child.
        const cv::GridGroup* child = g->groups[next++].get();
        rows_.push_back(-1);
        stack.push_back({child, 0});
      } else {
        stack.pop_back();
      }
    }
  }
  int RowCount() override { return static_cast<int>(rows_.size()); }
  // No bounds check: row must lie in [0, RowCount()), and header rows yield -1.
  int32_t RecordAtRow(int row) override { return rows_[static_cast<size_t>(row)]; }
  // Records absent from the flattened rows give -1.
  int RowOfRecord(int32_t record) override {
    auto it = rowOf_.find(record);
    return it == rowOf_.end() ? -1 : it->second;
  }
  // The record comes from the model's mapping of the request grid's current index.
  int32_t FocusedRecord() override { return frame_.Model().RecordAt(frame_.RequestGrid().currentIndex()); }
  void FocusRecord(int32_t record) override {
    const QModelIndex i = frame_.Model().IndexOfRecord(record);
    // Focusing replaces the selection with the whole row of the record.
    frame_.RequestGrid().selectionModel()->setCurrentIndex(
        i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  void MakeVisible(int32_t record) override {
    const QModelIndex i = frame_.Model().IndexOfRecord(record);
    if (i.isValid()) frame_.RequestGrid().scrollTo(i);
  }
  bool Matches(int32_t record) override {
    auto r = frame_.Core().GetRequestAtRecord(record);
    // False when the record has no request or when no matches hook is set.
    return r && hooks_.matches && hooks_.matches(r);
  }
  bool FindNextInDetail() override { return hooks_.findNextInDetail && hooks_.findNextInDetail(); }
  void ShowMatch(int32_t record) override {
    if (hooks_.showMatch) hooks_.showMatch(frame_.Core().GetRequestAtRecord(record));
  }
  void NotFound(const std::string& tip) override { frame_.ShowInfoTip(Utf8(tip), 2, 5000); }

 private:
  THttpViewFrame& frame_;
  TGridMenus& menus_;
  const TGridMenus::FindHooks& hooks_;
  std::vector<int32_t> rows_;
  std::unordered_map<int32_t, int> rowOf_;
};

}  // namespace

// A fresh target is built for each call; only findState_ persists between calls, and the rows are
// rebuilt whenever the finder calls ExpandAll.
bool TGridMenus::FindNext(const QString& text, bool up, const FindHooks& hooks) {
  GridFindTarget target(frame_, *this, hooks);
  return cv::FindNext(target, findState_, text.toStdString(), up);
}

// ---- Layout ----

cv::ViewLayout TGridMenus::CurrentLayout() const {
  // The columns are recorded in visual order together with their model column, width and
  // visibility, so applying the list in order restores the arrangement.
  cv::ViewLayout l;
  cv::GridLayout& g = l.grid;
  QHeaderView* header = &frame_.GridHeader();
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    g.columns.push_back(
        {RequestGridModel::ColumnAt(logical), visual, header->sectionSize(logical), !header->isSectionHidden(logical)});
  }
  const auto& engine = frame_.Core().Engine();
  g.grouping = engine.Grouping();
  g.sortColumn = engine.SortColumn();
  g.sortAscending = engine.SortAscending();
  g.groupByBoxShown = groupByBox_->isVisibleTo(&frame_);
  l.summaryPanelShown = summaryPanelShown_;
  return l;
}

// Applies the grouping, then column order, visibility and width, then the sort, both panel
// switches and the first row's expansion.
void TGridMenus::ApplyLayout(const cv::ViewLayout& layout) {
  const cv::GridLayout& g = layout.grid;
  frame_.SetGrouping(g.grouping);  // the grid shown may change: its header is read after
  QHeaderView* header = &frame_.GridHeader();
  for (size_t i = 0; i < g.columns.size(); ++i) {
    const auto& c = g.columns[i];
    const int logical = RequestGridModel::SectionOf(c.column);
    // Each listed column is moved to visual position i. Example: with the header showing A, B and
    // a layout listing B, A, step 0 moves B from visual 1 to visual 0.
    header->moveSection(header->visualIndex(logical), static_cast<int>(i));
    header->setSectionHidden(logical, !c.visible);
    // A width of zero or less keeps the section's current width.
    if (c.width > 0) header->resizeSection(logical, c.width);
  }
  // The sort is left unchanged when the layout stores no sort column.
  if (g.sortColumn) frame_.SortBy(*g.sortColumn, g.sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  SetSummaryPanelShown(layout.summaryPanelShown);
  SetGroupByBoxShown(g.groupByBoxShown);
  ExpandFirstRow();
}

void TGridMenus::SetGroupByBoxShown(bool shown) {
  // The check mark goes with the box, so the next "show the box" finds it as it is.
  if (QAction* a = Action("ShowGroupByBoxAction")) {
    const QSignalBlocker quiet(a);
    a->setChecked(shown);
  }
  // The text is refreshed even when the box is hidden, so it is current when it is shown.
  groupByBox_->setVisible(shown);
  UpdateGroupByBox();
}

// Edits a copy of the engine's grouping and hands the whole list back to the frame, which may
// switch between tree and flat grid.
void TGridMenus::SetGrouping(GridColumn column, bool on) {
  std::vector<GridColumn> grouping = frame_.Core().Engine().Grouping();
  cv::SetGrouping(grouping, column, on);
  frame_.SetGrouping(grouping);
  ExpandFirstRow();
}

// Nothing happens for an empty model or a first row that is not a group. Otherwise the group is
// expanded in the core's state and in the tree widget alike.
void TGridMenus::ExpandFirstRow() {
  RequestGridModel& model = frame_.Model();
  if (model.rowCount() == 0) return;
  const QModelIndex first = model.index(0, 0);
  if (const cv::GridGroup* g = model.GroupAt(first)) {
    frame_.Core().SetExpanded(g->path, true);
    frame_.GroupTree().expand(first);
  }
}

// With no grouping the box shows a hint; otherwise it shows the grouping columns' captions in
// grouping order, joined by the separator.
void TGridMenus::UpdateGroupByBox() {
  QStringList names;
  for (GridColumn c : frame_.Core().Engine().Grouping()) names << Utf8(cv::ColumnInfoOf(c).caption);
  groupByBox_->setText(names.isEmpty() ? tr("Not grouped: group by Process or Webpage from the View menu")
                                       : tr("Grouped by: %1").arg(names.join(QStringLiteral("  \u203a  "))));
}

void TGridMenus::BestFit() {
  QHeaderView* header = &frame_.GridHeader();
  // The widths follow the header and the rows the header samples (resizeContentsPrecision), never
  // every row of a large capture; the Timeline is a drawing and keeps its width.
  for (int s = 0; s < header->count(); ++s) {
    // The loop index is used as a logical section, so hidden columns and the Timeline are skipped
    // by that index.
    const GridColumn c = RequestGridModel::ColumnAt(s);
    if (header->isSectionHidden(s) || c == GridColumn::TimeLine) continue;
    frame_.ResizeColumnToContents(s);
    // Each fitted width gets 8 extra pixels and is capped at 600. Example: 150 becomes 158, and
    // 700 becomes 600.
    header->resizeSection(s, std::min(header->sectionSize(s) + 8, 600));
  }
}

void TGridMenus::ShowColumnChooser() {
  // Only one chooser exists at a time: the QPointer becomes null once the dialog is deleted on
  // close, and a second request just raises the open one.
  if (chooser_) {
    chooser_->raise();
    chooser_->activateWindow();
    return;
  }
  auto* dialog = new QDialog(&frame_);
  dialog->setObjectName("ColumnChooser");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(tr("Customization"));
  auto* list = new QListWidget(dialog);
  list->setObjectName("ColumnList");
  QHeaderView* header = &frame_.GridHeader();
  const bool addon = IsAddon();
  const auto& engine = frame_.Core().Engine();
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    const GridColumn c = RequestGridModel::ColumnAt(logical);
    // Columns the edition does not offer and columns currently grouped by are left out of the
    // list.
    if (!cv::ColumnOffered(c, addon) || engine.IsGroupedBy(c)) continue;
    auto* item = new QListWidgetItem(Utf8(cv::ColumnInfoOf(c).caption), list);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(header->isSectionHidden(logical) ? Qt::Unchecked : Qt::Checked);
    item->setData(Qt::UserRole, logical);
  }
  // Connected after the list is filled, so setting the initial check states does not hide or show
  // columns; later checks act on the header at once.
  connect(list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    frame_.GridHeader().setSectionHidden(item->data(Qt::UserRole).toInt(), item->checkState() != Qt::Checked);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(tr("Columns shown in the grid:"), dialog));
  layout->addWidget(list);
  layout->addWidget(buttons);
  dialog->resize(260, 420);
  chooser_ = dialog;
  dialog->show();
}

namespace {

// Every group path of the grid's tree.
std::vector<std::string> GroupPaths(const cv::GridEngine& engine) {
  // The result lists every group below the root, in depth-first order; the root's own path is not
  // included.
  std::vector<std::string> out;
  std::vector<const cv::GridGroup*> todo{&engine.Root()};
  while (!todo.empty()) {
    const cv::GridGroup* g = todo.back();
    todo.pop_back();
    for (const auto& c : g->groups) {
      out.push_back(c->path);
      todo.push_back(c.get());
    }
  }
  return out;
}

}  // namespace

// Updates the core's stored expansion state for every group first, then collapses the tree widget.
void TGridMenus::CollapseAll() {
  for (const auto& path : GroupPaths(frame_.Core().Engine())) frame_.Core().SetExpanded(path, false);
  frame_.GroupTree().collapseAll();
}

// Same walk as CollapseAll; GridFindTarget relies on this to show every row before it flattens
// them.
void TGridMenus::ExpandAll() {
  for (const auto& path : GroupPaths(frame_.Core().Engine())) frame_.Core().SetExpanded(path, true);
  frame_.GroupTree().expandAll();
}

}  // namespace cvqt
