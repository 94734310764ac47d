/*
 * Sets up and tears down what the whole process shares: the one registered application object, the
 * message presenter, the local-cache handler and the toolkit translations. Forms and the main
 * window are held through QPointer, so one deleted elsewhere turns into null here instead of
 * dangling. The QApplication must exist before construction.
 */
#include "app/TApplication.h"

#include "app/MessageBoxPresenter.h"
#include "app/Translations.h"
#include "dataset/TClientDataSet.h"  // TDataSource.h needs the complete record-set type
#include "dataset/TDataSource.h"
#include "services/Presenter.h"

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>

#include <stdexcept>

namespace klv::framework {

namespace {
TApplication* theApplication = nullptr;
}

TApplication::TApplication(QObject* parent) : QObject(parent), m_messageBoxes(std::make_unique<MessageBoxPresenter>())
{
    // Both checks come before the registration, so a refused second object leaves the first one in
    // place.
    if (theApplication)
        throw std::logic_error("TApplication: an application object already exists");
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::logic_error("TApplication: create the QApplication first");
    theApplication = this;
    setPresenter(nullptr);
    installToolkitTranslations();
}

TApplication::~TApplication()
{
    // Newest first, so a form created by another form goes before its creator.
    for (qsizetype i = m_forms.size() - 1; i >= 0; --i)
        delete m_forms.at(i).data();
    m_forms.clear();
    delete m_mainForm.data();
    // Cleared only after the windows are deleted, so their destructors still find the presenter
    // and instance().
    setMessagePresenter(nullptr);
    klv::framework::setLocalCacheHandler({});
    theApplication = nullptr;
}

TApplication* TApplication::instance()
{
    return theApplication;
}

void TApplication::adoptForm(QWidget* form)
{
    // Null and already listed forms are ignored, so a form adopted twice is listed once.
    if (form && !m_forms.contains(form))
        m_forms.append(form);
}

QList<QWidget*> TApplication::forms() const
{
    QList<QWidget*> alive;
    for (const QPointer<QWidget>& f : m_forms)
        if (f)
            alive.append(f.data());
    return alive;
}

QMainWindow* TApplication::MainForm()
{
    // Also null after the window was deleted: the next call then builds a new one with a new MDI
    // area.
    if (!m_mainForm) {
        m_mainForm = new QMainWindow();
        m_mainForm->setObjectName(QStringLiteral("frmPrincipal"));
        m_mdiArea = new QMdiArea(m_mainForm);
        m_mdiArea->setObjectName(QStringLiteral("mdiArea"));
        m_mainForm->setCentralWidget(m_mdiArea);
    }
    return m_mainForm;
}

QMdiArea* TApplication::mdiArea()
{
    (void)MainForm();
    return m_mdiArea;
}

void TApplication::setPresenter(IMessagePresenter* presenter)
{
    m_presenter = presenter ? presenter : m_messageBoxes.get();
    setMessagePresenter(m_presenter);
}

IMessagePresenter* TApplication::presenter() const
{
    return m_presenter;
}

void TApplication::setLocalCacheHandler(LocalCacheHandler handler)
{
    // The qualified name reaches the free function; unqualified, the member would call itself
    // without end.
    klv::framework::setLocalCacheHandler(std::move(handler));
}

}  // namespace klv::framework
