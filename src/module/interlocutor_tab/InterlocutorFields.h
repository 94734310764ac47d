#pragma once
// The persistent fields of an interlocutor record set, one per column of its layout. The form
// binds one for cdsInteclieOrev and one for cdsAuxInteClieOrev (the confirmation's snapshot):
// cdsInteclieOrevFields.NMPAIS is the field NMPAIS of cdsInteclieOrev.

#include "dataset/TClientDataSet.h"

namespace Cli_klv40317 {

struct InterlocutorFields {
    using TField = klv::framework::TField;
    TField* CDFILIAL = nullptr;
    TField* NRORCAEVENTO = nullptr;
    TField* NRSEQORCAEVE = nullptr;
    TField* NMINTECLIEOREV = nullptr;
    TField* DSCARGINCLOREV = nullptr;
    TField* IDTPINTECLOREV = nullptr;
    TField* CDPAIS = nullptr;
    TField* SGESTADO = nullptr;
    TField* CDMUNICIPIO = nullptr;
    TField* DTNASCINCLOREV = nullptr;
    TField* NRTEL1INCLOREV = nullptr;
    TField* NRRAM1INCLOREV = nullptr;
    TField* NRTEL2INCLOREV = nullptr;
    TField* NRRAM2INCLOREV = nullptr;
    TField* NRFAXINCLOREV = nullptr;
    TField* IDENDEINCLOREV = nullptr;
    TField* DSENDEINCLOREV = nullptr;
    TField* NMBAIRINCLOREV = nullptr;
    TField* NRCEPINCLOREV = nullptr;
    TField* DSEMAILICLOREV = nullptr;
    TField* NRCELULINCLOREV = nullptr;
    TField* NRTELREINCLOREV = nullptr;
    TField* CDINTECLIEOREV = nullptr;
    TField* NMPAIS = nullptr;
    TField* NMMUNICIPIO = nullptr;
    TField* CDCLIENTE = nullptr;

    // Every member to the set's field of its name (the set's layout holds them all).
    void bind(klv::framework::TClientDataSet& set);
};

}  // namespace Cli_klv40317
