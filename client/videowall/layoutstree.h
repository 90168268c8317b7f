#pragma once
// The list of stored layouts: the current one in a larger bold font, the
// favourite marked with a heart; choosing an item opens its layout.
#include "layoutrecord.h"

#include <QSharedPointer>
#include <QTreeWidget>
#include <functional>

class Connections;
class LayoutMgr;
class NetNode;
class tcLayoutKeeper;
typedef QSharedPointer<NetNode> tpNetNode;

class LayoutsTree : public QTreeWidget
{
    Q_OBJECT
public:
    explicit LayoutsTree(QWidget *apParent = nullptr);

    void init(const QSharedPointer<Connections> &apConnections, const QSharedPointer<LayoutMgr> &apLayoutMgr);
    QTreeWidgetItem *addLayoutItem(const tpLayoutRecord &apLayout);
    QTreeWidgetItem *findLayoutItem(const QString &astrName) const;
    void setCurrentLayoutItem(QTreeWidgetItem *apItem, bool abNotify);
    void selectLayoutName(const QString &astrName, bool abNotify);
    void selectLayout(const tpLayoutRecord &apLayout, bool abNotify);
    void setFavorite(const QString &astrName);
    // Fills the context menu for the item at that position (the menu's content).
    void fillContextMenu(QMenu *apMenu, QTreeWidgetItem *apItem);
    // Deletes and renames stored layouts for the tree's commands.
    void setKeeper(tcLayoutKeeper *apKeeper) { mpKeeper = apKeeper; }
    // Asks for the new name of a stored layout (tests answer instead).
    static void setNameAsker(std::function<QString(QWidget *, const QString &)> afAsk);

signals:
    void sig_delete();
    void sig_rename();

public slots:
    void slot_nodeAdded(tpNetNode apNode);
    void slot_nodeConnected(tpNetNode apNode, bool abConnected);
    void slot_nodeRemoved(tpNetNode apNode);
    void slot_channelUpdate(tpNetNode apNode, int aiChannel);
    void slot_layoutChanged(QTreeWidgetItem *apCurrent, QTreeWidgetItem *apPrevious);
    void slot_contextMenu(QPoint aptPos);
    void slot_delete();
    void slot_rename();

protected:
    void mousePressEvent(QMouseEvent *apEvent) override;
    void keyPressEvent(QKeyEvent *apEvent) override;

private:
    QIcon iconFor(const QString &astrName, const QString &astrIconFile) const;

    QSharedPointer<LayoutMgr> mpLayoutMgr;
    QSharedPointer<Connections> mpConnections;
    tcLayoutKeeper *mpKeeper = nullptr;
    // The layout the last menu entry names; the Delete key names the current one.
    QString mstrMenuName;
};
