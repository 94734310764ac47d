/*
 * Turns a text with :NAME parameters into a '?' statement, runs it on the shared connection and
 * keeps the whole result in memory behind a cursor and a table model. setSQL fixes the text, the
 * parameters and which parameter each '?' takes. Open collects the values in that order and gets
 * the rows from the read moment's memory or from run, which tries SQLite's own calls first and
 * Qt's driver second. Fields and the model hold no data: they ask the query by row and column.
 * Rows change only between beginReset and endReset, and a failed run throws before the new rows
 * are put in, so the query stays closed.
 */
#include "db/TADOIBQuery.h"

#include "db/DBGeral.h"
#include "db/SqliteRun.h"
#include "db/TQueryModel.h"
#include "services/Abort.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace klv::framework {

namespace {

// A digit cannot start a name, so the colon in an array slice such as A[1:2] is copied as it is.
// Only ASCII letters count, so an accented letter ends a name.
bool isNameStart(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// "A = :P_X OR B = :P_Y OR C = :P_X" gives three '?' and the occurrences P_X, P_Y, P_X.
struct PositionalSql {
    QString sql;
    QStringList occurrences;  // parameter name of each '?', in order
};

// Rewrites :NAME parameters to '?' placeholders, leaving quoted texts ('...'), quoted names
// ("...") and "::" casts as they are, and drops comments.
PositionalSql toPositional(const QString& sql)
{
    PositionalSql out;
    out.sql.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto copyUntil = [&](qsizetype end) {
        out.sql += QStringView(sql).mid(i, end - i);
        i = end;
    };
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A doubled quote inside is just two quoted parts in a row: the loop handles it.
            qsizetype close = sql.indexOf(c, i + 1);
            // An unclosed quote takes the rest of the text with it.
            copyUntil(close < 0 ? n : close + 1);
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            // Comments are dropped: Qt's drivers look for placeholders in them too.
            qsizetype eol = sql.indexOf(QLatin1Char('\n'), i);
            // The line break itself is not skipped, so the words on either side of the comment
            // stay apart.
            i = eol < 0 ? n : eol;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            qsizetype close = sql.indexOf(QLatin1String("*/"), i + 2);
            out.sql += QLatin1Char(' ');
            i = close < 0 ? n : close + 2;
        } else if (c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
            // Both colons are consumed at once; otherwise the second one in X::text would start a
            // parameter named text.
            copyUntil(i + 2);
        } else if (c == QLatin1Char(':') && i + 1 < n && isNameStart(sql.at(i + 1))) {
            qsizetype end = i + 1;
            while (end < n && isNameChar(sql.at(end)))
                ++end;
            out.occurrences << sql.mid(i + 1, end - i - 1);
            out.sql += QLatin1Char('?');
            i = end;
        } else if (c == QLatin1Char('?')) {
            // A bare '?' would reach the driver as a placeholder with no entry in occurrences, and
            // the values after it would go to the wrong positions.
            throw EDatabaseError("Comando SQL com '?' fora de texto: use parâmetros :NOME.");
        } else {
            out.sql += c;
            ++i;
        }
    }
    return out;
}

// A null parameter is bound as a null text, so that every driver knows its type.
QVariant bindable(const QVariant& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QString>()) : value;
}

}  // namespace

// --- fields -------------------------------------------------------------------------------

QString TQueryField::FieldName() const
{
    return m_query->fieldName(m_column);
}

QString TQueryField::DisplayLabel() const
{
    return m_query->displayLabel(FieldName());
}

QVariant TQueryField::Value() const
{
    // The row is looked up at each call, so one field object follows the cursor. With no current
    // row (-1) the query gives an invalid QVariant, which counts as null.
    return m_query->value(m_query->currentRow(), m_column);
}

// --- query --------------------------------------------------------------------------------

TADOIBQuery::TADOIBQuery(QObject* parent) : QObject(parent), m_model(new TQueryModel(this))
{
}

TADOIBQuery::~TADOIBQuery() = default;

void TADOIBQuery::setSQL(const QString& sql)
{
    Close();
    m_statement.reset();
    // The new state is built in locals and assigned at the end: when the text is refused here, the
    // query is closed but keeps its former SQL and parameters.
    PositionalSql positional = toPositional(sql);
    std::vector<std::unique_ptr<TQueryParam>> params;
    QVector<int> occurrences;
    // Occurrences P_X, P_Y, p_x give the parameters P_X and P_Y and the indexes 0, 1, 0. The
    // spelling that appears first is the one kept.
    for (const QString& name : positional.occurrences) {
        int index = -1;
        for (std::size_t p = 0; p < params.size(); ++p)
            if (params[p]->Name().compare(name, Qt::CaseInsensitive) == 0)
                index = int(p);
        if (index < 0) {
            auto param = std::make_unique<TQueryParam>(name);
            for (const auto& old : m_params)
                if (old->Name().compare(name, Qt::CaseInsensitive) == 0 && !old->IsNull())
                    param->setAsString(old->AsString());
            params.push_back(std::move(param));
            index = int(params.size()) - 1;
        }
        occurrences << index;
    }
    m_sql = sql;
    m_positionalSql = positional.sql;
    m_occurrences = occurrences;
    // The former TQueryParam objects are destroyed here, so a reference obtained from ParamByName
    // before setSQL must not be used after it.
    m_params = std::move(params);
}

QStringList TADOIBQuery::paramNames() const
{
    QStringList names;
    for (const auto& p : m_params)
        names << p->Name();
    return names;
}

TQueryParam& TADOIBQuery::ParamByName(const QString& name)
{
    // Names are unique without regard to letter case (setSQL), so a name written as in the
    // statement, the usual case, is found by the quicker exact comparison first.
    for (const auto& p : m_params)
        if (p->Name() == name)
            return *p;
    for (const auto& p : m_params)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return *p;
    throw EDatabaseError(
        QStringLiteral("Parâmetro %1 não encontrado na consulta %2.").arg(name, objectName()).toStdString());
}

// Only builds the error, so that callers can drop the statement before they throw it. Both
// arguments go in with one arg call, so a "%1" inside the database's message is not replaced.
EDatabaseError TADOIBQuery::failure(const QString& why) const
{
    return EDatabaseError(
        QStringLiteral("Erro ao consultar o banco de dados%1: %2")
            .arg(objectName().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(objectName()), why.trimmed())
            .toStdString());
}

void TADOIBQuery::run(const QList<const QVariant*>& values, QStringList& names, QVector<QVector<QVariant>>& rows)
{
    // A statement prepared under the current generation is on the connection as it is open now
    // (opening and closing it both start a new generation): no need to look the connection up.
    if (!m_statement || m_statementGeneration != dtmDBGeral().generation()) {
        // Prepared into a local: on failure m_statement and its generation stay as they were, and
        // the next run tries to prepare again.
        std::shared_ptr<QSqlQuery> statement;
        if (!dtmDBGeral().preparedStatement(m_positionalSql, statement))
            throw failure(statement->lastError().text());
        m_statement = std::move(statement);
        m_statementGeneration = dtmDBGeral().generation();
    }
    // Held for this run: a handler the signals the caller sends reach may make the statement stale.
    const std::shared_ptr<QSqlQuery> held = m_statement;
    QSqlQuery& query = *held;
    QString sqliteError;
    switch (detail::runOnSqlite(query, values, names, rows, sqliteError)) {
    case detail::SqliteRun::Done: break;
    case detail::SqliteRun::Failed: {
        const EDatabaseError error = failure(sqliteError);
        // Dropped from the shared store as well as here; otherwise the next run would be handed
        // the same failed statement.
        dtmDBGeral().forgetStatement(m_positionalSql);
        m_statement.reset();
        throw error;
    }
    // NotTaken leaves names and rows untouched, so runThroughQt, which only appends, starts with
    // the empty lists Open passed.
    case detail::SqliteRun::NotTaken: runThroughQt(query, values, names, rows); break;
    }
}

// Bound, run and read through Qt's driver (any database).
void TADOIBQuery::runThroughQt(QSqlQuery& query, const QList<const QVariant*>& values, QStringList& names,
                               QVector<QVector<QVariant>>& rows)
{
    // Qt counts positions from 0, unlike SQLite's own binding calls.
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, bindable(*values[i]));
    if (!query.exec()) {
        // The text is taken from the query before the statement is let go. The reference itself
        // stays valid because run holds a share of the statement.
        const EDatabaseError error = failure(query.lastError().text());
        dtmDBGeral().forgetStatement(m_positionalSql);
        m_statement.reset();
        throw error;
    }
    // Whatever happens below, the statement is reset: no read stays open on the database.
    struct Finish {
        QSqlQuery& q;
        ~Finish() { q.finish(); }
    } finish{query};

    const QSqlRecord record = query.record();
    for (int c = 0; c < record.count(); ++c)
        names << record.fieldName(c);
    while (query.next()) {
        QVector<QVariant> row;
        row.reserve(names.size());
        for (int c = 0; c < names.size(); ++c)
            row << query.value(c);
        rows << row;
    }
    // next() returns false both after the last row and on an error, so only lastError tells a
    // complete result from one cut short.
    if (query.lastError().isValid())
        throw failure(query.lastError().text());
}

namespace {

// Bound as the drivers bind them: a null value, or a null text, is null.
TdtmDBGeral::BoundValues boundValues(const QList<const QVariant*>& values)
{
    TdtmDBGeral::BoundValues bound;
    bound.reserve(std::size_t(values.size()));
    for (const QVariant* value : values) {
        const QString text = value->toString();
        // An empty text that is not null stays a text here, so it is not confused with null.
        if (value->isNull() || text.isNull())
            bound.emplace_back(std::nullopt);
        else
            bound.emplace_back(text);
    }
    return bound;
}

}  // namespace

void TADOIBQuery::Open()
{
    // Closing first is what leaves the query closed when anything below throws.
    Close();
    QStringList names;
    QVector<QVector<QVariant>> rows;
    QList<const QVariant*> values;
    values.reserve(m_occurrences.size());
    // One pointer per '?': the indexes 0, 1, 0 pass the first parameter's value twice. The
    // pointers lead into m_params, which must not be replaced while the statement runs.
    for (int occurrence : std::as_const(m_occurrences))
        values << &m_params[std::size_t(occurrence)]->Value();
    TdtmDBGeral& database = dtmDBGeral();
    // Filled only inside a read moment, so it serves both as the key of the answer and as the sign
    // that answers are to be remembered.
    std::optional<TdtmDBGeral::BoundValues> bound;
    if (database.inReadMoment())
        bound = boundValues(values);
    if (const TdtmDBGeral::Answer* remembered = bound ? database.rememberedAnswer(m_positionalSql, *bound) : nullptr) {
        // Copied, not moved: the remembered answer must stay whole for later openings in the same
        // moment.
        names = remembered->names;
        rows = remembered->rows;
    } else {
        run(values, names, rows);
        // Reached only when run did not throw, so a failed or partial read is not remembered.
        if (bound)
            database.rememberAnswer(m_positionalSql, *bound, names, rows);
    }

    m_model->beginReset();
    m_fieldNames = names;
    m_rows = std::move(rows);
    m_active = true;
    // Three rows give row 0 and Eof false; no rows give row -1 and Eof true, so a loop on Eof does
    // not start.
    m_current = m_rows.isEmpty() ? -1 : 0;
    m_eof = m_rows.isEmpty();
    m_model->endReset();
    // Sent once rows, cursor and model agree, so a handler can read the new result.
    // currentRowChanged follows at every Open, even when the row number is the same as before,
    // since the data behind it is new.
    emit opened();
    emit currentRowChanged(m_current);
}

void TADOIBQuery::Close()
{
    // closed is sent only when an open query closes, not at repeated calls.
    if (!m_active)
        return;
    m_model->beginReset();
    m_active = false;
    m_rows.clear();
    m_fieldNames.clear();
    m_current = -1;
    m_eof = true;
    m_model->endReset();
    emit closed();
}

void TADOIBQuery::reopen(const QList<std::pair<QString, QString>>& params)
{
    Close();
    // An unknown name throws from ParamByName: the query is then closed, and the parameters listed
    // before that name already have their new values.
    for (const auto& [name, value] : params) {
        TQueryParam& param = ParamByName(name);
        if (value.isNull())
            param.Clear();
        else
            param.setAsString(value);
    }
    Open();
}

void TADOIBQuery::setCurrentRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        throw EDatabaseError(
            QStringLiteral("Linha %1 inexistente na consulta %2.").arg(row).arg(objectName()).toStdString());
    // Cleared before the comparison, so that choosing the last row again after Next has run past
    // it also takes the query out of Eof.
    m_eof = false;
    if (row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

// An empty result is no error here, whereas setCurrentRow(0) would throw.
void TADOIBQuery::First()
{
    if (m_rows.isEmpty()) {
        m_eof = true;
        return;
    }
    setCurrentRow(0);
}

// With two rows, the first call moves from 0 to 1 and the second stays on 1 and sets Eof, so the
// last row remains readable after the loop. With no rows, -1 + 1 is not below 0 and Eof is set.
void TADOIBQuery::Next()
{
    if (m_current + 1 < m_rows.size())
        setCurrentRow(m_current + 1);
    else
        m_eof = true;
}

// When two columns have the same name, the first one is found.
int TADOIBQuery::columnOf(const QString& name) const
{
    for (int c = 0; c < m_fieldNames.size(); ++c) {
        const QString& field = m_fieldNames.at(c);
        if (field == name || field.compare(name, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

TQueryField TADOIBQuery::FieldByName(const QString& name) const
{
    if (!m_active)
        throw EDatabaseError(QStringLiteral("A consulta %1 não está aberta.").arg(objectName()).toStdString());
    const int column = columnOf(name);
    if (column < 0)
        throw EDatabaseError(
            QStringLiteral("Campo %1 não encontrado na consulta %2.").arg(name, objectName()).toStdString());
    // The field keeps just the query's pointer and a column number. It must not outlive the query,
    // and after a setSQL that changes the columns it has to be asked for again.
    return TQueryField(this, column);
}

QVariant TADOIBQuery::value(int row, int column) const
{
    // Out of range gives an invalid QVariant instead of an error; fields on an empty result rely
    // on this, as they ask for row -1.
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_fieldNames.size())
        return {};
    return m_rows.at(row).at(column);
}

void TADOIBQuery::setDisplayLabel(const QString& field, const QString& label)
{
    // The folded key lets a label set for NMPAIS apply to a column reported as nmpais.
    m_labels.insert(field.toCaseFolded(), label);
    m_model->labelsChanged();
}

QString TADOIBQuery::displayLabel(const QString& field) const
{
    return m_labels.value(field.toCaseFolded(), field);
}

void TADOIBQuery::setDisplayWidth(const QString& field, int characters)
{
    // No signal is needed: the model does not serve widths, so they are read through displayWidth.
    m_widths.insert(field.toCaseFolded(), characters);
}

int TADOIBQuery::displayWidth(const QString& field) const
{
    return m_widths.value(field.toCaseFolded(), 0);
}

// One model object serves the query for its whole life and is destroyed with it, so a view can
// stay attached while the query is closed and opened again.
QAbstractItemModel* TADOIBQuery::model() const
{
    return m_model;
}

// --- model --------------------------------------------------------------------------------

TQueryModel::TQueryModel(TADOIBQuery* query) : QAbstractTableModel(query), m_query(query)
{
}

int TQueryModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : m_query->RecordCount();
}

int TQueryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_query->FieldCount();
}

QVariant TQueryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // Values go out as text for both roles: a null shows as an empty text, and a number compares
    // as text in whatever sorts by this model.
    return m_query->value(index.row(), index.column()).toString();
}

QVariant TQueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Rows are numbered from 1 for the reader: row 0 shows 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    return m_query->displayLabel(m_query->fieldName(section));
}

void TQueryModel::labelsChanged()
{
    // Without columns the last section would be -1, an invalid range. Labels set while the query
    // is closed show after the next Open, whose model reset makes views ask for the headers again.
    if (columnCount() > 0)
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

}  // namespace klv::framework
