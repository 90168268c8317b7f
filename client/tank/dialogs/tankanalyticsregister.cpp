/*
 * Installs an opener that builds the analytics dialog for a connection and runs it modally unless
 * opening failed.
 */
#include "tankanalyticsregister.h"

#include "tankanalyticsdlg.h"
#include "tankdialogopener.h"

void registerTankAnalyticsDialog()
{
    tankAnalyticsDialogOpener() = [](const QSharedPointer<TankConnection> &apConnection) {
        tcTankAnalyticsDlg dlg(apConnection);
        if (!dlg.failedToOpen())
            dlg.exec();
    };
}
