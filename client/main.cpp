#include "clientmain.h"
#include "connectionnodetypes.h"
#include "onvifnodetypes.h"
#include "seqregister.h"
#include "tanknodetypes.h"

int main(int argc, char *argv[])
{
    registerConnectionNodeTypes();
    registerTankNodeTypes();
    registerOnvifNodeTypes();
    registerSequences();
    return runClient(argc, argv);
}
