#include "Screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace klv::host {
namespace {

constexpr int kTickMs = 20;
constexpr int kMaxWaitMs = 10000;
// Event-loop turns left after the window became active, so that the activation's load and
// the repaints it caused have all run.
constexpr int kSettleTicks = 5;

// Runs the event loop until ready() has held for kSettleTicks turns (or the wait ran out).
void waitUntil(const std::function<bool()>& ready)
{
    QElapsedTimer clock;
    clock.start();
    int settled = 0;
    while (settled < kSettleTicks && clock.elapsed() < kMaxWaitMs) {
        QEventLoop loop;
        QTimer::singleShot(kTickMs, &loop, &QEventLoop::quit);
        loop.exec();
        settled = ready() ? settled + 1 : 0;
    }
}

int save(QWidget& widget, const QString& file, const std::function<bool()>& failed)
{
    if (failed && failed()) {
        std::fprintf(stderr, "klv-host: o cadastro mostrou erros; nenhuma imagem gravada\n");
        return 1;
    }
    if (!widget.grab().save(file, "PNG")) {
        std::fprintf(stderr, "klv-host: não foi possível gravar a imagem em %s\n", qPrintable(file));
        return 1;
    }
    std::fprintf(stderr, "klv-host: imagem gravada em %s\n", qPrintable(file));
    return 0;
}

}  // namespace

int takeScreenshot(HostWindow& host, const BudgetKeys& keys, bool dialog, const QString& file,
                   const std::function<bool()>& failed)
{
    if (dialog) {
        // The dialog runs its own modal loop inside IniProc: the picture is taken from there.
        int rc = 1;
        bool taken = false;
        QTimer poll;
        poll.setInterval(kTickMs);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (taken || !modal || !modal->isVisible())
                return;
            taken = true;
            poll.stop();
            waitUntil([modal] { return modal->isActiveWindow(); });
            rc = save(*modal, file, failed);
            modal->close();
        });
        poll.start();
        const bool opened = host.openDialog(keys);
        poll.stop();
        if (!opened || !taken) {
            std::fprintf(stderr, "klv-host: o cadastro não foi aberto em diálogo\n");
            return 1;
        }
        return rc;
    }

    if (!host.openWindow(keys))
        return 1;
    auto* main = qobject_cast<QMainWindow*>(host.parent());
    auto* mdi = main ? main->findChild<QMdiArea*>() : nullptr;
    if (!main || !mdi)
        return 1;
    main->activateWindow();
    waitUntil([main, mdi] { return main->isActiveWindow() && mdi->activeSubWindow() != nullptr; });
    if (!mdi->activeSubWindow()) {
        std::fprintf(stderr, "klv-host: o cadastro não apareceu na janela principal\n");
        return 1;
    }
    return save(*main, file, failed);
}

}  // namespace klv::host
