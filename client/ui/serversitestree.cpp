/*
 * Shows devices as top-level tree items, with their sites and channels below them, and turns menu,
 * key and mouse input into calls on the connection manager, the settings database and the main
 * window. An item carries its node as JSON in a data role, and the handlers work from that JSON
 * and the item's text, which serves as the device name in lookups. Signals from the connection
 * manager add, rebuild or remove items after setConnections has wired them up. The user's commands
 * act on the current item, so the menu and the slots behind it rely on that item staying current.
 * A drag starts at a remembered press position and hands out the stored JSON.
 */
#include "serversitestree.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "ipcamera.h"
#include "logging.h"
#include "messagebox.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeWidgetItemIterator>

namespace {
const QString kRes = QStringLiteral(":/CQClient/resources/");
const QString kJsonMime = QStringLiteral("application/json");
// Marks that no drag is armed. A press inside the widget has no negative coordinates, so it cannot
// be mistaken for this value.
const QPoint kNoDrag(-1, -1);
constexpr int kDragIconSize = 15;

QIcon resourceIcon(const QString &astrFile)
{
    return QIcon(kRes + astrFile);
}

int typeOf(QString astrType)
{
    return nodeTypeIndex(astrType);
}

// takeChildren detaches the children and leaves them to the caller, so they are deleted here.
// Deleting a child also deletes what lies below it.
void deleteChildren(QTreeWidgetItem *apItem)
{
    qDeleteAll(apItem->takeChildren());
}
} // namespace

ServerSitesTree::ServerSitesTree(QWidget *apParent) : QTreeWidget(apParent)
{
    // Without this policy Qt does not emit customContextMenuRequested, and the menu would not
    // open.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &ServerSitesTree::slot_contextMenu);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &ServerSitesTree::slot_itemDoubleClicked);
    // The three roles must stay distinct, and the JSON role must remain Qt::UserRole because the
    // static dragPayload reads that role directly.
    mnJsonRole = Qt::UserRole;
    mnIdRole = Qt::UserRole + 1;
    mnEnabledRole = Qt::UserRole + 2;
}

ServerSitesTree::~ServerSitesTree() = default;

// Keeps the manager and subscribes to its signal source. A null manager is accepted: the tree then
// has no live connections, and the methods that use mpConnections test it first. Call it once per
// source, since connect adds a further connection each time and a slot would then run twice per
// signal.
void ServerSitesTree::setConnections(const QSharedPointer<tcSiteTreeConnections> &apConnections)
{
    mpConnections = apConnections;
    if (!mpConnections || !mpConnections->signalSource())
        return;
    QObject *source = mpConnections->signalSource();
    // The source is known only as a QObject, so the connections use signal and slot names looked
    // up at run time. The signatures must match the emitter's text exactly; a mismatch shows up as
    // a run-time warning, not as a compile error.
    connect(source, SIGNAL(sig_nodeAdded(tpNetNode)), this, SLOT(slot_nodeAdded(tpNetNode)));
    connect(source, SIGNAL(sig_nodeConnected(tpNetNode, bool)), this, SLOT(slot_nodeConnected(tpNetNode, bool)));
    connect(source, SIGNAL(sig_nodeRemoved(tpNetNode)), this, SLOT(slot_nodeRemoved(tpNetNode)));
    connect(source, SIGNAL(sig_channelUpdate(tpNetNode, int)), this, SLOT(slot_channelUpdate(tpNetNode, int)));
}

// Gives null when there is no main window or it does not implement the interface, so callers test
// the result.
tcSiteTreeHost *ServerSitesTree::host()
{
    return dynamic_cast<tcSiteTreeHost *>(gpMainWindow);
}

bool ServerSitesTree::isActive(const QString &astrName) const
{
    return mpConnections && mpConnections->isActive(astrName);
}

// Being static, it cannot read mnJsonRole and gets the role as an argument. An item without JSON
// yields an empty type name for the lookup.
int ServerSitesTree::itemType(const QTreeWidgetItem *apItem, int anJsonRole)
{
    return typeOf(apItem->data(0, anJsonRole).toJsonObject().value(QStringLiteral("typeId")).toString());
}

// Without Qt::MatchRecursive findItems looks at top-level items only, so a channel bearing a
// device's name is not found. Two devices of the same name give null rather than an arbitrary one.
QTreeWidgetItem *ServerSitesTree::findNodeItem(const QString &astrName) const
{
    const QList<QTreeWidgetItem *> found = findItems(astrName, Qt::MatchExactly | Qt::MatchCaseSensitive, 0);
    return found.size() == 1 ? found.first() : nullptr;
}

// ---------------------------------------------------------------- building items

void ServerSitesTree::slot_nodeAdded(tpNetNode apNode)
{
    if (!apNode)
        return;
    auto *item = new QTreeWidgetItem;
    item->setText(0, apNode->name());
    item->setIcon(0, resourceIcon(apNode->iconFile()));
    item->setData(0, mnJsonRole, apNode->toJson());
    item->setForeground(0, QBrush(Qt::white, Qt::SolidPattern));
    item->setToolTip(0, QString());
    // From here the tree owns the item. It has to be in the tree before showChildren runs, because
    // setExpanded has no effect on an item without a view; its text and JSON must be set by then
    // too, as showChildren looks the device up by them.
    addTopLevelItem(item);
    const int type = typeOf(apNode->typeName());
    if ((type == eNodeCQServer || type == eNodeDVRecorder) && apNode->mbShowAll)
        showChildren(item, true);
}

// Lists the sites of a server that is connected or set to show all; otherwise adds nothing.
// Disabled sites are added as well, and carry their state in the enabled role.
void ServerSitesTree::addServerSites(QTreeWidgetItem *apItem, const QSharedPointer<CQServer> &apServer)
{
    if (!apServer || !(apServer->isConnected() || apServer->mbShowAll))
        return;
    const tmSites sites = apServer->sites();
    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        if (it.value())
            addSiteItem(apItem, it.value());
    }
}

void ServerSitesTree::addSiteItem(QTreeWidgetItem *apParent, const QSharedPointer<CQSite> &apSite)
{
    auto *item = new QTreeWidgetItem(apParent);
    item->setText(0, apSite->channelName());
    item->setIcon(0, apSite->icon());
    item->setData(0, mnJsonRole, apSite->toJson());
    item->setData(0, mnIdRole, apSite->siteId());
    item->setData(0, mnEnabledRole, apSite->isEnabled());
    // A site with a single channel stays a leaf and stands for that channel itself; from two
    // channels on, each non-null one gets an item below the site.
    if (apSite->channelCount() >= 2) {
        const QMap<int, tpVideoNode> channels = apSite->channels();
        for (auto it = channels.cbegin(); it != channels.cend(); ++it) {
            if (it.value())
                addVideoNodeItem(item, it.value(), true);
        }
    }
}

// Disabled channels are left out unless the recorder is set to show all. A null recorder, as from
// a failed lookup or cast, adds nothing.
void ServerSitesTree::addRecorderChannels(QTreeWidgetItem *apItem, const QSharedPointer<DVRecorder> &apRecorder)
{
    if (!apRecorder)
        return;
    const QMap<int, tpDVChannel> channels = apRecorder->channelMap(false);
    for (auto it = channels.cbegin(); it != channels.cend(); ++it) {
        if (it.value() && (it.value()->isEnabled() || apRecorder->mbShowAll))
            addVideoNodeItem(apItem, it.value(), false);
    }
}

QTreeWidgetItem *ServerSitesTree::addVideoNodeItem(QTreeWidgetItem *apParent, const QSharedPointer<VideoNode> &apNode,
                                                   bool abSiteChannel)
{
    auto *item = new QTreeWidgetItem(apParent);
    QString text = apNode->channelName();
    // Only a site's channel gets a substitute for an empty name: channel 3 becomes "CH3". A
    // recorder's channel keeps the empty text.
    if (abSiteChannel && text.isEmpty())
        text = QStringLiteral("CH%1").arg(apNode->channelNumber());
    item->setText(0, text);
    item->setIcon(0, apNode->icon());
    item->setData(0, mnJsonRole, apNode->toJson());
    // A site id counts from 1 up; below that the channel number is used, so site id 0 with channel
    // 5 stores 5. slot_channelUpdate compares this value with the channel number it receives.
    item->setData(0, mnIdRole, apNode->siteId() >= 1 ? apNode->siteId() : apNode->channelNumber());
    item->setData(0, mnEnabledRole, apNode->isEnabled());
    return item;
}

// Showing rebuilds the children from the settings database, so a channel newly allowed by the
// show-all setting appears. Hiding needs no rebuild: an active device keeps its enabled children,
// an inactive one loses them all.
void ServerSitesTree::showChildren(QTreeWidgetItem *apItem, bool abShow)
{
    if (abShow) {
        deleteChildren(apItem);
        if (gpSettingsDb) {
            if (itemType(apItem, mnJsonRole) == eNodeCQServer)
                addServerSites(apItem, gpSettingsDb->findServer(apItem->text(0)));
            else
                addRecorderChannels(apItem, gpSettingsDb->findRecorder(apItem->text(0)));
        }
        apItem->setExpanded(true);
    } else if (isActive(apItem->text(0))) {
        // All children are detached first and the enabled ones put back in their old order, so the
        // loop does not index a list that shrinks under it. A detached child belongs to nobody and
        // must be either added again or deleted.
        const QList<QTreeWidgetItem *> children = apItem->takeChildren();
        for (QTreeWidgetItem *child : children) {
            if (child->data(0, mnEnabledRole).toBool())
                apItem->addChild(child);
            else
                delete child;
        }
    } else {
        deleteChildren(apItem);
    }
}

// ---------------------------------------------------------------- manager signals

void ServerSitesTree::slot_nodeConnected(tpNetNode apNode, bool abConnected)
{
    if (!apNode)
        return;
    QTreeWidgetItem *item = findNodeItem(apNode->name());
    if (!item)
        return;
    const int type = typeOf(apNode->typeName());
    if (type != eNodeCQServer && type != eNodeIPCamera && type != eNodeDVRecorder && type != eNodeOnvifCamera)
        return;
    item->setIcon(0, resourceIcon(apNode->iconFile()));
    item->setText(0, apNode->name());

    // The names of open sites are noted before the rebuild, since the new items start collapsed
    // and the old ones are about to be deleted.
    QStringList expanded;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem *child = item->child(i);
        if (child->childCount() > 0 && child->isExpanded())
            expanded.append(child->text(0));
    }
    deleteChildren(item);

    // A disconnected device still lists its children when it is set to show all. Cameras match
    // neither branch and end up without children.
    if (abConnected || apNode->mbShowAll) {
        if (type == eNodeCQServer)
            addServerSites(item, qSharedPointerObjectCast<CQServer>(apNode));
        else if (type == eNodeDVRecorder)
            addRecorderChannels(item, qSharedPointerObjectCast<DVRecorder>(apNode));
    }
    if (abConnected) {
        // Each noted name is used up by one match, and the loop stops once none is left. A site
        // that has no channels any more is skipped.
        for (int i = item->childCount() - 1; i >= 0 && !expanded.isEmpty(); --i) {
            QTreeWidgetItem *child = item->child(i);
            if (child->childCount() > 0 && expanded.removeOne(child->text(0)))
                child->setExpanded(true);
        }
    }
}

void ServerSitesTree::slot_nodeRemoved(tpNetNode apNode)
{
    if (!apNode)
        return;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->text(0) == apNode->name()) {
            // takeTopLevelItem hands over ownership, so the item is deleted here along with its
            // children. The loop must end at once, as the rows after it have moved up by one.
            delete takeTopLevelItem(i);
            return;
        }
    }
}

void ServerSitesTree::slot_channelUpdate(tpNetNode apNode, int ch)
{
    if (!apNode)
        return;
    ScopeTracer tracer(this, QStringLiteral("slot_channelUpdate"), apNode->name() + QStringLiteral(" ch:") + QString::number(ch));
    if (apNode->typeName() != tnConst::kTypeDVRecorder)
        return;
    QTreeWidgetItem *item = findNodeItem(apNode->name());
    const auto recorder = qSharedPointerObjectCast<DVRecorder>(apNode);
    if (!item || !recorder)
        return;
    // The channel is fetched afresh from the recorder, since the signal carries only its number.
    // An unknown number changes nothing.
    const tpDVChannel channel = recorder->channel(ch);
    if (!channel)
        return;
    bool matched = false;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem *child = item->child(i);
        bool ok = false;
        // The ok flag matters for channel 0: an item without a usable id also converts to 0 and
        // would otherwise match.
        if (child->data(0, mnIdRole).toInt(&ok) == ch && ok) {
            child->setText(0, channel->channelName());
            child->setData(0, mnJsonRole, channel->toJson());
            child->setData(0, mnEnabledRole, channel->isEnabled());
            matched = true;
        }
    }
    // A channel seen for the first time is appended as the last child, whether enabled or not, so
    // the order can differ from that of a full rebuild.
    if (!matched) {
        addVideoNodeItem(item, channel, false);
        LOG_INFO << "added" << channel->channelName() << ch;
    }
}

void ServerSitesTree::selectNode(const QJsonObject &aNode)
{
    // Keeps listeners from reacting to a selection made by code as if the user had made it. The
    // blocker lifts on each return path.
    const QSignalBlocker blocker(this);
    if (aNode.isEmpty()) {
        clearSelection();
        return;
    }
    // The whole object is compared, so a single differing field leaves the item unselected. Sites
    // and channels are visited too, not just devices.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        (*it)->setSelected((*it)->data(0, mnJsonRole).toJsonObject() == aNode);
}

// ---------------------------------------------------------------- context menu

void ServerSitesTree::fillContextMenu(QMenu *apMenu)
{
    QTreeWidgetItem *item = currentItem();
    if (!item)
        return;
    const QJsonObject json = item->data(0, mnJsonRole).toJsonObject();
    const QString typeText = json.value(QStringLiteral("typeId")).toString();
    const int type = typeOf(typeText);
    const QString name = item->text(0);
    // Null without a manager or when no connection has this name. The menu then holds only the
    // three entries that concern the whole tree.
    const tpNetNode node = mpConnections ? mpConnections->connectionNode(name) : tpNetNode();

    if (node && (type == eNodeCQServer || type == eNodeDVRecorder || type == eNodeIPCamera || type == eNodeOnvifCamera)) {
        apMenu->addAction(tr("Edit"), this, &ServerSitesTree::slot_edit);
        apMenu->addAction(tr("Delete"), this, &ServerSitesTree::slot_delete);
        apMenu->addSeparator();
        if (isActive(name)) {
            apMenu->addAction(tr("Disconnect"), this, &ServerSitesTree::slot_disconnect);
            apMenu->addAction(tr("Refresh"), this, &ServerSitesTree::slot_refresh);
        } else {
            apMenu->addAction(tr("Connect"), this, &ServerSitesTree::slot_connect);
        }
        if (type == eNodeCQServer || type == eNodeDVRecorder) {
            const QString what = typeText == tnConst::kTypeCQServer ? tr("Sites") : tr("Channels");
            QAction *showAll = apMenu->addAction(tr("Show Inactive ") + what);
            showAll->setCheckable(true);
            // The check mark is set before the connect below, so that opening the menu on a
            // checked entry does not run slot_showAll.
            showAll->setChecked(gpSettingsDb && gpSettingsDb->showAll(name));
            connect(showAll, &QAction::toggled, this, &ServerSitesTree::slot_showAll);
        } else {
            apMenu->addSeparator();
            QMenu *icons = apMenu->addMenu(tr("Set Icon"));
            // A missing or non-numeric value becomes -1, which ticks "Generic"; 0 ticks "Bullet"
            // and 1 ticks "Dome".
            const int shape = json.value(QStringLiteral("ptzDome")).toInt(-1);
            const struct {
                const char *text;
                const char *file;
                int shape;
            } entries[] = {{"Generic", "lens.svg", -1}, {"Bullet", "bullet.svg", 0}, {"Dome", "dome.svg", 1}};
            for (const auto &entry : entries) {
                QAction *a = icons->addAction(resourceIcon(QLatin1String(entry.file)), tr(entry.text));
                a->setCheckable(true);
                // Ticked before connecting for the same reason as above: otherwise building the
                // menu would count as choosing an icon.
                a->setChecked(shape == entry.shape);
                connect(a, &QAction::toggled, this, &ServerSitesTree::slot_iconToggled);
            }
        }
        node->addContextMenuActions(apMenu);
        apMenu->addSeparator();
    }
    apMenu->addAction(tr("Disconnect All"), this, &ServerSitesTree::slot_disconnectAll);
    apMenu->addAction(tr("Collapse All"), this, &QTreeView::collapseAll);
    apMenu->addAction(tr("Expand All"), this, &QTreeView::expandAll);
}

void ServerSitesTree::slot_contextMenu(QPoint aPoint)
{
    Q_UNUSED(aPoint)
    if (!currentItem())
        return;
    // The menu opens at the cursor and describes the current item, so the passed point is not
    // needed. exec returns once the menu is closed, which is why it can live on the stack.
    QMenu menu(this);
    fillContextMenu(&menu);
    menu.exec(QCursor::pos());
}

// ---------------------------------------------------------------- menu actions

void ServerSitesTree::slot_edit()
{
    QTreeWidgetItem *item = currentItem();
    if (!item)
        return;
    LOG_USER << "edit" << item->text(0);
    if (tcSiteTreeHost *h = host())
        h->editNode(item->data(0, mnJsonRole).toJsonObject());
}

void ServerSitesTree::slot_delete()
{
    QTreeWidgetItem *item = currentItem();
    // Only devices can be deleted; for a site or channel the command, or the Delete key, does
    // nothing.
    if (!item || item->parent())
        return;
    const QString name = item->text(0);
    if (tnMsgBox::question(this, tr("Confirm"), tr("Delete ") + name + QStringLiteral("?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    tcSiteTreeHost *h = host();
    // The host's veto must come before the settings are touched, so that a refusal leaves the
    // device fully in place.
    if (h && !h->mayRemoveNode(name))
        return;
    // Copied out of the item before anything is removed: if the removal leads to sig_nodeRemoved,
    // slot_nodeRemoved deletes the item.
    const QJsonObject json = item->data(0, mnJsonRole).toJsonObject();
    const QString typeText = json.value(QStringLiteral("typeId")).toString();
    const QString uuid = json.value(QStringLiteral("uuid")).toString();
    LOG_USER << "delete" << name;
    if (gpSettingsDb)
        gpSettingsDb->removeNode(typeText, name, uuid);
    if (h)
        h->removeNode(name);
}

void ServerSitesTree::connectCurrent(bool abConnect)
{
    QTreeWidgetItem *item = currentItem();
    if (!item)
        return;
    LOG_USER << (abConnect ? "connect" : "disconnect") << item->text(0);
    // connecting retries after failures; disconnecting stops retrying
    if (mpConnections)
        mpConnections->setConnected(item->text(0), abConnect, abConnect);
}

void ServerSitesTree::slot_connect()
{
    connectCurrent(true);
}

void ServerSitesTree::slot_disconnect()
{
    connectCurrent(false);
}

void ServerSitesTree::slot_disconnectAll()
{
    LOG_USER << "disconnect all";
    if (!mpConnections)
        return;
    // The names are collected first, so the calls below do not depend on the tree staying
    // unchanged while signals from the manager arrive.
    QStringList names;
    for (int i = 0; i < topLevelItemCount(); ++i)
        names.append(topLevelItem(i)->text(0));
    for (const QString &name : qAsConst(names))
        mpConnections->setConnected(name, false, false);
}

void ServerSitesTree::slot_refresh()
{
    QTreeWidgetItem *item = currentItem();
    if (!item)
        return;
    // For a direct child of a device, the device is what gets refreshed.
    const QString name = item->parent() ? item->parent()->text(0) : item->text(0);
    LOG_USER << "refresh" << name;
    if (mpConnections)
        mpConnections->refresh(name);
}

void ServerSitesTree::slot_showAll(bool toggle)
{
    QTreeWidgetItem *item = currentItem();
    if (!item)
        return;
    LOG_USER << (toggle ? "show all children" : "hide inactive children") << item->text(0);
    // Stored before the children are rebuilt, because showChildren fetches the device from the
    // same database and filters by its mbShowAll.
    if (gpSettingsDb)
        gpSettingsDb->setShowAll(item->text(0), toggle);
    showChildren(item, toggle);
}

void ServerSitesTree::slot_iconToggled(bool toggle)
{
    // Choosing the entry that is already ticked unticks it and arrives here as false, so the icon
    // stays as it is.
    if (!toggle)
        return;
    auto *action = qobject_cast<QAction *>(sender());
    const QString text = action ? action->text() : QString();
    int shape = -1;
    if (text == QLatin1String("Bullet"))
        shape = 0;
    else if (text == QLatin1String("Dome"))
        shape = 1;
    LOG_USER << "icon change" << text;
    QTreeWidgetItem *item = currentItem();
    if (!item || !gpSettingsDb)
        return;
    // Null when no camera has this name; neither the database nor the item is changed then.
    const tpIPCamera camera = gpSettingsDb->findCamera(item->text(0));
    if (!camera)
        return;
    camera->setShape(shape);
    gpSettingsDb->updateCamera(camera);
    const QString file = shape == 0 ? QStringLiteral("bullet") : shape == 1 ? QStringLiteral("dome") : QStringLiteral("lens");
    item->setIcon(0, resourceIcon(file + QStringLiteral(".svg")));
    // The stored JSON has to follow the change, since the next menu reads ptzDome from it and
    // selectNode compares it whole.
    item->setData(0, mnJsonRole, camera->toJson());
}

void ServerSitesTree::slot_itemDoubleClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(item)
    Q_UNUSED(column)
    if (tcSiteTreeHost *h = host())
        h->showSelectedPage();
}

// ---------------------------------------------------------------- mouse, keys, drag

void ServerSitesTree::mousePressEvent(QMouseEvent *apEvent)
{
    // Each press starts undecided, so a press that may not drag also cancels a position left from
    // an earlier one.
    mptDragStart = kNoDrag;
    if (apEvent->button() == Qt::LeftButton) {
        QTreeWidgetItem *item = itemAt(apEvent->pos());
        const QVariant data = item ? item->data(0, mnJsonRole) : QVariant();
        // Fails for a press on empty space, where the variant is invalid, so item is known to be
        // non-null inside the block.
        if (data.userType() == QMetaType::QJsonObject) {
            const QString typeText = data.toJsonObject().value(QStringLiteral("typeId")).toString();
            // A server or recorder without children has nothing to offer as a source and cannot be
            // dragged; once it has children it can. Other node types can be dragged either way.
            const bool container = typeText == tnConst::kTypeCQServer || typeText == tnConst::kTypeDVRecorder;
            if (!(container && item->childCount() == 0))
                mptDragStart = apEvent->pos();
        }
    }
    // The base class still has to see the press, as it sets the current item and the selection
    // that the commands rely on.
    QTreeWidget::mousePressEvent(apEvent);
}

void ServerSitesTree::mouseMoveEvent(QMouseEvent *apEvent)
{
    if (!(apEvent->buttons() & Qt::LeftButton) || mptDragStart == kNoDrag)
        return;
    // Small movements during a click must not start a drag. With a start distance of 10, a move by
    // (6, 3) adds up to 9 and is ignored, while (6, 4) reaches 10 and starts it.
    if ((apEvent->pos() - mptDragStart).manhattanLength() < QApplication::startDragDistance())
        return;
    // Looked up where the button went down, as the pointer may already be over a neighbouring row.
    QTreeWidgetItem *item = itemAt(mptDragStart);
    // Cleared before the drag runs, so one press starts at most one drag.
    mptDragStart = kNoDrag;
    if (!item)
        return;
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(kJsonMime, dragPayload(item));
    // The drag takes ownership of the MIME data, and Qt disposes of the drag object after it has
    // run, so neither is deleted here.
    drag->setMimeData(mime);
    drag->setPixmap(item->icon(0).pixmap(kDragIconSize, kDragIconSize, QIcon::Normal, QIcon::Off));
    // Puts the pointer at the middle of the 15-pixel icon.
    drag->setHotSpot(QPoint(7, 7));
    execDrag(drag);
}

void ServerSitesTree::execDrag(QDrag *apDrag)
{
    apDrag->exec(Qt::MoveAction);
}

QByteArray ServerSitesTree::dragPayload(const QTreeWidgetItem *apItem)
{
    // This is a copy, so removing a field below leaves the item's own JSON intact for editing and
    // comparing.
    QJsonObject json = apItem->data(0, Qt::UserRole).toJsonObject();
    // the receiver looks the node up by name or uuid; the password stays behind
    json.remove(QStringLiteral("userPw"));
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

void ServerSitesTree::keyPressEvent(QKeyEvent *apEvent)
{
    if (apEvent->key() == Qt::Key_Delete) {
        // Handled completely here and not passed on. slot_delete asks for confirmation, so a stray
        // key press removes nothing by itself.
        slot_delete();
        return;
    }
    QTreeWidget::keyPressEvent(apEvent);
}
