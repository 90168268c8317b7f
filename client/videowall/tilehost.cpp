/*
 * Looks up the main window on each call, so a window set later is found too.
 */
#include "tilehost.h"

#include "appglobals.h"

tcTileHost *tileHost()
{
    return dynamic_cast<tcTileHost *>(gpMainWindow);
}
