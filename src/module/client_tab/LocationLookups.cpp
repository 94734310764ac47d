// The client's country, state, municipality and neighbourhood: the four reference queries, the
// lookup buttons, the validations Vd_Pais ... Vd_Bairro and the code boxes' change and exit
// handlers.

#include "Cli_klv40317.h"

#include "lookup/TBtnPesquisa.h"
#include "services/Messages.h"
#include "services/Strings.h"

namespace Cli_klv40317 {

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
    qryMunicipio =
        newQuery("qryMunicipio",
                 {"SELECT", "   CDMUNICIPIO,", "   NMMUNICIPIO", "FROM", "   MUNICIPIO", "WHERE",
                  "   (CDPAIS      = :P_CDPAIS  ) AND", "   (SGESTADO    = :P_SGESTADO) AND",
                  "   (CDMUNICIPIO = :P_CDMUNICIPIO OR :P_TCDMUNICIPIO = 'T')", "ORDER BY", "   CDMUNICIPIO"},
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

// --- Validations: each box one row of the code lookups (core/CodeLookups.cpp) --------------

void TfrmEndeNovoClie::Vd_Pais(bool boInforma)
{
    checkCode(CodeBox::Pais, boInforma);
}
// The sign is looked up as typed: states have no width to bring it to.
void TfrmEndeNovoClie::Vd_Estado(bool boInforma)
{
    checkCode(CodeBox::Estado, boInforma);
}
void TfrmEndeNovoClie::Vd_Municipio(bool boInforma)
{
    checkCode(CodeBox::Municipio, boInforma);
}
// The neighbourhood is never mandatory: the flag changes nothing.
void TfrmEndeNovoClie::Vd_Bairro(bool boInforma)
{
    checkCode(CodeBox::Bairro, boInforma);
}

// --- Lookup lists: the parent codes as the boxes stand, every row under them ---------------

void TfrmEndeNovoClie::btpPaisNormBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    listCodes(CodeBox::Pais);
}
void TfrmEndeNovoClie::btpEstadoBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    listCodes(CodeBox::Estado);
}
void TfrmEndeNovoClie::btpMunicipiClieBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    listCodes(CodeBox::Municipio);
}
void TfrmEndeNovoClie::btnBairroBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    listCodes(CodeBox::Bairro);
}

// --- A chosen entry: the record into edit mode, then code first and name second ------------
// (the country edits the record set behind dtsEndeNovoClie, the others cdsEndeNovoClie)

void TfrmEndeNovoClie::btpPaisNormAfterPesq(QObject* /*Sender*/)
{
    takeChosenCode(CodeBox::Pais);
}
void TfrmEndeNovoClie::btpEstadoAfterPesq(QObject* /*Sender*/)
{
    takeChosenCode(CodeBox::Estado);
}
void TfrmEndeNovoClie::btpMunicipiClieAfterPesq(QObject* /*Sender*/)
{
    takeChosenCode(CodeBox::Municipio);
}
void TfrmEndeNovoClie::btnBairroAfterPesq(QObject* /*Sender*/)
{
    takeChosenCode(CodeBox::Bairro);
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

void TfrmEndeNovoClie::dbePaisExit(QObject* /*Sender*/)
{
    Vd_Pais(false);
}
void TfrmEndeNovoClie::dbeEstadoExit(QObject* /*Sender*/)
{
    Vd_Estado(false);
}
void TfrmEndeNovoClie::dbeCdMuniClieExit(QObject* /*Sender*/)
{
    Vd_Municipio(false);
}
void TfrmEndeNovoClie::dbeCdBairClieExit(QObject* /*Sender*/)
{
    Vd_Bairro(false);
}

}  // namespace Cli_klv40317
