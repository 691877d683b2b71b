// The request builder's modal editors of a query string ("Query String Editor") and of a form body
// ("Post Data Editor"): a grid of name/value rows on the first tab, the raw text on the second;
// switching tabs converts between the two, and the tab active when OK is pressed gives the result.
// The rules live in cv/RequestEditors.h; texts are 8-bit strings shown one character a byte.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

#include "cv/RequestEditors.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolBar;

namespace cvqt {

class EditorGridView;
class QueryRowsModel;
class PostRowsModel;

// "Query String Editor".
class TReqGetQueryEditor : public QDialog {
  Q_OBJECT
 public:
  explicit TReqGetQueryEditor(QWidget* parent = nullptr);
  ~TReqGetQueryEditor() override;

  // Nothing when the URL is the one loaded last; else the grid shows its query's items.
  void SetURL(std::string_view url);
  // The base URL, "?" and the query: the raw text when "Raw Data" is active, else the rows joined.
  std::string GetResult();
  cv::QueryEditorModel& Model() noexcept { return model_; }

  QTabWidget* MainPageControl;
  QWidget* GridTabSheet;
  QWidget* MemoTabSheet;
  EditorGridView* ParamsGridTableView;
  QToolBar* Navigator;
  QPlainTextEdit* RawDataMemo;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 private:
  void MainPageControlChange(int index);
  void LoadParams();

  cv::QueryEditorModel model_;
  QueryRowsModel* rows_;
};

// "Post Data Editor".
class TReqPostDataEditor : public QDialog {
  Q_OBJECT
 public:
  // clock: for the boundaries made (tests give a fixed one).
  explicit TReqPostDataEditor(const std::string& contentType, QWidget* parent = nullptr, cv::EditorClock clock = {});
  ~TReqPostDataEditor() override;

  // Nothing when the body is the one loaded last; else LoadGrid. A multipart type without a boundary or
  // a malformed multipart body raises the parser's error.
  void SetPostData(std::string_view body);
  // The raw text when "Raw Data" is active, else the rows written (which may change the content type).
  std::string GetResult();
  const std::string& ContentType() const noexcept { return model_.ContentType(); }
  cv::PostDataEditorModel& Model() noexcept { return model_; }

  QTabWidget* MainPageControl;
  QWidget* GridTabSheet;
  QWidget* MemoTabSheet;
  EditorGridView* PostDataGridTableView;
  QToolBar* Navigator;
  QPlainTextEdit* RawDataMemo;
  QCheckBox* MultiPartCBX;
  QCheckBox* ReGenBoundaryCBX;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  // Grid columns, in order.
  enum Column { NameColumn, ParameterTypeColumn, ValueColumn, AttributesColumn };

 private:
  void LoadGrid(std::string_view body);
  void MainPageControlChange(int index);
  void MultiPartCBXPropertiesChange();
  // The check boxes and the Type column from the model.
  void ShowModelState();
  void ShowRows();
  // The raw tab's text with CR LF line ends.
  std::string RawBody() const;

  cv::PostDataEditorModel model_;
  PostRowsModel* rows_;
  bool switchingBack_ = false;
};

// Opens the query-string editor on URL. OK: NewURL := the result, true; Cancel: NewURL empty, false.
[[nodiscard]] bool EditQueryString(std::string_view url, std::string& newURL, QWidget* parent = nullptr);
// Opens the post-data editor on Body under ContentType. OK: NewBody := the result, ContentType := the
// editor's content type, true; Cancel: NewBody empty, ContentType unchanged, false. A body the
// content type cannot be read under (a multipart type without a boundary, a malformed multipart
// body) raises the parser's error (vx::EvxValidation) before the dialog shows.
[[nodiscard]] bool EditPostData(std::string_view body, std::string& newBody, std::string& contentType,
                                QWidget* parent = nullptr);

}  // namespace cvqt
