// The client's country, state, municipality and neighbourhood: the four reference queries, the
// lookup buttons, the validations Vd_Pais ... Vd_Bairro and the code boxes' change and exit
// handlers.

#include "Cli_klv40317.h"

#include "lookup/TBtnPesquisa.h"
#include "services/Messages.h"
#include "services/Strings.h"

namespace Cli_klv40317 {

namespace {

// Closes the query, gives every parameter its value (a null QString clears it to null) and
// opens it again.
void reopen(TADOIBQuery& query, std::initializer_list<std::pair<const char*, QString>> params)
{
    query.Close();
    for (const auto& [name, value] : params) {
        TQueryParam& param = query.ParamByName(QString::fromLatin1(name));
        if (value.isNull())
            param.Clear();
        else
            param.setAsString(value);
    }
    query.Open();
}

const QString kEmpty = QStringLiteral("");  // an empty text, as opposed to null
const QString kAll = QStringLiteral("T");

// The record set behind a data source in browse mode goes into edit mode (on an empty set this
// begins a new record).
void editIfBrowsing(TClientDataSet* set)
{
    if (set && set->State() == dsBrowse)
        set->Edit();
}

}  // namespace

// Statement texts as the queries hold them, one entry per line. Every value is a bound
// parameter; an all-rows flag "T" lists every row under the parent keys.
void TfrmEndeNovoClie::createReferenceQueries()
{
    qryPais = newQuery("qryPais",
                       {"SELECT", "   CDPAIS, NMPAIS", "FROM", "   PAIS", "WHERE",
                        "   (CDPAIS = :P_CDPAIS OR :P_TCDPAIS = 'T')", "ORDER BY", "   CDPAIS"},
                       {{"CDPAIS", "Código"}, {"NMPAIS", "Nome"}});
    qryEstado = newQuery("qryEstado",
                         {"SELECT", "   SGESTADO,", "   NMESTADO", "FROM", "   ESTADO", "WHERE",
                          "   (CDPAIS   = :P_CDPAIS) AND", "   (SGESTADO = :P_SGESTADO OR :P_TSGESTADO = 'T')",
                          "ORDER BY", "   SGESTADO"},
                         {{"SGESTADO", "Sigla"}, {"NMESTADO", "Nome"}});
    qryMunicipio = newQuery("qryMunicipio",
                            {"SELECT", "   CDMUNICIPIO,", "   NMMUNICIPIO", "FROM", "   MUNICIPIO", "WHERE",
                             "   (CDPAIS      = :P_CDPAIS  ) AND", "   (SGESTADO    = :P_SGESTADO) AND",
                             "   (CDMUNICIPIO = :P_CDMUNICIPIO OR :P_TCDMUNICIPIO = 'T')", "ORDER BY",
                             "   CDMUNICIPIO"},
                            {{"CDMUNICIPIO", "Código"}, {"NMMUNICIPIO", "Nome"}});
    qryPesqBairro = newQuery("qryPesqBairro",
                             {"SELECT", "   CDBAIRRO,", "   NMBAIRRO", "FROM", "   BAIRRO", "WHERE",
                              "   (CDPAIS      = :P_CDPAIS     ) AND", "   (SGESTADO    = :P_SGESTADO   ) AND",
                              "   (CDMUNICIPIO = :P_CDMUNICIPIO) AND",
                              "   ((CDBAIRRO = :P_CDBAIRRO) OR (:P_TCDBAIRRO = 'T'))", "ORDER BY", "   CDBAIRRO"},
                             {{"CDBAIRRO", "Código"}, {"NMBAIRRO", "Nome"}});
    qryPesqBairro->setDisplayWidth(QStringLiteral("CDBAIRRO"), 12);

    dtsPais = newQuerySource("dtsPais", qryPais);
    dtsEstado = newQuerySource("dtsEstado", qryEstado);
    dtsMunicipio = newQuerySource("dtsMunicipio", qryMunicipio);
    dtsBairro = newQuerySource("dtsBairro", qryPesqBairro);
}

void TfrmEndeNovoClie::connectLocationLookups()
{
    configureButton(btpPaisNorm, dbePais, "País", dtsPais, "Não há país cadastrado.");
    configureButton(btpEstado, dbeEstado, "Estado", dtsEstado, "Não há estado cadastrado para o país informado.");
    configureButton(btpMunicipiClie, dbeCdMuniClie, "Município", dtsMunicipio,
                    "Não há município cadastrado para o estado informado.");
    configureButton(btnBairro, dbeCdBairClie, "Bairro", dtsBairro, "Não há bairro cadastrado.");

    btpPaisNorm->BeforePesq = [this](QObject* s, bool& go) { btpPaisNormBeforePesq(s, go); };
    btpPaisNorm->AfterPesq = [this](QObject* s) { btpPaisNormAfterPesq(s); };
    btpEstado->BeforePesq = [this](QObject* s, bool& go) { btpEstadoBeforePesq(s, go); };
    btpEstado->AfterPesq = [this](QObject* s) { btpEstadoAfterPesq(s); };
    btpMunicipiClie->BeforePesq = [this](QObject* s, bool& go) { btpMunicipiClieBeforePesq(s, go); };
    btpMunicipiClie->AfterPesq = [this](QObject* s) { btpMunicipiClieAfterPesq(s); };
    btnBairro->BeforePesq = [this](QObject* s, bool& go) { btnBairroBeforePesq(s, go); };
    btnBairro->AfterPesq = [this](QObject* s) { btnBairroAfterPesq(s); };

    dbePais->OnChange = [this](QObject* s) { dbePaisChange(s); };
    dbeEstado->OnChange = [this](QObject* s) { dbeEstadoChange(s); };
    dbeCdMuniClie->OnChange = [this](QObject* s) { dbeCdMuniClieChange(s); };
    dbeCdBairClie->OnChange = [this](QObject* s) { dbeCdBairClieChange(s); };

    dbePais->OnExit = [this](QObject* s) { dbePaisExit(s); };
    dbeEstado->OnExit = [this](QObject* s) { dbeEstadoExit(s); };
    dbeCdMuniClie->OnExit = [this](QObject* s) { dbeCdMuniClieExit(s); };
    dbeCdBairClie->OnExit = [this](QObject* s) { dbeCdBairClieExit(s); };
}

// --- Validations -----------------------------------------------------------------------------

void TfrmEndeNovoClie::Vd_Pais(bool boInforma)
{
    const bool vazio = EmptyString(dbePais->Text());
    try {
        if (dbePais->Color() == clInfoBk && boInforma && vazio)
            MensErro(msgPadrao->Msg(QStringLiteral("Pais_inf")), true);
        if (!vazio) {
            dbePais->setText(Ajusta(dbePais->Text(), 4));
            reopen(*qryPais, {{"P_CDPAIS", dbePais->Text()}, {"P_TCDPAIS", kEmpty}});
            if (qryPais->IsEmpty())
                MensErro(msgPadrao->Msg(QStringLiteral("Pais_N_cad")), true);
        }
    } catch (...) {
        if (dbePais->Enabled())
            dbePais->setFocus(Qt::OtherFocusReason);
        throw;
    }
    if (vazio)
        dbeNmPais->Clear();
    else
        dbeNmPais->setText(qryPais->FieldByName(QStringLiteral("NMPAIS")).AsString());
}

void TfrmEndeNovoClie::Vd_Estado(bool boInforma)
{
    const bool vazio = EmptyString(dbeEstado->Text());
    try {
        if (dbeEstado->Color() == clInfoBk && boInforma && vazio)
            MensErro(msgPadrao->Msg(QStringLiteral("Estado_inf")), true);
        if (!vazio) {
            // The sign is looked up as typed: states have no width to bring it to.
            reopen(*qryEstado,
                   {{"P_CDPAIS", dbePais->Text()}, {"P_SGESTADO", dbeEstado->Text()}, {"P_TSGESTADO", kEmpty}});
            if (qryEstado->IsEmpty())
                MensErro(msgPadrao->Msg(QStringLiteral("Estado_N_cad")), true);
        }
    } catch (...) {
        if (dbeEstado->Enabled())
            dbeEstado->setFocus(Qt::OtherFocusReason);
        throw;
    }
}

void TfrmEndeNovoClie::Vd_Municipio(bool boInforma)
{
    const bool vazio = EmptyString(dbeCdMuniClie->Text());
    try {
        if (dbeCdMuniClie->Color() == clInfoBk && boInforma && vazio)
            MensErro(msgPadrao->Msg(QStringLiteral("Municipio_Inf")), true);
        if (!vazio) {
            dbeCdMuniClie->setText(Ajusta(dbeCdMuniClie->Text(), 4));
            reopen(*qryMunicipio, {{"P_CDPAIS", dbePais->Text()},
                                   {"P_SGESTADO", dbeEstado->Text()},
                                   {"P_CDMUNICIPIO", dbeCdMuniClie->Text()},
                                   {"P_TCDMUNICIPIO", kEmpty}});
            if (qryMunicipio->IsEmpty())
                MensErro(msgPadrao->Msg(QStringLiteral("Municipio_N_cad")), true);
        }
    } catch (...) {
        if (dbeCdMuniClie->Enabled())
            dbeCdMuniClie->setFocus(Qt::OtherFocusReason);
        throw;
    }
    // A box of blanks was not looked up: its name is emptied rather than read from whatever
    // row the query last held.
    if (vazio)
        dbeNmMuniClie->Clear();
    else
        dbeNmMuniClie->setText(qryMunicipio->FieldByName(QStringLiteral("NMMUNICIPIO")).AsString());
}

// The neighbourhood is never mandatory: the flag changes nothing.
void TfrmEndeNovoClie::Vd_Bairro(bool /*boInforma*/)
{
    if (EmptyString(dbeCdBairClie->Text()))
        return;
    try {
        dbeCdBairClie->setText(Ajusta(dbeCdBairClie->Text(), 10));
        reopen(*qryPesqBairro, {{"P_CDPAIS", dbePais->Text()},
                                {"P_SGESTADO", dbeEstado->Text()},
                                {"P_CDMUNICIPIO", dbeCdMuniClie->Text()},
                                {"P_CDBAIRRO", dbeCdBairClie->Text()},
                                {"P_TCDBAIRRO", QString()}});
        if (qryPesqBairro->IsEmpty())
            MensErro(msgPadrao->Msg(QStringLiteral("Bairro_N_cad")), true);
        dbeCdBairClie->setText(qryPesqBairro->FieldByName(QStringLiteral("CDBAIRRO")).AsString());
        dbeBairClie->setText(qryPesqBairro->FieldByName(QStringLiteral("NMBAIRRO")).AsString());
    } catch (...) {
        if (dbeCdBairClie->Enabled())
            dbeCdBairClie->setFocus(Qt::OtherFocusReason);
        throw;
    }
}

// --- Lookup lists: the parent codes as the boxes stand, every row under them ---------------

void TfrmEndeNovoClie::btpPaisNormBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    reopen(*qryPais, {{"P_CDPAIS", kEmpty}, {"P_TCDPAIS", kAll}});
}

void TfrmEndeNovoClie::btpEstadoBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    reopen(*qryEstado, {{"P_CDPAIS", dbePais->Text()}, {"P_SGESTADO", kEmpty}, {"P_TSGESTADO", kAll}});
}

void TfrmEndeNovoClie::btpMunicipiClieBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    reopen(*qryMunicipio, {{"P_CDPAIS", dbePais->Text()},
                           {"P_SGESTADO", dbeEstado->Text()},
                           {"P_CDMUNICIPIO", kEmpty},
                           {"P_TCDMUNICIPIO", kAll}});
}

void TfrmEndeNovoClie::btnBairroBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    reopen(*qryPesqBairro, {{"P_CDPAIS", dbePais->Text()},
                            {"P_SGESTADO", dbeEstado->Text()},
                            {"P_CDMUNICIPIO", dbeCdMuniClie->Text()},
                            {"P_TCDBAIRRO", kAll},
                            {"P_CDBAIRRO", QString()}});
}

// --- A chosen entry: the record into edit mode, then code first and name second ------------

void TfrmEndeNovoClie::btpPaisNormAfterPesq(QObject* /*Sender*/)
{
    editIfBrowsing(dtsEndeNovoClie->DataSet());
    dbePais->setText(qryPais->FieldByName(QStringLiteral("CDPAIS")).AsString());
    dbeNmPais->setText(qryPais->FieldByName(QStringLiteral("NMPAIS")).AsString());
}

void TfrmEndeNovoClie::btpEstadoAfterPesq(QObject* /*Sender*/)
{
    editIfBrowsing(cdsEndeNovoClie);
    dbeEstado->setText(qryEstado->FieldByName(QStringLiteral("SGESTADO")).AsString());
}

void TfrmEndeNovoClie::btpMunicipiClieAfterPesq(QObject* /*Sender*/)
{
    editIfBrowsing(cdsEndeNovoClie);
    dbeCdMuniClie->setText(qryMunicipio->FieldByName(QStringLiteral("CDMUNICIPIO")).AsString());
    dbeNmMuniClie->setText(qryMunicipio->FieldByName(QStringLiteral("NMMUNICIPIO")).AsString());
}

void TfrmEndeNovoClie::btnBairroAfterPesq(QObject* /*Sender*/)
{
    editIfBrowsing(cdsEndeNovoClie);
    dbeCdBairClie->setText(qryPesqBairro->FieldByName(QStringLiteral("CDBAIRRO")).AsString());
    dbeBairClie->setText(qryPesqBairro->FieldByName(QStringLiteral("NMBAIRRO")).AsString());
}

// --- Code changes: what depends on a code is emptied, down the whole chain ------------------

namespace {

// Only while the destination record is being edited do its fields follow the boxes; looked up
// by name, so the host's record set in dialog mode needs fields of these names.
void clearRecordFields(TDataSource* source, std::initializer_list<const char*> names)
{
    TClientDataSet* set = source ? source->DataSet() : nullptr;
    if (!set || (set->State() != dsEdit && set->State() != dsInsert))
        return;
    for (const char* name : names)
        set->FieldByName(QString::fromLatin1(name)).Clear();
}

}  // namespace

void TfrmEndeNovoClie::dbePaisChange(QObject* /*Sender*/)
{
    clearRecordFields(dtsEndeNovoClie, {"NMPAIS", "SGESTADO", "CDMUNICIPIO", "NMMUNICIPIO"});
    dbeNmPais->Clear();
    dbeEstado->Clear();
}

void TfrmEndeNovoClie::dbeEstadoChange(QObject* /*Sender*/)
{
    clearRecordFields(dtsEndeNovoClie, {"NMMUNICIPIO", "CDMUNICIPIO"});
    dbeCdMuniClie->Clear();
}

void TfrmEndeNovoClie::dbeCdMuniClieChange(QObject* /*Sender*/)
{
    clearRecordFields(dtsEndeNovoClie, {"NMMUNICIPIO"});
    dbeNmMuniClie->Clear();
    dbeCdBairClie->Clear();
}

void TfrmEndeNovoClie::dbeCdBairClieChange(QObject* /*Sender*/)
{
    clearRecordFields(dtsEndeNovoClie, {"CDBAIRRO"});
    dbeBairClie->Clear();
}

// --- Leaving a code box: an empty code passes, any other is brought to width and looked up --

void TfrmEndeNovoClie::dbePaisExit(QObject* /*Sender*/) { Vd_Pais(false); }
void TfrmEndeNovoClie::dbeEstadoExit(QObject* /*Sender*/) { Vd_Estado(false); }
void TfrmEndeNovoClie::dbeCdMuniClieExit(QObject* /*Sender*/) { Vd_Municipio(false); }
void TfrmEndeNovoClie::dbeCdBairClieExit(QObject* /*Sender*/) { Vd_Bairro(false); }

}  // namespace Cli_klv40317
