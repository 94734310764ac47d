// The record sets with their persistent fields, the data sources and the message list.

#include "Cli_klv40317.h"

#include "core/MessageKeys.h"

#include "dataset/TDataSource.h"
#include "klv/data/layouts.h"

#include <initializer_list>
#include <utility>

namespace Cli_klv40317 {

namespace {

// Each pair carries the address of a form member, so the assignment through it lands in the form
// itself. The set must already have its layout, because the fields are looked up by column name.
// The stored pointers are borrowed: they stay usable only while the set keeps those field objects.
void bindFields(TClientDataSet& set, std::initializer_list<std::pair<TField**, const char*>> members)
{
    for (const auto& [member, column] : members)
        *member = &set.FieldByName(QString::fromLatin1(column));
}

// Only the titles change. Code keeps finding these fields by column name, as dbgInterKeyPress does
// when it compares FieldName() with IDTPINTECLOREV.
void labelInterlocutorColumns(TClientDataSet& set)
{
    set.FieldByName(QStringLiteral("NMINTECLIEOREV")).setDisplayLabel(QStringLiteral("Nome"));
    set.FieldByName(QStringLiteral("DSCARGINCLOREV")).setDisplayLabel(QStringLiteral("Cargo"));
    set.FieldByName(QStringLiteral("IDTPINTECLOREV")).setDisplayLabel(QStringLiteral("Nível"));
}

// The set comes back with its layout but not opened here. The form passes itself as owner and
// keeps a plain pointer.
TClientDataSet* newRecordSet(QObject* owner, const char* name, const klv::data::Fields& layout)
{
    auto* set = new TClientDataSet(owner);
    set->setObjectName(QString::fromLatin1(name));
    // The definitions go in before the set is handed out, since the labelling and binding that
    // follow look fields up by name.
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

// The steps build on each other: sets with layouts, then labels and field pointers, then handlers
// and sources. This has to run before setUpInterlocutorList, which dereferences IDTPINTECLOREV,
// copies the bound pointers into interlocutorBoxes_ and gives the grid ownInteclieOrevSource_;
// until bind runs, the interlocutor pointers are null.
void TfrmEndeNovoClie::createRecordSets()
{
    namespace layouts = klv::data::layouts;
    cdsEndeNovoClie = newRecordSet(this, "cdsEndeNovoClie", layouts::endeNovoClie());
    cdsInteclieOrev = newRecordSet(this, "cdsInteclieOrev", layouts::inteclieOrev());
    // It takes the same layout as cdsInteclieOrev, which lets one InterlocutorFields table bind
    // both sets.
    cdsAuxInteClieOrev = newRecordSet(this, "cdsAuxInteClieOrev", layouts::inteclieOrev());
    cdsParamOrcaEven = newRecordSet(this, "cdsParamOrcaEven", layouts::paramOrcaEven());
    labelInterlocutorColumns(*cdsInteclieOrev);
    labelInterlocutorColumns(*cdsAuxInteClieOrev);

    // The compiler checks neither the pairing nor the completeness of this table. A new persistent
    // field needs its member and its column name entered together, and a name swapped between two
    // rows would make the form read and write the wrong column without any error.
    bindFields(*cdsEndeNovoClie,
               {
                   {&cdsEndeNovoClieCDFILIAL, "CDFILIAL"},         {&cdsEndeNovoClieNRORCAEVENTO, "NRORCAEVENTO"},
                   {&cdsEndeNovoClieNRSEQORCAEVE, "NRSEQORCAEVE"}, {&cdsEndeNovoClieNRINSJURORCA, "NRINSJURORCA"},
                   {&cdsEndeNovoClieIDTPINJUORCA, "IDTPINJUORCA"}, {&cdsEndeNovoClieCDPAIS, "CDPAIS"},
                   {&cdsEndeNovoClieSGESTADO, "SGESTADO"},         {&cdsEndeNovoClieCDMUNICIPIO, "CDMUNICIPIO"},
                   {&cdsEndeNovoClieDSENDECLIORE, "DSENDECLIORE"}, {&cdsEndeNovoClieNMBAIRCLIORE, "NMBAIRCLIORE"},
                   {&cdsEndeNovoClieDSCOENDCLORE, "DSCOENDCLORE"}, {&cdsEndeNovoClieNRCEPCLIEORE, "NRCEPCLIEORE"},
                   {&cdsEndeNovoClieNRTELEXCLIOR, "NRTELEXCLIOR"}, {&cdsEndeNovoClieNRRAMACLIORE, "NRRAMACLIORE"},
                   {&cdsEndeNovoClieNRTELECLIORE, "NRTELECLIORE"}, {&cdsEndeNovoClieNRFAXCLIEORE, "NRFAXCLIEORE"},
                   {&cdsEndeNovoClieNMCONTCLIORE, "NMCONTCLIORE"}, {&cdsEndeNovoClieNRTELECLIOR1, "NRTELECLIOR1"},
                   {&cdsEndeNovoClieNRRAMACLIOR1, "NRRAMACLIOR1"}, {&cdsEndeNovoClieCDBAIRRO, "CDBAIRRO"},
                   {&cdsEndeNovoClieNRCELCLIORE1, "NRCELCLIORE1"}, {&cdsEndeNovoClieNRTELERESOR1, "NRTELERESOR1"},
                   {&cdsEndeNovoClieDSPTOREFEORE, "DSPTOREFEORE"}, {&cdsEndeNovoClieDSEMAILCLOR1, "DSEMAILCLOR1"},
                   {&cdsEndeNovoClieDSEMAILCLOR2, "DSEMAILCLOR2"}, {&cdsEndeNovoClieNMPAIS, "NMPAIS"},
                   {&cdsEndeNovoClieNMMUNICIPIO, "NMMUNICIPIO"},   {&cdsEndeNovoClieNMESTADO, "NMESTADO"},
                   {&cdsEndeNovoClieNMBAIRRO, "NMBAIRRO"},         {&cdsEndeNovoClieNMFANTCLIE, "NMFANTCLIE"},
                   {&cdsEndeNovoClieNMRAZSOCCLIE, "NMRAZSOCCLIE"},
               });
    // Each structure points into its own set, so a value written through cdsAuxInteClieOrevFields
    // does not touch the row being edited in cdsInteclieOrev.
    cdsInteclieOrevFields.bind(*cdsInteclieOrev);
    cdsAuxInteClieOrevFields.bind(*cdsAuxInteClieOrev);
    bindFields(*cdsParamOrcaEven, {
                                      {&cdsParamOrcaEvenIDETAPENDCLIINF, "IDETAPENDCLIINF"},
                                  });

    // These are attached after the binding, so an opening that fires AfterOpen finds the field
    // pointers set. The handlers of cdsInteclieOrev are attached separately, in
    // setUpInterlocutorList.
    cdsEndeNovoClie->AfterOpen = [this](TClientDataSet& set) { cdsEndeNovoClieAfterOpen(set); };
    cdsEndeNovoClie->AfterPost = [this](TClientDataSet& set) { cdsEndeNovoClieAfterPost(set); };
    cdsEndeNovoClie->AfterCancel = [this](TClientDataSet& set) { cdsEndeNovoClieAfterCancel(set); };

    // Both sources are kept under two pointers. The dts pointers start out equal to the own ones
    // but can be pointed elsewhere without losing the form's own sources; the grid is tied to
    // ownInteclieOrevSource_ and would not follow such a change.
    ownEndeNovoClieSource_ = newDataSource(this, "dtsEndeNovoClie", cdsEndeNovoClie);
    ownInteclieOrevSource_ = newDataSource(this, "dtsInteclieOrev", cdsInteclieOrev);
    dtsEndeNovoClie = ownEndeNovoClieSource_;
    dtsInteclieOrev = ownInteclieOrevSource_;
    dtsParamOrcaEven = newDataSource(this, "dtsParamOrcaEven", cdsParamOrcaEven);
}

// The list must be filled before setUpInterlocutorList, which asks it for the five level words to
// build the grid's pick list.
void TfrmEndeNovoClie::fillMessages()
{
    // An entry is the key, a bar and the text, for example "Inc_Ok|Cadastro realizado com
    // sucesso."; the keys themselves contain no bar.
    const auto line = [](const char* key, const QString& text) {
        return QString::fromLatin1(key) + QLatin1Char('|') + text;
    };
    // The five level words serve as data as well as display: cdsInteclieOrevIDTPINTECLOREVSetText
    // compares the chosen word with them to find the code, so "Diretor" stores D. They must stay
    // distinct, because that loop does not stop at a match: if two words were equal, the later
    // code in kLevels would win.
    msgPadrao->setLines({
        line(keys::IncOk, QStringLiteral("Cadastro realizado com sucesso.")),
        line(keys::InscInf, QStringLiteral("Inscrição deve ser informada.")),
        line(keys::InscCad, QStringLiteral("Inscrição já cadastrada.")),
        line(keys::InscInv,
             QStringLiteral(
                 "Inscrição inválida: um CNPJ com letras tem 14 caracteres e dígitos verificadores válidos.")),
        line(keys::InscCliInf, QStringLiteral("O orçamento ainda não tem cliente: a inscrição do cliente deve ser "
                                              "informada para gravar o cadastro.")),
        line(keys::RazNInf, QStringLiteral("Razão social deve ser informada.")),
        line(keys::FantNInf, QStringLiteral("Nome fantasia deve ser informado.")),
        line(keys::PaisInf, QStringLiteral("País deve ser informado.")),
        line(keys::PaisNCad, QStringLiteral("País não cadastrado.")),
        line(keys::EstadoInf, QStringLiteral("Estado deve ser informado.")),
        line(keys::EstadoNCad, QStringLiteral("Estado não cadastrado.")),
        line(keys::MunicipioInf, QStringLiteral("Município deve ser informado.")),
        line(keys::MunicipioNCad, QStringLiteral("Município não cadastrado.")),
        line(keys::BairroInf, QStringLiteral("Bairro deve ser informado.")),
        line(keys::BairroNCad, QStringLiteral("Bairro não cadastrado.")),
        line(keys::EnderecoInf, QStringLiteral("Endereço deve ser informado.")),
        line(keys::TeleInf, QStringLiteral("Telefone deve ser informado.")),
        line(keys::NmIntInf, QStringLiteral("Nome do interlocutor deve ser informado.")),
        line(keys::NivelIntInf, QStringLiteral("Nível do interlocutor deve ser informado.")),
        line(keys::Gerente, QStringLiteral("Gerente")),
        line(keys::Presidente, QStringLiteral("Presidente")),
        line(keys::Outros, QStringLiteral("Outros")),
        line(keys::Diretor, QStringLiteral("Diretor")),
        line(keys::Funcionario, QStringLiteral("Funcionário")),
        line(keys::DataInv, QStringLiteral("Data de nascimento deve ser menor que a data atual.")),
        line(keys::DataNascInv, QStringLiteral("Data de nascimento inválida.")),
    });
    // A constant added to MessageKeys.h compiles even without a line above; the refusal switched
    // here is what brings such a gap to light when the key is asked for.
    msgPadrao->setRefuseUnknownKeys(TMessages::unknownKeysAreFaults());
}

}  // namespace Cli_klv40317
