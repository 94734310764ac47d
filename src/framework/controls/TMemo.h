#pragma once
// A several-line text box, with the same change rules as the edit box: the same text is no
// change, Clear() always runs the change event. Tab and Shift+Tab move the focus on and back
// unless the memo is asked to take Tab as text (WantTabs); Enter starts a new line.

#include "klvframework_export.h"

#include "controls/Colors.h"
#include "controls/FocusEvents.h"
#include "controls/Geometry.h"

#include <QPlainTextEdit>
#include <QStringList>

#include <functional>
#include <optional>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TMemo : public QPlainTextEdit, public TFocusEvents, public TControlGeometry<TMemo> {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    [[nodiscard]] QString Text() const { return toPlainText(); }
    void setText(const QString& text);
    void Clear();

    [[nodiscard]] QStringList Lines() const;
    void setLines(const QStringList& lines);

    [[nodiscard]] TColor Color() const { return m_color; }
    void setColor(TColor color);
    [[nodiscard]] bool Enabled() const { return isEnabled(); }

    [[nodiscard]] bool WantTabs() const { return !tabChangesFocus(); }
    void setWantTabs(bool want) { setTabChangesFocus(!want); }

    std::function<void(QObject* sender)> OnChange;

signals:
    void changed();

protected:
    void changeEvent(QEvent* event) override;
    // Alt+letter is never typed: it belongs to the labels' mnemonics.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void noteTextChange();
    void fireChange();
    static QPalette builtPalette(const QWidget* self, QPalette from, const QPalette& system);

    QString m_lastText;
    TColor m_color = clWindow;
    ControlPalette m_palette;
};

}  // namespace klv::framework
