#pragma once
// How the framework shows messages. The application object installs a presenter that uses
// message boxes; a host or a test may install its own.

#include "klvframework_export.h"

#include <QString>

class QWidget;

namespace klv::framework {

class KLVFRAMEWORK_EXPORT IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    virtual void error(QWidget* parent, const QString& text) = 0;
    virtual void information(QWidget* parent, const QString& text) = 0;
    // A yes/no question; true for yes.
    virtual bool confirm(QWidget* parent, const QString& text) = 0;
};

// The presenter in force; never null (until one is installed, messages go to stderr). Asking for
// it ends the shared connection's read moment, if one is in force (db/DBGeral.h).
KLVFRAMEWORK_EXPORT IMessagePresenter& messagePresenter();
// Install a presenter (not owned); nullptr restores the stderr one.
KLVFRAMEWORK_EXPORT void setMessagePresenter(IMessagePresenter* presenter);

}  // namespace klv::framework
