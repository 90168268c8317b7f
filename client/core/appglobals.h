#pragma once
// The two application-wide objects and the fatal-error exit.
#include <QMainWindow>
#include <QSharedPointer>

class CqlDb;
class tcConnectionsInterface;

// What core, the stream engine and the device connections need of the main
// window; MainWindow implements it. The video wall has an interface of its own.
class tcMainWindowBase : public QMainWindow
{
    Q_OBJECT
public:
    explicit tcMainWindowBase(QWidget *apParent = nullptr) : QMainWindow(apParent) {}
    ~tcMainWindowBase() override = default;

    // The connection manager, null until the main window's start-up made it.
    virtual QSharedPointer<tcConnectionsInterface> connectionManager() const { return {}; }
    // Shows a status text for that many seconds (and logs it as a user line); nothing by default.
    virtual void showMessage(const QString &astrText, int anSeconds)
    {
        Q_UNUSED(astrText)
        Q_UNUSED(anSeconds)
    }

signals:
    void sig_dumpObjects();
};

extern CqlDb *gpSettingsDb;
extern tcMainWindowBase *gpMainWindow;

// Logs, shows a "Fatal Error" box and ends the process with a failure status.
[[noreturn]] void fatalError(const QString &astrText);

// Exit status used by fatalError.
constexpr int kFatalExitStatus = 1;
