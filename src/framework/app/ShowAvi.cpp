#include "app/ShowAvi.h"

#include "app/TApplication.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <optional>

namespace klv::framework {

namespace {

// Covers its form and swallows the mouse; follows the form's size. The form under it is left
// as it is: only the panel in the middle is drawn, at once, since the call it waits for holds
// the event loop; drawing over the whole form would first draw the whole form again.
class BusyOverlay final : public QWidget {
public:
    explicit BusyOverlay(QWidget* form) : QWidget(form)
    {
        setObjectName(QStringLiteral("avlAguarde"));
        setAttribute(Qt::WA_NoSystemBackground);
        auto* panel = new QFrame(this);
        panel_ = panel;
        panel->setObjectName(QStringLiteral("panAguarde"));
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setAutoFillBackground(true);
        auto* label = new QLabel(QStringLiteral("Aguarde..."), panel);
        label->setObjectName(QStringLiteral("lblAguarde"));
        label->setAlignment(Qt::AlignCenter);
        auto* bar = new QProgressBar(panel);
        bar->setObjectName(QStringLiteral("pgbAguarde"));
        bar->setRange(0, 0);  // busy: no known end
        bar->setTextVisible(false);
        bar->setMinimumWidth(200);
        auto* inner = new QVBoxLayout(panel);
        inner->addWidget(label);
        inner->addWidget(bar);
        auto* outer = new QVBoxLayout(this);
        outer->addStretch();
        outer->addWidget(panel, 0, Qt::AlignCenter);
        outer->addStretch();
        form->installEventFilter(this);
    }

    void cover(QWidget* form, int kind)
    {
        if (parentWidget() != form) {
            parentWidget()->removeEventFilter(this);
            setParent(form);
            form->installEventFilter(this);
        }
        setProperty("kind", kind);
        setGeometry(form->rect());
        show();
        raise();
        layout()->activate();  // the panel in its place before it is drawn
        drawPanelAlone();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

private:
    // The panel into the window's backing store and onto the screen, now, and nothing else: a
    // repaint() would first draw whatever else of the window waits to be drawn (the boxes a
    // confirmation changed), under the panel or not, before the call holds the event loop. The
    // rest is drawn at the next paint, as it would have been.
    void drawPanelAlone()
    {
        QWidget* window = panel_->window();
        QBackingStore* store = window->backingStore();
        const auto* target = store ? dynamic_cast<const QImage*>(store->paintDevice()) : nullptr;
        if (!target || !window->windowHandle() || !window->isVisible()) {
            panel_->repaint();
            return;
        }
        const QPoint at = panel_->mapTo(window, QPoint(0, 0));
        const QRegion area(QRect(at, panel_->size()));
        const QImage& picture = panelPicture(target->format(), target->devicePixelRatio());
        store->beginPaint(area);
        {
            QPainter painter(store->paintDevice());
            painter.drawImage(at, picture);
        }
        store->endPaint();
        store->flush(area, window->windowHandle());
    }

    // The panel as its widgets draw it, drawn again only when what it is drawn from changed (its
    // size, colours, font, style, the window's activation and pixel ratio): drawing a widget
    // first settles the pending moves and sizes of every widget of its window, and a form just
    // made has hundreds. The bar's busy stripe is still while the call holds the event loop.
    const QImage& panelPicture(QImage::Format format, qreal ratio)
    {
        struct Key {
            QSize size;
            qreal ratio;
            QImage::Format format;
            qint64 palette;
            QString font;
            const QStyle* style;
            bool active, enabled;
            bool operator==(const Key&) const = default;
        };
        struct Picture {
            Key key;
            QImage image;
        };
        static std::optional<Picture> kept;  // the GUI thread's
        const Key key{panel_->size(),
                      ratio,
                      format,
                      panel_->palette().cacheKey(),
                      panel_->font().key(),
                      panel_->style(),
                      panel_->isActiveWindow(),
                      panel_->isEnabled()};
        if (!kept || !(kept->key == key)) {
            QImage image((QSizeF(panel_->size()) * ratio).toSize(), format);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                panel_->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
            }
            kept = Picture{key, std::move(image)};
        }
        return kept->image;
    }

    QFrame* panel_ = nullptr;  // a child: it lives as long as this
};

QPointer<BusyOverlay> overlay;

QWidget* defaultForm()
{
    if (TApplication* app = TApplication::instance())
        if (QWidget* main = app->MainForm(); main->isVisible())
            return main;
    return QApplication::activeWindow();
}

}  // namespace

void ActiveShowAvi(QWidget* form, int kind)
{
    if (!form)
        form = defaultForm();
    // A screen shown modally over the main form is what the operator looks at: cover it.
    if (QWidget* modal = QApplication::activeModalWidget();
        modal && modal->isVisible() && (!form || (modal != form->window() && !modal->isAncestorOf(form))))
        form = modal;
    if (!form)
        return;
    if (!overlay)
        overlay = new BusyOverlay(form);
    overlay->cover(form, kind);
}

void DeactiveShowAvi()
{
    if (overlay)
        overlay->hide();
}

QWidget* busyIndicator()
{
    return overlay && overlay->isVisible() ? overlay.data() : nullptr;
}

}  // namespace klv::framework
