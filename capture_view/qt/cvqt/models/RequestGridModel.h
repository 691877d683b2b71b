// The request grid's item model: a tree over the grid engine (group rows over request rows), with
// the columns in their default order ("NO.", "Starred", "OffSet", "Timeline", then the others). No
// proxy model sits on it: the engine filters, groups and sorts, and a flush that only adds rows at the
// end of their groups is reported as row insertions, anything else as one layout change that keeps
// selection, focus and expansion.
//
// The model only reads the engine: the view core changes it and the model hears of each change
// (through the frame) to tell the view.
//
// An index's internal pointer is the group that holds its row (the engine's root for top-level rows).
#pragma once

#include <QAbstractItemModel>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cv/GridEngine.h"

namespace cv {
struct GridChange;
}
namespace wi {
struct IwiRequest;
}

namespace cvqt {

class RequestGridModel : public QAbstractItemModel, public cv::IGridAppendObserver {
  Q_OBJECT

 public:
  explicit RequestGridModel(const cv::GridEngine& engine, QObject* parent = nullptr);
  ~RequestGridModel() override;

  static cv::GridColumn ColumnAt(int section);
  static int SectionOf(cv::GridColumn column);

  const cv::GridEngine& Engine() const noexcept { return engine_; }
  // The record of a request row, -1 for a group row or an invalid index.
  int32_t RecordAt(const QModelIndex& index) const;
  // The group of a group row, null otherwise.
  const cv::GridGroup* GroupAt(const QModelIndex& index) const;
  QModelIndex IndexOfRecord(int32_t record, int column = 0) const;
  QModelIndex IndexOfGroup(const cv::GridGroup& group, int column = 0) const;
  // The texts' context as now (the store's start tick is read again on each change).
  const cv::GridTextContext& TextContext() const noexcept { return context_; }

  // The engine's changes: row insertions of an append, a rebuild as one layout change that keeps
  // selection, focus and expansion, and the end of a change (refreshed rows repaint).
  void BeforeInsert(const cv::GridGroup& parent, int32_t first, int32_t last) override;
  void AfterInsert() override;
  void BeforeRebuild();
  void AfterRebuild();
  void ChangeApplied(const cv::GridChange& change);
  // The user's locale's decimal point when it is one ASCII character, else '.'.
  static char LocaleDecimalPoint();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Request rows can be dragged when set: the drag carries the request it answers (the grid's
  // focused request, see cvqt/utils/GridDrag.h).
  std::function<vx::Ref<wi::IwiRequest>()> DragRequest;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

 signals:
  // Group rows appeared (the view spans them and restores their expansion).
  void GroupsChanged();

 private:
  QVariant RecordData(int32_t record, int row, cv::GridColumn column, int role) const;

  const cv::GridEngine& engine_;
  cv::GridTextContext context_;
  bool groupsInserted_ = false;
  // Between BeforeRebuild and AfterRebuild: where each persistent index was, a request (records are
  // renumbered when removed rows close up) or a group by its path.
  struct Anchor {
    const wi::IwiRequest* request;
    std::string groupPath;
    int column;
  };
  QModelIndexList before_;
  std::vector<Anchor> anchors_;
};

}  // namespace cvqt
