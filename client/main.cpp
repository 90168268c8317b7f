#include "clientmain.h"
#include "connectionnodetypes.h"
#include "onvifnodetypes.h"
#include "tanknodetypes.h"

int main(int argc, char *argv[])
{
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    registerOnvifNodeTypes();
    return runClient(argc, argv);
}
