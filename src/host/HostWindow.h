#pragma once
// The demo host's main window contents: the list of budgets of the configured database and
// the actions that open the screen for the selected budget in window or dialog mode.

#include "HostDataSets.h"
#include "ModuleLoader.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QMainWindow;
class QMdiArea;
class QTableView;

namespace klv::framework {
class TADOIBQuery;
}

namespace klv::host {

struct BudgetKeys {
    QString cdFilial;
    QString nrOrcaEvento;
    QString nrSeqOrcaEve;
    // "CDFILIAL,NRORCAEVENTO,NRSEQORCAEVE"; false when the text has not three non-empty parts.
    static bool parse(const QString& text, BudgetKeys& out);
    [[nodiscard]] QString text() const;
};

struct OpenOptions {
    QString entry;  // IniProc element 0: the entry value
    bool showIdentification = true;
};

class HostWindow : public QObject {
    Q_OBJECT
public:
    HostWindow(LoadedModule& module, QMainWindow& mainWindow, QMdiArea& mdi, OpenOptions options);

    // Reads the budgets from dtmDBGeral again. Throws EDatabaseError.
    void reloadBudgets();
    // Selects the budget's row in the list; false when the list does not hold it.
    bool selectBudget(const BudgetKeys& keys);
    [[nodiscard]] bool selectedBudget(BudgetKeys& keys) const;

    // Opens the screen through IniProc. Window mode returns once the window is shown; dialog
    // mode returns after the dialog ended and then shows the host's sets. Errors are shown
    // through the message presenter; returns false after one.
    bool openWindow(const BudgetKeys& keys);
    bool openDialog(const BudgetKeys& keys);

    [[nodiscard]] HostDataSets& dataSets() { return *dataSets_; }
    // The window showing the host's sets after the last dialog, if any.
    [[nodiscard]] QWidget* dataSetsView() const { return dataSetsView_; }
    [[nodiscard]] OpenOptions& options() { return options_; }

private:
    void buildMenu();
    void buildBudgetList();
    bool open(const BudgetKeys& keys, bool dialog);
    void showDataSets();
    void showModuleState();

    LoadedModule& module_;
    QMainWindow& mainWindow_;
    QMdiArea& mdi_;
    OpenOptions options_;
    HostDataSets* dataSets_;
    klv::framework::TADOIBQuery* budgets_ = nullptr;
    QPointer<QTableView> budgetList_;
    QPointer<QWidget> dataSetsView_;
    QAction* showIdentification_ = nullptr;
};

}  // namespace klv::host
