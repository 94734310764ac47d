#pragma once
// The base form of the screens.
//
// It holds the screen-code label lblCodTela, the button panel panMenu at the right edge with
// panBotoes and the confirm button sbtConfirma, the message list msgPadrao and the group box
// grbDadosRel (hidden, at a fixed place, outside any layout). A derived form puts its content
// left of the panel: either a Designer form laid out at fixed positions set up on the form itself
// (setupUi(this)), or a laid-out one set up on clientArea().
//
// Events, each a handler the derived form may replace (Delphi style: the derived form's handler
// calls the base form's FormCreate first and its FormClose last):
// - OnCreate runs once from Create(), which the application's CreateForm calls right after
//   constructing the form; an exception there goes to whoever created the form.
// - OnClose runs from Close() with the close action; the base handler asks for caFree, and the
//   instance is then disposed of (deleteLater), in dialog and in window mode alike.
// - OnActivate runs whenever the form becomes the form holding the keyboard focus: in dialog mode
//   when the modal run begins; in window mode when first shown and whenever the focus comes back
//   to it from another window of the host (another MDI child, the main window's own widgets,
//   another top-level window). Focus coming back from a modal window or popup opened meanwhile
//   (a message box, a lookup list, a drop-down) does not count, nor does the application as a
//   whole losing and regaining the focus.
// - OnDestroy runs when the disposed instance is deleted; OnKeyPress for keys typed on the form
//   itself that no control took.
// Every handler except OnCreate runs through runEvent.
//
// Keyboard: the confirm key (F10, shown in the button's hint) clicks sbtConfirma from anywhere on
// the form, exactly as the mouse does. The form keeps its design size: no maximising, no
// resizing that would clip its controls; it opens inside the visible area (the MDI frame's, or
// the screen's for a dialog).

#include "klvframework_export.h"

#include "controls/Geometry.h"

#include <QDialog>
#include <QKeySequence>
#include <QMdiSubWindow>
#include <QPointer>

#include <functional>

class QBoxLayout;
class QLabel;
class QMdiArea;

namespace klv::framework {

class TButtonFlat;
class TGroupBox;
class TMessages;
class TPanel;

enum TCloseAction {
    caNone,      // the form stays open
    caHide,      // the form is hidden and kept
    caFree,      // the form is closed and disposed of
    caMinimize,  // window mode: the MDI child is minimised
};

class KLVFRAMEWORK_EXPORT TfrmRotiGeral : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRotiGeral(QWidget* parent = nullptr);
    ~TfrmRotiGeral() override;

    // --- Inherited components ---------------------------------------------------------------
    QLabel* lblCodTela = nullptr;
    TPanel* panMenu = nullptr;
    TPanel* panBotoes = nullptr;
    TButtonFlat* sbtConfirma = nullptr;
    TMessages* msgPadrao = nullptr;
    TGroupBox* grbDadosRel = nullptr;

    // The area left of the button panel, for a laid-out Designer form.
    [[nodiscard]] QWidget* clientArea() const { return m_clientArea; }

    // --- Events and the base form's handlers ---------------------------------------------------
    std::function<void(QObject* sender)> OnCreate;
    std::function<void(QObject* sender, TCloseAction& action)> OnClose;
    std::function<void(QObject* sender)> OnActivate;
    std::function<void(QObject* sender)> OnDestroy;
    std::function<void(QObject* sender, QChar& key)> OnKeyPress;

    virtual void FormCreate(QObject* Sender);
    // Asks for the instance to be disposed of.
    virtual void FormClose(QObject* Sender, TCloseAction& Action);
    virtual void FormDestroy(QObject* Sender);
    virtual void FormKeyPress(QObject* Sender, QChar& Key);

    // --- Lifecycle ------------------------------------------------------------------------------
    // Runs the creation handling once; later calls do nothing.
    void Create();
    [[nodiscard]] bool Created() const { return m_created; }

    // Dialog mode: runs the form modally and returns when the run ends. When the form was closed
    // during the run, it is disposed of after the run.
    int ShowModal();
    // Window mode: shows the form as a sizeable MDI child of area in the normal state and makes
    // it the active child. Called again on a live instance it shows the same window again.
    void ShowMdiChild(QMdiArea* area);
    void ShowAsMdiChild(QMdiArea* area) { ShowMdiChild(area); }

    // Runs OnClose and does what its action asks. Once the form has been closed and disposed of,
    // further calls do nothing.
    void Close();
    [[nodiscard]] bool Closed() const { return m_closed; }

    [[nodiscard]] bool InModalRun() const { return m_inModalRun; }
    [[nodiscard]] QMdiSubWindow* MdiSubWindow() const { return m_subWindow; }

    // --- Geometry: the form's own size, whether it stands alone or inside an MDI frame ---------
    [[nodiscard]] QString Caption() const { return windowTitle(); }
    void setCaption(const QString& caption) { setWindowTitle(caption); }
    [[nodiscard]] int Width() const { return width(); }
    [[nodiscard]] int Height() const { return height(); }
    void setWidth(int width);
    void setHeight(int height);

    // The key that clicks sbtConfirma.
    [[nodiscard]] static QKeySequence confirmKey();

    // Runs OnActivate (through runEvent). The activation tracking calls it.
    void DoActivate();

public slots:
    // Closing by the window's close button (or reject) goes through Close().
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The button panel at the right edge: the buttons at the top, the screen code at the bottom.
    TPanel* buildMenuPanel();
    void buildConfirmButton(QBoxLayout* buttons);
    void dropFocus();
    // Fixes the window (and its MDI frame) at the form's current size.
    void keepDesignSize();
    void placeInside(const QRect& visible);
    void resizeTo(const QSize& size);

    QWidget* m_clientArea = nullptr;
    QPointer<QMdiSubWindow> m_subWindow;
    bool m_created = false;
    bool m_closed = false;
    bool m_closing = false;
    bool m_inModalRun = false;
    bool m_destroyRan = false;
    bool m_designSizeKept = false;
};

}  // namespace klv::framework
