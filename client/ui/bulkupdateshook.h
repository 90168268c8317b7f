#pragma once
// How the main window opens the bulk-updates tools, which live in a library
// above this one: that library sets the opener at program start.
#include <functional>

class QWidget;

// Runs the bulk-updates window modally.
using tfBulkUpdatesOpener = std::function<void(QWidget *apParent)>;

inline tfBulkUpdatesOpener &bulkUpdatesOpener()
{
    static tfBulkUpdatesOpener gOpener;
    return gOpener;
}
