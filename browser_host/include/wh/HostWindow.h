// The web host's window: an address line with the toolbar buttons of the registered bands
// (wh/BarButtons.h), the document (read only, as text), the band area below it, a status line with
// the progress. One top-level browser per window.
//
// A band's button shows its band (ShowBrowserBar) and, pressed again, hides it; it stays down while
// the band shows, however it was shown or hidden. A band that cannot be shown says why in the status
// line.
//
// Keys pressed while a band's window holds the focus go to that band first
// (IInputObject::TranslateAcceleratorIO); the band may take them.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "wh/Browser.h"

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QVBoxLayout;

namespace wh {

class THostWindow final : public QMainWindow, public IBrowserUi {
 public:
  explicit THostWindow(std::shared_ptr<BrowserEnvironment> env, QWidget* parent = nullptr);
  ~THostWindow() override;

  TWebBrowser& Browser() { return *browser_; }
  // Runs (queued to context, on the UI thread) once the window closed: by Quit or by its user. The
  // window may be deleted there (context is not the window).
  void SetOnClosed(QObject* context, std::function<void()> onClosed) {
    closedContext_ = context;
    onClosed_ = std::move(onClosed);
  }
  QWidget* BandAreaWidget() const { return bandArea_; }
  QLabel* StatusLine() const { return status_; }
  QPlainTextEdit* DocumentView() const { return view_; }

  // IBrowserUi
  void ShowDocument(const THtmlDocument& document) override;
  void ShowProgress(int32_t progress, int32_t max) override;
  bool IsShown() override { return isVisible(); }
  void SetShown(bool shown) override;
  plat::browser::WindowHandle BandArea() override;
  void PlaceBand(plat::browser::WindowHandle band, const plat::browser::DeskBandInfo& info) override;
  void ShowBand(plat::browser::WindowHandle band, bool show) override;
  void RequestClose() override;

  // The virtual key and modifiers of a Qt key press (0 key for keys without one).
  static plat::browser::Msg KeyMessage(int qtKey, Qt::KeyboardModifiers modifiers, plat::browser::WindowHandle focus);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Closed();
  // The frame around a band's window (its caption with the band's title and a close button).
  QWidget* FrameOf(plat::browser::WindowHandle band);
  // Shows or hides the band of a button; each button then shows whether its band shows.
  void BarButtonClicked(const vx::Guid& band, bool show);
  void UpdateBarButtons();
  // The status line says why the last call of the browser failed (or, with no reason, fallback).
  void ShowFailure(const QString& fallback);

  vx::Ref<TWebBrowser> browser_;
  QLineEdit* address_ = nullptr;
  QPlainTextEdit* view_ = nullptr;
  QWidget* bandArea_ = nullptr;
  QVBoxLayout* bandLayout_ = nullptr;
  QSplitter* split_ = nullptr;
  QLabel* status_ = nullptr;
  std::vector<std::pair<QAction*, vx::Guid>> barButtons_;
  QObject* closedContext_ = nullptr;
  std::function<void()> onClosed_;
  bool closed_ = false;
};

}  // namespace wh
