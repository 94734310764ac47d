// The module's entries, its globals and the run-time package entry points.

#include "Cli_klv40317.h"

#include "app/TApplication.h"
#include "dataset/TDataSource.h"

#include <QApplication>
#include <QMetaType>
#include <QVariantList>

#include <stdexcept>

namespace {

[[noreturn]] void refuse(const QString& text)
{
    throw std::invalid_argument(text.toStdString());
}

QString typeNameOf(const QVariant& v)
{
    return v.isValid() ? QString::fromLatin1(v.typeName()) : QStringLiteral("vazio");
}

QString elementText(const QVariantList& list, int index)
{
    const QVariant& v = list.at(index);
    if (!v.isValid() || !v.canConvert<QString>())
        refuse(QStringLiteral("IniProc: o elemento %1 (%2) não pode ser convertido em texto.")
                   .arg(index)
                   .arg(typeNameOf(v)));
    return v.toString();
}

bool elementBoolean(const QVariantList& list, int index)
{
    const QVariant& v = list.at(index);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return v.toLongLong() != 0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed().toLower();
        if (s == u"true" || s == u"1")
            return true;
        if (s == u"false" || s == u"0")
            return false;
        break;
    }
    default: break;
    }
    refuse(QStringLiteral("IniProc: o elemento %1 (%2) não pode ser convertido em valor lógico.")
               .arg(index)
               .arg(typeNameOf(v)));
}

qint64 elementHandle(const QVariantList& list, int index)
{
    const QVariant& v = list.at(index);
    bool ok = false;
    qint64 handle = 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::QString: handle = v.toLongLong(&ok); break;
    default: break;
    }
    if (!ok)
        refuse(QStringLiteral("IniProc: o elemento %1 (%2) não pode ser convertido em número de fonte de dados.")
                   .arg(index)
                   .arg(typeNameOf(v)));
    return handle;
}

// A handle names a live data source of the registry, or nothing at all (0).
klv::framework::TDataSource* resolveHandle(qint64 handle, int index)
{
    if (handle == 0)
        return nullptr;
    klv::framework::TDataSource* source = klv::framework::TDataSource::fromHandle(handle);
    if (!source)
        refuse(QStringLiteral("IniProc: o elemento %1 (%2) não é uma fonte de dados ativa da aplicação.")
                   .arg(index)
                   .arg(handle));
    // The confirmation writes into the data set behind it: a source without one is no destination.
    if (!source->DataSet())
        refuse(QStringLiteral("IniProc: a fonte de dados do elemento %1 (%2) não tem conjunto de dados.")
                   .arg(index)
                   .arg(handle));
    return source;
}

}  // namespace

namespace Cli_klv40317 {

namespace {

// A reused window that already was the active child gets no activation from being shown again,
// and would keep showing the previous budget under the new keys. The focus is brought into it
// (from the host's own widgets that is the activation that loads); when the screen held it
// already, the load runs here. Either way it runs once.
void loadNewKeys(TfrmEndeNovoClie& form, int loadsBefore)
{
    form.forgetInscriptionOfThePreviousBudget();
    if (!form.isAncestorOf(QApplication::focusWidget())) {
        QWidget* last = form.focusWidget();
        (last ? last : static_cast<QWidget*>(&form))->setFocus(Qt::OtherFocusReason);
    }
    const bool focused = form.isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == &form;
    // Without the focus (the host's window is not active) the next activation loads them.
    if (form.loadCount() == loadsBefore && focused)
        form.DoActivate();
}

}  // namespace

TfrmEndeNovoClie* frmEndeNovoClie = nullptr;
bool boIdCriado = false;
bool boEndeCliInfo = false;
QString stIdInc;

void CriaEndeNovoClie(const QString& stIdEntrada, const QString& cdFilial, const QString& nrOrcaEvento,
                      const QString& nrSeqOrcaEve, bool mostraIdentificacao, TDataSource* dtsEndeHost,
                      TDataSource* dtsInterHost)
{
    const bool dialogMode = dtsEndeHost != nullptr;
    // The confirmation writes the interlocutors through the second source: a dialog without
    // it could not finish its work, so it is refused before anything changes.
    if (dialogMode && !dtsInterHost)
        refuse(
            QStringLiteral("Cadastro de cliente: a fonte de dados dos interlocutores do chamador não foi informada."));

    TApplication* application = TApplication::instance();
    if (!application)
        refuse(QStringLiteral("Cadastro de cliente: a aplicação não criou o seu objeto de aplicação (TApplication)."));

    if (dialogMode && boIdCriado && frmEndeNovoClie)
        frmEndeNovoClie->Close();  // its FormClose clears boIdCriado

    const bool reused = boIdCriado;
    if (!boIdCriado) {
        // FormCreate runs inside; a failure there leaves nothing behind and reaches the host.
        frmEndeNovoClie = application->CreateForm<TfrmEndeNovoClie>();
        boIdCriado = true;
    }
    TfrmEndeNovoClie& form = *frmEndeNovoClie;

    const bool newKeys = reused && (form.stCdFilial != cdFilial || form.stNrOrcaEvento != nrOrcaEvento ||
                                    form.stNrSeqOrcaEve != nrSeqOrcaEve);
    form.stCdFilial = cdFilial;
    form.stNrOrcaEvento = nrOrcaEvento;
    form.stNrSeqOrcaEve = nrSeqOrcaEve;
    form.stIdEntrada = stIdEntrada;

    form.showIdentificationGroup(mostraIdentificacao);

    if (dialogMode) {
        form.dtsEndeNovoClie = dtsEndeHost;
        form.dtsInteclieOrev = dtsInterHost;
        form.ShowModal();
        form.Close();
        return;
    }
    // The window keeps the form's own size (the MDI frame may otherwise shrink it to its minimum).
    const QSize size = form.size();
    const int loads = form.loadCount();
    if (!reused)
        form.putClientTabAheadOfTheFirstLoad();
    form.ShowMdiChild(application->mdiArea());
    if (form.loadCount() == loads)
        form.putDesignTabBack();  // no activation ran: the window waits for it on the design's tab
    if (form.size() != size) {
        form.setWidth(size.width());
        form.setHeight(size.height());
    }
    if (newKeys)
        loadNewKeys(form, loads);
}

}  // namespace Cli_klv40317

extern "C" void IniProc(const QVariant& params)
{
    if (params.typeId() != QMetaType::QVariantList && params.typeId() != QMetaType::QStringList)
        refuse(QStringLiteral("IniProc: os parâmetros devem ser uma lista de sete elementos (recebido: %1).")
                   .arg(typeNameOf(params)));
    const QVariantList list = params.toList();
    if (list.size() != 7)
        refuse(QStringLiteral("IniProc: os parâmetros devem ser uma lista de sete elementos (recebidos: %1).")
                   .arg(list.size()));

    // Everything is converted and resolved first: a bad element leaves nothing created or shown.
    const QString idEntrada = elementText(list, 0);
    const QString cdFilial = elementText(list, 1);
    const QString nrOrcaEvento = elementText(list, 2);
    const QString nrSeqOrcaEve = elementText(list, 3);
    const bool mostraIdentificacao = elementBoolean(list, 4);
    const qint64 enderecoHandle = elementHandle(list, 5);
    const qint64 interlocutorHandle = elementHandle(list, 6);
    klv::framework::TDataSource* endereco = resolveHandle(enderecoHandle, 5);
    // Without an address source the call is a window-mode entry and the seventh is ignored.
    klv::framework::TDataSource* interlocutor = endereco ? resolveHandle(interlocutorHandle, 6) : nullptr;

    Cli_klv40317::CriaEndeNovoClie(idEntrada, cdFilial, nrOrcaEvento, nrSeqOrcaEve, mostraIdentificacao, endereco,
                                   interlocutor);
}

// --- Run-time package entry points --------------------------------------------------------

namespace {
const char* const packageUnits[] = {"Cli_klv40317", nullptr};
const char* const packageRequires[] = {"klvframework", nullptr};
const KlvPackageInfo packageInfo = {"klv40317", KLV40317_VERSION_TEXT, packageUnits, packageRequires};
}  // namespace

extern "C" void Initialize()
{
    Cli_klv40317::boIdCriado = false;
}

extern "C" void Finalize()
{
    Cli_klv40317::stIdInc.clear();
    Cli_klv40317::stIdInc.squeeze();
}

extern "C" const KlvPackageInfo* GetPackageInfoTable()
{
    return &packageInfo;
}
