#pragma once
// A data source points at a record set; grids bind to it, and hosts hand it to the module
// through its handle. The registry of live data sources resolves a handle back to the object
// without ever turning an integer into a pointer.

#include "klvframework_export.h"

#include <QObject>
#include <QPointer>

namespace klv::framework {

class TClientDataSet;

class KLVFRAMEWORK_EXPORT TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr);
    explicit TDataSource(TClientDataSet* dataSet, QObject* parent = nullptr);
    ~TDataSource() override;

    [[nodiscard]] TClientDataSet* DataSet() const;
    void setDataSet(TClientDataSet* dataSet);

    // Non-zero, unique for the process's life, registered while this object lives.
    [[nodiscard]] qint64 handle() const { return handle_; }
    // The live data source with that handle, or nullptr.
    [[nodiscard]] static TDataSource* fromHandle(qint64 handle);

signals:
    void dataSetChanged(klv::framework::TClientDataSet* dataSet);

private:
    QPointer<TClientDataSet> dataSet_;
    qint64 handle_;
};

}  // namespace klv::framework
