#pragma once
// The rows of a TADOIBQuery as a read-only table (internal to the query).

#include <QAbstractTableModel>

namespace klv::framework {

class TADOIBQuery;

class TQueryModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TQueryModel(TADOIBQuery* query);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void labelsChanged();

private:
    TADOIBQuery* m_query;
};

}  // namespace klv::framework
