#pragma once
// A read-only query with :P_NAME parameters on the shared connection dtmDBGeral. Open() reads
// every row into memory; the query then stays open (its rows readable, its model filled) until
// Close() or the next Open().
//
//   qryPais->reopen({{"P_CDPAIS", code}, {"P_TCDPAIS", QString()}});   // a null text: null
//   if (!qryPais->IsEmpty()) name = qryPais->FieldByName("NMPAIS").AsString();
//
// Parameter values are always bound, never written into the statement. The statement is
// prepared once and run again at every Open() while the shared connection stays the same.

#include "klvframework_export.h"

#include "services/Abort.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QSqlQuery;

namespace klv::framework {

class TADOIBQuery;
class TQueryModel;

// One named parameter. Unset or cleared, it is null.
class KLVFRAMEWORK_EXPORT TQueryParam {
public:
    explicit TQueryParam(QString name) : m_name(std::move(name)) {}
    [[nodiscard]] const QString& Name() const { return m_name; }
    void setAsString(const QString& text) { m_value = text; }
    void Clear() { m_value = QVariant(); }
    [[nodiscard]] bool IsNull() const { return m_value.isNull(); }
    [[nodiscard]] QString AsString() const { return m_value.toString(); }
    [[nodiscard]] const QVariant& Value() const { return m_value; }

private:
    QString m_name;
    QVariant m_value;
};

// A column of the query, read on its current row. On an empty result it reads as null.
class KLVFRAMEWORK_EXPORT TQueryField {
public:
    TQueryField(const TADOIBQuery* query, int column) : m_query(query), m_column(column) {}
    [[nodiscard]] QString FieldName() const;
    [[nodiscard]] QString DisplayLabel() const;
    [[nodiscard]] QVariant Value() const;
    [[nodiscard]] QString AsString() const { return Value().toString(); }
    [[nodiscard]] bool IsNull() const { return Value().isNull(); }

private:
    const TADOIBQuery* m_query;
    int m_column;
};

class KLVFRAMEWORK_EXPORT TADOIBQuery : public QObject {
    Q_OBJECT
public:
    explicit TADOIBQuery(QObject* parent = nullptr);
    ~TADOIBQuery() override;

    // Sets the statement and closes the query. Parameters are the :NAME words outside quoted
    // texts and quoted names (a PostgreSQL cast "::" is none; comments are dropped). A name may
    // occur several times and every occurrence gets the value. Values already given to a
    // parameter of the same name are kept. A '?' outside quotes is refused (EDatabaseError).
    void setSQL(const QString& sql);
    [[nodiscard]] QString SQL() const { return m_sql; }
    // Parameter names in order of first appearance.
    [[nodiscard]] QStringList paramNames() const;
    // The parameter of that name, letter case ignored; EDatabaseError when there is none.
    [[nodiscard]] TQueryParam& ParamByName(const QString& name);

    // Runs the statement on dtmDBGeral and reads every row; the current row is the first.
    // A database failure throws EDatabaseError and leaves the query closed.
    void Open();
    void Close();
    // Closes the query, gives each named parameter its value (a null QString clears it to null;
    // the others keep theirs) and opens it again: the one way the screen runs a lookup.
    void reopen(const QList<std::pair<QString, QString>>& params);
    [[nodiscard]] bool Active() const { return m_active; }

    [[nodiscard]] bool IsEmpty() const { return m_rows.isEmpty(); }
    [[nodiscard]] int RecordCount() const { return int(m_rows.size()); }
    // -1 when there is no row.
    [[nodiscard]] int currentRow() const { return m_current; }
    void setCurrentRow(int row);
    void First();
    void Next();
    [[nodiscard]] bool Eof() const { return m_eof; }

    [[nodiscard]] int FieldCount() const { return int(m_fieldNames.size()); }
    [[nodiscard]] QString fieldName(int column) const { return m_fieldNames.value(column); }
    // Letter case ignored (PostgreSQL reports unquoted names in lower case). EDatabaseError when
    // the query is closed or has no such column.
    [[nodiscard]] TQueryField FieldByName(const QString& name) const;
    [[nodiscard]] QVariant value(int row, int column) const;

    // Column titles of lookup lists (default: the field name) and display widths in characters
    // (0: none). Both are kept across Close() and Open().
    void setDisplayLabel(const QString& field, const QString& label);
    [[nodiscard]] QString displayLabel(const QString& field) const;
    void setDisplayWidth(const QString& field, int characters);
    [[nodiscard]] int displayWidth(const QString& field) const;

    // The rows as a read-only table, display labels as column titles.
    [[nodiscard]] QAbstractItemModel* model() const;

signals:
    void opened();
    void closed();
    void currentRowChanged(int row);

private:
    [[nodiscard]] int columnOf(const QString& name) const;
    [[nodiscard]] EDatabaseError failure(const QString& why) const;
    // Runs the statement on the shared connection (prepared again when needed) and reads it.
    void run(const QList<const QVariant*>& values, QStringList& names, QVector<QVector<QVariant>>& rows);
    void runThroughQt(QSqlQuery& query, const QList<const QVariant*>& values, QStringList& names,
                      QVector<QVector<QVariant>>& rows);

    QString m_sql;
    QString m_positionalSql;     // the statement with '?' for every parameter occurrence
    QVector<int> m_occurrences;  // parameter index of each '?', in order
    std::vector<std::unique_ptr<TQueryParam>> m_params;
    QStringList m_fieldNames;
    QVector<QVector<QVariant>> m_rows;
    QHash<QString, QString> m_labels;  // by case-folded field name
    QHash<QString, int> m_widths;
    int m_current = -1;
    bool m_eof = true;
    bool m_active = false;
    TQueryModel* m_model;
    // The statement stays prepared between openings on the same connection (dtmDBGeral's
    // generation), shared with the other queries of the same text; a new SQL text, another
    // connection or a failure prepares it again.
    std::shared_ptr<QSqlQuery> m_statement;
    quint64 m_statementGeneration = 0;
};

}  // namespace klv::framework
