#include "clientmain.h"
#include "connectionnodetypes.h"
#include "onvifnodetypes.h"
#include "registerplayback.h"
#include "tanknodetypes.h"

int main(int argc, char *argv[])
{
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    registerOnvifNodeTypes();
    registerPlayback();
    return runClient(argc, argv);
}
