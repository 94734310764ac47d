#pragma once
// What a lookup button points at: a query, as a named component of the form (dtsPais ...).

#include "klvframework_export.h"

#include "db/TADOIBQuery.h"

#include <QObject>
#include <QPointer>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TQueryDataSource : public QObject {
    Q_OBJECT
public:
    explicit TQueryDataSource(QObject* parent = nullptr) : QObject(parent) {}
    TQueryDataSource(TADOIBQuery* query, QObject* parent) : QObject(parent), m_query(query) {}

    void setDataSet(TADOIBQuery* query) { m_query = query; }
    // Null when none is set or the query is gone.
    [[nodiscard]] TADOIBQuery* DataSet() const { return m_query; }

private:
    QPointer<TADOIBQuery> m_query;
};

}  // namespace klv::framework
