/*
 * Stores an opener that builds the dialog for a connection and runs it modally unless already
 * ended.
 */
#include "tankconfigregister.h"

#include "tankconfigdlg.h"
#include "tankdialogopener.h"

void registerTankConfigDialog()
{
    tankConfigDialogOpener() = [](const QSharedPointer<TankConnection> &apConnection) {
        tcTankConfigDlg dlg(apConnection, nullptr);
        if (!dlg.hasEnded())
            dlg.exec();
    };
}
