#pragma once
// The layout manager's device and storage operations: layouts made for new
// devices, rename, delete by name, and the stored layouts following removed
// and renamed devices.
#include "devicelayouts.h"
#include "layoutupkeep.h"
#include "netnode.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class LayoutMgr;
class LayoutsTree;

class tcLayoutKeeper : public QObject
{
    Q_OBJECT
public:
    tcLayoutKeeper(LayoutMgr *apMgr, LayoutsTree *apTree, QObject *apParent = nullptr);

    // Told after a stored layout took a new name ("lastLayout", sequences follow).
    std::function<void(const QString &astrOld, const QString &astrNew)> mfRenamed;
    // Shows a layout and refreshes the window around it (the main window's loadLayout).
    std::function<void(const QString &astrName, bool abStartStreams)> mfShow;

    bool make(const tpNetNode &apNode);
    // Layouts for a device the site editor added; with abOpen the device's first
    // made layout is shown (a camera goes into an empty standard layout).
    void addNodeLayout(const tpNetNode &apNode, bool abOpen);
    bool renameLayout(const QString &astrOld, const QString &astrNew, bool abRelink);
    void deleteByName(const QString &astrName);
    // Asks "Delete Layout" over the main window and deletes the named layout; when
    // it is the one shown, the layout the tree moves to is shown instead (the
    // standard layout of one tile when the tree is left empty).
    bool deleteLayout(const QString &astrName);
    // The tree's rename of a stored layout to the operator's answer: empty on
    // success or when nothing is to be done, else the status-bar error text.
    QString renameFromTree(const QString &astrOld, const QString &astrAnswer);
    // Clears the device's sources from every stored layout and deletes the layouts
    // that held its sources and became empty by it, also when its connection's
    // removal report emptied them first.
    void removeNodeFromLayouts(const QString &astrNodeName);
    // An edited device: cells and tiles of its old name take the new node's sources,
    // and the tiles start again, so that their streams are made from the new record
    // (all but those the operator stopped).
    // Stored layouts whose cells followed a new name are written at once.
    void restartNodeTiles(const QString &astrOldName, const tpNetNode &apNode);
    // The operator connected or disconnected the device: its tiles keep that they are to play,
    // or to stay idle.
    void setNodeTilesWanted(const QString &astrNodeName, bool abPlay);
    const tcRelinkCells &relinkCells() const { return mRelink; }

public slots:
    void slot_nodeConnected(tpNetNode apNode, bool abConnected);
    void slot_nodeRemoved(tpNetNode apNode);

private:
    void clearFavorite(const QString &astrName);
    void show(const QString &astrName, bool abStartStreams);

    QPointer<LayoutMgr> mpMgr;
    QPointer<LayoutsTree> mpTree;
    tcRelinkCells mRelink;
    // Stored layouts that a device's removal report emptied, by device name.
    QHash<QString, QStringList> mhEmptied;
};
