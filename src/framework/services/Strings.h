#pragma once
// Text helpers for codes and inscriptions.

#include "klvframework_export.h"

#include <QString>

namespace klv::framework {

// True when text is empty or holds only blanks (spaces, tabs, line breaks): an operator who
// typed only blanks has informed nothing.
[[nodiscard]] KLVFRAMEWORK_EXPORT bool EmptyString(const QString& text);

// A code in the form the reference tables store it: surrounding blanks removed, then left-padded
// with '0' to width ("55" -> "0055" for width 4). A code already at or beyond the width after
// trimming comes back trimmed but otherwise unchanged (never cut). An empty or blank code stays
// empty: padding would invent a code nobody typed.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString Ajusta(const QString& code, int width);

// Normalises an inscription in place to its digits only (every other character, a leading kind
// letter, blanks and the mask's dots, slash and dash included, is dropped, so the same number
// typed plain or under its mask gives the same result) and returns its kind:
// "F" for 11 digits with valid CPF check digits, "J" for 14 digits with valid CNPJ check digits,
// "O" for anything else.
KLVFRAMEWORK_EXPORT QString Ajusta_Inscricao(QString& text);

// The edit mask (QLineEdit::setInputMask) for inscriptions of a kind: CPF for "F", CNPJ for "J",
// none (empty) for every other kind.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString PictPess(const QString& kind);

}  // namespace klv::framework
