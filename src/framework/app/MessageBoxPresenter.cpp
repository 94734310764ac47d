/*
 * Shows messages and questions in modal boxes with Portuguese captions. The public methods choose
 * icon, object name and buttons and hand them to one helper, which builds the box, blocks until it
 * is answered and returns the button chosen; only the question reads that result.
 */
#include "app/MessageBoxPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace klv::framework {

namespace {

QWidget* ownerOf(QWidget* parent)
{
    // Null as well when no window of the application is active; the box then has no owner.
    return parent ? parent : QApplication::activeWindow();
}

int run(QMessageBox::Icon icon, const char* name, const QString& caption, QWidget* parent, const QString& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, text, buttons, ownerOf(parent));
    box.setObjectName(QString::fromLatin1(name));
    // The lookup gives null for a button the box was not built with, so each label is set only
    // where it applies.
    if (QAbstractButton* b = box.button(QMessageBox::Ok))
        b->setText(QStringLiteral("OK"));
    if (QAbstractButton* b = box.button(QMessageBox::Yes))
        b->setText(QStringLiteral("Sim"));
    if (QAbstractButton* b = box.button(QMessageBox::No))
        b->setText(QStringLiteral("Não"));
    box.setDefaultButton(defaultButton);
    // Esc counts as this button: on a question it answers Não, so confirm returns false.
    box.setEscapeButton(buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
    return box.exec();
}

}  // namespace

void MessageBoxPresenter::error(QWidget* parent, const QString& text)
{
    run(QMessageBox::Critical, "msgErro", QStringLiteral("Erro"), parent, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxPresenter::information(QWidget* parent, const QString& text)
{
    run(QMessageBox::Information, "msgInformacao", QStringLiteral("Informação"), parent, text, QMessageBox::Ok,
        QMessageBox::Ok);
}

bool MessageBoxPresenter::confirm(QWidget* parent, const QString& text)
{
    return run(QMessageBox::Question, "msgPergunta", QStringLiteral("Confirmação"), parent, text,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace klv::framework
