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

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int digitAt(const QString& digits, qsizetype i)
{
    return digits.at(i).unicode() - '0';
}

// Modulo-11 check digit over the first n digits with the given weights.
template <std::size_t N>
int checkDigit(const QString& digits, const std::array<int, N>& weights)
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

QString Ajusta_Inscricao(QString& text)
{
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
    // '9' is Qt's required digit; the dots, slash and dash are shown literals.
    if (kind == QLatin1String("F"))
        return QStringLiteral("999.999.999-99");
    if (kind == QLatin1String("J"))
        return QStringLiteral("99.999.999/9999-99");
    return {};
}

}  // namespace klv::framework
