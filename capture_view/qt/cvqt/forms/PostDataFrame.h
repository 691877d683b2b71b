// The Post Data tab: the info line, the form fields of a url-encoded or multipart body as a grid,
// the body as text, and an XML body rendered by the safe browser. The rules are in cv/PostData.h.
#pragma once

#include <QWidget>

#include "cv/Edition.h"
#include "cv/PostData.h"
#include "vx/GenUtil.h"

class QLineEdit;
class QTabWidget;
class QTableWidget;

namespace wi {
struct IwiRequest;
}

namespace cvqt {

class TBrowserFrame;
class TSynEdtV3Frame;

class TPostDataFrame : public QWidget {
  Q_OBJECT
 public:
  // The edition decides how a body is decoded (cv::DecodedBodyCache).
  explicit TPostDataFrame(cv::Edition edition, QWidget* parent = nullptr);

  // Fills the info line, the grid (form posts), the text and the browser (XML bodies). A body the
  // form parser cannot read keeps the "(None)" row; the parser's message goes to the trace.
  void ShowRequest(const vx::Ref<wi::IwiRequest>& request);
  void Clear();
  // The body shown: the post data, decoded for this request when the edition and headers ask.
  std::string GetPostDataStream();
  const vx::Ref<wi::IwiRequest>& Request() const { return request_; }

  TSynEdtV3Frame* GetEditor();
  TBrowserFrame* GetBrowser();

  QLineEdit* PostInfoEdit;
  QTabWidget* PostDataPageControl;
  QWidget *PostTabFormDataSheet, *PostTextDataTabSheet, *BrowserTabSheet;
  QTableWidget* PostDataGrid;

 private:
  void SetInfo(const std::string& text);
  void FillGrid(const std::string& body);
  void ShowText(const std::string& body);
  void UpdateTabBar();

  cv::Edition edition_;
  vx::Ref<wi::IwiRequest> request_;
  cv::DecodedBodyCache decoded_;
  TSynEdtV3Frame* editor_ = nullptr;
  TBrowserFrame* browser_ = nullptr;
};

}  // namespace cvqt
