// The capture view's Find: the options, the finder and the find dialog, made on the first use of the
// view's Find action and kept as long as the view; Find Next searches the request on show first,
// then the rows of the request grid (TGridMenus::FindNext). The detail view is searched through
// RequestViewFinderTabs, its cv::IFinderTabs.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "cv/Finder.h"

namespace cvqt {

class THttpViewFrame;
class TRequestViewFrame;
class TwiFindDlg;

// The detail view's tabs, grids and text viewers as the finder sees them.
class RequestViewFinderTabs : public cv::IFinderTabs {
 public:
  explicit RequestViewFinderTabs(TRequestViewFrame& view);
  ~RequestViewFinderTabs() override;

  bool HasRequest() override;
  cv::DetailTab ActiveTab() override;
  void FillTab(cv::DetailTab tab) override;
  bool HasQueryString() override;
  bool HasPostData() override;
  bool ContentEditorSearchable() override;
  cv::PostDataPage ActivePostDataPage() override;
  cv::IFinderGrid* Grid(cv::FinderControl control) override;
  cv::IFinderEditor* Editor(cv::FinderControl control) override;
  void ShowMatch(cv::DetailTab tab, cv::FinderControl control) override;

 private:
  struct Adapters;
  TRequestViewFrame& view_;
  std::unique_ptr<Adapters> adapters_;
};

class TCaptureViewFinder : public QObject {
  Q_OBJECT
 public:
  // Enables the view's Find action and answers it.
  explicit TCaptureViewFinder(THttpViewFrame& view);
  ~TCaptureViewFinder() override;

  // The Find action: the options and the finder on first use, the dialog once; shown and raised.
  void Find();
  // Find Next with the options as they are; true when something was found.
  bool FindNext();

  cv::TwiFindOptions& Options() noexcept { return options_; }
  TwiFindDlg* Dialog() const;
  cv::TwiUIFinder* Finder() const { return finder_.get(); }

 private:
  void ShowFoundMatch();

  THttpViewFrame& view_;
  cv::TwiFindOptions options_;
  std::unique_ptr<RequestViewFinderTabs> tabs_;
  std::unique_ptr<cv::TwiUIFinder> finder_;
  QPointer<TwiFindDlg> dialog_;
};

}  // namespace cvqt
