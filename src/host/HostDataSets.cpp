/*
 * Builds the two record sets a dialog writes into, gives out handles to them and shows their rows
 * with change marks. loadBudget reads both sets before replaceSets swaps them in, so a failed read
 * leaves the former pair in place. Each swap also makes new data sources, so handles must be
 * fetched after the load. createDataSetsView reads rows and change log from the sets it is given.
 */
#include "HostDataSets.h"

#include "db/TADOIBQuery.h"
#include "klv/data/layouts.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace klv::host {

using klv::framework::TADOIBQuery;
using klv::framework::TClientDataSet;
using klv::framework::TDataSource;
using klv::framework::TField;

namespace {

// What the screen did to a row since the sets were read, from the set's change log.
QString rowStatus(const klv::data::ChangePacket& delta, const klv::data::Row& row)
{
    // Rows are matched by content, and the first change whose new row equals the shown one decides
    // the mark. Deletions are passed over because a deleted row has no line in the table. An empty
    // result means the row is as it was read.
    for (const klv::data::Change& change : delta.changes) {
        if (change.op != klv::data::ChangeOp::Delete && change.newRow == row)
            return change.op == klv::data::ChangeOp::Insert ? QStringLiteral("incluído") : QStringLiteral("alterado");
    }
    return QString();
}

QTableWidget* tableOf(TClientDataSet& set, QWidget* parent)
{
    auto* table = new QTableWidget(parent);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const auto& fields = set.Fields();
    // One column more than the set has fields: column 0 holds the status, so field c stands in
    // column c + 1.
    table->setColumnCount(int(fields.size()) + 1);
    QStringList titles{QStringLiteral("Situação")};
    for (const auto* f : fields)
        titles << f->FieldName();
    table->setHorizontalHeaderLabels(titles);
    // A set that is not active gives a table with headings and no rows.
    if (set.Active()) {
        const klv::data::DataPacket shown = set.toPacket();
        const klv::data::ChangePacket delta = set.Delta();
        table->setRowCount(int(shown.rows.size()));
        // The same index serves shown.rows and textAt(), so the status and the texts of a line
        // belong together only while both count the rows in the same order.
        for (int row = 0; row < int(shown.rows.size()); ++row) {
            table->setItem(row, 0, new QTableWidgetItem(rowStatus(delta, shown.rows[std::size_t(row)])));
            for (int c = 0; c < int(fields.size()); ++c)
                table->setItem(row, c + 1, new QTableWidgetItem(set.textAt(row, *fields[c], false)));
        }
    }
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

// The budget's rows of one table, every column of the screen's layout, in the set's order.
TClientDataSet* readBudgetSet(const char* table, const klv::data::Fields& layout, const char* objectName,
                              const QString& cdFilial, const QString& nrOrcaEvento, const QString& nrSeqOrcaEve,
                              const char* orderBy)
{
    QStringList columns;
    for (const klv::data::FieldDef& f : layout)
        columns << QString::fromStdString(f.name);
    TADOIBQuery query;
    // Table, columns and sort order are names, which SQL cannot take as parameters, so they are
    // put into the text; the callers pass fixed literals for them. The three key values are bound
    // as parameters.
    query.setSQL(
        QStringLiteral("SELECT %1\nFROM %2\nWHERE CDFILIAL = :P_CDFILIAL AND NRORCAEVENTO = :P_NRORCAEVENTO\n"
                       "   AND NRSEQORCAEVE = :P_NRSEQORCAEVE\nORDER BY %3")
            .arg(columns.join(QStringLiteral(", ")), QString::fromLatin1(table), QString::fromLatin1(orderBy)));
    query.ParamByName(QStringLiteral("P_CDFILIAL")).setAsString(cdFilial);
    query.ParamByName(QStringLiteral("P_NRORCAEVENTO")).setAsString(nrOrcaEvento);
    query.ParamByName(QStringLiteral("P_NRSEQORCAEVE")).setAsString(nrSeqOrcaEve);
    query.Open();

    // Held by a unique_ptr while it is filled, so an exception on the way frees the half-filled
    // set. The release at the end hands ownership to the caller.
    auto set = std::make_unique<TClientDataSet>();
    set->setObjectName(QString::fromLatin1(objectName));
    set->setFieldDefs(layout);
    set->CreateDataSet();
    for (int row = 0; row < query.RecordCount(); ++row) {
        set->Append();
        // Column c of the query is field c of the set because the select list and the field
        // definitions both come from layout, in its order.
        for (int c = 0; c < int(layout.size()); ++c) {
            const QVariant v = query.value(row, c);
            TField& field = *set->Fields()[c];
            // A null stays a null instead of becoming an empty text, and a date-time is handed
            // over as such, without a detour through a text format.
            if (v.isNull())
                field.Clear();
            else if (v.typeId() == QMetaType::QDateTime)
                field.setAsDateTime(v.toDateTime());
            else
                field.setAsString(v.toString());
        }
        set->Post();
    }
    // The rows appended above count as changes until the log is merged. Without this step the view
    // would mark each row read from the database as "incluído".
    set->MergeChangeLog();
    set->First();
    return set.release();
}

}  // namespace

HostDataSets::HostDataSets(QObject* parent) : QObject(parent)
{
    // Empty until the first dialog reads a budget.
    auto* address = new TClientDataSet;
    address->setFieldDefs(klv::data::layouts::endeNovoClie());
    address->CreateDataSet();
    auto* interlocutors = new TClientDataSet;
    interlocutors->setFieldDefs(klv::data::layouts::inteclieOrev());
    interlocutors->CreateDataSet();
    replaceSets(address, interlocutors);
}

void HostDataSets::loadBudget(const QString& cdFilial, const QString& nrOrcaEvento, const QString& nrSeqOrcaEve)
{
    // Both sets are read into local owners first. If the second read throws, the first set is
    // freed and the members have not been touched.
    std::unique_ptr<TClientDataSet> address(readBudgetSet("ENDECLIEORCA", klv::data::layouts::endeNovoClie(),
                                                          "cdsHostEndereco", cdFilial, nrOrcaEvento, nrSeqOrcaEve,
                                                          "CDFILIAL"));
    std::unique_ptr<TClientDataSet> interlocutors(readBudgetSet("INTECLIEOREV", klv::data::layouts::inteclieOrev(),
                                                                "cdsHostInterlocutores", cdFilial, nrOrcaEvento,
                                                                nrSeqOrcaEve, "CDINTECLIEOREV"));
    replaceSets(address.release(), interlocutors.release());
}

void HostDataSets::replaceSets(TClientDataSet* address, TClientDataSet* interlocutors)
{
    // The old sources go with their sets: their handles name nothing any more.
    delete addressSource_;
    // The sources are deleted before the sets they were built on. On the first call, from the
    // constructor, all four pointers are still null and the deletes do nothing.
    delete interlocutorSource_;
    delete address_;
    delete interlocutors_;
    address_ = address;
    interlocutors_ = interlocutors;
    // As children of this object the sets are destroyed with it; a later swap deletes them
    // earlier.
    address_->setParent(this);
    interlocutors_->setParent(this);
    // The constructor's sets arrive without a name, while those from readBudgetSet already carry
    // theirs.
    if (address_->objectName().isEmpty())
        address_->setObjectName(QStringLiteral("cdsHostEndereco"));
    if (interlocutors_->objectName().isEmpty())
        interlocutors_->setObjectName(QStringLiteral("cdsHostInterlocutores"));
    addressSource_ = new TDataSource(address_, this);
    interlocutorSource_ = new TDataSource(interlocutors_, this);
}

qint64 HostDataSets::addressHandle() const
{
    // Valid until the next loadBudget, which deletes the source behind it.
    return qint64(addressSource_->handle());
}

qint64 HostDataSets::interlocutorHandle() const
{
    return qint64(interlocutorSource_->handle());
}

QWidget* createDataSetsView(TClientDataSet& address, TClientDataSet& interlocutors, QWidget* parent)
{
    // The view is a snapshot: captions and cells are filled once here and do not follow later
    // edits, so showing newer data takes a new view.
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("wndDadosHost"));
    view->setWindowTitle(QStringLiteral("Dados gravados nos conjuntos do host"));
    auto* layout = new QVBoxLayout(view);
    auto caption = [](const char* what, TClientDataSet& set) {
        return QStringLiteral("%1: %2 registro(s), %3 gravado(s) pelo cadastro")
            .arg(QString::fromUtf8(what))
            .arg(set.RecordCount())
            .arg(set.ChangeCount());
    };
    layout->addWidget(new QLabel(caption("Endereço", address), view));
    auto* a = tableOf(address, view);
    a->setObjectName(QStringLiteral("tblEndereco"));
    layout->addWidget(a);
    layout->addWidget(new QLabel(caption("Interlocutores", interlocutors), view));
    auto* i = tableOf(interlocutors, view);
    i->setObjectName(QStringLiteral("tblInterlocutores"));
    layout->addWidget(i);
    view->resize(900, 420);
    return view;
}

}  // namespace klv::host
