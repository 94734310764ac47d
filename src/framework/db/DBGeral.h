#pragma once
// The shared database connection of the host and the module, read-only for both.

#include "klvframework_export.h"

#include "services/Config.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>

#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <optional>
#include <vector>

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

    // A statement's bound values, one per '?': a text, or none for null.
    using BoundValues = std::vector<std::optional<QString>>;
    struct Answer {
        QStringList names;
        QVector<QVector<QVariant>> rows;
    };
    // Within a read moment (TReadMoment), the rows this statement gave for these values earlier
    // in the same moment; nullptr otherwise.
    [[nodiscard]] const Answer* rememberedAnswer(const QString& sql, const BoundValues& values) const;
    // Kept for the rest of the moment; nothing outside one.
    void rememberAnswer(const QString& sql, const BoundValues& values, const QStringList& names,
                        const QVector<QVector<QVariant>>& rows);
    [[nodiscard]] bool inReadMoment() const { return m_moment.has_value(); }
    // Ends the read moment in force, if any (its reads go to the database one by one again).
    void endReadMoment();

    static constexpr const char* ConnectionName = "klv.dtmDBGeral";

private:
    friend class TReadMoment;
    // The moment's number (never 0), or 0 when none began.
    quint64 beginReadMoment();
    void endReadMoment(quint64 moment);

    struct Remembered {
        BoundValues values;
        Answer answer;
    };
    struct Moment {
        quint64 number = 0;
        QHash<QString, std::vector<Remembered>> answers;
        int count = 0;
    };
    quint64 m_moments = 0;

    DatabaseSettings::Driver m_driver = DatabaseSettings::Driver::SQLite;
    quint64 m_generation = 0;
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements;
    std::optional<Moment> m_moment;
};

// While it lives, the reads on the shared SQLite connection see one moment of the database (they
// run in one read transaction), so a statement run again with the values it ran with would give
// the rows it gave: it is answered with them, without asking the database again. For a walk that
// checks the same codes row after row; the statements must read nothing but the tables (no clock,
// no random). The moment ends with this object, or before it whenever a message is about to be
// shown (no read stays open while the operator takes his time). Where none can begin (PostgreSQL,
// a moment or a transaction already in progress, no connection) this object does nothing and
// every read goes to the database as it comes.
class KLVFRAMEWORK_EXPORT TReadMoment {
public:
    TReadMoment();
    ~TReadMoment();
    TReadMoment(const TReadMoment&) = delete;
    TReadMoment& operator=(const TReadMoment&) = delete;

private:
    quint64 moment_;
};

// The one shared connection (opened by the host, or by a test).
KLVFRAMEWORK_EXPORT TdtmDBGeral& dtmDBGeral();

}  // namespace klv::framework
