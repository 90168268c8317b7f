/*
 * Stores a lambda in exportOpener() that forwards its four arguments unchanged to
 * tcExportDlg::run().
 */
#include "exportregister.h"

#include "exportdlg.h"
#include "exporthook.h"

void registerExportDialog()
{
    exportOpener() = [](const QString &astrNode, int aiSite, int aiChannel, QWidget *apParent) {
        tcExportDlg::run(astrNode, aiSite, aiChannel, apParent);
    };
}
