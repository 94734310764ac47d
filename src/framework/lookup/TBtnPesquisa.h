#pragma once
// The lookup button beside a code box. A click runs BeforePesq (which usually closes, sets and
// opens the query), then offers the query's rows in a modal list titled with the button's
// title, or shows the empty-list text when there are none. After the operator chooses a row
// (Enter, double-click or OK) the query's current row is the chosen one and AfterPesq runs;
// Esc or Cancelar chooses nothing and AfterPesq does not run.
//
// The button takes no focus, so clicking it leaves the focus in the box being edited, and the
// list is a modal window of the form: neither counts as leaving the box. From the keyboard, the
// lookup key (F2) in the associated box clicks the button: the same handlers run as for a click.
// The hint shows the key.

#include "klvframework_export.h"

#include <QDialog>
#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <functional>

namespace klv::framework {

class TADOIBQuery;
class TQueryDataSource;

class KLVFRAMEWORK_EXPORT TBtnPesquisa : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(QString emptyListText READ emptyListText WRITE setEmptyListText)
public:
    explicit TBtnPesquisa(QWidget* parent = nullptr);
    ~TBtnPesquisa() override;

    // The key that opens the lookup list from the associated box.
    [[nodiscard]] static QKeySequence lookupKey();

    // The code box the lookup belongs to; the lookup key pressed in it clicks this button.
    void setAssociatedEdit(QWidget* edit);
    [[nodiscard]] QWidget* associatedEdit() const { return m_edit; }
    void setTitle(const QString& title) { m_title = title; }
    [[nodiscard]] QString title() const { return m_title; }
    void setDataSource(TQueryDataSource* dataSource) { m_dataSource = dataSource; }
    [[nodiscard]] TQueryDataSource* dataSource() const { return m_dataSource; }
    void setEmptyListText(const QString& text) { m_emptyListText = text; }
    [[nodiscard]] QString emptyListText() const { return m_emptyListText; }
    // "Pesquisar" unless changed; the tooltip shows it with the lookup key: "Pesquisar (F2)".
    void setHint(const QString& hint);
    [[nodiscard]] QString Hint() const { return m_hint; }

    // Before the list: the sender and a flag that starts true; leaving it true lets the lookup
    // go on, false ends it quietly. An exception ends it too (an abort silently).
    std::function<void(QObject* sender, bool& flag)> BeforePesq;
    // After a choice, with the query on the chosen row.
    std::function<void(QObject* sender)> AfterPesq;

    // What a click does; true when a row was chosen.
    bool Pesquisar();
    // The list while it is open, else nullptr.
    [[nodiscard]] QDialog* listDialog() const { return m_dialog; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The chosen row, or -1.
    int chooseRow(TADOIBQuery* query);
    void giveBackActivation();

    QPointer<QWidget> m_edit;
    QPointer<TQueryDataSource> m_dataSource;
    QString m_title;
    QString m_emptyListText;
    QString m_hint;
    QPointer<QDialog> m_dialog;
};

}  // namespace klv::framework
