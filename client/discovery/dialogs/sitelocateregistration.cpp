/*
 * Connects the locate dialog to its two users: the site editor gets a function that returns one
 * picked device, the main window one that opens the bulk tools.
 */
#include "sitelocateregistration.h"

#include "bulkupdateshook.h"
#include "sitelocatedlg.h"

tpLocatedSite locatedSiteFrom(const tpSiteData &apData)
{
    if (!apData)
        return {};
    auto pSite = tpLocatedSite::create();
    pSite->mstrName = apData->mstrName;
    // The model fields shift by one name: node type, model type and model name become msModelType,
    // msModelName and msModelText.
    pSite->msModelType = apData->msNodeType;
    pSite->msModelName = apData->msModelType;
    pSite->msModelText = apData->msModelName;
    pSite->mstrIP = apData->mstrIP;
    pSite->mnHttpPort = apData->mnHttpPort;
    pSite->mnRtspPort = apData->mnRtspPort;
    return pSite;
}

void registerSiteLocate()
{
    registerSiteDataType();
    ServerSiteDlg::setLocator([](QWidget *apParent) -> tpLocatedSite {
        tcSiteLocateDlg dlg(apParent, false);
        if (dlg.exec() != QDialog::Accepted)
            return {};
        return locatedSiteFrom(dlg.selectedSite());
    });
    bulkUpdatesOpener() = [](QWidget *apParent) {
        // The result of exec is not needed, since the tools do their work while the dialog is
        // open.
        tcSiteLocateDlg dlg(apParent, true);
        dlg.exec();
    };
}
