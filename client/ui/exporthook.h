#pragma once
// How the main window opens the export dialog, which lives in a library above
// this one: that library sets the opener at program start.
#include <QString>
#include <functional>

class QWidget;

// Runs the export dialog for a recording of that stream, the tile as parent.
using tfExportOpener = std::function<void(const QString &astrNode, int aiSite, int aiChannel, QWidget *apParent)>;

inline tfExportOpener &exportOpener()
{
    static tfExportOpener gOpener;
    return gOpener;
}
