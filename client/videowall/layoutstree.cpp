/*
 * Lists the stored layouts as top-level items and turns clicks, menu entries and keys into
 * requests to others. A change of the current item asks the main window, through tcWallHost, to
 * load that layout. Delete and rename run through the tree's own signals to slots that pass the
 * name to the keeper, and do nothing while there is none. The layout manager handed over in init
 * answers which layout is the favourite, stored or shown; before that call no heart is given by
 * iconFor and the menu offers only creation.
 */
#include "layoutstree.h"
#include "layoutkeeper.h"

#include <QInputDialog>
#include <QLineEdit>

#include "appglobals.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "layoutmgr.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace {

const QString kResourcePrefix = QStringLiteral(":/CQClient/resources/");
// The item carries the stored name and its own icon file, because the shown text can differ from
// the name and the heart can hide the icon.
const int kNameRole = Qt::UserRole;
const int kIconFileRole = Qt::UserRole + 1;

// Null when there is no main window or it does not implement tcWallHost, so callers test the
// result.
tcWallHost *wallHost()
{
    return dynamic_cast<tcWallHost *>(gpMainWindow);
}

} // namespace

LayoutsTree::LayoutsTree(QWidget *apParent) : QTreeWidget(apParent)
{
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Layouts"), QString()});
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The right press opens the menu (mousePressEvent); the context-menu request that
    // follows it is not connected, so one click gives one menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The first column takes all spare width and the second keeps its size.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    header()->setMinimumSectionSize(20);
    resizeColumnToContents(1);
    connect(this, &QTreeWidget::currentItemChanged, this, &LayoutsTree::slot_layoutChanged);
    // Both ends are this object, so the slot runs inside the emit. The menu entries rely on this
    // when they set mstrMenuName just before emitting.
    connect(this, &LayoutsTree::sig_delete, this, &LayoutsTree::slot_delete);
    connect(this, &LayoutsTree::sig_rename, this, &LayoutsTree::slot_rename);
}

void LayoutsTree::init(const QSharedPointer<Connections> &apConnections, const QSharedPointer<LayoutMgr> &apLayoutMgr)
{
    mpConnections = apConnections;
    mpLayoutMgr = apLayoutMgr;
    if (Connections *c = mpConnections.data()) {
        connect(c, &Connections::sig_nodeAdded, this, &LayoutsTree::slot_nodeAdded);
        connect(c, &Connections::sig_nodeConnected, this, &LayoutsTree::slot_nodeConnected);
        connect(c, &Connections::sig_nodeRemoved, this, &LayoutsTree::slot_nodeRemoved);
        connect(c, &Connections::sig_channelUpdate, this, &LayoutsTree::slot_channelUpdate);
    }
}

QIcon LayoutsTree::iconFor(const QString &astrName, const QString &astrIconFile) const
{
    const bool favourite = mpLayoutMgr && mpLayoutMgr->isFavorite(astrName);
    return QIcon(kResourcePrefix + (favourite ? QStringLiteral("heart.svg") : astrIconFile));
}

QTreeWidgetItem *LayoutsTree::addLayoutItem(const tpLayoutRecord &apLayout)
{
    // The null test must come first, as the others read the record. A layout already listed is not
    // added twice, and the caller gets null then too.
    if (!apLayout || findLayoutItem(apLayout->name) || apLayout->isEmptyStandard())
        return nullptr;
    auto *item = new QTreeWidgetItem;
    item->setText(0, apLayout->displayName());
    item->setData(0, kNameRole, apLayout->name);
    item->setData(0, kIconFileRole, apLayout->iconName());
    item->setIcon(0, iconFor(apLayout->name, apLayout->iconName()));
    addTopLevelItem(item);
    return item;
}

QTreeWidgetItem *LayoutsTree::findLayoutItem(const QString &astrName) const
{
    // The standard layout is found by its stored name, since its shown text may be another. The
    // others are matched by the exact, case-sensitive text of column 0, so that text must equal
    // their name.
    if (astrName == tnConst::kLayoutStandard) {
        for (int i = 0; i < topLevelItemCount(); ++i)
            if (topLevelItem(i)->data(0, kNameRole).toString() == astrName)
                return topLevelItem(i);
        return nullptr;
    }
    const QList<QTreeWidgetItem *> found = findItems(astrName, Qt::MatchFixedString | Qt::MatchCaseSensitive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

void LayoutsTree::setCurrentLayoutItem(QTreeWidgetItem *apItem, bool abNotify)
{
    const QFont base = font();
    QFont bold = base;
    // The current item is drawn 2 points larger and 15 heavier, capped at 99: weight 50 becomes
    // 65, while 90 becomes 99.
    bold.setPointSize(base.pointSize() + 2);
    bold.setWeight(qMin(99, base.weight() + 15));
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        item->setFont(0, item == apItem ? bold : base);
    }
    // Without notification the tree's signals are blocked, so selecting an item does not load its
    // layout. Clearing the selection needs no block, because slot_layoutChanged ignores a null
    // item. The earlier block state is restored, so a caller's own block survives.
    const bool block = !abNotify && apItem;
    const bool was = signalsBlocked();
    if (block)
        blockSignals(true);
    setCurrentItem(apItem);
    if (block)
        blockSignals(was);
}

void LayoutsTree::selectLayoutName(const QString &astrName, bool abNotify)
{
    if (astrName.isEmpty()) {
        setCurrentLayoutItem(nullptr, abNotify);
        return;
    }
    // A name that is not listed leaves the selection as it was.
    if (QTreeWidgetItem *item = findLayoutItem(astrName))
        setCurrentLayoutItem(item, abNotify);
}

void LayoutsTree::selectLayout(const tpLayoutRecord &apLayout, bool abNotify)
{
    selectLayoutName(apLayout ? apLayout->name : QString(), abNotify);
}

void LayoutsTree::setFavorite(const QString &astrName)
{
    if (gpSettingsDb)
        gpSettingsDb->setValue(tnConst::kFavoriteLayout, astrName, true);
    // Every icon is set again, so the former favourite gets its own icon back from the item's
    // data.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        const QString name = item->data(0, kNameRole).toString();
        item->setIcon(0, name == astrName ? QIcon(kResourcePrefix + QStringLiteral("heart.svg"))
                                          : QIcon(kResourcePrefix + item->data(0, kIconFileRole).toString()));
    }
}

void LayoutsTree::slot_nodeAdded(tpNetNode) {}
void LayoutsTree::slot_nodeConnected(tpNetNode, bool) {}
void LayoutsTree::slot_nodeRemoved(tpNetNode) {}
void LayoutsTree::slot_channelUpdate(tpNetNode, int) {}

void LayoutsTree::slot_layoutChanged(QTreeWidgetItem *apCurrent, QTreeWidgetItem *)
{
    if (!apCurrent)
        return;
    if (tcWallHost *host = wallHost())
        host->loadLayout(apCurrent->data(0, kNameRole).toString(), true);
    // Moves the emphasis to the new item. Signals are blocked during this call, so the layout is
    // not loaded a second time.
    setCurrentLayoutItem(apCurrent, false);
}

void LayoutsTree::fillContextMenu(QMenu *apMenu, QTreeWidgetItem *apItem)
{
    apMenu->addAction(QStringLiteral("Create Layout"), this, [] {
        if (tcWallHost *host = wallHost())
            host->newLayout();
    });
    // On empty space, or for an item whose layout the manager does not hold, the menu ends after
    // the create entry.
    const QString name = apItem ? apItem->data(0, kNameRole).toString() : QString();
    if (!apItem || !mpLayoutMgr || !mpLayoutMgr->layoutByName(name))
        return;
    const QString text = apItem->text(0);
    // Avoids a doubled word: "Layout 2" stays as it is, "Yard" becomes "Layout Yard".
    const QString label = text.startsWith(QLatin1String("Layout")) ? text : QStringLiteral("Layout ") + text;
    QAction *fav = apMenu->addAction(QStringLiteral("Set Favorite"), this, [this, name] { setFavorite(name); });
    fav->setEnabled(!mpLayoutMgr->isFavorite(name));
    // Each entry acts on the layout it names.
    const tpLayoutRecord current = mpLayoutMgr->currentLayout();
    QAction *save = apMenu->addAction(QStringLiteral("Save ") + label, this, [this] {
        if (mpLayoutMgr)
            mpLayoutMgr->saveCurrent();
    });
    // saveCurrent stores the working copy whichever item was clicked, so the entry is enabled only
    // on the layout shown.
    save->setEnabled(current && current->name == name);
    // A right click does not change the current item, so the clicked name is passed on through
    // mstrMenuName.
    apMenu->addAction(QStringLiteral("Delete ") + label, this, [this, name] {
        mstrMenuName = name;
        emit sig_delete();
    });
    apMenu->addAction(QStringLiteral("Rename ") + label, this, [this, name] {
        mstrMenuName = name;
        emit sig_rename();
    });
}

void LayoutsTree::slot_contextMenu(QPoint aptPos)
{
    QMenu menu(this);
    fillContextMenu(&menu, itemAt(aptPos));
    // exec returns only when the menu has closed, so the menu can live on the stack. The position
    // is relative to the viewport, as itemAt expects.
    menu.exec(viewport()->mapToGlobal(aptPos));
}

namespace {
std::function<QString(QWidget *, const QString &)> &nameAsker()
{
    // Built on first use and shared by all trees.
    static std::function<QString(QWidget *, const QString &)> f;
    return f;
}

// The layout a command names: the menu's item, else the current item.
QString takeName(QString &arMenuName, const QTreeWidgetItem *apCurrent)
{
    QString name = arMenuName;
    // The menu's name serves one command only; otherwise a later Delete key would act on the item
    // clicked earlier instead of the current one.
    arMenuName.clear();
    if (name.isEmpty() && apCurrent)
        name = apCurrent->data(0, kNameRole).toString();
    return name;
}
} // namespace

void LayoutsTree::setNameAsker(std::function<QString(QWidget *, const QString &)> afAsk)
{
    nameAsker() = std::move(afAsk);
}

void LayoutsTree::slot_delete()
{
    const QString name = takeName(mstrMenuName, currentItem());
    if (mpKeeper && !name.isEmpty())
        mpKeeper->deleteLayout(name);
}

void LayoutsTree::slot_rename()
{
    const QString name = takeName(mstrMenuName, currentItem());
    QTreeWidgetItem *item = findLayoutItem(name);
    if (!mpKeeper || !item)
        return;
    const QString shown = item->text(0);
    QString answer;
    // An installed asker replaces the dialog. It cannot report a cancel, but returning the shown
    // text has the same effect.
    if (nameAsker()) {
        answer = nameAsker()(this, shown);
    } else {
        bool ok = false;
        answer = QInputDialog::getText(gpMainWindow, QStringLiteral("Layout Name"),
                                       QStringLiteral("Enter a unique layout name:"), QLineEdit::Normal, shown, &ok);
        if (!ok)
            return;
    }
    // Extra spaces do not count as a change: " Yard " for "Yard" ends here.
    if (answer.simplified() == shown)
        return;
    // An empty result means the rename succeeded; anything else is the text shown to the user for
    // 5 seconds.
    const QString error = mpKeeper->renameFromTree(name, answer);
    if (!error.isEmpty())
        if (tcWallHost *host = wallHost())
            host->showMessage(error, 5);
}

void LayoutsTree::mousePressEvent(QMouseEvent *apEvent)
{
    // The base class never sees the right press, so opening the menu neither selects the item nor
    // loads its layout.
    if (apEvent->button() == Qt::RightButton) {
        slot_contextMenu(apEvent->pos());
        return;
    }
    QTreeWidget::mousePressEvent(apEvent);
}

void LayoutsTree::keyPressEvent(QKeyEvent *apEvent)
{
    // No menu name is set on this path, so slot_delete takes the current item.
    if (apEvent->key() == Qt::Key_Delete) {
        emit sig_delete();
        return;
    }
    QTreeWidget::keyPressEvent(apEvent);
}
