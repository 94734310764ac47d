#pragma once
// The "Cadastro de Cliente" screen (KLV40317): the form class, its members, the module's
// entries and globals. The layout lives in TfrmEndeNovoClie.ui; every component there carries
// its component name as objectName and is reachable here as a member of the same name.

#include "PackageInfo.h"
#include "klv40317_export.h"
#include "ui_TfrmEndeNovoClie.h"

#include "controls/TButtonFlat.h"
#include "controls/TGroupBox.h"
#include "controls/TPageControl.h"
#include "controls/TPanel.h"
#include "core/BoxFields.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TDataSource.h"
#include "db/TADOIBQuery.h"
#include "db/TQueryDataSource.h"
#include "forms/TfrmRotiGeral.h"
#include "interlocutor_tab/InterlocutorFields.h"
#include "interlocutor_tab/SequenceCodes.h"
#include "net/TNetConnection.h"
#include "services/Messages.h"

#include <boost/json/value.hpp>

#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace Cli_klv40317 {

using namespace klv::framework;

// The code boxes checked against a reference table, one row each (core/CodeLookups.cpp).
enum class CodeBox { Pais, Estado, Municipio, Bairro, PaisInter, EstadoInter, MunicipioInter, Count };

// A record set in browse mode goes into edit mode (on an empty set this begins a new record);
// in any other state, or with no set, nothing happens.
void editIfBrowsing(TClientDataSet* set);

class TfrmEndeNovoClie : public TfrmRotiGeral, public Ui::TfrmEndeNovoClie {
    Q_OBJECT
public:
    explicit TfrmEndeNovoClie(QWidget* parent = nullptr);
    ~TfrmEndeNovoClie() override;

    // =========================================================================================
    // Core (core/): entry, lifecycle, records, server link, activation and load, code lookups
    // =========================================================================================
    // Keys of the budget on screen and the entry value (only its emptiness matters).
    QString stIdEntrada;
    QString stCdFilial;
    QString stNrOrcaEvento;
    QString stNrSeqOrcaEve;

    // Record sets (Records.cpp): the budget's client address (zero or one record) and the
    // event-budget parameters; the interlocutor tab's and the confirmation's sets are under
    // their headings.
    TClientDataSet* cdsEndeNovoClie = nullptr;
    TClientDataSet* cdsParamOrcaEven = nullptr;
    // Destination data sources: the form's own in window mode; the host's in dialog mode.
    TDataSource* dtsEndeNovoClie = nullptr;
    TDataSource* dtsParamOrcaEven = nullptr;

    // The application server's object KLV40317.rdmEndeClieOre (ServerLink.cpp).
    TNetConnection* netEndeClie = nullptr;

    // Persistent fields, named set + column.
    // cdsEndeNovoClie
    TField* cdsEndeNovoClieCDFILIAL = nullptr;
    TField* cdsEndeNovoClieNRORCAEVENTO = nullptr;
    TField* cdsEndeNovoClieNRSEQORCAEVE = nullptr;
    TField* cdsEndeNovoClieNRINSJURORCA = nullptr;
    TField* cdsEndeNovoClieIDTPINJUORCA = nullptr;
    TField* cdsEndeNovoClieCDPAIS = nullptr;
    TField* cdsEndeNovoClieSGESTADO = nullptr;
    TField* cdsEndeNovoClieCDMUNICIPIO = nullptr;
    TField* cdsEndeNovoClieDSENDECLIORE = nullptr;
    TField* cdsEndeNovoClieNMBAIRCLIORE = nullptr;
    TField* cdsEndeNovoClieDSCOENDCLORE = nullptr;
    TField* cdsEndeNovoClieNRCEPCLIEORE = nullptr;
    TField* cdsEndeNovoClieNRTELEXCLIOR = nullptr;
    TField* cdsEndeNovoClieNRRAMACLIORE = nullptr;
    TField* cdsEndeNovoClieNRTELECLIORE = nullptr;
    TField* cdsEndeNovoClieNRFAXCLIEORE = nullptr;
    TField* cdsEndeNovoClieNMCONTCLIORE = nullptr;
    TField* cdsEndeNovoClieNRTELECLIOR1 = nullptr;
    TField* cdsEndeNovoClieNRRAMACLIOR1 = nullptr;
    TField* cdsEndeNovoClieCDBAIRRO = nullptr;
    TField* cdsEndeNovoClieNRCELCLIORE1 = nullptr;
    TField* cdsEndeNovoClieNRTELERESOR1 = nullptr;
    TField* cdsEndeNovoClieDSPTOREFEORE = nullptr;
    TField* cdsEndeNovoClieDSEMAILCLOR1 = nullptr;
    TField* cdsEndeNovoClieDSEMAILCLOR2 = nullptr;
    TField* cdsEndeNovoClieNMPAIS = nullptr;
    TField* cdsEndeNovoClieNMMUNICIPIO = nullptr;
    TField* cdsEndeNovoClieNMESTADO = nullptr;
    TField* cdsEndeNovoClieNMBAIRRO = nullptr;
    TField* cdsEndeNovoClieNMFANTCLIE = nullptr;
    TField* cdsEndeNovoClieNMRAZSOCCLIE = nullptr;
    // cdsParamOrcaEven
    TField* cdsParamOrcaEvenIDETAPENDCLIINF = nullptr;

    // Handlers (Lifecycle.cpp, Activation.cpp, ServerLink.cpp).
    void FormCreate(QObject* Sender) override;
    void FormClose(QObject* Sender, TCloseAction& Action) override;
    void FormActivate(QObject* Sender);
    void cdsEndeNovoClieAfterOpen(TClientDataSet& DataSet);
    void cdsEndeNovoClieAfterPost(TClientDataSet& DataSet);
    void cdsEndeNovoClieAfterCancel(TClientDataSet& DataSet);
    void netEndeClieBeforeConnect(TNetConnection& Sender);

    // Application server calls (ServerLink.cpp; arguments by reference, as the server writes
    // them back). The payload of each reply; a failed reply has been shown and the operation
    // abandoned.
    [[nodiscard]] boost::json::value GetEndeClie(QString& cdFilial, QString& nrOrcaEvento, QString& nrSeqOrcaEve);
    [[nodiscard]] boost::json::value GetParamOrcaEven();
    // The same two calls for the activation's load, made together (TNetConnection::CallBoth):
    // the packets of each answer read straight from its text where it allows
    // (Reply::packetsRead), else its value as above. Neither reply is judged yet (packetsOf).
    [[nodiscard]] std::pair<klv::data::rpc::Reply, klv::data::rpc::Reply> GetEndeClieAndParamPackets(
        QString& cdFilial, QString& nrOrcaEvento, QString& nrSeqOrcaEve);
    // The two change sets travel with the budget's keys, so that a row added without them (an
    // interlocutor inserted in dialog mode) is stored under the budget all the same.
    // The two change sets as the wire carries them (a set's Delta text, or null).
    [[nodiscard]] boost::json::value SetCliente(const std::string& endeClieDelta, const std::string& inteClieDelta);

    // Shows or hides the identification group, moving the groups below and resizing the form.
    // Repeating the same request changes nothing (Lifecycle.cpp).
    void showIdentificationGroup(bool show);

    // The form's own data sources, which the grid keeps in both modes.
    [[nodiscard]] TDataSource* ownEndeNovoClieSource() const { return ownEndeNovoClieSource_; }
    [[nodiscard]] TDataSource* ownInteclieOrevSource() const { return ownInteclieOrevSource_; }

    // Loads begun by activations so far: a window-mode entry tells by it whether one ran.
    [[nodiscard]] int loadCount() const { return loadCount_; }

    // The first show of a window: the load of the activation that runs inside it brings the
    // client tab to the front, so the tab the design opens on (the interlocutor tab) would be
    // laid out, shown and hidden again unseen. The client tab is put in front before the show;
    // until a load has brought it there, the design's tab is back before anything is painted
    // or told: when the show ran no activation, and before the load's failure is told
    // (Activation.cpp).
    void putClientTabAheadOfTheFirstLoad();
    void putDesignTabBack();

private:
    void createRecordSets();
    void fillMessages();
    void createServerLink();
    void loadAddressAndInterlocutors(klv::data::rpc::Reply reply);
    void setMainBoxesColor(TColor color);
    void fillClientBoxes();
    boost::json::value callServer(std::string_view method, const std::vector<boost::json::value*>& args,
                                  TCallOptions options = TCallOptions::reading());
    // A reply of GetEndeClieAndParamPackets judged as callServer judges one: a failure is told
    // (and ends the handler); a success keeps its packets.
    [[nodiscard]] klv::data::rpc::Reply packetsOf(klv::data::rpc::Reply reply);

    // The code boxes of both tabs (CodeLookups.cpp): a Vd_ routine's check, a lookup button's
    // list of every row under the boxes above, and the entry chosen from it.
    void checkCode(CodeBox which, bool boInforma);
    void listCodes(CodeBox which);
    void takeChosenCode(CodeBox which);
    // Runs a check; when it abandons (any exception) the focus goes back to the box, on its page
    // when one is given, and the exception goes on to the caller.
    template <typename Check> void refocusOnFailure(QWidget* box, Check&& check, TTabSheet* page = nullptr);
    // A read-only query of the form with its statement (one entry per line) and column titles,
    // and the data source a lookup button points at (CodeLookups.cpp).
    TADOIBQuery* newQuery(const char* name, const QStringList& lines,
                          std::initializer_list<std::pair<const char*, const char*>> labels);
    TQueryDataSource* newQuerySource(const char* name, TADOIBQuery* query);
    // A lookup button's box, title, data source, empty-list text and the hint "Pesquisar".
    static void configureButton(TBtnPesquisa* button, QWidget* edit, const char* title, TQueryDataSource* source,
                                const char* emptyText);

    TDataSource* ownEndeNovoClieSource_ = nullptr;
    TDataSource* ownInteclieOrevSource_ = nullptr;
    int loadCount_ = 0;
    bool clientTabAhead_ = false;

public:
    // =========================================================================================
    // Client tab (client_tab/)
    // =========================================================================================
    // Reference queries (LocationLookups.cpp), each exposed to its lookup button through its
    // data source; the interlocutor tab uses the same queries.
    TADOIBQuery* qryPais = nullptr;
    TADOIBQuery* qryEstado = nullptr;
    TADOIBQuery* qryMunicipio = nullptr;
    TADOIBQuery* qryPesqBairro = nullptr;
    TQueryDataSource* dtsPais = nullptr;
    TQueryDataSource* dtsEstado = nullptr;
    TQueryDataSource* dtsMunicipio = nullptr;
    TQueryDataSource* dtsBairro = nullptr;
    // Register queries on CLIENTE (Inscription.cpp).
    TADOIBQuery* qryVerifCliente = nullptr;
    TADOIBQuery* qryInsJurClie = nullptr;

    // The client tab's boxes with their address record fields, in the order the load fills them
    // (a code before the boxes that depend on it, since writing a code empties them). The load
    // fills the boxes from this table and the confirmation writes the record back from it.
    // dbeInscricao is not in it: its record fields are stored by Vd_Inscricao. (core/Activation.cpp)
    [[nodiscard]] const std::vector<BoxField>& clientBoxes() const { return clientBoxes_; }

    // Location lookups (LocationLookups.cpp). A Vd_ routine's flag true also reports an empty
    // mandatory box (the confirmation); a refusal shows its message, puts the focus back into
    // the box and passes the abort on. The Vd_ routines are reachable through the meta-object
    // too, by name, for callers outside the library.
    Q_INVOKABLE void Vd_Pais(bool boInforma);
    Q_INVOKABLE void Vd_Estado(bool boInforma);
    Q_INVOKABLE void Vd_Municipio(bool boInforma);
    Q_INVOKABLE void Vd_Bairro(bool boInforma);
    void btpPaisNormBeforePesq(QObject* Sender, bool& Continua);
    void btpPaisNormAfterPesq(QObject* Sender);
    void btpEstadoBeforePesq(QObject* Sender, bool& Continua);
    void btpEstadoAfterPesq(QObject* Sender);
    void btpMunicipiClieBeforePesq(QObject* Sender, bool& Continua);
    void btpMunicipiClieAfterPesq(QObject* Sender);
    void btnBairroBeforePesq(QObject* Sender, bool& Continua);
    void btnBairroAfterPesq(QObject* Sender);
    void dbePaisChange(QObject* Sender);
    void dbeEstadoChange(QObject* Sender);
    void dbeCdMuniClieChange(QObject* Sender);
    void dbeCdBairClieChange(QObject* Sender);
    void dbePaisExit(QObject* Sender);
    void dbeEstadoExit(QObject* Sender);
    void dbeCdMuniClieExit(QObject* Sender);
    void dbeCdBairClieExit(QObject* Sender);

    // Inscription (Inscription.cpp).
    Q_INVOKABLE void Vd_Inscricao(bool boInforma);
    void dbeInscricaoEnter(QObject* Sender);
    void dbeInscricaoKeyPress(QObject* Sender, QChar& Key);
    void dbeInscricaoExit(QObject* Sender);
    // The inscription (type and number) of the budget's own address record as last loaded from
    // the server or last submitted from this form: the budget's client, which the register tests
    // do not refuse. Never true for a blank number.
    [[nodiscard]] bool isOwnInscription(const QString& tipo, const QString& numero) const;
    void rememberOwnInscription();
    // The inscription box belongs to the budget on screen: a window-mode entry for another
    // budget empties it and, after a submission had disabled it, enables it again, so that the
    // next confirmation never gives the new budget the previous one's client.
    void forgetInscriptionOfThePreviousBudget();

    // Field checks and key filters (FieldChecks.cpp).
    Q_INVOKABLE void Vd_DsEndereco(bool boInforma);
    void Vd_Numericos(QObject* Sender, QChar& Key);
    void dbePaisKeyPress(QObject* Sender, QChar& Key);
    void dbeCdMuniClieKeyPress(QObject* Sender, QChar& Key);
    void dbeCdBairClieKeyPress(QObject* Sender, QChar& Key);
    void dbeCEPClieKeyPress(QObject* Sender, QChar& Key);
    void dbeTelClieKeyPress(QObject* Sender, QChar& Key);
    void dbeRamalClieKeyPress(QObject* Sender, QChar& Key);
    void dbeTelClie1KeyPress(QObject* Sender, QChar& Key);
    void dbeRamalClie1KeyPress(QObject* Sender, QChar& Key);
    void dbeCelClieKeyPress(QObject* Sender, QChar& Key);
    void dbeResClieKeyPress(QObject* Sender, QChar& Key);
    void dbeFaxClieKeyPress(QObject* Sender, QChar& Key);
    void dbeEstadoKeyPress(QObject* Sender, QChar& Key);
    void dbeEndeClieExit(QObject* Sender);

private:
    void createReferenceQueries();
    void createRegisterQueries();
    void buildClientBoxes();
    void connectLocationLookups();
    void connectInscription();
    void connectFieldChecks();
    void configureClientTab();

    std::vector<BoxField> clientBoxes_;
    QString ownInscriptionType_;
    QString ownInscriptionNumber_;

public:
    // =========================================================================================
    // Interlocutor tab (interlocutor_tab/)
    // =========================================================================================
    // The budget's interlocutors, which the grid shows, and the destination data source (the
    // form's own in window mode; the host's in dialog mode).
    TClientDataSet* cdsInteclieOrev = nullptr;
    TDataSource* dtsInteclieOrev = nullptr;
    // Its persistent fields, by column (cdsInteclieOrevFields.NMPAIS).
    InterlocutorFields cdsInteclieOrevFields;
    // True while the detail controls are filled from the current record.
    bool boCarregaInter = false;

    // The list and its detail controls (InterlocutorList.cpp).
    void cdsInteclieOrevIDTPINTECLOREVGetText(TField& Sender, QString& Text, bool DisplayText);
    void cdsInteclieOrevIDTPINTECLOREVSetText(TField& Sender, const QString& Text);
    void cdsInteclieOrevAfterScroll(TClientDataSet& DataSet);
    void fillInterlocutorDetail();
    void cdsInteclieOrevBeforePost(TClientDataSet& DataSet);
    void Vd_Data();
    void edtEndChange(QObject* Sender);
    void dbgInterEnter(QObject* Sender);
    void dbgInterKeyPress(QObject* Sender, QChar& Key);
    void tshInterlocutorEnter(QObject* Sender);
    void tshInterlocutorExit(QObject* Sender);
    void depDataExit(QObject* Sender);
    // A new interlocutor that nothing was entered for, in the grid or below it, is dropped
    // without a word (the grid begins one at Tab past its last cell or Down past its last row);
    // true when there was one.
    bool dropUntouchedNewInterlocutor();

    // The address lookups (InterlocutorLookups.cpp).
    void Vd_PaisInter();
    void Vd_EstadoInter();
    void Vd_MunicipioInter();
    void BtnPaisBeforePesq(QObject* Sender, bool& Continua);
    void BtnEstadoBeforePesq(QObject* Sender, bool& Continua);
    void BtnMunicipioBeforePesq(QObject* Sender, bool& Continua);
    void BtnPaisAfterPesq(QObject* Sender);
    void BtnEstadoAfterPesq(QObject* Sender);
    void BtnMunicipioAfterPesq(QObject* Sender);
    void edtPaisChange(QObject* Sender);
    void edtEstChange(QObject* Sender);
    void edtMunChange(QObject* Sender);
    void edtPaisExit(QObject* Sender);
    void edtEstExit(QObject* Sender);
    void edtMunExit(QObject* Sender);

private:
    void buildInterlocutorBoxes();
    void setUpInterlocutorList();
    void setUpInterlocutorLookups();
    // Puts the interlocutor into edit mode for an edit made in a detail control, keeping what
    // the operator typed there when that begins the first interlocutor of an empty list.
    void editInterlocutorFrom(QObject* sender);
    [[nodiscard]] QString interlocutorSequenceCode() const;
    // The record set behind dtsInteclieOrev, when it is editing or inserting.
    [[nodiscard]] TClientDataSet* editingInterlocutorDestination() const;

    // The detail boxes below the grid and their fields, in filling order: codes before the boxes
    // their change handlers clear, the two name displays last (InterlocutorList.cpp).
    std::vector<BoxField> interlocutorBoxes_;
    // Something was entered in a detail control since the current interlocutor was filled in.
    bool interlocutorDetailsTouched_ = false;
    // The store's checks are running: where a refusal puts the focus, entering the tab does not
    // move it on.
    bool storingInterlocutor_ = false;
    mutable SequenceCodes sequenceCodes_;  // the list's codes, for a taken sequence code
    // While a walk only reads the interlocutors, the detail controls are filled once at its end.
    bool interlocutorFillDeferred_ = false;
    bool interlocutorFillPending_ = false;

public:
    // =========================================================================================
    // Confirmation (confirm/)
    // =========================================================================================
    // The snapshot of the interlocutors taken at confirmation, and its fields by column.
    TClientDataSet* cdsAuxInteClieOrev = nullptr;
    InterlocutorFields cdsAuxInteClieOrevFields;

    // The confirm button: the checks, then the records written and copied to the destinations,
    // the submission when the inscription is given, the blank-address evaluation and the closing.
    void sbtConfirmaClick(QObject* Sender);
    // Sets boEndeCliInfo when the six address boxes are all blank; otherwise leaves it.
    void Vd_dadosEndeCli();

private:
    void connectConfirmButton();
    void runConfirmationChecks();
    void writeOwnAddressRecord();
    void writeAddressDestination();
    // Window mode with the identification hidden: the changes go under the client the budget's
    // address names, and a budget naming none cannot be stored.
    [[nodiscard]] bool submitsUnderTheAddressClient() const;
    void requireTheAddressClient();
    void writeClientCodes();
    void takeInterlocutorSnapshot();
    void copyInterlocutorsToDestination();
    void submitToServer();
};

template <typename Check> void TfrmEndeNovoClie::refocusOnFailure(QWidget* box, Check&& check, TTabSheet* page)
{
    try {
        check();
    } catch (...) {
        if (box->isEnabled()) {
            if (page)
                pgcPadrao->SetActivePage(page);
            focusShowing(box);  // a box of the tab behind (the confirmation's store) comes to the front
        }
        throw;
    }
}

// --- Module globals, readable by the host ---------------------------------------------------
// The current instance; replaced at each creation.
KLV40317_EXPORT extern TfrmEndeNovoClie* frmEndeNovoClie;
// A live instance exists and the next entry reuses it.
KLV40317_EXPORT extern bool boIdCriado;
// The last confirmation found the client's address entirely blank.
KLV40317_EXPORT extern bool boEndeCliInfo;
// Kept for hosts that read it; the module never assigns it.
KLV40317_EXPORT extern QString stIdInc;

// Opens the screen for one budget. With a host address data source (p6) the form runs as a
// modal dialog writing into the host's data sets and is closed before the call returns;
// without one it becomes an MDI child of the host's main window, reused by later entries.
// A failure to create the form is thrown to the caller.
KLV40317_EXPORT void CriaEndeNovoClie(const QString& stIdEntrada, const QString& cdFilial, const QString& nrOrcaEvento,
                                      const QString& nrSeqOrcaEve, bool mostraIdentificacao, TDataSource* dtsEndeHost,
                                      TDataSource* dtsInterHost);

}  // namespace Cli_klv40317

extern "C" {
// The same entry with its seven arguments packed in one QVariantList: four texts, a Boolean
// and two data-source handles (0 for none). A wrong element or an unknown handle throws
// std::invalid_argument before anything is created or shown.
KLV40317_EXPORT void IniProc(const QVariant& params);

// Run-time package entry points (PackageInfo.h).
KLV40317_EXPORT void Initialize();
KLV40317_EXPORT void Finalize();
KLV40317_EXPORT const KlvPackageInfo* GetPackageInfoTable();
}
