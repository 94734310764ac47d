#pragma once
// What the module's tests share: a presenter that keeps the messages instead of showing
// boxes, a configuration file of their own, the host's MDI main window, and helpers that
// move the activation away from the screen and back as a person switching windows does.

#include "Cli_klv40317.h"

#include "app/TApplication.h"
#include "grid/TDBGrid.h"
#include "services/Config.h"
#include "services/Presenter.h"

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace kit {

using namespace klv::framework;

// The demo seed's budgets (branch 0001, sequence 01) the screen's tests open.
inline const QString comEndereco = QStringLiteral("0000012345");   // an address and two interlocutors
inline const QString semEndereco = QStringLiteral("0000012346");   // no address yet
inline const QString comVinte = QStringLiteral("0000012347");      // an address and twenty interlocutors
inline const QString semInscricao = QStringLiteral("0000012348");  // an address without an inscription

class RecordingPresenter final : public IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override { errors << text; }
    void information(QWidget*, const QString& text) override { infos << text; }
    bool confirm(QWidget*, const QString&) override { return true; }
    void clear()
    {
        errors.clear();
        infos.clear();
    }
    QStringList errors;
    QStringList infos;
};

// An INI file of the test's own, made the configuration in force.
class TestConfig {
public:
    TestConfig() { setConfigPath(path()); }
    ~TestConfig() { setConfigPath(QString()); }
    [[nodiscard]] QString path() const { return dir_.filePath(QStringLiteral("klv.ini")); }
    void setAppServer(const QString& host, int port) const
    {
        QSettings ini(path(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("appserver/host"), host);
        ini.setValue(QStringLiteral("appserver/port"), port);
        // A secure run of the test support (KLV_TEST_SECURE_LINK): TLS and the operator's key.
        if (const QString ca = qEnvironmentVariable("KLV_TEST_CA_FILE"); !ca.isEmpty()) {
            ini.setValue(QStringLiteral("appserver/tls"), QStringLiteral("yes"));
            ini.setValue(QStringLiteral("appserver/ca_file"), ca);
            ini.setValue(QStringLiteral("appserver/key_file"), qEnvironmentVariable("KLV_TEST_KEY_FILE"));
        }
        ini.sync();
    }
    // One setting ("appserver/read_timeout"); an empty value removes it.
    void set(const QString& key, const QString& value) const
    {
        QSettings ini(path(), QSettings::IniFormat);
        if (value.isEmpty())
            ini.remove(key);
        else
            ini.setValue(key, value);
        ini.sync();
    }

private:
    QTemporaryDir dir_;
};

inline QMdiArea* mdiArea()
{
    return TApplication::instance()->mdiArea();
}

// Shows the host's main window and waits until it holds the keyboard focus.
inline bool showMainWindow()
{
    QMainWindow* main = TApplication::instance()->MainForm();
    main->resize(1000, 800);
    main->show();
    main->activateWindow();
    return QTest::qWaitForWindowActive(main);
}

// The screen's MDI frame, if it has one.
inline QMdiSubWindow* frameOf(QWidget* form)
{
    return form ? qobject_cast<QMdiSubWindow*>(form->parentWidget()) : nullptr;
}

// Another MDI child of the host, to take the activation away from the screen.
inline QMdiSubWindow* otherWindow()
{
    QMdiArea* area = mdiArea();
    for (QMdiSubWindow* sub : area->subWindowList())
        if (sub->widget() && sub->widget()->objectName() == u"outraJanela")
            return sub;
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("outraJanela"));
    QMdiSubWindow* sub = area->addSubWindow(w);
    sub->resize(200, 100);
    sub->show();
    return sub;
}

inline void activateOtherWindow()
{
    QMdiSubWindow* other = otherWindow();
    mdiArea()->setActiveSubWindow(other);
    QCoreApplication::processEvents();
}

inline void activateScreen()
{
    if (QMdiSubWindow* frame = frameOf(Cli_klv40317::frmEndeNovoClie))
        mdiArea()->setActiveSubWindow(frame);
    QCoreApplication::processEvents();
}

// Closes a live instance and lets its deferred deletion run, so the next entry starts anew.
inline void closeLiveInstance()
{
    if (Cli_klv40317::boIdCriado && Cli_klv40317::frmEndeNovoClie)
        Cli_klv40317::frmEndeNovoClie->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The 23 boxes the activation fills, with the address field each one shows, in filling order.
struct FilledBox {
    const char* box;
    const char* field;
};
inline constexpr FilledBox filledBoxes[] = {
    {"edtRazSocial", "NMRAZSOCCLIE"},
    {"edtNomeFant", "NMFANTCLIE"},
    {"dbeEndeClie", "DSENDECLIORE"},
    {"dbeCompEndCli", "DSCOENDCLORE"},
    {"dbePais", "CDPAIS"},
    {"dbeNmPais", "NMPAIS"},
    {"dbeEstado", "SGESTADO"},
    {"dbeCdMuniClie", "CDMUNICIPIO"},
    {"dbeNmMuniClie", "NMMUNICIPIO"},
    {"dbeCdBairClie", "CDBAIRRO"},
    {"dbeBairClie", "NMBAIRCLIORE"},
    {"dbeCEPClie", "NRCEPCLIEORE"},
    {"dbeTelClie", "NRTELECLIORE"},
    {"dbeRamalClie", "NRRAMACLIORE"},
    {"dbeNmCont", "NMCONTCLIORE"},
    {"dbeTelClie1", "NRTELECLIOR1"},
    {"dbeRamalClie1", "NRRAMACLIOR1"},
    {"dbeEMail", "DSEMAILCLOR1"},
    {"dbeEMail2", "DSEMAILCLOR2"},
    {"dbeCelClie", "NRCELCLIORE1"},
    {"dbeResClie", "NRTELERESOR1"},
    {"dbeFaxClie", "NRFAXCLIEORE"},
    {"dbmPtrClie", "DSPTOREFEORE"},
};

// The text a filled box shows (edit boxes and the reference-point memo alike).
inline QString boxText(QWidget* form, const char* name)
{
    if (auto* edit = form->findChild<TEdit*>(QString::fromLatin1(name)))
        return edit->Text();
    if (auto* memo = form->findChild<TMemo*>(QString::fromLatin1(name)))
        return memo->Text();
    return QStringLiteral("<sem a caixa %1>").arg(QString::fromLatin1(name));
}

// A click on a cell of the interlocutor grid, where the operator's mouse would land.
inline void clickCell(Cli_klv40317::TfrmEndeNovoClie* f, int row, int column)
{
    klv::framework::TDBGrid* grid = f->dbgInter;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(row, column)).center());
}

inline constexpr const char* mainBoxes[] = {"dbeEndeClie", "dbePais", "dbeEstado", "dbeCdMuniClie"};

}  // namespace kit
