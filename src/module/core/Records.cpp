// The record sets with their persistent fields, the data sources and the message list.

#include "Cli_klv40317.h"

#include "dataset/TDataSource.h"
#include "klv/data/layouts.h"

#include <initializer_list>
#include <utility>

namespace Cli_klv40317 {

namespace {

void bindFields(TClientDataSet& set, std::initializer_list<std::pair<TField**, const char*>> members)
{
    for (const auto& [member, column] : members)
        *member = &set.FieldByName(QString::fromLatin1(column));
}

void labelInterlocutorColumns(TClientDataSet& set)
{
    set.FieldByName(QStringLiteral("NMINTECLIEOREV")).setDisplayLabel(QStringLiteral("Nome"));
    set.FieldByName(QStringLiteral("DSCARGINCLOREV")).setDisplayLabel(QStringLiteral("Cargo"));
    set.FieldByName(QStringLiteral("IDTPINTECLOREV")).setDisplayLabel(QStringLiteral("Nível"));
}

TClientDataSet* newRecordSet(QObject* owner, const char* name, const klv::data::Fields& layout)
{
    auto* set = new TClientDataSet(owner);
    set->setObjectName(QString::fromLatin1(name));
    set->setFieldDefs(layout);
    return set;
}

TDataSource* newDataSource(QObject* owner, const char* name, TClientDataSet* set)
{
    auto* source = new TDataSource(owner);
    source->setObjectName(QString::fromLatin1(name));
    source->setDataSet(set);
    return source;
}

}  // namespace

void TfrmEndeNovoClie::createRecordSets()
{
    namespace layouts = klv::data::layouts;
    cdsEndeNovoClie = newRecordSet(this, "cdsEndeNovoClie", layouts::endeNovoClie());
    cdsInteclieOrev = newRecordSet(this, "cdsInteclieOrev", layouts::inteclieOrev());
    cdsAuxInteClieOrev = newRecordSet(this, "cdsAuxInteClieOrev", layouts::inteclieOrev());
    cdsParamOrcaEven = newRecordSet(this, "cdsParamOrcaEven", layouts::paramOrcaEven());
    labelInterlocutorColumns(*cdsInteclieOrev);
    labelInterlocutorColumns(*cdsAuxInteClieOrev);

    bindFields(*cdsEndeNovoClie, {
        {&cdsEndeNovoClieCDFILIAL, "CDFILIAL"},
        {&cdsEndeNovoClieNRORCAEVENTO, "NRORCAEVENTO"},
        {&cdsEndeNovoClieNRSEQORCAEVE, "NRSEQORCAEVE"},
        {&cdsEndeNovoClieNRINSJURORCA, "NRINSJURORCA"},
        {&cdsEndeNovoClieIDTPINJUORCA, "IDTPINJUORCA"},
        {&cdsEndeNovoClieCDPAIS, "CDPAIS"},
        {&cdsEndeNovoClieSGESTADO, "SGESTADO"},
        {&cdsEndeNovoClieCDMUNICIPIO, "CDMUNICIPIO"},
        {&cdsEndeNovoClieDSENDECLIORE, "DSENDECLIORE"},
        {&cdsEndeNovoClieNMBAIRCLIORE, "NMBAIRCLIORE"},
        {&cdsEndeNovoClieDSCOENDCLORE, "DSCOENDCLORE"},
        {&cdsEndeNovoClieNRCEPCLIEORE, "NRCEPCLIEORE"},
        {&cdsEndeNovoClieNRTELEXCLIOR, "NRTELEXCLIOR"},
        {&cdsEndeNovoClieNRRAMACLIORE, "NRRAMACLIORE"},
        {&cdsEndeNovoClieNRTELECLIORE, "NRTELECLIORE"},
        {&cdsEndeNovoClieNRFAXCLIEORE, "NRFAXCLIEORE"},
        {&cdsEndeNovoClieNMCONTCLIORE, "NMCONTCLIORE"},
        {&cdsEndeNovoClieNRTELECLIOR1, "NRTELECLIOR1"},
        {&cdsEndeNovoClieNRRAMACLIOR1, "NRRAMACLIOR1"},
        {&cdsEndeNovoClieCDBAIRRO, "CDBAIRRO"},
        {&cdsEndeNovoClieNRCELCLIORE1, "NRCELCLIORE1"},
        {&cdsEndeNovoClieNRTELERESOR1, "NRTELERESOR1"},
        {&cdsEndeNovoClieDSPTOREFEORE, "DSPTOREFEORE"},
        {&cdsEndeNovoClieDSEMAILCLOR1, "DSEMAILCLOR1"},
        {&cdsEndeNovoClieDSEMAILCLOR2, "DSEMAILCLOR2"},
        {&cdsEndeNovoClieNMPAIS, "NMPAIS"},
        {&cdsEndeNovoClieNMMUNICIPIO, "NMMUNICIPIO"},
        {&cdsEndeNovoClieNMESTADO, "NMESTADO"},
        {&cdsEndeNovoClieNMBAIRRO, "NMBAIRRO"},
        {&cdsEndeNovoClieNMFANTCLIE, "NMFANTCLIE"},
        {&cdsEndeNovoClieNMRAZSOCCLIE, "NMRAZSOCCLIE"},
    });
    cdsInteclieOrevFields.bind(*cdsInteclieOrev);
    cdsAuxInteClieOrevFields.bind(*cdsAuxInteClieOrev);
    bindFields(*cdsParamOrcaEven, {
        {&cdsParamOrcaEvenIDETAPENDCLIINF, "IDETAPENDCLIINF"},
    });

    cdsEndeNovoClie->AfterOpen = [this](TClientDataSet& set) { cdsEndeNovoClieAfterOpen(set); };
    cdsEndeNovoClie->AfterPost = [this](TClientDataSet& set) { cdsEndeNovoClieAfterPost(set); };
    cdsEndeNovoClie->AfterCancel = [this](TClientDataSet& set) { cdsEndeNovoClieAfterCancel(set); };

    ownEndeNovoClieSource_ = newDataSource(this, "dtsEndeNovoClie", cdsEndeNovoClie);
    ownInteclieOrevSource_ = newDataSource(this, "dtsInteclieOrev", cdsInteclieOrev);
    dtsEndeNovoClie = ownEndeNovoClieSource_;
    dtsInteclieOrev = ownInteclieOrevSource_;
    dtsParamOrcaEven = newDataSource(this, "dtsParamOrcaEven", cdsParamOrcaEven);
}

void TfrmEndeNovoClie::fillMessages()
{
    msgPadrao->setLines({
        QStringLiteral("Inc_Ok|Cadastro realizado com sucesso."),
        QStringLiteral("Insc_inf|Inscrição deve ser informada."),
        QStringLiteral("Insc_cad|Inscrição já cadastrada."),
        QStringLiteral("Insc_inv|Inscrição inválida: um CNPJ com letras tem 14 caracteres e dígitos verificadores válidos."),
        QStringLiteral("InscCli_inf|O orçamento ainda não tem cliente: a inscrição do cliente deve ser informada para "
                       "gravar o cadastro."),
        QStringLiteral("RAZ_N_INF|Razão social deve ser informada."),
        QStringLiteral("FANT_N_INF|Nome fantasia deve ser informado."),
        QStringLiteral("Pais_inf|País deve ser informado."),
        QStringLiteral("Pais_N_cad|País não cadastrado."),
        QStringLiteral("Estado_inf|Estado deve ser informado."),
        QStringLiteral("Estado_N_cad|Estado não cadastrado."),
        QStringLiteral("Municipio_Inf|Município deve ser informado."),
        QStringLiteral("Municipio_N_cad|Município não cadastrado."),
        QStringLiteral("Bairro_inf|Bairro deve ser informado."),
        QStringLiteral("Bairro_N_Cad|Bairro não cadastrado."),
        QStringLiteral("Endereco_inf|Endereço deve ser informado."),
        QStringLiteral("Tele_inf|Telefone deve ser informado."),
        QStringLiteral("NmInt_Inf|Nome do interlocutor deve ser informado."),
        QStringLiteral("NivelInt_Inf|Nível do interlocutor deve ser informado."),
        QStringLiteral("GERENTE|Gerente"),
        QStringLiteral("PRESIDENTE|Presidente"),
        QStringLiteral("OUTROS|Outros"),
        QStringLiteral("DIRETOR|Diretor"),
        QStringLiteral("FUNCIONARIO|Funcionário"),
        QStringLiteral("Data_Inv|Data de nascimento deve ser menor que a data atual."),
        QStringLiteral("DataNasc_Inv|Data de nascimento inválida."),
    });
}

}  // namespace Cli_klv40317
