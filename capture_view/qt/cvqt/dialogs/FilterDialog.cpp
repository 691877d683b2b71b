/*
 * Builds the filter builder dialog for a cv::FilterCriteria and reads it back. The constructor
 * copies the top group's And/Or and Not into the header controls. Each plain condition among the
 * root's children becomes a table row through AddCondition, while nested groups are set aside in
 * kept_ and shown only as a text label. Criteria() rebuilds a FilterCriteria from the controls and
 * rows, drops rows whose values do not fit their operator, then appends kept_ unchanged.
 * JoinFilterValues and SplitFilterValues move a condition's value list to and from its one text
 * cell, one byte per character through Latin-1.
 */
#include "cvqt/dialogs/FilterDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace cvqt {

namespace {

using cv::FilterOperator;

// Operators in the order the drop-down offers them, with their captions.
constexpr std::pair<FilterOperator, const char*> kOperators[] = {
    {FilterOperator::Equal, "equals"},
    {FilterOperator::NotEqual, "does not equal"},
    {FilterOperator::Less, "is less than"},
    {FilterOperator::LessEqual, "is less than or equal to"},
    {FilterOperator::Greater, "is greater than"},
    {FilterOperator::GreaterEqual, "is greater than or equal to"},
    {FilterOperator::Like, "is like"},
    {FilterOperator::NotLike, "is not like"},
    {FilterOperator::Between, "is between"},
    {FilterOperator::NotBetween, "is not between"},
    {FilterOperator::InList, "is any of"},
    {FilterOperator::NotInList, "is none of"},
    {FilterOperator::IsNull, "is blank"},
    {FilterOperator::IsNotNull, "is not blank"},
    {FilterOperator::Contains, "contains"},
    {FilterOperator::NotContains, "does not contain"},
    {FilterOperator::BeginsWith, "begins with"},
    {FilterOperator::EndsWith, "ends with"},
};

// Each byte becomes the character with the same code, so reading the text back with toLatin1 gives
// the same bytes.
QString Latin1(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Example: {"10", "20"} gives "10; 20", and an empty list gives an empty text.
QString JoinFilterValues(const std::vector<std::string>& values) {
  QStringList parts;
  for (const std::string& v : values) parts << Latin1(v);
  return parts.join(QStringLiteral("; "));
}

// Splits on every ';', trims each part and drops the empty ones, so "a; ;b " gives {"a", "b"} and
// "" gives an empty list; each part goes back to bytes through Latin-1, matching Latin1 above.
std::vector<std::string> SplitFilterValues(const QString& text) {
  std::vector<std::string> out;
  for (const QString& part : text.split(QLatin1Char(';'))) {
    const QString t = part.trimmed();
    if (!t.isEmpty()) out.push_back(t.toLatin1().toStdString());
  }
  return out;
}

TFilterDialog::TFilterDialog(const cv::FilterCriteria& criteria, QWidget* parent) : QDialog(parent) {
  setObjectName("FilterBuilderDialog");
  setWindowTitle(tr("Filter Builder"));
  // The dialog has no control for active; Criteria() passes it through as it came in.
  active_ = criteria.active;

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(tr("Show the rows that match"), this));
  bool_ = new QComboBox(this);
  bool_->addItems({tr("all of the conditions (And)"), tr("any of the conditions (Or)")});
  // Index 0 is And and index 1 is Or; Criteria() reads the choice back by the same index.
  bool_->setCurrentIndex(criteria.root.orGroup ? 1 : 0);
  top->addWidget(bool_);
  not_ = new QCheckBox(tr("Not"), this);
  not_->setChecked(criteria.root.negate);
  top->addWidget(not_);
  top->addStretch();

  table_ = new QTableWidget(0, 3, this);
  table_->setObjectName("FilterConditions");
  table_->setHorizontalHeaderLabels({tr("Column"), tr("Condition"), tr("Value (several: separated by ;)")});
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Only the root's direct children become rows; a child group, with everything it holds, is kept
  // whole in kept_.
  for (const cv::FilterNode& n : criteria.root.children) {
    if (n.isGroup)
      kept_.push_back(n);
    else
      AddCondition(n);
  }

  auto* add = new QPushButton(tr("&Add Condition"), this);
  // An empty node gives a row preset from a default FilterNode's column and operator.
  connect(add, &QPushButton::clicked, this, [this] { AddCondition({}); });
  auto* remove = new QPushButton(tr("&Remove Condition"), this);
  connect(remove, &QPushButton::clicked, this, [this] {
    // currentRow() is -1 when no row is current, so the click then does nothing.
    const int row = table_->currentRow();
    if (row >= 0) table_->removeRow(row);
  });
  auto* rowButtons = new QHBoxLayout;
  rowButtons->addWidget(add);
  rowButtons->addWidget(remove);
  rowButtons->addStretch();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // "Save As..." takes the place of the hidden "Open...": it applies and saves the filter being edited.
  QPushButton* saveAs = buttons->addButton(tr("Save &As..."), QDialogButtonBox::ActionRole);
  saveAs->setObjectName("SaveAsButton");
  // Hands over what Criteria() builds at the moment of the click and leaves the dialog open; with
  // no OnSaveAs set, the click does nothing.
  connect(saveAs, &QPushButton::clicked, this, [this] {
    if (OnSaveAs) OnSaveAs(Criteria());
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(table_);
  // The kept groups are joined with the top group's And/Or, so the label reads them the way
  // Criteria() combines them with the rows.
  if (!kept_.empty()) {
    cv::FilterCriteria nested;
    nested.root.children = kept_;
    nested.root.orGroup = criteria.root.orGroup;
    auto* note = new QLabel(tr("Also kept: %1").arg(Latin1(cv::FilterDisplayText(nested))), this);
    note->setWordWrap(true);
    layout->addWidget(note);
  }
  layout->addLayout(rowButtons);
  layout->addWidget(buttons);
  resize(720, 360);
}

void TFilterDialog::AddCondition(const cv::FilterNode& node) {
  const int row = table_->rowCount();
  table_->insertRow(row);
  auto* column = new QComboBox(table_);
  // Offers every grid column except TimeLine, and each item carries the column's number as data so
  // it can be found and read back whatever its position in the list.
  for (int c = 0; c < cv::kGridColumnCount; ++c) {
    const auto col = static_cast<cv::GridColumn>(c);
    if (col == cv::GridColumn::TimeLine) continue;  // a drawing, no value
    column->addItem(Latin1(cv::ColumnInfoOf(col).caption), c);
  }
  // findData looks the column up by its number rather than by list position, because skipping
  // TimeLine shifts the positions.
  column->setCurrentIndex(column->findData(static_cast<int>(node.column)));
  auto* op = new QComboBox(table_);
  // Captions go through tr(), and each item stores the operator's number, which Criteria() casts
  // back to FilterOperator.
  for (const auto& [value, caption] : kOperators) op->addItem(tr(caption), static_cast<int>(value));
  op->setCurrentIndex(op->findData(static_cast<int>(node.op)));
  table_->setCellWidget(row, 0, column);
  table_->setCellWidget(row, 1, op);
  // The text cell shows the node's values joined by "; ".
  table_->setCellWidget(row, 2, new QLineEdit(JoinFilterValues(node.values), table_));
  table_->resizeColumnToContents(0);
  table_->resizeColumnToContents(1);
}

cv::FilterCriteria TFilterDialog::Criteria() const {
  cv::FilterCriteria c;
  c.active = active_;
  c.root.orGroup = bool_->currentIndex() == 1;
  c.root.negate = not_->isChecked();
  for (int row = 0; row < table_->rowCount(); ++row) {
    cv::FilterNode n;
    // Rows are made only by AddCondition, so every row has a combo box, a combo box and a line
    // edit for these casts to find.
    n.column = static_cast<cv::GridColumn>(qobject_cast<QComboBox*>(table_->cellWidget(row, 0))->currentData().toInt());
    n.op = static_cast<FilterOperator>(qobject_cast<QComboBox*>(table_->cellWidget(row, 1))->currentData().toInt());
    const QString text = qobject_cast<QLineEdit*>(table_->cellWidget(row, 2))->text();
    n.values = SplitFilterValues(text);
    // The split values are checked against the operator; continue skips the row before push_back,
    // so it is left out of the result.
    switch (n.op) {
      // Blank tests take no value, so any typed text is dropped.
      case FilterOperator::IsNull:
      case FilterOperator::IsNotNull:
        n.values.clear();
        break;
      case FilterOperator::Between:
      case FilterOperator::NotBetween:
        // Exactly two values are needed: "1;5" keeps the row, while "1" or "1;5;9" drops it.
        if (n.values.size() != 2) continue;
        break;
      case FilterOperator::InList:
      case FilterOperator::NotInList:
        // Any number of values is allowed, but there must be at least one.
        if (n.values.empty()) continue;
        break;
      default:
        // One value: taken whole, a ';' included.
        if (text.trimmed().isEmpty()) continue;
        // The split list is replaced by the whole trimmed text, so for Equal "a;b" stays one
        // value, "a;b".
        n.values = {text.trimmed().toLatin1().toStdString()};
    }
    c.root.children.push_back(std::move(n));
  }
  // The kept groups go after all the table rows, whatever their place among the children was when
  // the dialog opened.
  c.root.children.insert(c.root.children.end(), kept_.begin(), kept_.end());
  return c;
}

}  // namespace cvqt
