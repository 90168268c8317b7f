/*
 * Runs the client's registration functions one after another and then hands the command line to
 * runClient, whose result becomes the exit code. The registrations are finished before runClient
 * is entered, so a new one belongs above that call.
 */
#include "clientmain.h"
#include "connectionnodetypes.h"
#include "domedockmaker.h"
#include "exportregister.h"
#include "ezsearchregister.h"
#include "hxseriesqrclient.h"
#include "onvifconfigregister.h"
#include "onvifnodetypes.h"
#include "registerplayback.h"
#include "seqregister.h"
#include "sitelocateregistration.h"
#include "tankanalyticsregister.h"
#include "tankconfigregister.h"
#include "tanknodetypes.h"

int main(int argc, char *argv[])
{
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    tcHxSeriesQRClient::registerFactory();
    registerOnvifNodeTypes();
    registerDomeDock();
    registerEzSearch();
    registerSequences();
    registerPlayback();
    registerExportDialog();
    registerSiteLocate();
    registerTankConfigDialog();
    registerTankAnalyticsDialog();
    registerOnvifConfigDialog();
    return runClient(argc, argv);
}
