#include "HostDataSets.h"

#include "klv/data/layouts.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace klv::host {

using klv::framework::TClientDataSet;
using klv::framework::TDataSource;

namespace {

// Takes the definitions of the named columns from a shared layout, so widths and types are
// those the screen's own sets use.
klv::data::Fields pick(const klv::data::Fields& layout, std::initializer_list<const char*> names)
{
    klv::data::Fields out;
    for (const char* name : names) {
        auto it = std::find_if(layout.begin(), layout.end(), [&](const klv::data::FieldDef& f) { return f.name == name; });
        if (it == layout.end())
            throw std::logic_error(std::string("column missing from the shared layout: ") + name);
        out.push_back(*it);
    }
    return out;
}

QTableWidget* tableOf(TClientDataSet& set, QWidget* parent)
{
    auto* table = new QTableWidget(parent);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const auto& fields = set.Fields();
    table->setColumnCount(int(fields.size()));
    QStringList titles;
    for (const auto* f : fields)
        titles << f->FieldName();
    table->setHorizontalHeaderLabels(titles);
    if (set.Active()) {
        table->setRowCount(set.RecordCount());
        int row = 0;
        for (set.First(); !set.Eof(); set.Next(), ++row)
            for (int c = 0; c < int(fields.size()); ++c)
                table->setItem(row, c, new QTableWidgetItem(fields[c]->AsString()));
        set.First();
    }
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

}  // namespace

const klv::data::Fields& hostAddressFields()
{
    static const klv::data::Fields fields = pick(
        klv::data::layouts::endeNovoClie(),
        {"CDFILIAL",     "NRORCAEVENTO", "NRSEQORCAEVE", "NRINSJURORCA", "IDTPINJUORCA", "NMFANTCLIE",
         "NMRAZSOCCLIE", "DSENDECLIORE", "DSCOENDCLORE", "CDPAIS",       "NMPAIS",       "SGESTADO",
         "CDMUNICIPIO",  "NMMUNICIPIO",  "CDBAIRRO",     "NMBAIRCLIORE", "NRCEPCLIEORE", "NRTELECLIORE",
         "NRRAMACLIORE", "NMCONTCLIORE", "NRTELECLIOR1", "NRRAMACLIOR1", "DSEMAILCLOR1", "DSEMAILCLOR2",
         "NRCELCLIORE1", "NRTELERESOR1", "NRFAXCLIEORE", "DSPTOREFEORE"});
    return fields;
}

const klv::data::Fields& hostInterlocutorFields()
{
    static const klv::data::Fields fields = pick(
        klv::data::layouts::inteclieOrev(),
        {"CDFILIAL",       "NRORCAEVENTO",   "NRSEQORCAEVE",   "NMINTECLIEOREV", "DSCARGINCLOREV", "IDTPINTECLOREV",
         "DTNASCINCLOREV", "NRTEL1INCLOREV", "NRRAM1INCLOREV", "NRTEL2INCLOREV", "NRRAM2INCLOREV", "NRFAXINCLOREV",
         "NRCELULINCLOREV", "NRTELREINCLOREV", "IDENDEINCLOREV", "DSENDEINCLOREV", "NMBAIRINCLOREV", "NRCEPINCLOREV",
         "CDPAIS",         "SGESTADO",       "CDMUNICIPIO",    "DSEMAILICLOREV"});
    return fields;
}

HostDataSets::HostDataSets(QObject* parent)
    : QObject(parent),
      address_(new TClientDataSet(this)),
      interlocutors_(new TClientDataSet(this)),
      addressSource_(new TDataSource(this)),
      interlocutorSource_(new TDataSource(this))
{
    address_->setObjectName(QStringLiteral("cdsHostEndereco"));
    interlocutors_->setObjectName(QStringLiteral("cdsHostInterlocutores"));
    address_->setFieldDefs(hostAddressFields());
    address_->CreateDataSet();
    interlocutors_->setFieldDefs(hostInterlocutorFields());
    interlocutors_->CreateDataSet();
    addressSource_->setDataSet(address_);
    interlocutorSource_->setDataSet(interlocutors_);
}

qint64 HostDataSets::addressHandle() const
{
    return qint64(addressSource_->handle());
}

qint64 HostDataSets::interlocutorHandle() const
{
    return qint64(interlocutorSource_->handle());
}

QWidget* createDataSetsView(TClientDataSet& address, TClientDataSet& interlocutors, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("wndDadosHost"));
    view->setWindowTitle(QStringLiteral("Dados gravados nos conjuntos do host"));
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(new QLabel(QStringLiteral("Endereço (%1)").arg(address.RecordCount()), view));
    auto* a = tableOf(address, view);
    a->setObjectName(QStringLiteral("tblEndereco"));
    layout->addWidget(a);
    layout->addWidget(new QLabel(QStringLiteral("Interlocutores (%1)").arg(interlocutors.RecordCount()), view));
    auto* i = tableOf(interlocutors, view);
    i->setObjectName(QStringLiteral("tblInterlocutores"));
    layout->addWidget(i);
    view->resize(900, 420);
    return view;
}

}  // namespace klv::host
