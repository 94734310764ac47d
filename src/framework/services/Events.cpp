/*
 * Runs event handlers so that their exceptions end in a result instead of travelling on, and hands
 * out the presenter that shows messages. runEvent takes its presenter from messagePresenter(),
 * which ends the read moment first and falls back to stderr while no other presenter is installed.
 */
#include "services/Events.h"

#include "db/DBGeral.h"
#include "services/Abort.h"
#include "services/Presenter.h"

#include <QApplication>
#include <QString>

#include <cstdio>

namespace klv::framework {

const char* EAbort::what() const noexcept
{
    return "Operação abandonada.";
}

namespace {

class StderrPresenter final : public IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override { std::fprintf(stderr, "erro: %s\n", qPrintable(text)); }
    void information(QWidget*, const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    bool confirm(QWidget*, const QString& text) override
    {
        std::fprintf(stderr, "pergunta (sim): %s\n", qPrintable(text));
        // Answers yes without waiting for input, so a run without an installed presenter never
        // stops at a question.
        return true;
    }
};

StderrPresenter stderrPresenter;
IMessagePresenter* currentPresenter = nullptr;

}  // namespace

// Every message reaches the operator through here: a read moment in force ends first, so no read
// transaction stays open while a message waits for its answer.
IMessagePresenter& messagePresenter()
{
    dtmDBGeral().endReadMoment();
    return currentPresenter ? *currentPresenter : stderrPresenter;
}

void setMessagePresenter(IMessagePresenter* presenter)
{
    currentPresenter = presenter;
}

bool runEvent(const std::function<void()>& fn)
{
    try {
        fn();
        return true;
    } catch (const EAbort&) {
        // An abort gives false just as an error does, but without a message: whoever aborted has
        // already said what was needed, as MensErro does.
        return false;
    } catch (const std::exception& e) {
        messagePresenter().error(QApplication::activeWindow(), QString::fromUtf8(e.what()));
    } catch (...) {
        messagePresenter().error(QApplication::activeWindow(), QStringLiteral("Erro inesperado."));
    }
    return false;
}

}  // namespace klv::framework
