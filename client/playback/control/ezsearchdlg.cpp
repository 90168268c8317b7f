/*
 * Lets the operator find a moment of a recorded day by pictures. A grid of thumbnails covers the
 * day, a double click opens a finer grid at the chosen time, and a double click on the third level
 * accepts it. loadThumbnails() fills a cell from stored pictures or queues a request; the queue
 * sends it through sendSnapshotRequest(), and the answer reaches slot_frameReady(), which stores
 * the picture and shows it if its cell is still in the grid. These steps share the current channel
 * and level, so both must be set before a grid is loaded.
 */
#include "ezsearchdlg.h"

#include "appglobals.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "dvrecorder.h"
#include "ericconnection.h"
#include "ezsearchchannels.h"
#include "hovericons.h"
#include "layoutmgr.h"
#include "layoutrecord.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "netnode.h"
#include "thumbnailgrid.h"
#include "ui_ezsearchdlg.h"
#include "videoviewer.h"
#include "windowparts.h"

#include <QDebug>
#include <QPushButton>
#include <QTreeWidgetItem>

const QString tcEZSearchDlg::kLoading = QStringLiteral("Loading...");
const QString tcEZSearchDlg::kNoData = QStringLiteral("No data available.");

namespace {
const char *const kTimeProperty = "time";
const int kOwnerRole = Qt::UserRole;
const int kSiteRole = Qt::UserRole + 1;
const int kChannelRole = Qt::UserRole + 2;
// Shared by all dialogs and read once in the constructor, so a change reaches only dialogs opened
// later.
int gnSnapshotTimeoutMs = tcThumbnailQueue::kDefaultTimeoutMs;
} // namespace

void tcEZSearchDlg::setSnapshotTimeoutMs(int anMs) { gnSnapshotTimeoutMs = anMs; }
int tcEZSearchDlg::snapshotTimeoutMs() { return gnSnapshotTimeoutMs; }

tsEzSearchServices tsEzSearchServices::fromMainWindow()
{
    tsEzSearchServices s;
    if (auto *window = qobject_cast<MainWindow *>(gpMainWindow)) {
        s.connections = window->connections();
        s.controller = window->playControllerPart();
        s.currentLayout = window->currentLayout();
    }
    return s;
}

tcEZSearchDlg::tcEZSearchDlg(QSharedPointer<LayoutRecord> apLayout, QDate adDate, QWidget *apParent)
    : tcEZSearchDlg(apLayout, adDate, apParent, tsEzSearchServices::fromMainWindow())
{
}

tcEZSearchDlg::tcEZSearchDlg(QSharedPointer<LayoutRecord> apLayout, QDate adDate, QWidget *apParent,
                             const tsEzSearchServices &asServices)
    : QDialog(apParent), mpUi(new Ui_tcEZSearchDlg), mpLayout(apLayout), mpConnections(asServices.connections),
      mpPlayCtl(asServices.controller),
      mQueue([this](const tsSnapshotRequest &r) { return sendSnapshotRequest(r); },
             [this](const tsSnapshotRequest &r) { requestFailed(r); })
{
    mpUi->setupUi(this);
    mQueue.setTimeoutMs(gnSnapshotTimeoutMs);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    mpPrevious = mpUi->buttonBox->button(QDialogButtonBox::Reset);
    mpPrevious->setText(QStringLiteral("Previous"));
    mpPrevious->setEnabled(false);
    // The form counts its labels from 1, the lists from 0: label_img1 is at index 0 of mlImages.
    // Both lists share one index, so a picture and its time belong together.
    for (int i = 1; i <= tnThumbGrid::kThumbCount; ++i) {
        mlImages.append(findChild<tcClickableLabel *>(QStringLiteral("label_img%1").arg(i)));
        mlTimes.append(findChild<QLabel *>(QStringLiteral("label_time%1").arg(i)));
    }
    mpPreview = VideoViewer::create(nullptr);
    mpPreview->setStandalone(true);
    mpPreview->setInDialog(true);
    mpUi->gridLayout_preview->addWidget(mpPreview.data(), 0, 0);
    mdtSpanStart = QDateTime(adDate, QTime(0, 0));

    buildChannelList(asServices.currentLayout);
    if (!mpChannel) {
        // done() cannot stop an exec() that the caller starts later, so exec() tests this flag.
        // The destructor tests it too, as the layout's messages have not been hidden yet at this
        // point.
        mbNoChannels = true;
        tnMsgBox::warning(this, QStringLiteral("No Nodes Found"),
                          QStringLiteral("There were no available nodes to search."));
        done(QDialog::Rejected);
        return;
    }

    if (mpPlayCtl)
        mpPlayCtl->setPlayedNodes({{mpChannel->videoUuid(), mpChannel}});
    if (mpLayout) {
        LayoutMgr::setMessagesHiddenAll(mpLayout, true);
        LayoutTiles(*mpLayout).setStreamingAll(false, false);
    }
    if (mpConnections)
        mpConnections->disconnectAll();
    mpPreview->setSource(mpChannel, true);
    if (mpPlayCtl)
        mpPlayCtl->startPlayback(mdtSpanStart, false);
    mpPreview->sendStreamCommand(true, false);
    const auto conn = mpConnections ? mpConnections->getConnection(mpChannel->nodeName()) : nullptr;
    // Coverage comes first, because loadThumbnails() searches it for the recorded time of each
    // cell.
    if (conn && conn->node())
        loadDayCoverage(conn->node(), mpChannel);
    loadThumbnails(mpChannel, mdtSpanStart, mnLevel);

    // Connected last, so the selection made by buildChannelList() does not run
    // slot_channelSelected() while the dialog is still being set up.
    connect(mpUi->treeWidget_channels, &QTreeWidget::currentItemChanged, this, &tcEZSearchDlg::slot_channelSelected);
    for (tcClickableLabel *label : qAsConst(mlImages)) {
        connect(label, &tcClickableLabel::clicked, this, &tcEZSearchDlg::slot_imageClicked);
        connect(label, &tcClickableLabel::doubleClicked, this, &tcEZSearchDlg::slot_imageDoubleClicked);
    }
    connect(mpUi->buttonBox, &QDialogButtonBox::clicked, this, &tcEZSearchDlg::slot_dialogClicked);
}

tcEZSearchDlg::~tcEZSearchDlg()
{
    for (const auto &conn : qAsConst(mhEricConns))
        conn->disConnect();
    mhEricConns.clear();
    if (mpLayout && !mbNoChannels)
        LayoutMgr::setMessagesHiddenAll(mpLayout, false);
    // The preview belongs to its shared pointer, not to the form.
    if (mpPreview) {
        mpPreview->stopStreaming(true);
        mpUi->gridLayout_preview->removeWidget(mpPreview.data());
        // Without a parent the widget's life depends on its shared pointer alone; the dialog would
        // otherwise delete it as a child if it still existed then.
        mpPreview->setParent(nullptr);
        mpPreview.reset();
    }
    delete mpUi;
}

QTreeWidget *tcEZSearchDlg::channelList() const { return mpUi->treeWidget_channels; }

int tcEZSearchDlg::exec()
{
    if (mbNoChannels)
        return QDialog::Rejected;
    return QDialog::exec();
}

// ---------------------------------------------------------------- channels

void tcEZSearchDlg::buildChannelList(const QSharedPointer<LayoutRecord> &apCurrent)
{
    // Fills the tree and picks the start channel: the selected node of the current layout if it is
    // listed, else the first entry. With no entries mpChannel stays null, which the constructor
    // reports.
    const auto entries =
        tnEzChannels::entries(mpLayout ? LayoutTiles(*mpLayout).allNodes() : tmNodeMap(), &tnEzChannels::settingsSite);
    QString wanted;
    if (apCurrent) {
        const tmNodeMap selected = LayoutTiles(*apCurrent).selectedPageNodes();
        if (!selected.isEmpty() && selected.first())
            wanted = tnEzChannels::sortKey(selected.first());
    }
    QTreeWidgetItem *chosen = nullptr;
    for (const tnEzChannels::tsEntry &e : entries) {
        auto *item = new QTreeWidgetItem(mpUi->treeWidget_channels);
        item->setText(0, e.text);
        item->setData(0, kOwnerRole, e.owner);
        item->setData(0, kSiteRole, e.siteId);
        item->setData(0, kChannelRole, e.shownChannel);
        const bool isWanted = !wanted.isEmpty() && tnEzChannels::sortKey(e.node) == wanted;
        // For entries A, B, C with C wanted, A is taken first and C replaces it. Clearing wanted
        // then keeps later entries from replacing the match.
        if (!chosen || isWanted) {
            chosen = item;
            mpChannel = e.node;
            if (isWanted)
                wanted.clear();
        }
    }
    if (chosen)
        mpUi->treeWidget_channels->setCurrentItem(chosen);
}

void tcEZSearchDlg::slot_channelSelected(QTreeWidgetItem *apCurrent, QTreeWidgetItem *)
{
    if (!apCurrent)
        return;
    const QString owner = apCurrent->data(0, kOwnerRole).toString();
    const int site = apCurrent->data(0, kSiteRole).toInt();
    const int channel = apCurrent->data(0, kChannelRole).toInt();
    const auto conn = mpConnections ? mpConnections->getConnection(owner) : nullptr;
    const tpNetNode node = conn ? conn->node() : tpNetNode();
    const tpVideoNode picked = node ? node->videoNode(site, channel) : tpVideoNode();
    // Only a channel other than the one shown reloads the grid; without a connection or node
    // nothing is picked and the old channel stays.
    if (picked && (!mpChannel || picked->fullId() != mpChannel->fullId())) {
        if (mpPlayCtl)
            mpPlayCtl->setPlayedNodes({{picked->videoUuid(), picked}});
        // Uses only the date of mdtSpanStart, so it may run before the time is set back to
        // midnight, but it must run before loadThumbnails().
        loadDayCoverage(node, picked);
        mpChannel = picked;
        mnLevel = 0;
        mdtSpanStart.setTime(QTime(0, 0));
        mpPreview->setSource(mpChannel, true);
        if (mpPlayCtl)
            mpPlayCtl->startPlayback(mdtSpanStart, false);
        restartPreview();
        loadThumbnails(mpChannel, mdtSpanStart, mnLevel);
    }
    mpPrevious->setEnabled(false);
}

// ---------------------------------------------------------------- grid

QList<QDateTime> tcEZSearchDlg::thumbnailTimes(const QDateTime &adtStart, int anLevel) const
{
    return tnThumbGrid::thumbnailTimes(adtStart, anLevel);
}

void tcEZSearchDlg::loadDayCoverage(const tpNetNode &apNode, const tpVideoNode &apChannel)
{
    // Cleared first, so that a channel without recordings on this day does not keep the coverage
    // of the one before.
    mbaCoverage.clear();
    if (!apNode || !apChannel)
        return;
    const int key = apChannel->channelKey();
    const int month = monthKey(mdtSpanStart.date());
    const QMap<int, int> days = apNode->recordingDays(month);
    if (days.value(key) != 0)
        mbaCoverage = apNode->timelines(month).value(key).value(mdtSpanStart.date().day());
}

QDateTime tcEZSearchDlg::firstRecordedTime(const QDateTime &adtSlot, int anSeconds,
                                           const tpVideoNode &apChannel) const
{
    // The lambda supplies the segments around a cell, and none when there is no connection or
    // node. loadThumbnails() takes an invalid result as nothing recorded in the slot.
    return tnThumbGrid::firstRecordedTime(mbaCoverage, adtSlot, anSeconds, [&](const QDateTime &adtCell) {
        const auto conn = mpConnections && apChannel ? mpConnections->getConnection(apChannel->nodeName()) : nullptr;
        if (!conn || !conn->node())
            return QList<RecordingSegmentRecord>();
        return conn->node()->recordingsAround(adtCell, apChannel);
    });
}

void tcEZSearchDlg::loadThumbnails(const tpVideoNode &apChannel, const QDateTime &adtStart, int anLevel)
{
    if (!apChannel)
        return;
    const QList<QDateTime> times = thumbnailTimes(adtStart, anLevel);
    const QString id = apChannel->fullId();
    const int secs = tnThumbGrid::slotSeconds(anLevel);
    // Answers are matched to labels by slot time, so the old entries must go before the labels are
    // given new times. Requests still waiting for the old grid are dropped with them.
    mhLabelByTime.clear();
    mQueue.clear();
    for (int i = 0; i < times.size() && i < mlImages.size(); ++i) {
        const QDateTime &t = times.at(i);
        tcClickableLabel *label = mlImages.at(i);
        label->clear();
        mhLabelByTime.insert(t, label);
        // The key is made from slot time, channel and slot length, so going back to a level shows
        // its stored pictures without new requests.
        const QString key = tnThumbGrid::thumbnailKey(t, id, secs);
        QDateTime shown;
        if (mhPictures.contains(key)) {
            label->setPixmap(mhPictures.value(key));
            shown = mhPictureTimes.value(key);
        } else {
            shown = firstRecordedTime(t, secs, apChannel);
            if (!shown.isValid()) {
                shown = t;
            } else {
                // Ends up as the index of the last cell that needed a request; slot_imageClicked()
                // tests that cell.
                mnLastRequested = i;
                label->setText(kLoading);
                tsSnapshotRequest request;
                request.mpNode = apChannel;
                request.mdtSlotStart = t;
                request.mdtSnapshot = shown;
                request.mnInterval = secs;
                mQueue.enqueue(request);
            }
        }
        mlTimes.at(i)->setText(shown.isValid() ? shown.toString(mstrTimeFormat) : QString());
        // The click slots read the time from here. It is the time of the picture, which may lie
        // after the slot's start.
        label->setProperty(kTimeProperty, shown);
    }
    mQueue.pump();
}

// ---------------------------------------------------------------- requests and answers

bool tcEZSearchDlg::sendSnapshotRequest(const tsSnapshotRequest &asRequest)
{
    const QString name = asRequest.mpNode ? asRequest.mpNode->nodeName() : QString();
    const auto conn = mpConnections ? mpConnections->getConnection(name) : nullptr;
    if (!conn) {
        qWarning() << "tcEZSearchDlg: no connection registered for" << name;
        return false;
    }
    const tpNetNode node = conn->node();
    if (!node || node->series() != tnConst::kFamilyEric) {
        // Removing the old link first keeps a single one however many requests are sent; otherwise
        // slot_frameReady() would run several times for one answer.
        disconnect(conn.data(), &HttpConnection::sig_gotSnapshot, this, &tcEZSearchDlg::slot_frameReady);
        connect(conn.data(), &HttpConnection::sig_gotSnapshot, this, &tcEZSearchDlg::slot_frameReady);
        conn->requestSnapshot(asRequest);
        return true;
    }
    QSharedPointer<EricConnection> eric = mhEricConns.value(name);
    if (!eric) {
        const tpDVRecorder recorder = gpSettingsDb ? gpSettingsDb->findRecorder(name) : tpDVRecorder();
        if (!recorder) {
            qWarning() << "tcEZSearchDlg: no eric recorder named" << name;
            return false;
        }
        // Eric recorders get a connection of the dialog's own, made on the first request, reused
        // by name and closed in the destructor. deleteLater puts off its deletion to the event
        // loop, so it can be dropped while one of its signals is being handled.
        eric = QSharedPointer<EricConnection>(new EricConnection(qSharedPointerCast<NetNode>(recorder)), &QObject::deleteLater);
        mhEricConns.insert(name, eric);
        connect(eric.data(), &HttpConnection::sig_gotSnapshot, this, &tcEZSearchDlg::slot_frameReady);
    }
    eric->requestSnapshot(asRequest);
    return true;
}

// Finds the cell an answer belongs to in the grid shown now. An answer for another channel,
// another slot length or a slot time not in the grid gives null, and the callers then leave the
// labels alone.
tcClickableLabel *tcEZSearchDlg::currentLabel(const tsSnapshotRequest &asRequest) const
{
    if (!asRequest.mpNode || !mpChannel || asRequest.mpNode->fullId() != mpChannel->fullId() ||
        asRequest.mnInterval != tnThumbGrid::slotSeconds(mnLevel))
        return nullptr;
    return mhLabelByTime.value(asRequest.mdtSlotStart);
}

void tcEZSearchDlg::requestFailed(const tsSnapshotRequest &asRequest)
{
    if (tcClickableLabel *label = currentLabel(asRequest))
        label->setText(kNoData);
}

void tcEZSearchDlg::slot_frameReady(tsSnapshotRequest asRequest)
{
    if (!asRequest.mbDone) {
        if (tcClickableLabel *label = currentLabel(asRequest))
            label->setText(kNoData);
    } else if (asRequest.mpNode) {
        // Stored even if the grid has moved on, so the picture is ready when the operator comes
        // back to that level.
        const QString key =
            tnThumbGrid::thumbnailKey(asRequest.mdtSlotStart, asRequest.mpNode->fullId(), asRequest.mnInterval);
        const QPixmap picture = QPixmap::fromImage(asRequest.mimgPicture);
        mhPictures.insert(key, picture);
        mhPictureTimes.insert(key, asRequest.mdtSnapshot);
        if (tcClickableLabel *label = currentLabel(asRequest)) {
            label->clear();
            label->setPixmap(picture);
        }
    }
    mQueue.answered(asRequest);
}

// ---------------------------------------------------------------- operator

void tcEZSearchDlg::restartPreview()
{
    mpPreview->sendStreamCommand(false, true);
    mpPreview->sendStreamCommand(true, false);
}

void tcEZSearchDlg::slot_imageClicked()
{
    auto *sender = qobject_cast<tcClickableLabel *>(QObject::sender());
    if (!sender)
        return;
    // Clicks wait for the last request of the grid; an unanswered one does not block them.
    if (mnLastRequested < mlImages.size() && mlImages.at(mnLastRequested)->text() == kLoading)
        return;
    mdtSelected = sender->property(kTimeProperty).toDateTime();
    // jumpToTime() is given seconds since midnight: 01:30:00 gives 5400, and an invalid time gives
    // 0.
    const int secs = mdtSelected.isValid() ? mdtSelected.time().msecsSinceStartOfDay() / 1000 : 0;
    if (mpPlayCtl)
        mpPlayCtl->jumpToTime(secs);
    restartPreview();
    for (tcClickableLabel *label : qAsConst(mlImages))
        label->setLineWidth(label == sender ? 3 : 1);
}

void tcEZSearchDlg::slot_imageDoubleClicked()
{
    auto *sender = qobject_cast<tcClickableLabel *>(QObject::sender());
    if (!sender)
        return;
    mdtSelected = sender->property(kTimeProperty).toDateTime();
    // Level 0 goes to 1, 1 to 2, and on level 2 the dialog is accepted with the time left in
    // mdtSelected. The first step also keeps its time in mdtLevel1Start, as Previous needs it to
    // rebuild the level 1 grid.
    if (mnLevel == 0) {
        mdtLevel1Start = mdtSelected;
        mnLevel = 1;
        mpPrevious->setEnabled(true);
    } else if (mnLevel == 1) {
        mnLevel = 2;
    } else {
        accept();
        return;
    }
    // The new grid starts at the time shown in the clicked cell, which may be later than its slot
    // start.
    loadThumbnails(mpChannel, mdtSelected, mnLevel);
}

void tcEZSearchDlg::slot_dialogClicked(QAbstractButton *apButton)
{
    if (mpUi->buttonBox->buttonRole(apButton) != QDialogButtonBox::ResetRole)
        return;
    if (mnLevel == 1) {
        mnLevel = 0;
        mdtSpanStart.setTime(QTime(0, 0));
        apButton->setEnabled(false);
    } else if (mnLevel == 2) {
        mnLevel = 1;
        // After double clicks on 13:20 at level 0 and 13:40 at level 1, Previous goes back to the
        // grid from 13:20. Only the time is copied; the date stays that of mdtSpanStart.
        mdtSpanStart.setTime(mdtLevel1Start.time());
    } else {
        return;
    }
    loadThumbnails(mpChannel, mdtSpanStart, mnLevel);
}
