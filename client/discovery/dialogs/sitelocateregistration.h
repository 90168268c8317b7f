#pragma once
// Hands the locate dialog to the site editor and the bulk-updates tools to the main window.
#include "serversitedlg.h"
#include "sitedata.h"

// The editor's view of a found device.
tpLocatedSite locatedSiteFrom(const tpSiteData &apData);

void registerSiteLocate();
