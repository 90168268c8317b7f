#include "clientmain.h"
#include "connectionnodetypes.h"
#include "ezsearchregister.h"
#include "onvifnodetypes.h"
#include "tanknodetypes.h"

int main(int argc, char *argv[])
{
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    registerOnvifNodeTypes();
    registerEzSearch();
    return runClient(argc, argv);
}
