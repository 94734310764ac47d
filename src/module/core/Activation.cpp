// The load at every activation: the budget's address and interlocutors from the server, the
// event-budget parameter, the marking of the four main address boxes, the client tab's boxes
// (the table of boxes and fields the load fills them from)
// and the focus.

#include "Cli_klv40317.h"

#include "controls/FocusEvents.h"
#include "klv/data/inlayout.h"
#include "klv/data/layouts.h"
#include "services/Abort.h"

#include <QApplication>
#include <QPointer>

#include <boost/json/array.hpp>

#include <utility>

namespace Cli_klv40317 {

namespace json = boost::json;
using klv::data::DataPacket;

namespace {

[[noreturn]] void refusePacket(const klv::data::PacketError& e, const char* what)
{
    throw EDatabaseError(QStringLiteral("Resposta inválida do servidor de aplicação (%1): %2")
                             .arg(QString::fromLatin1(what), QString::fromUtf8(e.what()))
                             .toStdString());
}

// A packet of the reply for the receiving set's layout; a packet that cannot be read or lacks
// a column is refused with the method and the column named, before any set is touched. Reading
// proved every row fits the packet's columns, and their match to the layout is proved here, so
// the set's load (which arranges and checks the rows, once) cannot refuse it afterwards.
DataPacket packetFor(const json::value& value, const klv::data::Fields& layout, const char* what)
{
    try {
        DataPacket packet = klv::data::dataPacketFromJson(value);
        (void)klv::data::LayoutMatch(layout, packet.fields);
        return packet;
    } catch (const klv::data::PacketError& e) {
        refusePacket(e, what);
    }
}

// The same for a packet already read from the answer's text.
DataPacket packetFor(DataPacket&& packet, const klv::data::Fields& layout, const char* what)
{
    try {
        (void)klv::data::LayoutMatch(layout, packet.fields);
    } catch (const klv::data::PacketError& e) {
        refusePacket(e, what);
    }
    return packet;  // moved: a by-name return of an rvalue-reference parameter
}

}  // namespace

void TfrmEndeNovoClie::putClientTabAheadOfTheFirstLoad()
{
    if (pgcPadrao->ActivePage() == tshCliente)
        return;
    clientTabAhead_ = true;
    pgcPadrao->SetActivePage(tshCliente);
}

void TfrmEndeNovoClie::putDesignTabBack()
{
    if (!std::exchange(clientTabAhead_, false))
        return;
    pgcPadrao->setCurrentWidget(tshInterlocutor);
}

// The budget's address and interlocutors from the server's answer into their sets.
void TfrmEndeNovoClie::loadAddressAndInterlocutors(klv::data::rpc::Reply reply)
{
    // Both packets are checked first, so a bad one leaves both sets as they were.
    DataPacket endereco, interlocutores;
    if (reply.packetsRead) {
        endereco = packetFor(std::move(reply.packets[0]), klv::data::layouts::endeNovoClie(), "GetEndeClie, endereço");
        interlocutores =
            packetFor(std::move(reply.packets[1]), klv::data::layouts::inteclieOrev(), "GetEndeClie, interlocutores");
    } else {
        const json::array* packets = reply.value.if_array();
        if (!packets || packets->size() != 2)
            throw EDatabaseError(
                "Resposta inválida do servidor de aplicação (GetEndeClie): esperava o endereço e os interlocutores.");
        endereco = packetFor((*packets)[0], klv::data::layouts::endeNovoClie(), "GetEndeClie, endereço");
        interlocutores = packetFor((*packets)[1], klv::data::layouts::inteclieOrev(), "GetEndeClie, interlocutores");
    }
    reply = {};
    cdsEndeNovoClie->loadPacket(std::move(endereco));
    cdsInteclieOrev->loadPacket(std::move(interlocutores));
    rememberOwnInscription();
}

void TfrmEndeNovoClie::FormActivate(QObject* /*Sender*/)
{
    ++loadCount_;
    // Both calls go out together; each answer is judged and loaded where its call stood.
    auto [address, parameter] = GetEndeClieAndParamPackets(stCdFilial, stNrOrcaEvento, stNrSeqOrcaEve);
    try {
        loadAddressAndInterlocutors(packetsOf(std::move(address)));
    } catch (...) {
        putDesignTabBack();  // a refused packet: told once this handler has ended
        throw;
    }
    pgcPadrao->SetActivePage(tshCliente);
    clientTabAhead_ = false;

    klv::data::rpc::Reply param = packetsOf(std::move(parameter));
    cdsParamOrcaEven->loadPacket(
        param.packetsRead
            ? packetFor(std::move(param.packets[0]), klv::data::layouts::paramOrcaEven(), "GetParamOrcaEven")
            : packetFor(param.value, klv::data::layouts::paramOrcaEven(), "GetParamOrcaEven"));

    // Letter case counts: only "L", "A" and the empty text have a meaning.
    const QString etapa = cdsParamOrcaEven->IsEmpty() ? QString() : cdsParamOrcaEvenIDETAPENDCLIINF->AsString();
    if (etapa == u"L" || etapa.isEmpty())
        setMainBoxesColor(clInfoBk);
    else if (etapa == u"A")
        setMainBoxesColor(clWindow);
    if (stIdEntrada.isEmpty())
        setMainBoxesColor(clInfoBk);

    fillClientBoxes();

    // A group hands its focus to its box: that box is focused directly.
    QWidget* chosen = focusTargetOf(grbCodigo->Visible() ? static_cast<QWidget*>(grbCodigo) : dbeEndeClie);
    chosen->setFocus(Qt::OtherFocusReason);
    // The activation runs while the window system is still handing the focus to the window,
    // and its own last step (an MDI frame focusing its next child) can move it on: the box
    // chosen here is asked again once that has settled, unless a window of its own (a lookup
    // list opened at once from the keyboard) came over the screen meanwhile.
    QMetaObject::invokeMethod(
        this,
        [box = QPointer<QWidget>(chosen)] {
            if (!box || !box->isVisible() || !box->window()->isActiveWindow() || QApplication::focusWidget() == box)
                return;
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != box->window())
                return;
            box->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void TfrmEndeNovoClie::setMainBoxesColor(TColor color)
{
    for (TEdit* box : {dbeEndeClie, dbePais, dbeEstado, dbeCdMuniClie})
        box->setColor(color);
}

void TfrmEndeNovoClie::buildClientBoxes()
{
    clientBoxes_ = {
        {edtRazSocial, cdsEndeNovoClieNMRAZSOCCLIE},
        {edtNomeFant, cdsEndeNovoClieNMFANTCLIE},
        {dbeEndeClie, cdsEndeNovoClieDSENDECLIORE},
        {dbeCompEndCli, cdsEndeNovoClieDSCOENDCLORE},
        // Each code before the boxes it empties when written.
        {dbePais, cdsEndeNovoClieCDPAIS},
        {dbeNmPais, cdsEndeNovoClieNMPAIS},
        {dbeEstado, cdsEndeNovoClieSGESTADO},
        {dbeCdMuniClie, cdsEndeNovoClieCDMUNICIPIO},
        {dbeNmMuniClie, cdsEndeNovoClieNMMUNICIPIO},
        {dbeCdBairClie, cdsEndeNovoClieCDBAIRRO},
        {dbeBairClie, cdsEndeNovoClieNMBAIRCLIORE},
        {dbeCEPClie, cdsEndeNovoClieNRCEPCLIEORE},
        {dbeTelClie, cdsEndeNovoClieNRTELECLIORE},
        {dbeRamalClie, cdsEndeNovoClieNRRAMACLIORE},
        {dbeNmCont, cdsEndeNovoClieNMCONTCLIORE},
        {dbeTelClie1, cdsEndeNovoClieNRTELECLIOR1},
        {dbeRamalClie1, cdsEndeNovoClieNRRAMACLIOR1},
        {dbeEMail, cdsEndeNovoClieDSEMAILCLOR1},
        {dbeEMail2, cdsEndeNovoClieDSEMAILCLOR2},
        {dbeCelClie, cdsEndeNovoClieNRCELCLIORE1},
        {dbeResClie, cdsEndeNovoClieNRTELERESOR1},
        {dbeFaxClie, cdsEndeNovoClieNRFAXCLIEORE},
        {dbmPtrClie, cdsEndeNovoClieDSPTOREFEORE},
    };
}

// The table's order puts codes before the boxes that depend on them: writing a code empties
// what lies below it.
void TfrmEndeNovoClie::fillClientBoxes()
{
    for (const BoxField& entry : clientBoxes())
        fillBox(entry);
}

// The interlocutor tab is usable exactly while a client address record exists.
void TfrmEndeNovoClie::cdsEndeNovoClieAfterOpen(TClientDataSet& /*DataSet*/)
{
    tshInterlocutor->setEnabled(cdsEndeNovoClie->RecordCount() > 0);
}

void TfrmEndeNovoClie::cdsEndeNovoClieAfterPost(TClientDataSet& /*DataSet*/)
{
    cdsEndeNovoClieAfterOpen(*cdsEndeNovoClie);
}

void TfrmEndeNovoClie::cdsEndeNovoClieAfterCancel(TClientDataSet& /*DataSet*/)
{
    cdsEndeNovoClieAfterOpen(*cdsEndeNovoClie);
}

}  // namespace Cli_klv40317
