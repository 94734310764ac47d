#pragma once
// An edit box with an edit mask that can be set and removed while the screen runs.
//
// The mask uses Qt's input-mask characters ("99.999.999/9999-99": 9 a required digit, 0 an
// optional one, the rest literals; ";c" at the end names the blank character). Text() is what
// the operator typed, without the mask's literals and blanks; DisplayText() is the text as shown.

#include "klvframework_export.h"

#include "controls/TEdit.h"

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TMaskEdit : public TEdit {
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget* parent = nullptr);
    ~TMaskEdit() override;

    [[nodiscard]] QString EditMask() const { return inputMask(); }
    // An empty mask removes it. What was typed is kept and laid into the new mask. Without a mask
    // the box keeps the length limit it had before the first mask came.
    void setEditMask(const QString& mask);

    [[nodiscard]] QString Text() const override;
    [[nodiscard]] QString DisplayText() const { return displayText(); }

protected:
    // Puts the cursor on the first free position, where the operator's typing goes on.
    void textSetByProgram() override;

private:
    QList<bool> m_slots;  // per shown position: true where the operator types, false for a literal
    QChar m_blank = QLatin1Char(' ');
    int m_plainMaxLength = 32767;  // the limit without a mask (QLineEdit's own "no limit" by default)
};

}  // namespace klv::framework
