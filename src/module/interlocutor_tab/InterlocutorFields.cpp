/*
 * Connects the members of InterlocutorFields to the fields of a record set through one constant
 * table of member and column name. bind walks that table for whichever set it is given, so the
 * list and its snapshot share the same mapping while each structure keeps its own pointers.
 */
#include "interlocutor_tab/InterlocutorFields.h"

#include <iterator>
#include <utility>

namespace Cli_klv40317 {

namespace {

using Member = klv::framework::TField* InterlocutorFields::*;

// One spelling yields both the member pointer and the column text, so the two cannot drift apart.
#define KLV_COLUMN(name)                                                                                               \
    std::pair<Member, const char*>                                                                                     \
    {                                                                                                                  \
        &InterlocutorFields::name, #name                                                                               \
    }
// The assertion below compares sizes: 26 rows of 8-byte pointers make 208 bytes, the size of the
// structure on a 64-bit platform. It therefore relies on the structure holding nothing but field
// pointers.
constexpr std::pair<Member, const char*> kColumns[] = {
    KLV_COLUMN(CDFILIAL),        KLV_COLUMN(NRORCAEVENTO),    KLV_COLUMN(NRSEQORCAEVE),   KLV_COLUMN(NMINTECLIEOREV),
    KLV_COLUMN(DSCARGINCLOREV),  KLV_COLUMN(IDTPINTECLOREV),  KLV_COLUMN(CDPAIS),         KLV_COLUMN(SGESTADO),
    KLV_COLUMN(CDMUNICIPIO),     KLV_COLUMN(DTNASCINCLOREV),  KLV_COLUMN(NRTEL1INCLOREV), KLV_COLUMN(NRRAM1INCLOREV),
    KLV_COLUMN(NRTEL2INCLOREV),  KLV_COLUMN(NRRAM2INCLOREV),  KLV_COLUMN(NRFAXINCLOREV),  KLV_COLUMN(IDENDEINCLOREV),
    KLV_COLUMN(DSENDEINCLOREV),  KLV_COLUMN(NMBAIRINCLOREV),  KLV_COLUMN(NRCEPINCLOREV),  KLV_COLUMN(DSEMAILICLOREV),
    KLV_COLUMN(NRCELULINCLOREV), KLV_COLUMN(NRTELREINCLOREV), KLV_COLUMN(CDINTECLIEOREV), KLV_COLUMN(NMPAIS),
    KLV_COLUMN(NMMUNICIPIO),     KLV_COLUMN(CDCLIENTE),
};
#undef KLV_COLUMN
// Every member is in the table once.
static_assert(std::size(kColumns) * sizeof(klv::framework::TField*) == sizeof(InterlocutorFields));

}  // namespace

// The set needs its layout first; binding again simply overwrites the earlier pointers.
void InterlocutorFields::bind(klv::framework::TClientDataSet& set)
{
    for (const auto& [member, column] : kColumns)
        this->*member = &set.FieldByName(QString::fromLatin1(column));
}

}  // namespace Cli_klv40317
