#pragma once
// The "Servers / Sites" tree: every server, recorder and camera with its sites
// and channels, mirroring the connection manager's node signals.
#include "netnode.h"

#include <QJsonObject>
#include <QPoint>
#include <QSharedPointer>
#include <QTreeWidget>

class CQServer;
class CQSite;
class DVRecorder;
class QDrag;
class QMenu;
class VideoNode;

// What the tree asks of the connection manager. The object returned by
// signalSource() emits sig_nodeAdded(tpNetNode), sig_nodeConnected(tpNetNode,bool),
// sig_nodeRemoved(tpNetNode) and sig_channelUpdate(tpNetNode,int).
class tcSiteTreeConnections
{
public:
    virtual ~tcSiteTreeConnections() = default;
    virtual QObject *signalSource() = 0;
    virtual bool isActive(const QString &astrName) const = 0;
    // The node of the connection registered under the name; null when there is none.
    virtual tpNetNode connectionNode(const QString &astrName) const = 0;
    virtual void setConnected(const QString &astrName, bool abConnect, bool abRetry) = 0;
    virtual void refresh(const QString &astrName) = 0;
};

// What the tree asks of the main window (reached through gpMainWindow).
class tcSiteTreeHost
{
public:
    virtual ~tcSiteTreeHost() = default;
    // Runs the site editor on the node's JSON.
    virtual void editNode(const QJsonObject &aNode) = 0;
    // Asked once a delete is confirmed, before anything is removed: whether the device's live
    // captures may end (false: nothing is deleted).
    virtual bool mayRemoveNode(const QString &astrName) = 0;
    // Drops the node's connection and its sources from every layout.
    virtual void removeNode(const QString &astrName) = 0;
    // Brings the page of the first selected tile into view.
    virtual void showSelectedPage() = 0;
};

class ServerSitesTree : public QTreeWidget
{
    Q_OBJECT
public:
    explicit ServerSitesTree(QWidget *apParent = nullptr);
    ~ServerSitesTree() override;

    void setConnections(const QSharedPointer<tcSiteTreeConnections> &apConnections);
    // Selects exactly the items whose stored JSON equals the object; an empty one clears.
    void selectNode(const QJsonObject &aNode);
    // The top-level item of that name, only when exactly one matches.
    QTreeWidgetItem *findNodeItem(const QString &astrName) const;
    // Fills a menu with the entries for the current item (the context menu's content).
    void fillContextMenu(QMenu *apMenu);
    // The drag payload of an item: its stored JSON without the device password.
    static QByteArray dragPayload(const QTreeWidgetItem *apItem);

    QPoint mptDragStart;
    QSharedPointer<tcSiteTreeConnections> mpConnections;
    int mnJsonRole = Qt::UserRole;
    int mnIdRole = Qt::UserRole + 1;
    int mnEnabledRole = Qt::UserRole + 2;

protected:
    void mousePressEvent(QMouseEvent *apEvent) override;
    void mouseMoveEvent(QMouseEvent *apEvent) override;
    void keyPressEvent(QKeyEvent *apEvent) override;
    // Runs a prepared drag (move only).
    virtual void execDrag(QDrag *apDrag);

public slots:
    void slot_nodeAdded(tpNetNode apNode);
    void slot_nodeConnected(tpNetNode apNode, bool abConnected);
    void slot_nodeRemoved(tpNetNode apNode);
    void slot_channelUpdate(tpNetNode apNode, int ch);
    void slot_contextMenu(QPoint aPoint);
    void slot_edit();
    void slot_delete();
    void slot_connect();
    void slot_disconnect();
    void slot_disconnectAll();
    void slot_refresh();
    void slot_showAll(bool toggle);
    void slot_iconToggled(bool toggle);
    void slot_itemDoubleClicked(QTreeWidgetItem *item, int column);

private:
    void addServerSites(QTreeWidgetItem *apItem, const QSharedPointer<CQServer> &apServer);
    void addSiteItem(QTreeWidgetItem *apParent, const QSharedPointer<CQSite> &apSite);
    void addRecorderChannels(QTreeWidgetItem *apItem, const QSharedPointer<DVRecorder> &apRecorder);
    QTreeWidgetItem *addVideoNodeItem(QTreeWidgetItem *apParent, const QSharedPointer<VideoNode> &apNode,
                                      bool abSiteChannel);
    void showChildren(QTreeWidgetItem *apItem, bool abShow);
    void connectCurrent(bool abConnect);
    bool isActive(const QString &astrName) const;
    static tcSiteTreeHost *host();
    static int itemType(const QTreeWidgetItem *apItem, int anJsonRole);
};
