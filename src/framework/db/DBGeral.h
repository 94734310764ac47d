#pragma once
// The shared database connection of the host and the module, read-only for both.

#include "klvframework_export.h"

#include "services/Config.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class QSqlQuery;

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TdtmDBGeral {
public:
    // Opens the connection the settings describe, closing any previous one. SQLite opens the
    // file read-only; PostgreSQL sessions default to read-only transactions and take their
    // password from PGPASSWORD or ~/.pgpass (libpq). Throws EDatabaseError with a message for
    // the operator that names the database without any password.
    void Open(const DatabaseSettings& settings);
    // Opens the database of the configuration file ([database]).
    void Open();
    void Close();
    [[nodiscard]] bool Connected() const;
    [[nodiscard]] DatabaseSettings::Driver driver() const { return m_driver; }
    // The open connection; throws EDatabaseError when it is not open.
    [[nodiscard]] QSqlDatabase database() const;
    // Changes with every Open and Close: statements prepared on an earlier connection are stale.
    [[nodiscard]] quint64 generation() const { return m_generation; }
    // The statement of this text prepared on the open connection, shared by every query of the
    // same text (each binds, runs and reads it to the end before handing it on): a form's queries
    // made again with the next form find their statements prepared. Dropped at Open and Close.
    // False when the text does not prepare: the statement, kept by no one, tells why
    // (lastError). Throws EDatabaseError when the connection is not open.
    [[nodiscard]] bool preparedStatement(const QString& sql, std::shared_ptr<QSqlQuery>& statement);
    // A statement whose run failed is prepared again by its next user.
    void forgetStatement(const QString& sql);

    static constexpr const char* ConnectionName = "klv.dtmDBGeral";

private:
    DatabaseSettings::Driver m_driver = DatabaseSettings::Driver::SQLite;
    quint64 m_generation = 0;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements;
};

// The one shared connection (opened by the host, or by a test).
KLVFRAMEWORK_EXPORT TdtmDBGeral& dtmDBGeral();

}  // namespace klv::framework
