#include "services/Strings.h"

#include <array>

namespace klv::framework {

bool EmptyString(const QString& text)
{
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

QString Ajusta(const QString& code, int width)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty() || trimmed.size() >= width)
        return trimmed;
    return QString(width - trimmed.size(), QLatin1Char('0')) + trimmed;
}

namespace {

int digitAt(const QString& digits, qsizetype i)
{
    return digits.at(i).unicode() - '0';
}

// Modulo-11 check digit over the first n digits with the given weights.
template <std::size_t N> int checkDigit(const QString& digits, const std::array<int, N>& weights)
{
    int sum = 0;
    for (std::size_t i = 0; i < N; ++i)
        sum += digitAt(digits, static_cast<qsizetype>(i)) * weights[i];
    const int rest = sum % 11;
    return rest < 2 ? 0 : 11 - rest;
}

bool validCpf(const QString& d)
{
    static constexpr std::array<int, 9> w1{10, 9, 8, 7, 6, 5, 4, 3, 2};
    static constexpr std::array<int, 10> w2{11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    return checkDigit(d, w1) == digitAt(d, 9) && checkDigit(d, w2) == digitAt(d, 10);
}

bool validCnpj(const QString& d)
{
    static constexpr std::array<int, 12> w1{5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static constexpr std::array<int, 13> w2{6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    return checkDigit(d, w1) == digitAt(d, 12) && checkDigit(d, w2) == digitAt(d, 13);
}

}  // namespace

namespace {

// A CNPJ whose first twelve characters may be capitals: the same modulo-11 rule, each character
// valued at its code minus 48 (so "A" is 17 and an all-digit CNPJ keeps its check digits).
bool validAlphanumericCnpj(const QString& t)
{
    if (t.size() != 14 || !isAsciiDigit(t.at(12)) || !isAsciiDigit(t.at(13)))
        return false;
    for (qsizetype i = 0; i < 12; ++i)
        if (!isAsciiDigit(t.at(i)) && !isAsciiCapital(t.at(i)))
            return false;
    return validCnpj(t);  // digitAt() is the code minus 48 for letters too
}

}  // namespace

QString Ajusta_Inscricao(QString& text)
{
    QString alphanumeric;
    alphanumeric.reserve(text.size());
    bool letters = false;
    for (const QChar c : text) {
        if (isAsciiDigit(c)) {
            alphanumeric.append(c);
        } else if (isAsciiLetter(c)) {
            alphanumeric.append(asciiCapital(c));
            letters = true;
        }
    }
    if (letters) {
        // Fourteen characters, after the kind letter when one leads.
        const QString candidate =
            alphanumeric.size() == 15 && isAsciiLetter(alphanumeric.at(0)) ? alphanumeric.mid(1) : alphanumeric;
        if (validAlphanumericCnpj(candidate)) {
            bool hasLetter = false;
            for (const QChar c : candidate)
                hasLetter = hasLetter || isAsciiLetter(c);
            if (hasLetter) {
                text = candidate;
                return QStringLiteral("J");
            }
        }
    }

    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text)
        if (isAsciiDigit(c))
            digits.append(c);
    text = digits;
    if (digits.size() == 11 && validCpf(digits))
        return QStringLiteral("F");
    if (digits.size() == 14 && validCnpj(digits))
        return QStringLiteral("J");
    return QStringLiteral("O");
}

QString PictPess(const QString& kind)
{
    // '9' is Qt's required digit, 'N' a required letter or digit and '>' shows letters as
    // capitals; the dots, slash and dash are shown literals. A CNPJ's first twelve characters
    // may be letters, its two check digits are digits.
    if (kind == QLatin1String("F"))
        return QStringLiteral("999.999.999-99");
    if (kind == QLatin1String("J"))
        return QStringLiteral(">NN.NNN.NNN/NNNN-99");
    return {};
}

}  // namespace klv::framework
