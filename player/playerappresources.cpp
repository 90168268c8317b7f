#include "playerappresources.h"

#include "playerctls.h"

// Outside any namespace, as Q_INIT_RESOURCE requires.
static bool initOnce()
{
    Q_INIT_RESOURCE(playerapp);
    return true;
}

void initPlayerAppResources()
{
    static const bool done = initOnce();
    Q_UNUSED(done);
    initPlayerResources();
}
