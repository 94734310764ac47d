#pragma once
// The application object: created by a host (or a test) after its QApplication. It owns the
// forms it creates and the main window, installs the message presenter and the host's
// local-cache refresh, and resolves the data-source handles a host passes to a module.

#include "klvframework_export.h"

#include "services/LocalCache.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QMainWindow;
class QMdiArea;
class QWidget;

namespace klv::framework {

class IMessagePresenter;
class MessageBoxPresenter;
class TDataSource;

class KLVFRAMEWORK_EXPORT TApplication : public QObject {
    Q_OBJECT
public:
    // One at a time; a second while the first lives throws std::logic_error.
    explicit TApplication(QObject* parent = nullptr);
    ~TApplication() override;

    // The live application object, or nullptr.
    [[nodiscard]] static TApplication* instance();

    // A new form owned by the application object: deleted with it unless deleted before.
    // A form with creation handling (Create(), as the base form has) runs it right here; when
    // it fails, the half-made form is deleted and the failure goes to the caller.
    template <class T> T* CreateForm()
    {
        T* form = new T();
        if constexpr (requires { form->Create(); }) {
            try {
                form->Create();
            } catch (...) {
                delete form;
                throw;
            }
        }
        adoptForm(form);
        return form;
    }
    // Takes ownership of a form created elsewhere.
    void adoptForm(QWidget* form);
    // The owned forms still alive, oldest first.
    [[nodiscard]] QList<QWidget*> forms() const;

    // The main window (created on first use), an MDI frame: its central widget is mdiArea().
    [[nodiscard]] QMainWindow* MainForm();
    [[nodiscard]] QMdiArea* mdiArea();

    // Where MensErro, runEvent and the controls show messages. Not owned; nullptr goes back to
    // the message boxes of MessageBoxPresenter, which are in force from construction on.
    void setPresenter(IMessagePresenter* presenter);
    [[nodiscard]] IMessagePresenter* presenter() const;

    // The host's refresh of its local copy of a table (AtualizaLocalCache).
    void setLocalCacheHandler(LocalCacheHandler handler);

private:
    QList<QPointer<QWidget>> m_forms;
    QPointer<QMainWindow> m_mainForm;
    QPointer<QMdiArea> m_mdiArea;  // the main window's; it goes away with it
    std::unique_ptr<MessageBoxPresenter> m_messageBoxes;
    IMessagePresenter* m_presenter = nullptr;
};

}  // namespace klv::framework
