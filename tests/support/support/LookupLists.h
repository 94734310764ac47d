#pragma once
// Choosing from a lookup list as the operator does: a click on the lookup button, the row picked
// in the list, Return.

#include "lookup/TBtnPesquisa.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace klv::testsupport {

// Clicks the lookup button and, in the list it opens, chooses with Return the row whose first
// column reads `code`. With no such row the list is cancelled; with nothing to list no list
// opens (the button says so instead). Returns the list's title, empty when none opened.
inline QString chooseFromList(klv::framework::TBtnPesquisa* button, const QString& code)
{
    QString title;
    QPointer<klv::framework::TBtnPesquisa> guard(button);
    QTimer::singleShot(0, button, [guard, code, &title] {
        QDialog* list = guard ? guard->listDialog() : nullptr;
        if (!list)
            return;
        title = list->windowTitle();
        auto* view = list->findChild<QTableView*>(QStringLiteral("grdPesquisa"));
        QAbstractItemModel* model = view ? view->model() : nullptr;
        for (int row = 0; model && row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == code) {
                view->setCurrentIndex(model->index(row, 0));
                QTest::keyClick(view, Qt::Key_Return);
                return;
            }
        list->reject();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    return title;
}

}  // namespace klv::testsupport
