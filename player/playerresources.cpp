#include "playerresources.h"

#include <QtGlobal>

static void initResourcesOnce()
{
    Q_INIT_RESOURCE(player);
}

void initPlayerResources()
{
    static const bool done = (initResourcesOnce(), true);
    Q_UNUSED(done);
}
