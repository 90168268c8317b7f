/*
 * Installs the handler that opens a modal configuration dialog on a node's stored profiles and
 * imaging data; a null node opens nothing.
 */
#include "onvifconfigregister.h"

#include "onvifconfigdlg.h"
#include "onvifdialogopener.h"
#include "onvifnode.h"

void registerOnvifConfigDialog()
{
    onvifConfigDialogOpener() = [](const QSharedPointer<tcOnvifNode> &apNode) {
        if (!apNode)
            return;
        // The dialog finds the camera's connection itself whenever it sends.
        auto *dialog = new tcOnvifConfigDlg(apNode->mmProfiles, apNode->mmImgSettings, apNode->mmImgOptions, apNode,
                                            nullptr);
        // Nothing else here deletes the dialog: this flag frees it on closing, so the pointer must
        // not be used after exec() returns.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->exec();
    };
}
