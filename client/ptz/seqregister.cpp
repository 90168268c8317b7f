/*
 * Installs the maker of the main window's sequence manager, which starts empty when there is no
 * settings store.
 */
#include "seqregister.h"

#include "cqldb.h"
#include "appglobals.h"
#include "mainwindow.h"
#include "seqmanager.h"
#include "windowparts.h"

void registerSequences()
{
    windowPartMakers().sequences = [](QWidget *apWindow) -> tcSequencePart * {
        auto *window = qobject_cast<MainWindow *>(apWindow);
        if (!window)
            return nullptr;
        // The window owns it as its QObject parent.
        return new tcSettSeqMgmt(gpSettingsDb ? gpSettingsDb->loadSeqs() : QList<QJsonObject>(), window);
    };
}
