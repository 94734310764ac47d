#pragma once
// A statement Qt's SQLite driver prepared, run through SQLite's own calls: bound, stepped to its
// end and read, with the values Qt's driver gives (text, 64-bit integer, double, bytes; a null as
// a null text) and its error text, without the driver's per-run work (naming every bound
// position, caching each row, looking up the columns' declared types at every run).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

namespace klv::framework::detail {

enum class SqliteRun {
    NotTaken,  // not a statement of this library's SQLite, or a value Qt would bind otherwise: run it through Qt
    Done,
    Failed,  // error holds the text Qt's driver gives
};

// values: one per '?', in order (null, or a text).
[[nodiscard]] SqliteRun runOnSqlite(const QSqlQuery& prepared, const QList<const QVariant*>& values,
                                    QStringList& names, QList<QList<QVariant>>& rows, QString& error);

}  // namespace klv::framework::detail
