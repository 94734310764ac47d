#include "klv/data/layouts.h"

namespace klv::data::layouts {
namespace {

FieldDef text(const char* name, int size, bool fixed = false, unsigned flags = DefaultProviderFlags)
{
    return FieldDef{name, FieldType::String, size, fixed, flags};
}

}  // namespace

const Fields& endeNovoClie()
{
    static const Fields fields = {
        text("CDFILIAL", 4),           text("NRORCAEVENTO", 10),
        text("NRSEQORCAEVE", 2, true), text("NRINSJURORCA", 21),
        text("IDTPINJUORCA", 1, true), text("CDPAIS", 4),
        text("SGESTADO", 2),           text("CDMUNICIPIO", 4),
        text("DSENDECLIORE", 50),      text("NMBAIRCLIORE", 30),
        text("DSCOENDCLORE", 200),     text("NRCEPCLIEORE", 15),
        text("NRTELEXCLIOR", 25),      text("NRRAMACLIORE", 4),
        text("NRTELECLIORE", 25),      text("NRFAXCLIEORE", 25),
        text("NMCONTCLIORE", 30),      text("NRTELECLIOR1", 25),
        text("NRRAMACLIOR1", 4),       text("CDBAIRRO", 10),
        text("NRCELCLIORE1", 25),      text("NRTELERESOR1", 25),
        text("DSPTOREFEORE", 30),      text("DSEMAILCLOR1", 50),
        text("DSEMAILCLOR2", 50),      text("NMPAIS", 30),
        text("NMMUNICIPIO", 30),       text("NMESTADO", 30),
        text("NMBAIRRO", 50),          text("NMFANTCLIE", 50),
        text("NMRAZSOCCLIE", 50),
    };
    return fields;
}

const Fields& inteclieOrev()
{
    constexpr unsigned none = NoProviderFlags;
    static const Fields fields = {
        text("CDFILIAL", 4, false, none),
        text("NRORCAEVENTO", 10, false, none),
        text("NRSEQORCAEVE", 2, false, none),
        text("NMINTECLIEOREV", 50, false, none),
        text("DSCARGINCLOREV", 30, false, none),
        text("IDTPINTECLOREV", 1, false, none),
        text("CDPAIS", 4, false, none),
        text("SGESTADO", 2, false, none),
        text("CDMUNICIPIO", 4, false, none),
        FieldDef{"DTNASCINCLOREV", FieldType::DateTime, 0, false, none},
        text("NRTEL1INCLOREV", 25, false, none),
        text("NRRAM1INCLOREV", 4, false, none),
        text("NRTEL2INCLOREV", 25, false, none),
        text("NRRAM2INCLOREV", 4, false, none),
        text("NRFAXINCLOREV", 25, false, none),
        text("IDENDEINCLOREV", 1, false, none),
        text("DSENDEINCLOREV", 50, false, none),
        text("NMBAIRINCLOREV", 30, false, none),
        text("NRCEPINCLOREV", 15, false, none),
        text("DSEMAILICLOREV", 50, false, none),
        text("NRCELULINCLOREV", 25, false, none),
        text("NRTELREINCLOREV", 25, false, none),
        text("CDINTECLIEOREV", 20, false, none),
        text("NMPAIS", 30),
        text("NMMUNICIPIO", 30),
        text("CDCLIENTE", 21),
    };
    return fields;
}

const Fields& paramOrcaEven()
{
    static const Fields fields = {text("IDETAPENDCLIINF", 1)};
    return fields;
}

}  // namespace klv::data::layouts
