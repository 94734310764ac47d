#include "dataset/DataSetTableModel.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TDataSource.h"
#include "services/Events.h"

namespace klv::framework {

DataSetTableModel::DataSetTableModel(QObject* parent) : QAbstractTableModel(parent)
{
}

DataSetTableModel::DataSetTableModel(TDataSource* source, const QStringList& fieldNames, QObject* parent)
    : QAbstractTableModel(parent), fieldNames_(fieldNames)
{
    setDataSource(source);
}

DataSetTableModel::~DataSetTableModel()
{
    unbind();
}

TClientDataSet* DataSetTableModel::dataSet() const
{
    return set_;
}

void DataSetTableModel::setDataSource(TDataSource* source)
{
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_)
        connect(source_, &TDataSource::dataSetChanged, this, [this](TClientDataSet* set) { bind(set); });
    bind(source_ ? source_->DataSet() : nullptr);
}

void DataSetTableModel::unbind()
{
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    set_ = nullptr;
}

void DataSetTableModel::bind(TClientDataSet* set)
{
    // Without columns and without rows before and after, the views have no cell and no title to
    // take back or show anew: a grid bound to its set before its columns are chosen is not
    // told of it (its headers would lay themselves out again for nothing).
    const bool nothingShown = fieldNames_.isEmpty() && rows_ == 0 && (set ? set->DisplayRowCount() : 0) == 0;
    if (!nothingShown)
        beginResetModel();
    unbind();
    set_ = set;
    if (set) {
        // The columns are the model's own list of names, so a set that loads, closes or reopens
        // changes rows only: the views keep their header and selection state.
        connections_ << connect(set, &TClientDataSet::reset, this, [this] { followNewRows(); });
        connections_ << connect(set, &TClientDataSet::rowAboutToBeInserted, this,
                                [this](int row) { beginInsertRows(QModelIndex(), row, row); });
        connections_ << connect(set, &TClientDataSet::rowInserted, this, [this](int) {
            rows_ = setRowCount();
            endInsertRows();
        });
        connections_ << connect(set, &TClientDataSet::rowAboutToBeRemoved, this,
                                [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
        connections_ << connect(set, &TClientDataSet::rowRemoved, this, [this](int) {
            rows_ = setRowCount();
            endRemoveRows();
        });
        connections_ << connect(set, &TClientDataSet::rowChanged, this, [this](int row) {
            if (row >= 0 && row < rowCount() && columnCount() > 0)
                emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        });
        connections_ << connect(set, &QObject::destroyed, this, [this] {
            beginResetModel();
            unbind();
            rows_ = 0;
            endResetModel();
        });
    }
    rows_ = setRowCount();
    if (!nothingShown)
        endResetModel();
}

int DataSetTableModel::setRowCount() const
{
    return set_ ? set_->DisplayRowCount() : 0;
}

// The set's rows were replaced: the rows beyond the new count leave, new ones arrive at the
// end, and every row kept is shown again. Meanwhile the rows leaving read as empty.
void DataSetTableModel::followNewRows()
{
    const int now = setRowCount();
    if (now < rows_) {
        beginRemoveRows(QModelIndex(), now, rows_ - 1);
        rows_ = now;
        endRemoveRows();
    } else if (now > rows_) {
        const int kept = rows_;
        if (kept > 0 && columnCount() > 0)
            emit dataChanged(index(0, 0), index(kept - 1, columnCount() - 1));
        beginInsertRows(QModelIndex(), rows_, now - 1);
        rows_ = now;
        endInsertRows();
        return;
    }
    if (rows_ > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
}

void DataSetTableModel::setFieldNames(const QStringList& fieldNames)
{
    beginResetModel();
    fieldNames_ = fieldNames;
    endResetModel();
}

TField* DataSetTableModel::fieldAt(int column) const
{
    if (!set_ || column < 0 || column >= fieldNames_.size())
        return nullptr;
    return set_->FindField(fieldNames_[column]);
}

int DataSetTableModel::columnOf(const TField* field) const
{
    for (int c = 0; c < fieldNames_.size(); ++c)
        if (field && fieldAt(c) == field)
            return c;
    return -1;
}

int DataSetTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !set_ ? 0 : rows_;
}

int DataSetTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(fieldNames_.size());
}

QVariant DataSetTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    TField* field = fieldAt(index.column());
    if (!field || !index.isValid())
        return {};
    // A text handler that fails shows an empty cell; exceptions never enter Qt's painting.
    try {
        return set_->textAt(index.row(), *field, role == Qt::DisplayRole);
    } catch (...) {
        return QString();
    }
}

bool DataSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    TField* field = fieldAt(index.column());
    if (!field)
        return false;
    TClientDataSet* set = set_;
    // Only the current row is edited: an editor left open while the set moved elsewhere must
    // not carry the set back.
    if (index.row() != set->CurrentDisplayRow())
        return false;
    return runEvent([&] {
        // Writing back the text the cell already holds is no edit: tabbing through an untouched
        // new row leaves it untouched.
        if (value.toString() == field->Text())
            return;
        set->Edit();
        field->setText(value.toString());
    });
}

QVariant DataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    if (TField* field = fieldAt(section))
        return field->DisplayLabel();
    return section < fieldNames_.size() ? QVariant(fieldNames_[section]) : QVariant();
}

Qt::ItemFlags DataSetTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

}  // namespace klv::framework
