#pragma once
// Picks an entry of a device's context menu in the site tree, as the operator does.
#include "serversitestree.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

// False, with the reason in *apWhy, when the device or the entry is missing; the entry is
// triggered only with abTrigger.
inline bool pickTreeEntry(ServerSitesTree *apSites, const QString &astrDevice, const QString &astrEntry,
                          bool abTrigger, QString *apWhy)
{
    QTreeWidgetItem *item = apSites->findNodeItem(astrDevice);
    if (!item) {
        *apWhy = astrDevice + " not in the site tree";
        return false;
    }
    apSites->setCurrentItem(item);
    QMenu menu;
    apSites->fillContextMenu(&menu);
    QStringList entries;
    for (QAction *a : menu.actions()) {
        entries << a->text();
        if (a->text() == astrEntry) {
            if (abTrigger)
                a->trigger();
            return true;
        }
    }
    *apWhy = astrEntry + " not in " + entries.join(", ");
    return false;
}
