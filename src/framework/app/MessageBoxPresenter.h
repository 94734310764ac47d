#pragma once
// Messages as message boxes: errors critical, information with one OK button, questions Yes/No.

#include "klvframework_export.h"

#include "services/Presenter.h"

namespace klv::framework {

class KLVFRAMEWORK_EXPORT MessageBoxPresenter : public IMessagePresenter {
public:
    // A null parent means the active window. The boxes are named msgErro, msgInformacao and
    // msgPergunta; the question's default button is "Não", so a stray Enter changes nothing.
    void error(QWidget* parent, const QString& text) override;
    void information(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& text) override;
};

}  // namespace klv::framework
