#include "mainwindow.h"

#include "constants.h"
#include "cqldb.h"
#include "diagnosticdlg.h"
#include "logging.h"
#include "rtspstream.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QShowEvent>

namespace {
struct tsLogItem {
    const char *label;
    int bit;
};
const tsLogItem kLogItems[] = {{"RTSP Diagnostics", eLogRtsp},  {"Function Calls", eLogEnter},
                               {"Function Exit", eLogExit},     {"User Interface", eLogUser},
                               {"Signals / Slots", eLogSignals}, {"HTTP Diagnostics", eLogHttp},
                               {"Connections", eLogConnections}, {"Informational", eLogInfo}};
} // namespace

MainWindow::MainWindow(QWidget *apParent) : tcMainWindowBase(apParent)
{
    setWindowTitle(tnConst::kProductName);
    auto *label = new QLabel(tnConst::kProductName, this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);

    QMenu *view = menuBar()->addMenu(tr("&Diagnostics"));
    view->addAction(tr("Diagnostic Monitor"), this, &MainWindow::slot_openDiagnosticMonitor);
    view->addAction(tr("Dump Objects"), this, &MainWindow::slot_dumpObjects);
    mpLogMenu = view->addMenu(tr("Logging"));
    for (const tsLogItem &item : kLogItems) {
        QAction *a = mpLogMenu->addAction(QString::fromLatin1(item.label));
        a->setCheckable(true);
    }
    mpLogMenu->addSeparator();
    mpLogMenu->addAction(QStringLiteral("Select All"));
    mpLogMenu->addAction(QStringLiteral("Clear All"));
    connect(mpLogMenu, &QMenu::triggered, this, &MainWindow::slot_logAction);
    resize(1024, 700);
    tcDiagnosticDlg::setStreamCounters(&tcRTSPStream::streamCount, &tcRTSPStream::socketCount,
                                       &tcRTSPStream::receivingStreamCount);
}

MainWindow::~MainWindow() = default;

void MainWindow::showEvent(QShowEvent *apEvent)
{
    tcMainWindowBase::showEvent(apEvent);
    if (mbStarted || !gpSettingsDb)
        return;
    mbStarted = true;
    if (gnLogMask == 0)
        gnLogMask = gpSettingsDb->value(tnConst::kDebugMask).toInt(0);
    updateLogMenu();
}

void MainWindow::closeEvent(QCloseEvent *apEvent)
{
    saveDiagnostics();
    tcMainWindowBase::closeEvent(apEvent);
}

void MainWindow::saveDiagnostics()
{
    if (gpSettingsDb)
        gpSettingsDb->setValue(tnConst::kDebugMask, gnLogMask);
}

void MainWindow::updateLogMenu()
{
    for (QAction *a : mpLogMenu->actions()) {
        for (const tsLogItem &item : kLogItems) {
            if (a->text() == QLatin1String(item.label))
                a->setChecked(gnLogMask & item.bit);
        }
    }
}

void MainWindow::slot_logAction(QAction *apAction)
{
    const QString text = apAction->text();
    bool all = false;
    if (text == QLatin1String("Select All")) {
        gnLogMask = -1;
        all = true;
    } else if (text == QLatin1String("Clear All")) {
        gnLogMask = 0;
    } else {
        for (const tsLogItem &item : kLogItems) {
            if (text == QLatin1String(item.label))
                gnLogMask ^= item.bit;
        }
    }
    updateLogMenu();
    if (all)
        LOG_USER << "log all selected";
    else
        LOG_USER << "logging flags changed" << gnLogMask;
}

void MainWindow::slot_dumpObjects()
{
    emit sig_dumpObjects();
}

void MainWindow::slot_openDiagnosticMonitor()
{
    if (!mpDiagnosticDlg)
        mpDiagnosticDlg = new tcDiagnosticDlg(this);
    mpDiagnosticDlg->show();
    mpDiagnosticDlg->raise();
}

tcDiagnosticDlg *MainWindow::diagnosticDlg() const
{
    return mpDiagnosticDlg;
}
