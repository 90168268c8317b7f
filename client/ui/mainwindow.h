#pragma once
// The client's main window. Until the full window exists it offers the log
// menu, the object dump and the diagnostics monitor.
#include "appglobals.h"

#include <QPointer>

class QAction;
class QMenu;
#include "diagnosticdlg.h"

class MainWindow : public tcMainWindowBase
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *apParent = nullptr);
    ~MainWindow() override;

    // Sets the log menu's check marks from gnLogMask.
    void updateLogMenu();
    QMenu *logMenu() const { return mpLogMenu; }
    tcDiagnosticDlg *diagnosticDlg() const;

public slots:
    void slot_openDiagnosticMonitor();
    void slot_logAction(QAction *apAction);
    void slot_dumpObjects();

protected:
    void showEvent(QShowEvent *apEvent) override;
    void closeEvent(QCloseEvent *apEvent) override;

private:
    void saveDiagnostics();

    QMenu *mpLogMenu = nullptr;
    QPointer<tcDiagnosticDlg> mpDiagnosticDlg;
    bool mbStarted = false;
};
