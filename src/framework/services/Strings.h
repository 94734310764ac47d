#pragma once
// Text helpers for codes and inscriptions.

#include "klvframework_export.h"

#include <QString>

namespace klv::framework {

// The characters of codes, inscriptions and state signs: the ASCII digits and letters only (an
// accented letter is none of them). The key filters and the inscription rules share them.
[[nodiscard]] constexpr bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
[[nodiscard]] constexpr bool isAsciiCapital(QChar c)
{
    return c.unicode() >= u'A' && c.unicode() <= u'Z';
}
[[nodiscard]] constexpr bool isAsciiSmallLetter(QChar c)
{
    return c.unicode() >= u'a' && c.unicode() <= u'z';
}
[[nodiscard]] constexpr bool isAsciiLetter(QChar c)
{
    return isAsciiCapital(c) || isAsciiSmallLetter(c);
}
// A small letter a to z as its capital; every other character as it is.
[[nodiscard]] constexpr QChar asciiCapital(QChar c)
{
    return isAsciiSmallLetter(c) ? QChar(char16_t(c.unicode() - u'a' + u'A')) : c;
}

// True when text is empty or holds only blanks (spaces, tabs, line breaks): an operator who
// typed only blanks has informed nothing.
[[nodiscard]] KLVFRAMEWORK_EXPORT bool EmptyString(const QString& text);

// A code in the form the reference tables store it: surrounding blanks removed, then left-padded
// with '0' to width ("55" -> "0055" for width 4). A code already at or beyond the width after
// trimming comes back trimmed but otherwise unchanged (never cut). An empty or blank code stays
// empty: padding would invent a code nobody typed.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString Ajusta(const QString& code, int width);

// Normalises an inscription in place and returns its kind. A text whose letters and digits,
// after a leading kind letter, are fourteen characters with letters among the first twelve and
// valid check digits (each character valued at its code minus 48) is an alphanumeric CNPJ: "J",
// kept as those fourteen characters with small letters turned to capitals. Any other text is
// reduced to its digits (a leading kind letter, blanks and the mask's dots, slash and dash are
// dropped, so the same number typed plain or under its mask gives the same result): "F" for 11
// digits with valid CPF check digits, "J" for 14 digits with valid CNPJ check digits, "O" for
// anything else.
KLVFRAMEWORK_EXPORT QString Ajusta_Inscricao(QString& text);

// The edit mask (QLineEdit::setInputMask) for inscriptions of a kind: CPF for "F", CNPJ for "J"
// (letters allowed in its first twelve places), none (empty) for every other kind.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString PictPess(const QString& kind);

}  // namespace klv::framework
