#include "clientmain.h"
#include "connectionnodetypes.h"
#include "onvifnodetypes.h"
#include "sitelocateregistration.h"
#include "tanknodetypes.h"

int main(int argc, char *argv[])
{
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    registerOnvifNodeTypes();
    registerSiteLocate();
    return runClient(argc, argv);
}
