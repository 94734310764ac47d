/*
 * Finds message texts by case-folded key and reports errors that may abandon the running
 * operation. setLines rebuilds the lookup table from the raw lines and Msg reads it, while
 * MensErro and Abort leave an operation by throwing EAbort.
 */
#include "services/Messages.h"

#include "services/Abort.h"
#include "services/Presenter.h"

#include <QApplication>

#include <stdexcept>

namespace klv::framework {

TMessages::TMessages(QObject* parent) : QObject(parent)
{
}

void TMessages::setLines(const QStringList& lines)
{
    m_lines = lines;
    m_byFoldedKey.clear();
    for (const QString& line : lines) {
        // "A|b|c" has its first bar at 1, so the key is "A" and the text "b|c".
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        const QString key = bar < 0 ? line : line.left(bar);
        const QString text = bar < 0 ? QString() : line.mid(bar + 1);
        const QString folded = key.toCaseFolded();
        if (!m_byFoldedKey.contains(folded))
            m_byFoldedKey.insert(folded, text);
    }
}

QString TMessages::Msg(const QString& key) const
{
    const auto found = m_byFoldedKey.constFind(key.toCaseFolded());
    if (found != m_byFoldedKey.constEnd())
        return *found;
    if (m_refuseUnknownKeys)
        throw std::logic_error(
            QStringLiteral("A lista de mensagens %1 não tem a chave \"%2\".").arg(objectName(), key).toStdString());
    return {};
}

bool TMessages::unknownKeysAreFaults()
{
#ifndef NDEBUG
    return true;
#else
    // Read once, at the first call: setting the variable later in the run changes nothing.
    static const bool strict = qEnvironmentVariableIsSet("KLV_STRICT_MESSAGES");
    return strict;
#endif
}

void MensErro(const QString& text, bool abort)
{
    // The message comes before the throw because runEvent shows nothing for an EAbort.
    messagePresenter().error(QApplication::activeWindow(), text);
    if (abort)
        throw EAbort();
}

void Abort()
{
    throw EAbort();
}

}  // namespace klv::framework
