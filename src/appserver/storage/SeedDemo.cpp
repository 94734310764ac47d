/*
 * Fills a database with a small, fixed set of demo rows. Control enters at seedDemo, which opens
 * one transaction, loads the geographic reference tables, then the clients with their budgets, and
 * commits last. The rows are literals in this file or are computed from a loop index, so each run
 * offers the same keys and values. Nearly all of them pass through insert, which turns column and
 * value pairs into one statement that skips a row whose key is already stored. The budget rows
 * repeat codes that the reference tables and client list produce, so the two sides have to be
 * changed together.
 */
#include "storage/SeedDemo.h"

#include "klv/data/layouts.h"

#include <cstdio>
#include <utility>

namespace klv::appserver::seed {
namespace {

using Pairs = std::vector<std::pair<const char*, SqlValue>>;

// INSERT ... ON CONFLICT DO NOTHING, understood alike by SQLite and PostgreSQL.
void insert(Connection& c, const char* table, const Pairs& values)
{
    // The three collections grow in step, so the n-th column, the n-th question mark and the n-th
    // parameter belong together. Two pairs for CDPAIS and NMPAIS give "CDPAIS, NMPAIS" and "?, ?".
    // At least one pair is needed, since an empty column list is not valid SQL here.
    std::string cols;
    std::string placeholders;
    std::vector<SqlValue> params;
    for (const auto& [name, value] : values) {
        cols += cols.empty() ? "" : ", ";
        cols += name;
        placeholders += placeholders.empty() ? "?" : ", ?";
        params.push_back(value);
    }
    // Table and column names are joined into the text because SQL cannot bind them, so they must
    // stay literals from the code; values go in as parameters. Rows with the same columns produce
    // the same text, which lets the SQLite connection reuse one prepared statement. The conflict
    // clause covers uniqueness conflicts only: another constraint failure still surfaces as an
    // error. A stored row is not updated either, so editing a demo text has no effect on a
    // database already seeded.
    c.execute(std::string("INSERT INTO ") + table + " (" + cols + ") VALUES (" + placeholders +
                  ") ON CONFLICT DO NOTHING",
              params);
}

// One entry yields two rows in references: the state itself, and its capital as that state's first
// municipality.
struct State {
    const char* sign;
    const char* name;
    const char* capital;
};

const State brazil[] = {
    {"AC", "Acre", "Rio Branco"},
    {"AL", "Alagoas", "Maceió"},
    {"AP", "Amapá", "Macapá"},
    {"AM", "Amazonas", "Manaus"},
    {"BA", "Bahia", "Salvador"},
    {"CE", "Ceará", "Fortaleza"},
    {"DF", "Distrito Federal", "Brasília"},
    {"ES", "Espírito Santo", "Vitória"},
    {"GO", "Goiás", "Goiânia"},
    {"MA", "Maranhão", "São Luís"},
    {"MT", "Mato Grosso", "Cuiabá"},
    {"MS", "Mato Grosso do Sul", "Campo Grande"},
    {"MG", "Minas Gerais", "Belo Horizonte"},
    {"PA", "Pará", "Belém"},
    {"PB", "Paraíba", "João Pessoa"},
    {"PR", "Paraná", "Curitiba"},
    {"PE", "Pernambuco", "Recife"},
    {"PI", "Piauí", "Teresina"},
    {"RJ", "Rio de Janeiro", "Rio de Janeiro"},
    {"RN", "Rio Grande do Norte", "Natal"},
    {"RS", "Rio Grande do Sul", "Porto Alegre"},
    {"RO", "Rondônia", "Porto Velho"},
    {"RR", "Roraima", "Boa Vista"},
    {"SC", "Santa Catarina", "Florianópolis"},
    {"SP", "São Paulo", "São Paulo"},
    {"SE", "Sergipe", "Aracaju"},
    {"TO", "Tocantins", "Palmas"},
};

// Serves for municipalities and also for the foreign states, where code stays empty because the
// ESTADO insert does not read it.
struct Place {
    const char* country;
    const char* state;
    const char* code;
    const char* name;
};

// Municipalities beyond the capitals (the capital of each state is "0001").
const Place moreMunicipalities[] = {
    {"0055", "SP", "0002", "Campinas"},      {"0055", "SP", "0003", "Santos"},
    {"0055", "SP", "0004", "Guarulhos"},     {"0055", "RJ", "0002", "Niterói"},
    {"0055", "RJ", "0003", "Petrópolis"},    {"0055", "MG", "0002", "Uberlândia"},
    {"0055", "MG", "0003", "Juiz de Fora"},  {"0055", "PR", "0002", "Londrina"},
    {"0055", "RS", "0002", "Caxias do Sul"}, {"0055", "BA", "0002", "Feira de Santana"},
    {"0054", "BA", "0001", "Buenos Aires"},  {"0054", "CB", "0001", "Córdoba"},
    {"0351", "LI", "0001", "Lisboa"},        {"0351", "PO", "0001", "Porto"},
};

// The names carry no code of their own: references numbers them by position, and the country is
// fixed there as "0055".
struct Neighbourhoods {
    const char* state;
    const char* municipality;
    std::vector<const char*> names;
};

// Order matters. The first name of a list becomes "0000000001", and the budgets cite that code
// together with Bela Vista (SP), Copacabana (RJ) and Savassi (MG). Append new names at the end;
// putting one in front would shift the codes under those addresses.
const Neighbourhoods neighbourhoods[] = {
    {"SP", "0001", {"Bela Vista", "Moema", "Pinheiros", "Vila Mariana", "Itaim Bibi", "Santana"}},
    {"RJ", "0001", {"Copacabana", "Ipanema", "Botafogo", "Tijuca", "Leblon"}},
    {"MG", "0001", {"Savassi", "Funcionários", "Pampulha", "Lourdes"}},
    {"DF", "0001", {"Asa Sul", "Asa Norte", "Lago Sul"}},
    {"PR", "0001", {"Batel", "Centro Cívico", "Água Verde"}},
};

// Pads with zeros on the left up to w characters: width(7, 10) gives "0000000007". The width is a
// minimum, so a longer number is not cut: width(100, 2) gives "100".
std::string width(int n, int w)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", w, n);
    return buf;
}

// Goes from the outside in, country, state, municipality, neighbourhood, so that a row's parents
// are stored before the row that names them.
void references(Connection& c)
{
    // Must hold the countries used further down: "0055" for the Brazilian rows, "0054" and "0351"
    // for the foreign states.
    const std::pair<const char*, const char*> countries[] = {
        {"0001", "Estados Unidos"}, {"0054", "Argentina"}, {"0055", "Brasil"},
        {"0351", "Portugal"},       {"0595", "Paraguai"},  {"0598", "Uruguai"},
    };
    for (const auto& [code, name] : countries)
        insert(c, "PAIS", {{"CDPAIS", code}, {"NMPAIS", name}});
    // For São Paulo this stores state "SP" and then municipality "0001" under it. The additional
    // Brazilian municipalities therefore start at "0002".
    for (const State& s : brazil) {
        insert(c, "ESTADO", {{"CDPAIS", "0055"}, {"SGESTADO", s.sign}, {"NMESTADO", s.name}});
        insert(c, "MUNICIPIO",
               {{"CDPAIS", "0055"}, {"SGESTADO", s.sign}, {"CDMUNICIPIO", "0001"}, {"NMMUNICIPIO", s.capital}});
    }
    // Parents of the foreign entries in moreMunicipalities, so they go in before that loop. "BA"
    // is Bahia under "0055" and Buenos Aires under "0054": a state sign identifies a state only
    // together with its country.
    const Place foreignStates[] = {
        {"0054", "BA", "", "Buenos Aires"},
        {"0054", "CB", "", "Córdoba"},
        {"0351", "LI", "", "Lisboa"},
        {"0351", "PO", "", "Porto"},
    };
    for (const Place& p : foreignStates)
        insert(c, "ESTADO", {{"CDPAIS", p.country}, {"SGESTADO", p.state}, {"NMESTADO", p.name}});
    for (const Place& p : moreMunicipalities)
        insert(c, "MUNICIPIO",
               {{"CDPAIS", p.country}, {"SGESTADO", p.state}, {"CDMUNICIPIO", p.code}, {"NMMUNICIPIO", p.name}});
    for (const Neighbourhoods& n : neighbourhoods) {
        // Restarts for each municipality and is incremented before use, so the first neighbourhood
        // of every list gets 1, not 0.
        int code = 0;
        for (const char* name : n.names)
            insert(c, "BAIRRO",
                   {{"CDPAIS", "0055"},
                    {"SGESTADO", n.state},
                    {"CDMUNICIPIO", n.municipality},
                    {"CDBAIRRO", width(++code, 10)},
                    {"NMBAIRRO", name}});
    }
}

// The type and number joined form the client's code, so a change to either one also changes the
// key that other rows refer to.
struct Client {
    const char* type;
    const char* number;
    const char* company;
    const char* trade;
};

// A valid CPF, a valid CNPJ and a valid alphanumeric CNPJ, so the inscription check has
// registered clients to refuse.
const Client clients[] = {
    {"F", "52998224725", "Maria Aparecida da Silva", "Maria Silva"},
    {"J", "11222333000181", "Eventos Brasil Ltda.", "Eventos Brasil"},
    {"J", "12ABC34501DE35", "Nova Eventos S.A.", "Nova Eventos"},
    {"O", "900001", "Embaixada da República Oriental", "Embaixada"},
};

// Puts the three columns that identify the budget in front of the caller's own. The caller must
// not pass those three again, or the INSERT would name a column twice.
void budgetAddress(Connection& c, const char* filial, const char* budget, const char* seq, const Pairs& rest)
{
    Pairs row = {{"CDFILIAL", filial}, {"NRORCAEVENTO", budget}, {"NRSEQORCAEVE", seq}};
    row.insert(row.end(), rest.begin(), rest.end());
    insert(c, "ENDECLIEORCA", row);
}

// Works like budgetAddress, with the interlocutor's number as a fourth key column. It is stored as
// two digits, 1 as "01" and 20 as "20"; from 100 on it would take three.
void interlocutor(Connection& c, const char* filial, const char* budget, const char* seq, int number, const Pairs& rest)
{
    Pairs row = {
        {"CDFILIAL", filial}, {"NRORCAEVENTO", budget}, {"NRSEQORCAEVE", seq}, {"CDINTECLIEOREV", width(number, 2)}};
    row.insert(row.end(), rest.begin(), rest.end());
    insert(c, "INTECLIEOREV", row);
}

// Long on purpose: the demo's clients, budgets and interlocutors as data, one row after another.
void budgets(Connection& c)
{
    // Clients go in before the address and the interlocutors that carry their codes.
    for (const Client& cl : clients) {
        // "F" and "52998224725" make "F52998224725". The ENDECLIE row and the interlocutors below
        // spell such codes out by hand, so they have to follow any change in clients.
        const std::string code = std::string(cl.type) + cl.number;
        insert(c, "CLIENTE",
               {{"CDCLIENTE", code},
                {"IDTPIJURCLIE", cl.type},
                {"NRINSJURCLIE", cl.number},
                {"NMRAZSOCCLIE", cl.company},
                {"NMFANTCLIE", cl.trade}});
    }
    // The registered address of the first client, with the same street and codes as the address of
    // budget 12345 below.
    insert(c, "ENDECLIE",
           {{"CDCLIENTE", "F52998224725"},
            {"CDPAIS", "0055"},
            {"SGESTADO", "SP"},
            {"CDMUNICIPIO", "0001"},
            {"CDBAIRRO", "0000000001"},
            {"DSENDECLIORE", "Rua Treze de Maio, 1000"},
            {"NMBAIRCLIORE", "Bela Vista"},
            {"NMPAIS", "Brasil"},
            {"NMESTADO", "São Paulo"},
            {"NMMUNICIPIO", "São Paulo"},
            {"NMBAIRRO", "Bela Vista"}});

    // Paired by index with dates, so the two arrays must keep the same order and length; the loop
    // takes its bound from this one.
    const std::pair<const char*, const char*> list[] = {
        {"0000012345", "Casamento Silva e Souza"},
        {"0000012346", "Formatura de Medicina 2027"},
        {"0000012347", "Congresso Nacional de Eventos"},
        {"0000012348", "Aniversário de 50 anos"},
    };
    // The second date, 2027-12-10, goes with budget 0000012346, the second of the list.
    const char* dates[] = {"2027-03-20 19:00:00", "2027-12-10 20:00:00", "2027-08-02 09:00:00", "2027-05-15 21:00:00"};
    // The budgets go in under branch code "0001" and sequence "01", the same values the address
    // and interlocutor calls below pass, so that those rows attach to these.
    for (std::size_t i = 0; i < std::size(list); ++i)
        insert(c, "ORCAEVENTO",
               {{"CDFILIAL", "0001"},
                {"NRORCAEVENTO", list[i].first},
                {"NRSEQORCAEVE", "01"},
                {"DSORCAEVENTO", list[i].second},
                {"DTEVENTO", dates[i]}});

    // 12345: a private client's wedding, two interlocutors.
    budgetAddress(c, "0001", "0000012345", "01",
                  {{"NRINSJURORCA", "52998224725"},
                   {"IDTPINJUORCA", "F"},
                   {"CDPAIS", "0055"},
                   {"SGESTADO", "SP"},
                   {"CDMUNICIPIO", "0001"},
                   {"DSENDECLIORE", "Rua Treze de Maio, 1000"},
                   {"NMBAIRCLIORE", "Bela Vista"},
                   {"DSCOENDCLORE", "Apto. 52"},
                   {"NRCEPCLIEORE", "01327000"},
                   {"NRTELECLIORE", "1132854000"},
                   {"NRRAMACLIORE", "12"},
                   {"NMCONTCLIORE", "Maria"},
                   {"CDBAIRRO", "0000000001"},
                   {"NRCELCLIORE1", "11987654321"},
                   {"DSPTOREFEORE", "Perto do Teatro Ruth Escobar"},
                   {"DSEMAILCLOR1", "maria.silva@example.com.br"},
                   {"NMPAIS", "Brasil"},
                   {"NMMUNICIPIO", "São Paulo"},
                   {"NMESTADO", "São Paulo"},
                   {"NMBAIRRO", "Bela Vista"},
                   {"NMFANTCLIE", "Maria Silva"},
                   {"NMRAZSOCCLIE", "Maria Aparecida da Silva"}});
    // Lives in another city than the client: "0002" under "SP" is Campinas, which comes from
    // moreMunicipalities and not from the capitals.
    interlocutor(c, "0001", "0000012345", "01", 1,
                 {{"NMINTECLIEOREV", "João Souza"},
                  {"DSCARGINCLOREV", "Noivo"},
                  {"IDTPINTECLOREV", "O"},
                  {"CDPAIS", "0055"},
                  {"SGESTADO", "SP"},
                  {"CDMUNICIPIO", "0002"},
                  {"DTNASCINCLOREV", "1990-04-12 00:00:00"},
                  {"NRTEL1INCLOREV", "1932517788"},
                  {"IDENDEINCLOREV", "R"},
                  {"DSENDEINCLOREV", "Av. Norte-Sul, 200"},
                  {"NMBAIRINCLOREV", "Cambuí"},
                  {"NRCEPINCLOREV", "13025320"},
                  {"DSEMAILICLOREV", "joao.souza@example.com.br"},
                  {"NMPAIS", "Brasil"},
                  {"NMMUNICIPIO", "Campinas"},
                  {"CDCLIENTE", "F52998224725"}});
    // Gives no birth date, street, postal code or e-mail. Columns left out of the INSERT take
    // their default, so this is the sparser of the two rows.
    interlocutor(c, "0001", "0000012345", "01", 2,
                 {{"NMINTECLIEOREV", "Ana Lúcia Prado"},
                  {"DSCARGINCLOREV", "Cerimonialista"},
                  {"IDTPINTECLOREV", "F"},
                  {"CDPAIS", "0055"},
                  {"SGESTADO", "SP"},
                  {"CDMUNICIPIO", "0001"},
                  {"NRTEL1INCLOREV", "1130512020"},
                  {"NRRAM1INCLOREV", "7"},
                  {"IDENDEINCLOREV", "C"},
                  {"NMPAIS", "Brasil"},
                  {"NMMUNICIPIO", "São Paulo"},
                  {"CDCLIENTE", "F52998224725"}});

    // 12346 has no client address yet (and so no interlocutors).

    // 12347: a company's congress with twenty interlocutors.
    budgetAddress(c, "0001", "0000012347", "01",
                  {{"NRINSJURORCA", "11222333000181"},
                   {"IDTPINJUORCA", "J"},
                   {"CDPAIS", "0055"},
                   {"SGESTADO", "RJ"},
                   {"CDMUNICIPIO", "0001"},
                   {"DSENDECLIORE", "Av. Atlântica, 1702"},
                   {"NMBAIRCLIORE", "Copacabana"},
                   {"NRCEPCLIEORE", "22021001"},
                   {"NRTELECLIORE", "2125487070"},
                   {"NRFAXCLIEORE", "2125487071"},
                   {"NMCONTCLIORE", "Ricardo"},
                   {"CDBAIRRO", "0000000001"},
                   {"DSEMAILCLOR1", "contato@example.com.br"},
                   {"DSEMAILCLOR2", "financeiro@example.com.br"},
                   {"NMPAIS", "Brasil"},
                   {"NMMUNICIPIO", "Rio de Janeiro"},
                   {"NMESTADO", "Rio de Janeiro"},
                   {"NMBAIRRO", "Copacabana"},
                   {"NMFANTCLIE", "Eventos Brasil"},
                   {"NMRAZSOCCLIE", "Eventos Brasil Ltda."}});
    // Holds exactly twenty names, matching the fixed bound of the loop below; change both
    // together.
    const char* names[] = {"Ricardo Almeida", "Beatriz Costa",  "Carlos Eduardo Lima", "Daniela Rocha",
                           "Eduardo Pereira", "Fernanda Gomes", "Gabriel Martins",     "Helena Ribeiro",
                           "Igor Carvalho",   "Juliana Araújo", "Lucas Fernandes",     "Mariana Barbosa",
                           "Nelson Teixeira", "Olívia Mendes",  "Paulo Cardoso",       "Queila Nunes",
                           "Rafael Moreira",  "Sílvia Castro",  "Tiago Monteiro",      "Vanessa Correia"};
    // Taken in turn by i % 5, so each of the five letters falls to four of the twenty people.
    const char* levels = "GPDFO";
    for (int i = 0; i < 20; ++i) {
        const std::string level(1, levels[i % 5]);
        // Year, month and day all come from i: 0 gives 1960-01-01, 12 gives 1972-01-13 and 19
        // gives 1979-08-20. The day stops at 20, so the date exists in whatever month it meets.
        const std::string birth =
            "19" + width(60 + i, 2) + "-" + width(1 + i % 12, 2) + "-" + width(1 + i, 2) + " 00:00:00";
        // Runs from "2125480000" to "2125480019", one distinct ten-digit number per person.
        const std::string phone = "212" + width(5480000 + i, 7);
        // The index starts at 0 but the interlocutor numbers at 1, hence i + 1 here and in the
        // e-mail, where it is not padded: "pessoa1" for number "01".
        interlocutor(c, "0001", "0000012347", "01", i + 1,
                     {{"NMINTECLIEOREV", names[i]},
                      {"DSCARGINCLOREV", i == 0 ? "Diretor de eventos" : "Coordenação"},
                      {"IDTPINTECLOREV", level},
                      {"CDPAIS", "0055"},
                      {"SGESTADO", "RJ"},
                      {"CDMUNICIPIO", "0001"},
                      {"DTNASCINCLOREV", birth},
                      {"NRTEL1INCLOREV", phone},
                      {"IDENDEINCLOREV", "C"},
                      {"DSENDEINCLOREV", "Av. Atlântica, 1702"},
                      {"NMBAIRINCLOREV", "Copacabana"},
                      {"NRCEPINCLOREV", "22021001"},
                      {"DSEMAILICLOREV", "pessoa" + std::to_string(i + 1) + "@example.com.br"},
                      {"NMPAIS", "Brasil"},
                      {"NMMUNICIPIO", "Rio de Janeiro"},
                      {"CDCLIENTE", "J11222333000181"}});
    }

    // 12348: an address without an inscription, one interlocutor.
    budgetAddress(c, "0001", "0000012348", "01",
                  {{"CDPAIS", "0055"},
                   {"SGESTADO", "MG"},
                   {"CDMUNICIPIO", "0001"},
                   {"DSENDECLIORE", "Rua Pernambuco, 1000"},
                   {"NMBAIRCLIORE", "Savassi"},
                   {"CDBAIRRO", "0000000001"},
                   {"NRTELECLIORE", "3132231000"},
                   {"NMPAIS", "Brasil"},
                   {"NMMUNICIPIO", "Belo Horizonte"},
                   {"NMESTADO", "Minas Gerais"},
                   {"NMBAIRRO", "Savassi"}});
    // Carries no CDCLIENTE, in keeping with an address that has no inscription, and no country,
    // state or municipality codes.
    interlocutor(c, "0001", "0000012348", "01", 1,
                 {{"NMINTECLIEOREV", "Roberto Dias"},
                  {"DSCARGINCLOREV", "Aniversariante"},
                  {"IDTPINTECLOREV", "O"},
                  {"DTNASCINCLOREV", "1977-05-15 00:00:00"},
                  {"NMPAIS", ""},
                  {"NMMUNICIPIO", ""}});
}

}  // namespace

// Reference rows come before budgets because the budget rows use their codes. An exception from
// any step leaves the function before the commit.
void seedDemo(Connection& c)
{
    Transaction tx(c, true);
    references(c);
    budgets(c);
    // This insert names no key column that a conflict clause could rely on, so the guard is NOT
    // EXISTS: the SELECT yields its single row only while the table is empty. A parameter row
    // already there is kept, whatever its value. The CAST gives the bare parameter in the SELECT
    // list an explicit type.
    c.execute("INSERT INTO PARAMORCAEVEN (IDETAPENDCLIINF) SELECT CAST(? AS VARCHAR(1)) WHERE NOT EXISTS (SELECT 1 "
              "FROM PARAMORCAEVEN)",
              {std::string("L")});
    tx.commit();
}

}  // namespace klv::appserver::seed
