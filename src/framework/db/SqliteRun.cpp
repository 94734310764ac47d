/*
 * Runs a statement that Qt has already prepared by driving its sqlite3 handle directly.
 * runOnSqlite first checks that the handles and values fit, then binds, steps to the end and fills
 * the caller's lists, with columnName and columnValue turning each column into Qt types. A case
 * that does not fit returns NotTaken before the first step and before the lists are touched, so
 * the caller can still run the same statement through Qt. Once stepping has begun the outcome is
 * Done or Failed, and both leave the statement reset and without bindings.
 */
#include "db/SqliteRun.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>

#include <sqlite3.h>

#include <dlfcn.h>

namespace klv::framework::detail {

namespace {

// Whether the driver's plugin calls the very SQLite this library calls (one library in the
// process): a plugin built with a SQLite of its own would hand over handles this one must not
// touch. Looked at once per plugin.
bool sameSqlite(const QSqlDriver* driver)
{
    static const void* checkedVtable = nullptr;
    static bool same = false;
    // The first word of a polymorphic object is read as its vtable pointer. That table lies in the
    // library that defines the driver's class, so dladdr can trace it to the plugin's file.
    const void* vtable = *reinterpret_cast<const void* const*>(driver);
    if (vtable == checkedVtable)
        return same;
    checkedVtable = vtable;
    // Set before the checks, so that each early return below leaves "no" as the remembered answer
    // for this vtable.
    same = false;
    Dl_info info{};
    if (dladdr(vtable, &info) == 0 || !info.dli_fname)
        return false;
    // RTLD_NOLOAD gives a handle only if the file is already in the process. dlsym then searches
    // the plugin and the libraries it depends on, and dlclose gives back the reference taken here.
    void* plugin = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!plugin)
        return false;
    same = dlsym(plugin, "sqlite3_step") == reinterpret_cast<void*>(&sqlite3_step);
    dlclose(plugin);
    return same;
}

// The type name is compared first because constData is untyped: the handle of another database's
// driver has another name and gives nullptr instead of a wrong cast.
template <typename T>
T handleOf(const QVariant& handle, const char* typeName)
{
    if (!handle.isValid() || qstrcmp(handle.typeName(), typeName) != 0)
        return nullptr;
    return *static_cast<const T*>(handle.constData());
}

// The column's name as Qt's driver gives it: without quotes and without a table's name before it.
QString columnName(sqlite3_stmt* statement, int column)
{
    // For example, "T"."NAME" becomes T.NAME without its quotes, and then NAME.
    QString name = QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_name16(statement, column)));
    name.remove(QLatin1Char('"'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.mid(dot + 1);
}

// The type is asked for before any read, since reading a column as another type may convert it.
// Bytes and texts are copied into Qt objects because SQLite's pointers last only until the next
// step or reset.
QVariant columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_NULL: return QVariant(QMetaType::fromType<QString>());
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(statement, column)));
    }
    default: {
        const auto* text = static_cast<const QChar*>(sqlite3_column_text16(statement, column));
        // SQLite counts bytes and QString counts UTF-16 units: "abc" is 6 bytes, so its length is
        // 3.
        return QVariant(QString(text, sqlite3_column_bytes16(statement, column) / int(sizeof(QChar))));
    }
    }
}

}  // namespace

SqliteRun runOnSqlite(const QSqlQuery& prepared, const QList<const QVariant*>& values, QStringList& names,
                      QList<QList<QVariant>>& rows, QString& error)
{
    const QSqlDriver* driver = prepared.driver();
    const QSqlResult* result = prepared.result();
    if (!driver || !result || !sameSqlite(driver))
        return SqliteRun::NotTaken;
    auto* db = handleOf<sqlite3*>(driver->handle(), "sqlite3*");
    auto* statement = handleOf<sqlite3_stmt*>(result->handle(), "sqlite3_stmt*");
    if (!db || !statement || sqlite3_db_handle(statement) != db ||
        sqlite3_bind_parameter_count(statement) != values.size())
        return SqliteRun::NotTaken;
    // The binding loop casts constData to QString, so a non-null value of another type has to be
    // turned away here.
    for (const QVariant* value : values)
        if (!value->isNull() && value->metaType() != QMetaType::fromType<QString>())
            return SqliteRun::NotTaken;

    // SQLite refuses to bind while a statement is in mid-run.
    sqlite3_reset(statement);
    // SQLite numbers parameters from 1, so values[0] goes to position 1.
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& value = *values[i];
        const QString* text = value.isNull() ? nullptr : static_cast<const QString*>(value.constData());
        // Qt binds a null text as null, and a text as UTF-16 (the values outlive the run).
        const int bound = (!text || text->isNull())
                              ? sqlite3_bind_null(statement, i + 1)
                              : sqlite3_bind_text16(statement, i + 1, text->utf16(),
                                                    int(text->size() * qsizetype(sizeof(QChar))), SQLITE_STATIC);
        if (bound != SQLITE_OK) {
            sqlite3_reset(statement);
            return SqliteRun::NotTaken;
        }
    }
    const int columns = sqlite3_column_count(statement);
    names.clear();
    for (int c = 0; c < columns; ++c)
        names << columnName(statement, c);
    rows.clear();
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            QList<QVariant> row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row << columnValue(statement, c);
            rows << std::move(row);
            continue;
        }
        if (step == SQLITE_DONE)
            break;
        // As Qt's driver words a failed step.
        const QString databaseText =
            QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(db)));
        error = QSqlError(QCoreApplication::translate("QSQLiteResult", "Unable to fetch row"), databaseText,
                          QSqlError::ConnectionError, QString::number(step))
                    .text();
        // Reset only after the message was read, as later calls on the connection may replace it.
        // rows may still hold what was read before the failure.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return SqliteRun::Failed;
    }
    // The reset ends the read on the database. SQLITE_STATIC made SQLite keep pointers into the
    // caller's texts, so the bindings are cleared before those texts can go away.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return SqliteRun::Done;
}

}  // namespace klv::framework::detail
