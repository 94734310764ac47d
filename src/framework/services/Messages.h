#pragma once
// The form's message list and the error report that abandons an operation.

#include "klvframework_export.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace klv::framework {

// A list of "key|text" lines. Every text the screen shows is fetched from it by key when needed.
class KLVFRAMEWORK_EXPORT TMessages : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines WRITE setLines)
public:
    explicit TMessages(QObject* parent = nullptr);

    // Each line is split at its first vertical bar: the key before it, the text after it (a text
    // may hold further bars). A line without a bar is a key with an empty text. When a key occurs
    // twice, the first line wins, as a reader going down the list would find it.
    void setLines(const QStringList& lines);
    [[nodiscard]] QStringList lines() const { return m_lines; }

    // The text stored under key, accents kept. Keys match without regard to letter case, with
    // Unicode case folding ("Funcionario" finds "FUNCIONARIO", "é" matches "É").
    // A key that is not in the list gives an empty text, unless the list refuses unknown keys:
    // then asking for one is a fault of the program, raised as std::logic_error with the key
    // named (an event handler shows it as an error).
    [[nodiscard]] QString Msg(const QString& key) const;

    // Off by default. A screen turns it on in debug builds and in tests (unknownKeysAreFaults()),
    // so a mistyped key is found at once instead of showing an empty message.
    void setRefuseUnknownKeys(bool refuse) { m_refuseUnknownKeys = refuse; }
    [[nodiscard]] bool refusesUnknownKeys() const { return m_refuseUnknownKeys; }
    // True in a debug build, and wherever KLV_STRICT_MESSAGES is set (the test programs set it).
    [[nodiscard]] static bool unknownKeysAreFaults();

private:
    QStringList m_lines;
    QHash<QString, QString> m_byFoldedKey;
    bool m_refuseUnknownKeys = false;
};

// Shows text as an error through the application's message presenter. With abort true it then
// throws EAbort, so nothing after the call runs; with false it returns after the message.
// Not [[noreturn]] because of that second form; use Abort() where the compiler must know.
KLVFRAMEWORK_EXPORT void MensErro(const QString& text, bool abort);

// Abandons the running operation silently (throws EAbort).
[[noreturn]] KLVFRAMEWORK_EXPORT void Abort();

}  // namespace klv::framework
