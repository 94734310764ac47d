#pragma once
// A table model over a data source's record set and a list of its fields. The set is the one
// truth: the model only follows the set's signals, shows each field's display text (through
// OnGetText) and writes an edited cell of the current row through the field's setText, after
// putting the set into edit mode. A row being inserted is shown where it will be stored.

#include "klvframework_export.h"

#include <QAbstractTableModel>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

namespace klv::framework {

class TClientDataSet;
class TDataSource;
class TField;

class KLVFRAMEWORK_EXPORT DataSetTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetTableModel(QObject* parent = nullptr);
    DataSetTableModel(TDataSource* source, const QStringList& fieldNames, QObject* parent = nullptr);
    ~DataSetTableModel() override;

    void setDataSource(TDataSource* source);
    [[nodiscard]] TDataSource* dataSource() const { return source_; }
    [[nodiscard]] TClientDataSet* dataSet() const;

    void setFieldNames(const QStringList& fieldNames);
    [[nodiscard]] QStringList fieldNames() const { return fieldNames_; }
    // The field shown in a column, or nullptr when the set has no such field.
    [[nodiscard]] TField* fieldAt(int column) const;
    [[nodiscard]] int columnOf(const TField* field) const;  // -1 when not shown

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void bind(TClientDataSet* set);
    void unbind();
    [[nodiscard]] int setRowCount() const;
    void followNewRows();

    QPointer<TDataSource> source_;
    QPointer<TClientDataSet> set_;
    QStringList fieldNames_;
    QList<QMetaObject::Connection> connections_;
    int rows_ = 0;  // the rows the views know of; follows the set at each of its signals
};

}  // namespace klv::framework
