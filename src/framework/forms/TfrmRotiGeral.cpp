#include "forms/TfrmRotiGeral.h"

#include "controls/FocusEvents.h"
#include "controls/Icons.h"
#include "controls/TButtonFlat.h"
#include "controls/TGroupBox.h"
#include "controls/TPanel.h"
#include "forms/Activation.h"
#include "services/Events.h"
#include "services/Messages.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace klv::framework {

namespace {
constexpr int kPanelWidth = 55;
}

TfrmRotiGeral::TfrmRotiGeral(QWidget* parent) : QDialog(parent)
{
    markFocusScope(this);
    FormActivation::instance();
    resize(633, 531);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_clientArea = new QWidget(this);
    m_clientArea->setObjectName(QStringLiteral("clientArea"));
    layout->addWidget(m_clientArea, 1);
    layout->addWidget(buildMenuPanel());

    msgPadrao = new TMessages(this);
    msgPadrao->setObjectName(QStringLiteral("msgPadrao"));

    // Used by screens that print; kept out of the layout and out of sight.
    grbDadosRel = new TGroupBox(this);
    grbDadosRel->setObjectName(QStringLiteral("grbDadosRel"));
    grbDadosRel->hide();

    OnCreate = [this](QObject* sender) { FormCreate(sender); };
    OnClose = [this](QObject* sender, TCloseAction& action) { FormClose(sender, action); };
    OnDestroy = [this](QObject* sender) { FormDestroy(sender); };
    OnKeyPress = [this](QObject* sender, QChar& key) { FormKeyPress(sender, key); };
}

TPanel* TfrmRotiGeral::buildMenuPanel()
{
    panMenu = new TPanel(this);
    panMenu->setObjectName(QStringLiteral("panMenu"));
    panMenu->setFrameShape(QFrame::StyledPanel);
    panMenu->setFrameShadow(QFrame::Raised);
    panMenu->setFixedWidth(kPanelWidth);

    auto* menuLayout = new QVBoxLayout(panMenu);
    menuLayout->setContentsMargins(2, 2, 2, 2);
    menuLayout->setSpacing(2);

    panBotoes = new TPanel(panMenu);
    panBotoes->setObjectName(QStringLiteral("panBotoes"));
    panBotoes->setFrameShape(QFrame::NoFrame);
    auto* buttonLayout = new QVBoxLayout(panBotoes);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(2);
    menuLayout->addWidget(panBotoes);
    buildConfirmButton(buttonLayout);

    menuLayout->addStretch(1);

    lblCodTela = new QLabel(panMenu);
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodTela->setAlignment(Qt::AlignCenter);
    QFont code = lblCodTela->font();
    code.setPointSizeF(code.pointSizeF() * 0.8);
    lblCodTela->setFont(code);
    menuLayout->addWidget(lblCodTela);
    return panMenu;
}

void TfrmRotiGeral::buildConfirmButton(QBoxLayout* buttons)
{
    sbtConfirma = new TButtonFlat(panBotoes);
    sbtConfirma->setObjectName(QStringLiteral("sbtConfirma"));
    sbtConfirma->setIcon(detail::standardIcon(QStyle::SP_DialogApplyButton));
    sbtConfirma->setIconSize(QSize(32, 32));
    // The panel is too narrow for the word: the icon shows, the word is the hint and the name.
    sbtConfirma->setCaption(QStringLiteral("Confirmar"));
    sbtConfirma->setHint(QStringLiteral("Confirmar (%1)").arg(confirmKey().toString(QKeySequence::NativeText)));
    sbtConfirma->setAccessibleName(QStringLiteral("Confirmar"));
    sbtConfirma->setToolButtonStyle(Qt::ToolButtonIconOnly);
    sbtConfirma->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sbtConfirma->setMinimumHeight(44);
    buttons->addWidget(sbtConfirma);
    // From any box of the form, as the click (the button takes no focus, so no box is left).
    auto* confirm = new QShortcut(confirmKey(), this);
    confirm->setContext(Qt::WidgetWithChildrenShortcut);
    connect(confirm, &QShortcut::activated, sbtConfirma, [this] {
        if (sbtConfirma->isVisible())
            sbtConfirma->Click();
    });
}

TfrmRotiGeral::~TfrmRotiGeral() = default;

QKeySequence TfrmRotiGeral::confirmKey()
{
    return QKeySequence(Qt::Key_F10);
}

void TfrmRotiGeral::FormCreate(QObject*)
{
}

void TfrmRotiGeral::FormClose(QObject*, TCloseAction& Action)
{
    Action = caFree;
}

void TfrmRotiGeral::FormDestroy(QObject*)
{
}

void TfrmRotiGeral::FormKeyPress(QObject*, QChar&)
{
}

void TfrmRotiGeral::Create()
{
    if (m_created)
        return;
    m_created = true;
    if (OnCreate)
        OnCreate(this);
}

int TfrmRotiGeral::ShowModal()
{
    Create();
    keepDesignSize();
    m_inModalRun = true;
    QPointer<TfrmRotiGeral> alive(this);
    const int result = exec();
    if (!alive)
        return result;
    m_inModalRun = false;
    // Closed during the run: disposed of now that the run is over, so that the caller of
    // ShowModal still holds a live form until its own code has returned.
    if (m_closed)
        deleteLater();
    return result;
}

void TfrmRotiGeral::ShowMdiChild(QMdiArea* area)
{
    Create();
    if (!area)
        return;
    if (!m_subWindow) {
        const QSize client = size();
        // A frame smaller than the form scrolls to it instead of cutting it off.
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The controls stand at fixed places: maximising would only show empty space. The frame
        // is made with its buttons, so its title bar is laid out once.
        m_subWindow = area->addSubWindow(this, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        m_subWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_subWindow->show();
        // Keep the form's own size: the frame grows around it.
        if (QLayout* frameLayout = m_subWindow->layout())
            frameLayout->activate();
        const QSize frame = m_subWindow->size() - size();
        m_subWindow->resize(client + frame);
    }
    keepDesignSize();
    show();
    if (m_subWindow->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))
        m_subWindow->showNormal();
    else
        m_subWindow->show();
    m_subWindow->raise();
    placeInside(area->viewport()->rect());
    area->setActiveSubWindow(m_subWindow);
}

void TfrmRotiGeral::keepDesignSize()
{
    const QSize frame = m_subWindow ? m_subWindow->size() - size() : QSize();
    setFixedSize(size());
    if (m_subWindow)
        m_subWindow->setFixedSize(size() + frame);
    m_designSizeKept = true;
}

// Moves the window (the MDI frame, or the dialog on the screen) so that it lies inside visible,
// as far as it fits; its top-left corner stays visible in any case.
void TfrmRotiGeral::placeInside(const QRect& visible)
{
    QWidget* moved = m_subWindow ? static_cast<QWidget*>(m_subWindow.data()) : this;
    const QRect at = m_subWindow ? moved->geometry() : moved->frameGeometry();
    const int x = std::max(visible.left(), std::min(at.left(), visible.right() + 1 - at.width()));
    const int y = std::max(visible.top(), std::min(at.top(), visible.bottom() + 1 - at.height()));
    if (x != at.left() || y != at.top())
        moved->move(moved->pos() + QPoint(x - at.left(), y - at.top()));
}

void TfrmRotiGeral::Close()
{
    if (m_closed || m_closing)
        return;
    m_closing = true;
    TCloseAction action = m_subWindow ? caMinimize : caHide;
    const bool ok = runEvent([&] {
        if (OnClose)
            OnClose(this, action);
    });
    m_closing = false;
    if (!ok)
        return;  // a close handler that fails keeps the form open

    switch (action) {
    case caNone: return;
    case caMinimize:
        if (m_subWindow) {
            m_subWindow->showMinimized();
            return;
        }
        [[fallthrough]];
    case caHide:
        dropFocus();
        if (m_inModalRun)
            done(QDialog::Rejected);
        if (m_subWindow)
            m_subWindow->hide();
        else
            hide();
        return;
    case caFree: break;
    }

    m_closed = true;
    dropFocus();
    if (m_inModalRun) {
        done(QDialog::Rejected);  // ShowModal disposes of the form once the run is over
        return;
    }
    if (m_subWindow) {
        m_subWindow->hide();
        m_subWindow->deleteLater();  // takes the form with it
    } else {
        hide();
        deleteLater();
    }
}

// A form going away is not left for another of its controls: take the focus off it first, or
// hiding would hand it on to the next box and run that box's enter and this one's exit.
void TfrmRotiGeral::dropFocus()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus))
        focus->clearFocus();
}

void TfrmRotiGeral::reject()
{
    Close();
}

void TfrmRotiGeral::setWidth(int w)
{
    resizeTo(QSize(w, height()));
}

void TfrmRotiGeral::setHeight(int h)
{
    resizeTo(QSize(width(), h));
}

void TfrmRotiGeral::resizeTo(const QSize& wanted)
{
    const QSize delta = wanted - size();
    const QSize frame = m_subWindow ? m_subWindow->size() + delta : QSize();
    if (m_designSizeKept) {
        setFixedSize(wanted);
        if (m_subWindow)
            m_subWindow->setFixedSize(frame);
        return;
    }
    resize(wanted);
    if (m_subWindow)
        m_subWindow->resize(frame);
}

void TfrmRotiGeral::DoActivate()
{
    if (OnActivate)
        runEvent([this] { OnActivate(this); });
}

bool TfrmRotiGeral::event(QEvent* e)
{
    // A window of its own (the dialog) opens inside the screen. The window manager may add its
    // frame only once the window is up: placed again then.
    if (e->type() == QEvent::Show && isWindow()) {
        auto placeOnScreen = [this] {
            if (const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen(); where && isWindow())
                placeInside(where->availableGeometry());
        };
        placeOnScreen();
        QTimer::singleShot(0, this, placeOnScreen);
    }
    // The derived form is still whole here, unlike in the destructors.
    if (e->type() == QEvent::DeferredDelete && !m_destroyRan) {
        m_destroyRan = true;
        if (OnDestroy)
            runEvent([this] { OnDestroy(this); });
    }
    return QDialog::event(e);
}

void TfrmRotiGeral::keyPressEvent(QKeyEvent* e)
{
    // A screen does not close on Esc: that would drop the operator's entries at one key.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        return;
    }
    const QString text = e->text();
    if (OnKeyPress && text.size() == 1) {
        QChar key = text.at(0);
        runEvent([&] { OnKeyPress(this, key); });
    }
    QDialog::keyPressEvent(e);
}

}  // namespace klv::framework
