/*
 * Runs a timed network search and fills a list with one row per device, either to pick one site or
 * to choose rows for the bulk tools. Reports from the locator are merged into rows by MAC or
 * address; new rows wait in a pending list and join the tree in batches. Four one-second ticks end
 * the search, after which the columns are sized, the rows sorted and Refresh enabled again. The
 * row lookups, the pending list and the tree share the same row pointers, so they have to be
 * emptied together. Code that reads the tree's rows adds the pending ones first.
 */
#include "sitelocatedlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ipupdatedlg.h"
#include "messagebox.h"
#include "mutexlocker.h"
#include "pwupdatedlg.h"
#include "sitelocate.h"
#include "sitelocateitem.h"

// The dialog's widgets.
class tcSiteLocateForm
{
public:
    // Builds the widgets of both modes; the dialog's constructor then hides either the button box
    // or the bulk row. The widgets are children of the dialog, so deleting this form frees none of
    // them.
    void setupUi(QDialog *apDlg)
    {
        apDlg->setObjectName(QStringLiteral("tcSiteLocateDlg"));
        apDlg->setModal(true);
        apDlg->resize(640, 500);
        apDlg->setWindowTitle(QCoreApplication::translate("tcSiteLocateDlg", "Site Locate"));
        verticalLayout = new QVBoxLayout(apDlg);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        groupBox = new QGroupBox(apDlg);
        groupBox->setObjectName(QStringLiteral("groupBox"));
        groupBox->setMinimumSize(150, 42);
        horizontalLayout = new QHBoxLayout(groupBox);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        label_progress = new QLabel(QCoreApplication::translate("tcSiteLocateDlg", "Locating sites, please wait..."), groupBox);
        label_progress->setObjectName(QStringLiteral("label_progress"));
        horizontalLayout->addWidget(label_progress);
        progressBar = new QProgressBar(groupBox);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        horizontalLayout->addWidget(progressBar);
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        pushButton_refresh = new QPushButton(QCoreApplication::translate("tcSiteLocateDlg", "Refresh"), groupBox);
        pushButton_refresh->setObjectName(QStringLiteral("pushButton_refresh"));
        pushButton_refresh->setToolTip(
            QCoreApplication::translate("tcSiteLocateDlg", "Locate the available devices connected to the local area network"));
        horizontalLayout->addWidget(pushButton_refresh);
        verticalLayout->addWidget(groupBox);

        // Fills the place between the progress group and the buttons until the first report;
        // createTree swaps it for the list.
        listSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        verticalLayout->addItem(listSpacer);

        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, apDlg);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        verticalLayout->addWidget(buttonBox);

        // This widget and its layout must exist before the first button() call, which uses both.
        // The bulk row's order on screen is the order of the calls below.
        wgtPasswords = new QWidget(apDlg);
        wgtPasswords->setObjectName(QStringLiteral("wgtPasswords"));
        hlPWChange = new QHBoxLayout(wgtPasswords);
        hlPWChange->setObjectName(QStringLiteral("hlPWChange"));
        hlPWChange->setContentsMargins(0, 0, 0, 0);
        btnSelect = button(QStringLiteral("btnSelect"), "Select All", 80);
        chkShowCameras = new QCheckBox(QCoreApplication::translate("tcSiteLocateDlg", "Show Cameras"), wgtPasswords);
        chkShowCameras->setObjectName(QStringLiteral("chkShowCameras"));
        hlPWChange->addWidget(chkShowCameras);
        chkShowRecorders = new QCheckBox(QCoreApplication::translate("tcSiteLocateDlg", "Show Recorders"), wgtPasswords);
        chkShowRecorders->setObjectName(QStringLiteral("chkShowRecorders"));
        hlPWChange->addWidget(chkShowRecorders);
        btnUpdatePasswords = button(QStringLiteral("btnUpdatePasswords"), "Update Passwords", 100);
        btnUpdateAddresses = button(QStringLiteral("btnUpdateAddresses"), "Update IP Addresses", 110);
        hlPWChange->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        btnClose = new QPushButton(QCoreApplication::translate("tcSiteLocateDlg", "Close"), wgtPasswords);
        btnClose->setObjectName(QStringLiteral("btnClose"));
        hlPWChange->addWidget(btnClose);
        verticalLayout->addWidget(wgtPasswords);
    }

    QVBoxLayout *verticalLayout;
    QGroupBox *groupBox;
    QHBoxLayout *horizontalLayout;
    QLabel *label_progress;
    QProgressBar *progressBar;
    QPushButton *pushButton_refresh;
    QSpacerItem *listSpacer;
    QDialogButtonBox *buttonBox;
    QWidget *wgtPasswords;
    QHBoxLayout *hlPWChange;
    QPushButton *btnSelect;
    QCheckBox *chkShowCameras;
    QCheckBox *chkShowRecorders;
    QPushButton *btnUpdatePasswords;
    QPushButton *btnUpdateAddresses;
    QPushButton *btnClose;

private:
    QPushButton *button(const QString &astrName, const char *apText, int anMinWidth)
    {
        auto *p = new QPushButton(QCoreApplication::translate("tcSiteLocateDlg", apText), wgtPasswords);
        p->setObjectName(astrName);
        // Never narrower than its text.
        p->setMinimumSize(qMax(anMinWidth, p->sizeHint().width()), 30);
        hlPWChange->addWidget(p);
        return p;
    }
};

namespace {

// One for every locate dialog: held while the list changes.
QMutex gListMutex;

// New rows join the list together at most this often: under a flood of answers the list is laid
// out and painted a few times a second, not once per answer.
constexpr int kRowBatchMs = 50;

} // namespace

// The search starts at the very end, because startSearch uses the widgets, the wait timer and the
// locator, and reports need their slot connected.
tcSiteLocateDlg::tcSiteLocateDlg(QWidget *apParent, bool abBulkUpdates)
    : QDialog(apParent)
    , mpUi(new tcSiteLocateForm)
    , mbBulkUpdates(abBulkUpdates)
    , mpWaitTimer(new QTimer)
    , mpLocator(nullptr)
{
    mRowTimer.setSingleShot(true);
    mRowTimer.setInterval(kRowBatchMs);
    connect(&mRowTimer, &QTimer::timeout, this, &tcSiteLocateDlg::addPendingRows);
    mpUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    if (mbBulkUpdates) {
        setWindowTitle(tr("Bulk Updates"));
        mpUi->buttonBox->hide();
        // The boxes take their first state before their signals are connected, so setting them up
        // does not run showKind.
        mpUi->chkShowCameras->setChecked(mbShowCameras);
        mpUi->chkShowRecorders->setChecked(mbShowRecorders);
        connect(mpUi->btnClose, &QPushButton::clicked, this, &tcSiteLocateDlg::slot_closeClicked);
        connect(mpUi->btnSelect, &QPushButton::clicked, this, &tcSiteLocateDlg::slot_selectAllClicked);
        connect(mpUi->btnUpdatePasswords, &QPushButton::clicked, this, &tcSiteLocateDlg::slot_updatePasswords);
        connect(mpUi->btnUpdateAddresses, &QPushButton::clicked, this, &tcSiteLocateDlg::slot_updateAddresses);
        connect(mpUi->chkShowCameras, &QCheckBox::toggled, this, &tcSiteLocateDlg::slot_showCameras);
        connect(mpUi->chkShowRecorders, &QCheckBox::toggled, this, &tcSiteLocateDlg::slot_showRecorders);
    } else {
        mpUi->wgtPasswords->hide();
        connect(mpUi->buttonBox, &QDialogButtonBox::accepted, this, &tcSiteLocateDlg::accept);
        connect(mpUi->buttonBox, &QDialogButtonBox::rejected, this, &tcSiteLocateDlg::reject);
    }
    mpLocator = new tcSiteLocate(this, mbBulkUpdates);
    connect(mpUi->pushButton_refresh, &QPushButton::clicked, this, &tcSiteLocateDlg::slot_pushButton_refresh);
    connect(mpLocator, &tcSiteLocate::sig_locateFoundSite, this, &tcSiteLocateDlg::slot_locateFoundSite);
    connect(mpWaitTimer, &QTimer::timeout, this, &tcSiteLocateDlg::slot_waitTimer);
    startSearch();
}

tcSiteLocateDlg::~tcSiteLocateDlg()
{
    mpWaitTimer->stop();
    delete mpWaitTimer;
    // Rows still waiting for a batch have no tree to own them, so they are deleted here; rows in
    // the tree go with the tree, a child of the dialog.
    qDeleteAll(mlPendingRows);
    delete mpUi;
}

// Resets everything the last search left and starts a new one. It serves both the constructor,
// when there is no tree yet, and Refresh.
void tcSiteLocateDlg::startSearch()
{
    if (mpTree) {
        // With sorting off, rows arriving during the search are simply appended; finishSearch
        // sorts them once at the end.
        mpTree->setSortingEnabled(false);
        mpTree->clear();
    }
    mRowTimer.stop();
    // The pending rows are deleted here and the listed ones by clear() above. The hashes hold
    // plain pointers to both, so they must be emptied before the next report looks a device up.
    qDeleteAll(mlPendingRows);
    mlPendingRows.clear();
    mhRowsByMac.clear();
    mhMaclessRows.clear();
    mlKnownAddresses.clear();
    mnProgress = 0;
    mpUi->pushButton_refresh->setEnabled(false);
    mpUi->label_progress->setText(tr("Locating sites, please wait..."));
    // The range matches the four ticks slot_waitTimer counts: at 1000 ms each, the search shows
    // progress for about four seconds.
    mpUi->progressBar->setRange(0, 4);
    mpUi->progressBar->setValue(0);
    mpUi->progressBar->show();
    mpWaitTimer->start(1000);
    mpLocator->locateFrom(QHostAddress(QStringLiteral("0.0.0.0")));
}

// Ticks one to three only move the bar. The fourth stops the timer, brings in the rows still
// waiting so that their texts count for the widths, and starts the closing steps at column 0.
void tcSiteLocateDlg::slot_waitTimer()
{
    mpUi->progressBar->setValue(++mnProgress);
    if (mnProgress < 4)
        return;
    mpWaitTimer->stop();
    addPendingRows();
    sizeColumns(0);
}

// Sizing each column of a long list and sorting it take a while: one pass of the event loop for each.
void tcSiteLocateDlg::sizeColumns(int anColumn)
{
    if (mpTree && anColumn < mpTree->columnCount()) {
        mpTree->resizeColumnToContents(anColumn);
        // The dialog is the timer's context object, so a step still queued when the dialog is
        // destroyed is dropped. With the five columns of pick mode, calls 0 to 4 each size one and
        // call 5 queues finishSearch.
        QTimer::singleShot(0, this, [this, anColumn] { sizeColumns(anColumn + 1); });
        return;
    }
    if (mpTree)
        QTimer::singleShot(0, this, &tcSiteLocateDlg::finishSearch);
    else
        finishSearch();
}

void tcSiteLocateDlg::finishSearch()
{
    // Reports can arrive between the sizing steps; their rows must be in the tree before it is
    // sorted and counted.
    addPendingRows();
    if (mpTree) {
        // Sorting on sorts by the indicator, once.
        mpTree->header()->setSortIndicator(tcSiteLocateItem::eColModel, Qt::AscendingOrder);
        mpTree->setSortingEnabled(true);
    }
    // The count takes in rows hidden by the camera and recorder boxes. Without a single report
    // there is no tree, and it shows 0.
    mpUi->label_progress->setText(tr("Sites found (%1)").arg(mpTree ? mpTree->topLevelItemCount() : 0));
    mpUi->progressBar->hide();
    // Refresh stays disabled until here, so the button cannot start a new search while the sizing
    // steps of the last one are still queued.
    mpUi->pushButton_refresh->setEnabled(true);
}

// Called on the first usable report only; later searches clear and reuse the tree. The Status
// column and multiple selection exist in bulk mode alone.
void tcSiteLocateDlg::createTree()
{
    mpTree = new QTreeWidget(this);
    mpTree->setObjectName(QStringLiteral("treeSites"));
    mpTree->setRootIsDecorated(false);
    mpTree->setUniformRowHeights(true); // one line of text each: long lists lay out and paint faster
    QStringList lHeaders{tr("Name"), tr("Model"), tr("IP Address"), tr("Port"), tr("MAC")};
    if (mbBulkUpdates) {
        lHeaders << tr("Status");
        mpTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    mpTree->setColumnCount(lHeaders.size());
    mpTree->setHeaderLabels(lHeaders);
    connect(mpTree, &QTreeWidget::doubleClicked, this, &tcSiteLocateDlg::slot_tree_doubleClicked);
    connect(mpTree, &QTreeWidget::currentItemChanged, this, &tcSiteLocateDlg::slot_updateSelectedSite);
    // removeItem takes the spacer out of the layout without deleting it, hence the delete. The
    // tree then goes in at index 1, the place the spacer held.
    mpUi->verticalLayout->removeItem(mpUi->listSpacer);
    delete mpUi->listSpacer;
    mpUi->listSpacer = nullptr;
    mpUi->verticalLayout->insertWidget(1, mpTree);
}

// Merges one report into the rows. A known MAC updates its row; a new MAC takes over the row that
// was listed without a MAC at the same address, or else gets a new one. A report without a MAC is
// dropped if its address is already known. For example, a report of address A alone makes a row, a
// second one with A and MAC M turns that same row into M's, and a third with A alone is ignored.
void tcSiteLocateDlg::slot_locateFoundSite(QString arSiteType, tpSiteData apData)
{
    Q_UNUSED(arSiteType)
    // A report that names neither a MAC nor an address cannot be told apart or reached.
    if (!apData || (apData->mstrMAC.isEmpty() && apData->mstrIP.isEmpty()))
        return;
    if (!mpTree)
        createTree();
    tcMutexLocker lock(&gListMutex);
    const QString strMacKey = tcSiteLocateItem::macKey(apData->mstrMAC);
    const QString strIP = apData->mstrIP;
    tcSiteLocateItem *pTaken = nullptr;
    if (!strMacKey.isEmpty()) {
        if (tcSiteLocateItem *pRow = mhRowsByMac.value(strMacKey)) {
            // The device is listed already, maybe at another address too: the row keeps the texts
            // and the record of its first report, and only its stored address follows the report.
            pRow->setStoredAddress(strIP);
            // Earlier addresses stay in the set, so a later report without a MAC from any of them
            // does not make a second row.
            mlKnownAddresses.insert(strIP);
            return;
        }
        // take() also removes the entry, since the row is filed under its MAC from now on. It
        // gives null when no such row exists.
        if (!strIP.isEmpty())
            pTaken = mhMaclessRows.take(strIP);
    } else if (mlKnownAddresses.contains(strIP)) {
        return;
    }
    tcSiteLocateItem *pRow = pTaken;
    if (!pRow) {
        // The new row is entered in the lookups at once but reaches the tree with the next batch,
        // so a repeated report finds it even while it waits.
        pRow = new tcSiteLocateItem;
        mlPendingRows << pRow;
        // A running timer is not restarted: a steady stream of reports would otherwise keep
        // pushing the batch back.
        if (!mRowTimer.isActive())
            mRowTimer.start();
    }
    pRow->setRecord(apData);
    if (strMacKey.isEmpty())
        mhMaclessRows.insert(strIP, pRow);
    else
        mhRowsByMac.insert(strMacKey, pRow);
    mlKnownAddresses.insert(strIP);
    // A row taken over may be in the tree already, and its new record can change it from recorder
    // to camera or back. Hiding works only on rows in a tree; for waiting ones addPendingRows does
    // it.
    if (mbBulkUpdates && pRow->treeWidget())
        pRow->setHidden(pRow->isCamera() ? !mbShowCameras : !mbShowRecorders);
}

// Moves the waiting rows into the tree, on the batch timer or earlier when a caller needs the full
// list. It locks gListMutex, which is not recursive, so a caller must not hold that lock.
void tcSiteLocateDlg::addPendingRows()
{
    mRowTimer.stop();
    if (mlPendingRows.isEmpty() || !mpTree)
        return;
    tcMutexLocker lock(&gListMutex);
    const QList<QTreeWidgetItem *> lRows = mlPendingRows;
    mlPendingRows.clear();
    mpTree->addTopLevelItems(lRows);
    if (mbBulkUpdates)
        for (QTreeWidgetItem *p : lRows) {
            auto *pRow = static_cast<tcSiteLocateItem *>(p);
            // Hidden is a state of the view, so it can be set only once the rows have been added.
            pRow->setHidden(pRow->isCamera() ? !mbShowCameras : !mbShowRecorders);
        }
}

// Follows the current row rather than the highlighted selection, and takes the record straight
// from the row's data.
void tcSiteLocateDlg::slot_updateSelectedSite(QTreeWidgetItem *apCurrent, QTreeWidgetItem *apPrevious)
{
    Q_UNUSED(apPrevious)
    if (apCurrent)
        mpSelectedSite = apCurrent->data(tcSiteLocateItem::eColName, tcSiteLocateItem::eRoleRecord).value<tpSiteData>();
}

// Tells a current row that carries no record from no current row at all, and warns accordingly.
// Callers go on only when it returns true.
bool tcSiteLocateDlg::validateSelection()
{
    if (mpSelectedSite)
        return true;
    QTreeWidgetItem *pCurrent = mpTree ? mpTree->currentItem() : nullptr;
    const QString strText = pCurrent ? tr("No site data for %1").arg(pCurrent->text(tcSiteLocateItem::eColName))
                                     : tr("No site selected");
    tnMsgBox::warning(this, QCoreApplication::applicationName(), strText, QMessageBox::Ok);
    return false;
}

// Without a picked site the warning is shown and the dialog stays open, so an accepted dialog has
// a record to return.
void tcSiteLocateDlg::accept()
{
    if (validateSelection())
        QDialog::accept();
}

QTreeWidget *tcSiteLocateDlg::tree()
{
    addPendingRows();
    return mpTree;
}

void tcSiteLocateDlg::slot_closeClicked()
{
    reject();
}

void tcSiteLocateDlg::slot_pushButton_refresh()
{
    startSearch();
}

// Closes through QDialog::accept because the selection was just checked; the dialog's own accept
// would check it again. In bulk mode a double click does nothing.
void tcSiteLocateDlg::slot_tree_doubleClicked(const QModelIndex &aIndex)
{
    Q_UNUSED(aIndex)
    if (!mbBulkUpdates && validateSelection())
        QDialog::accept();
}

// mbSelectAll says what the next click does, and the button's text is changed along with it.
// Waiting rows are added first so that they are selected too.
void tcSiteLocateDlg::slot_selectAllClicked()
{
    addPendingRows();
    if (mbSelectAll) {
        mbSelectAll = false;
        mpUi->btnSelect->setText(tr("Deselect All"));
        if (mpTree)
            mpTree->selectAll();
    } else {
        mbSelectAll = true;
        mpUi->btnSelect->setText(tr("Select All"));
        if (mpTree)
            mpTree->clearSelection();
    }
}

// Sets the flag of one kind and walks only that kind's rows; the flag also decides how later rows
// appear. Ticking "Show Recorders", for instance, shows each row whose isCamera() is false and
// leaves the cameras alone.
void tcSiteLocateDlg::showKind(bool abCameras, bool abShow)
{
    // Must come before the lock below, since addPendingRows takes the same mutex itself.
    addPendingRows();
    tcMutexLocker lock(&gListMutex);
    (abCameras ? mbShowCameras : mbShowRecorders) = abShow;
    if (!mpTree)
        return;
    for (int n = 0; n < mpTree->topLevelItemCount(); ++n) {
        auto *pRow = static_cast<tcSiteLocateItem *>(mpTree->topLevelItem(n));
        if (pRow->isCamera() == abCameras)
            pRow->setHidden(!abShow);
    }
}

void tcSiteLocateDlg::slot_showCameras(bool afChecked)
{
    showKind(true, afChecked);
}

void tcSiteLocateDlg::slot_showRecorders(bool afChecked)
{
    showKind(false, afChecked);
}

void tcSiteLocateDlg::slot_sendDatagram(QByteArray abaDatagram)
{
    mpLocator->sendDatagram(abaDatagram);
}

// The pointers returned still belong to the tree and are good only until a new search clears it.
// Before the first report the result is empty.
QList<QTreeWidgetItem *> tcSiteLocateDlg::chosenRows()
{
    addPendingRows();
    QList<QTreeWidgetItem *> lRows;
    if (!mpTree)
        return lRows;
    for (int n = 0; n < mpTree->topLevelItemCount(); ++n) {
        QTreeWidgetItem *pRow = mpTree->topLevelItem(n);
        // A row keeps its selection when its kind is hidden, so the second test leaves out rows
        // the filter has taken from view.
        const bool bChosen = pRow->isSelected() && !pRow->isHidden();
        pRow->setText(tcSiteLocateItem::eColStatus, bChosen ? QStringLiteral("---") : QString());
        if (bChosen)
            lRows << pRow;
    }
    return lRows;
}

// Lends this dialog's locator to the address tool while it is open: its datagrams go out through
// slot_sendDatagram and reports reach it directly. This dialog keeps receiving reports as well, so
// a listed device that answers from a new address has its row's stored address updated meanwhile.
void tcSiteLocateDlg::slot_updateAddresses()
{
    QList<QTreeWidgetItem *> lRows = chosenRows();
    if (lRows.isEmpty())
        return;
    // The tool gets a pointer to the list, which is declared first and therefore outlives it.
    tcIPUpdateDlg dlg(this, &lRows);
    const auto toSend = connect(&dlg, &tcIPUpdateDlg::sig_sendDatagram, this, &tcSiteLocateDlg::slot_sendDatagram);
    const auto toTool = connect(mpLocator, &tcSiteLocate::sig_locateFoundSite, &dlg, &tcIPUpdateDlg::slot_locateFoundSite);
    dlg.exec();
    disconnect(toSend);
    disconnect(toTool);
    mpLocator->stopAll();
}

void tcSiteLocateDlg::slot_updatePasswords()
{
    QList<QTreeWidgetItem *> lRows = chosenRows();
    if (lRows.isEmpty())
        return;
    tcPWUpdateDlg dlg(this, &lRows);
    dlg.exec();
}
