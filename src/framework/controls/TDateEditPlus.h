#pragma once
// A date box: the operator types the date as dd/mm/yyyy.
//
// GetDate() reports the date typed; with no (or no valid) date it reports the zero date,
// 30 Dec 1899. SetDate() shows a date; the zero date and a null date show as an empty box.
// CheckValidDate() tells whether the box holds a valid date and paints the text in the
// valid-date colour when it does.

#include "klvframework_export.h"

#include "controls/TMaskEdit.h"

#include <QDate>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TDateEditPlus : public TMaskEdit {
    Q_OBJECT
public:
    explicit TDateEditPlus(QWidget* parent = nullptr);
    ~TDateEditPlus() override;

    // The date that stands for "no date".
    [[nodiscard]] static QDate ZeroDate() { return QDate(1899, 12, 30); }

    [[nodiscard]] QDate GetDate() const;
    void SetDate(const QDate& date);
    [[nodiscard]] bool CheckValidDate();
    // Whether the box holds a valid date, painting nothing.
    [[nodiscard]] bool HoldsValidDate() const;

    // True when nothing has been typed.
    [[nodiscard]] bool IsEmpty() const { return TMaskEdit::Text().isEmpty(); }

    [[nodiscard]] TColor ValidDateColor() const { return m_validColor; }
    void setValidDateColor(TColor color) { m_validColor = color; }

    // The date as shown ("15/03/1980"), or empty when nothing has been typed.
    [[nodiscard]] QString Text() const override;

private:
    [[nodiscard]] QDate typedDate() const;

    TColor m_validColor = clBlue;
};

}  // namespace klv::framework
