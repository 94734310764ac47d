/*
 * Fills the country, municipality and neighbourhood tables with generated rows, all in one
 * transaction on the caller's open connection. A table of states fixes how many municipalities
 * each one gets, and a fixed total of neighbourhoods is dealt out over them as evenly as whole
 * numbers allow. A failed statement throws before the commit is reached; the sizes returned are
 * read back from the tables afterwards.
 */
#include "ReferenceScale.h"

#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>
#include <string>

namespace klv::bench {
namespace {

struct StateSize {
    const char* sign;
    int municipalities;
};

// Municipalities per state, as the country counts them (5,570 in all).
constexpr StateSize states[] = {
    {"AC", 22},  {"AL", 102}, {"AP", 16},  {"AM", 62},  {"BA", 417}, {"CE", 184}, {"DF", 1},   {"ES", 78},  {"GO", 246},
    {"MA", 217}, {"MT", 141}, {"MS", 79},  {"MG", 853}, {"PA", 144}, {"PB", 223}, {"PR", 399}, {"PE", 185}, {"PI", 224},
    {"RJ", 92},  {"RN", 167}, {"RS", 497}, {"RO", 52},  {"RR", 15},  {"SC", 295}, {"SP", 645}, {"SE", 75},  {"TO", 139},
};
constexpr int totalNeighbourhoods = 100000;

void run(QSqlQuery& q, const char* what)
{
    if (!q.exec())
        throw std::runtime_error(std::string(what) + ": " + q.lastError().text().toStdString());
}

// Runs a statement that yields one number; next() must step onto the first row before value(0) can
// be read.
int count(QSqlDatabase db, const char* statement)
{
    QSqlQuery q(db);
    if (!q.exec(QString::fromLatin1(statement)) || !q.next())
        throw std::runtime_error(std::string(statement) + ": " + q.lastError().text().toStdString());
    return q.value(0).toInt();
}

// Pads with leading zeros and never cuts: code(7, 4) gives "0007", while a number wider than the
// width keeps all its digits.
QString code(int n, int width)
{
    return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
}

}  // namespace

ReferenceScale fillReferenceScale(QSqlDatabase db)
{
    // One transaction spans the more than 100,000 inserts; otherwise SQLite would commit each one
    // by itself, which is far slower.
    if (!db.transaction())
        throw std::runtime_error("reference tables: " + db.lastError().text().toStdString());
    QSqlQuery q(db);
    // "OR IGNORE" keeps the demo's own rows (SQLite).
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO PAIS (CDPAIS, NMPAIS) VALUES (?, ?)"));
    for (int n = 1; n <= 249; ++n) {
        q.bindValue(0, code(n, 4));
        q.bindValue(1, QStringLiteral("País %1").arg(code(n, 4)));
        run(q, "PAIS");
    }

    int municipalities = 0;
    for (const StateSize& s : states)
        municipalities += s.municipalities;
    const int perMunicipality = totalNeighbourhoods / municipalities;
    // The division leaves a remainder: 100,000 / 5,570 gives 17 each, 94,690 together, so 5,310
    // municipalities must take one more.
    int withOneMore = totalNeighbourhoods - perMunicipality * municipalities;

    QSqlQuery m(db);
    m.prepare(QStringLiteral("INSERT OR IGNORE INTO MUNICIPIO (CDPAIS, SGESTADO, CDMUNICIPIO, NMMUNICIPIO) "
                             "VALUES ('0055', ?, ?, ?)"));
    QSqlQuery b(db);
    b.prepare(QStringLiteral("INSERT OR IGNORE INTO BAIRRO (CDPAIS, SGESTADO, CDMUNICIPIO, CDBAIRRO, NMBAIRRO) "
                             "VALUES ('0055', ?, ?, ?, ?)"));
    for (const StateSize& s : states) {
        const QString sign = QString::fromLatin1(s.sign);
        for (int n = 1; n <= s.municipalities; ++n) {
            const QString municipality = code(n, 4);
            m.bindValue(0, sign);
            m.bindValue(1, municipality);
            m.bindValue(2, QStringLiteral("Município %1 de %2").arg(municipality, sign));
            run(m, "MUNICIPIO");
            // The first 5,310 municipalities in table order get 18, the last 260 get 17; the
            // counter then runs below zero, which the test allows for.
            const int neighbourhoods = perMunicipality + (withOneMore-- > 0 ? 1 : 0);
            for (int k = 1; k <= neighbourhoods; ++k) {
                b.bindValue(0, sign);
                b.bindValue(1, municipality);
                // Neighbourhood codes restart at 1 in each municipality, so they identify a row
                // only together with the state and municipality.
                b.bindValue(2, code(k, 10));
                b.bindValue(3, QStringLiteral("Bairro %1 de %2 %3").arg(code(k, 2), sign, municipality));
                run(b, "BAIRRO");
            }
        }
    }
    if (!db.commit())
        throw std::runtime_error("reference tables: " + db.lastError().text().toStdString());
    // Counted rather than computed, since ignored inserts and rows already present can make the
    // totals differ from the numbers generated.
    return {count(db, "SELECT COUNT(*) FROM PAIS"), count(db, "SELECT COUNT(*) FROM MUNICIPIO WHERE CDPAIS = '0055'"),
            count(db, "SELECT COUNT(*) FROM BAIRRO")};
}

}  // namespace klv::bench
