// The thumbnail search dialog against the maker's server stand-in behind lighttpd's
// Digest login and an unreachable duke recorder: opening and the takeover of playback,
// the three levels, the cache, unanswered and unsendable thumbnails, "No Nodes Found".
#include "peerskip.h"
#include "../ui/uitestdb.h"

#include "connections.h"
#include "constants.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "ezsearchdlg.h"
#include "ezsearchhook.h"
#include "ezsearchregister.h"
#include "hovericons.h"
#include "ipcamera.h"
#include "windowshot.h"
#include "layoutrecord.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"
#include "messagebox.h"
#include "videoviewer.h"
#include "windowparts.h"

#include <QDialogButtonBox>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

namespace {
const QString kPeer = QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py");
const QDate kDay(2026, 3, 14);

// Builds a moment on kDay in local time. The recordings, the expected requests and the accepted
// time all go through it, and whatever is compared with the peer's log is converted to UTC first.
QDateTime at(int h, int m, int s) { return QDateTime(kDay, QTime(h, m, s)); }

// Stands in for the playback controller.
class tcFakeController : public tcPlayControllerPart
{
public:
    QObject mObject;
    // The played set as the dialog last left it. playedNodes() hands it back, so a later narrowing
    // starts from the previous one and not from the layout.
    QMap<QString, QSharedPointer<VideoNode>> mmNodes;
    QList<QPair<QDateTime, bool>> mlStarts;
    QList<int> mlJumps;
    int mnSetNodes = 0;

    void reset()
    {
        mmNodes.clear();
        mlStarts.clear();
        mlJumps.clear();
        mnSetNodes = 0;
    }

    QObject *object() override { return &mObject; }
    // Becomes true with the first startPlayback() and stays so until reset(), because
    // stopPlayback() records nothing.
    bool isActive() const override { return !mlStarts.isEmpty(); }
    bool isPaused() const override { return false; }
    void startPlayback(const QDateTime &adtTime, bool abFlag) override { mlStarts.append({adtTime, abFlag}); }
    void stopPlayback() override {}
    void jumpToTime(int aiSeconds) override { mlJumps.append(aiSeconds); }
    int pendingSearches() const override { return 0; }
    int playedNodeCount() const override { return mmNodes.size(); }
    QMap<QString, QSharedPointer<VideoNode>> playedNodes() const override { return mmNodes; }
    void setPlayedNodes(const QMap<QString, QSharedPointer<VideoNode>> &amNodes) override
    {
        // Counted apart from the contents, so a test can tell "never called" from "called with an
        // empty map".
        ++mnSetNodes;
        mmNodes = amNodes;
    }
    bool runDateDialog(QWidget *, const QSharedPointer<LayoutRecord> &, QDateTime &, QByteArray &) override
    {
        return false;
    }
};

// Recorded from 10:20 to 10:40, one segment starting at 10:20:03.
void seedDay(const tpNetNode &apNode, const tpVideoNode &apChannel)
{
    // One byte stands for 15 seconds, so a day needs 5760 cells and 6000 leave room to spare. The
    // loop sets cells 2480 (10:20:00) up to but not including 2560 (10:40:00).
    QByteArray bar(6000, '\0');
    for (int cell = (10 * 3600 + 20 * 60) / 15; cell < (10 * 3600 + 40 * 60) / 15; ++cell)
        bar[cell] = 1;
    // The segment starts three seconds after the bar does, which lets the tests see that a
    // thumbnail takes the time of the segment and not of the bar cell. Its length of 1197 seconds
    // ends it at 10:40:00, where the bar ends too.
    RecordingSegmentRecord seg;
    seg.start = at(10, 20, 3).toUTC();
    seg.len = 1197;
    seg.type = 1;
    // The days of a month are a bit mask with day 1 in bit 0, so the 14th is bit 13.
    apNode->addRecordingDays(1 << (kDay.day() - 1), monthKey(kDay), apChannel->channelKey());
    apNode->setRecordings({seg}, bar, monthKey(kDay), kDay.day(), apChannel->channelKey());
}

// The expected peer log line of a thumbnail request.
QString requestLine(const QDateTime &adtMoment, int anInterval)
{
    return QStringLiteral("ezsearch/1/3?start=%1&interval=%2&count=1&source=server")
        .arg(adtMoment.toUTC().toString(Qt::ISODate))
        .arg(anInterval);
}

// Gives an invalid colour while the label has no picture, so isValid() on the result also serves
// as the check that a picture has arrived.
QColor centre(const QLabel *apLabel)
{
    const QPixmap pix = apLabel->pixmap(Qt::ReturnByValue);
    const QImage img = pix.toImage();
    return img.isNull() ? QColor() : QColor(img.pixel(img.width() / 2, img.height() / 2));
}

// The tolerance must stay below the step between neighbouring slots. At level 1 they are 150
// seconds apart, which moves the minute by 2 or 3 (8 or 12 in green) and the second by 30 (120 in
// blue), so a picture one slot off still fails.
bool near(int a, int b) { return qAbs(a - b) <= 6; }

} // namespace

class tst_EzSearchDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openingTakesOverPlayback();
    void dayGridAsksOnlyCoveredHours();
    void levelsPreviousAndAcceptance();
    void picturesLandOnTheirSlots();
    void revisitAsksNothing();
    void unansweredThumbnailTimesOut();
    void unsendableAnsweredAtOnce();
    void lateAnswerShownWhenCurrent();
    void thumbnailThatIsNoPicture();
    void cancelRejects();
    void ericRecorderGetsOneOwnConnection();
    void recorderRemovedMidPass();
    void channelWithoutRecordingDaysAsksNothing();
    void noNodesFoundReturnsUnshown();

private:
    QSharedPointer<LayoutRecord> layoutOf(const QList<tpVideoNode> &alSources) const;
    tcEZSearchDlg *open(const QList<tpVideoNode> &alSources);
    void doubleClick(int anIndex);
    QStringList thumbRequests() const;

    tcTestSettingsDb mDb;
    tcLighttpdPeer mPeer;
    quint16 mnPort = 0;
    QString mstrJpeg;
    tpCQServer mpServer;
    tpDVRecorder mpDuke;
    tpVideoNode mpDoor;
    tpVideoNode mpDukeCh;
    tpDVRecorder mpEric;
    tpDVRecorder mpEricGone;
    QSharedPointer<Connections> mpConnections;
    tcFakeController mController;
    // Owned by the test object: open() creates it and cleanup() deletes it, also after a check has
    // failed halfway. A test should therefore call open() only once.
    tcEZSearchDlg *mpDlg = nullptr;
    // Filled by the message box hook and emptied by init(), so it holds the boxes of the current
    // test only.
    QList<tnMsgBox::tsBoxRequest> mlBoxes;
};

void tst_EzSearchDlg::initTestCase()
{
    // Keeps a proxy configured on the machine from catching the loopback requests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    qRegisterMetaType<tsSnapshotRequest>("tsSnapshotRequest");
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER("lighttpd with CGI and TLS modules is not installed");
    // Answers Ok in place of a user, so a box cannot hold up the run, and keeps the request for
    // the test to compare.
    tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
        mlBoxes.append(r);
        return QMessageBox::Ok;
    });
    // The listener is added before the start, and its port goes into the host data of the server
    // node further down.
    mnPort = mPeer.addListener(tcLighttpdPeer::eAuthDigest);
    QVERIFY2(mPeer.start(kPeer), mPeer.output().constData());
    mstrJpeg = mPeer.stateDir() + QStringLiteral("/frame.jpg");
    // Makes the single 64x48 JPEG that init() names in the peer's "frames" state. The exit code is
    // compared with 0, so a missing or failing ffmpeg stops the run here and not later as a
    // puzzling time-out.
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=1",
                                          "-frames:v", "1", "-c:v", "mjpeg", "-f", "mjpeg", mstrJpeg}),
             0);

    CqlDb *db = mDb.open();
    QVERIFY(db);
    mpServer = qSharedPointerCast<CQServer>(
        NetNode::createNode(eNodeCQServer, cqLoopbackHost(mnPort), QStringLiteral("Server"), ""));
    QJsonArray names;
    // Only channel 3 gets a name of its own. It reappears in the channel list as "3-Door", after
    // the server and site names.
    for (int ch = 1; ch <= 3; ++ch)
        names.append(QJsonObject{{"channel", ch}, {"name", ch == 3 ? "Door" : QString("Ch%1").arg(ch)}});
    const tpCQSite lobby = tpCQSite::create(
        QJsonObject{{"name", "Lobby"}, {"siteid", 1}, {"channels", 3}, {"channelnames", names}}, "Server");
    CQSite::tieChannels(lobby);
    mpServer->updateSites({{1, lobby}});
    QVERIFY(db->insert(mpServer));
    mpDoor = mpServer->videoNode(1, 3);
    QVERIFY(mpDoor);
    seedDay(mpServer, mpDoor);

    // Port 1 on the loopback host, where no recorder is expected to answer. Duke and both eric
    // recorders share it, so their thumbnails can only end by time-out or as unsendable.
    tsHostInfo away = cqLoopbackHost(1);
    mpDuke = tpDVRecorder(new DVRecorder(QStringLiteral("Duke"), away, tnConst::kFamilyDuke));
    mpDukeCh = mpDuke->channel(2);
    mpDukeCh->mChInfo.name = QStringLiteral("Back");
    mpDukeCh->setEnabled(true);
    QVERIFY(db->insert(mpDuke));
    // Duke gets the same covered hour as the door channel, so its day grid also asks for slot 10
    // alone.
    seedDay(mpDuke, mpDukeCh);

    // Two eric recorders nobody answers for; only the first is in the settings.
    mpEric = tpDVRecorder(new DVRecorder(QStringLiteral("Eric"), away, tnConst::kFamilyEric));
    mpEricGone = tpDVRecorder(new DVRecorder(QStringLiteral("EricGone"), away, tnConst::kFamilyEric));
    for (const tpDVRecorder &r : {mpEric, mpEricGone})
        for (int ch = 0; ch < 2; ++ch) {
            r->channel(ch)->mChInfo.name = QStringLiteral("E%1").arg(ch);
            r->channel(ch)->setEnabled(true);
        }
    // mpEricGone is deliberately not inserted, though it does get an entry in the connections
    // below. That difference is what ericRecorderGetsOneOwnConnection() relies on for its last
    // channel.
    QVERIFY(db->insert(mpEric));

    mpConnections = QSharedPointer<Connections>::create();
    mpConnections->addServer(mpServer, false);
    mpConnections->addRecorder(mpDuke, false);
    mpConnections->addRecorder(mpEric, false);
    mpConnections->addRecorder(mpEricGone, false);
    QVERIFY(mpConnections->getConnection("Server"));
    QVERIFY(mpConnections->getConnection("Duke"));
}

void tst_EzSearchDlg::init()
{
    mPeer.clearRequestLog();
    // The peer's state outlives a test, so a delay or the clock mode set by the previous one has
    // to be emptied here. The same holds for "frames" on the next line.
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), ""));
    QVERIFY(mPeer.writeState(QStringLiteral("frames"), "7 " + mstrJpeg.toUtf8() + "\n"));
    mController.reset();
    mlBoxes.clear();
    // recorderRemovedMidPass() takes "Server" out of the shared connections. It must be back
    // before the last line of this function, which uses the connection without a check.
    if (!mpConnections->getConnection(QStringLiteral("Server")))
        mpConnections->addServer(mpServer, false);
    // Generous: a loaded machine must not turn a slow answer into a time-out (the peer's CGI runs
    // ffmpeg for a clock picture), neither the queue's nor the connection's.
    tcEZSearchDlg::setSnapshotTimeoutMs(60000);
    mpConnections->getConnection(QStringLiteral("Server"))->setRequestTimeoutMs(60000);
}

void tst_EzSearchDlg::cleanup()
{
    delete mpDlg;
    mpDlg = nullptr;
}

QSharedPointer<LayoutRecord> tst_EzSearchDlg::layoutOf(const QList<tpVideoNode> &alSources) const
{
    // The sources fill the layout from position 0 in the order given. The dialog sorts its list
    // itself, so a test must not expect this order in the tree.
    auto layout = QSharedPointer<LayoutRecord>::create(2, 2, 1, QStringLiteral("Play"));
    for (int i = 0; i < alSources.size(); ++i)
        layout->setSource(i, alSources.at(i));
    return layout;
}

tcEZSearchDlg *tst_EzSearchDlg::open(const QList<tpVideoNode> &alSources)
{
    // The services put the shared connections and the fake controller into the dialog, which is
    // how the tests see its playback calls.
    tsEzSearchServices services;
    services.connections = mpConnections;
    services.controller = &mController;
    mpDlg = new tcEZSearchDlg(layoutOf(alSources), kDay, nullptr, services);
    // A dialog without channels is left unshown, as noNodesFoundReturnsUnshown() expects.
    // Otherwise show() is used and not exec(), so that control returns to the test while the
    // dialog works.
    if (mpDlg->hasChannels()) {
        mpDlg->show();
        // Waiting runs the event loop, so requests may already be sent or answered when open()
        // returns. A window that is not exposed gives only a warning, as the function has to
        // return the dialog.
        if (!QTest::qWaitForWindowExposed(mpDlg))
            qWarning() << "dialog not exposed";
    }
    return mpDlg;
}

void tst_EzSearchDlg::doubleClick(int anIndex)
{
    // As a pointer does it: press and release, then the double click.
    tcClickableLabel *label = mpDlg->imageLabels().at(anIndex);
    // This first click already makes the controller jump, so one call can add more than one entry
    // to mlJumps. Tests therefore look at the last entry after a double click.
    QTest::mouseClick(label, Qt::LeftButton);
    QTest::mouseDClick(label, Qt::LeftButton);
}

QStringList tst_EzSearchDlg::thumbRequests() const
{
    QStringList out;
    for (const QString &line : mPeer.requestLog())
        if (line.startsWith(QLatin1String("ezsearch/")))
            out << line;
    return out;
}

void tst_EzSearchDlg::openingTakesOverPlayback()
{
    open({mpDukeCh, mpDoor});
    // Sorted by key: "Duke" before "Server"; nothing preselected, so the first.
    QTreeWidget *tree = mpDlg->channelList();
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral(" 2) Server : Lobby :  3-Door"));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    QCOMPARE(mpDlg->channel()->fullId(), mpDukeCh->fullId());
    // Two channels went in and one remains in the played set: the selected one.
    QCOMPARE(mController.mmNodes.size(), 1);
    QCOMPARE(mController.mmNodes.first()->fullId(), mpDukeCh->fullId());
    QCOMPARE(mController.mlStarts.size(), 1);
    QCOMPARE(mController.mlStarts.first().first, at(0, 0, 0));
    QCOMPARE(mController.mlStarts.first().second, false);
    QVERIFY(!mpDlg->previousButton()->isEnabled());
    QCOMPARE(mpDlg->previousButton()->text(), QStringLiteral("Previous"));
    QCOMPARE(mpDlg->preview()->source()->fullId(), mpDukeCh->fullId());

    // Taking the other channel narrows the played set again and restarts at midnight.
    tree->setCurrentItem(tree->topLevelItem(1));
    QCOMPARE(mpDlg->channel()->fullId(), mpDoor->fullId());
    QCOMPARE(mController.mmNodes.first()->fullId(), mpDoor->fullId());
    QCOMPARE(mController.mlStarts.size(), 2);
    QCOMPARE(mpDlg->preview()->source()->fullId(), mpDoor->fullId());
}

void tst_EzSearchDlg::dayGridAsksOnlyCoveredHours()
{
    open({mpDoor});
    // The picture is awaited before the log is read. By then the request has certainly been
    // logged, and a surplus request for an hour without recordings would show up in the
    // comparison.
    QTRY_VERIFY_WITH_TIMEOUT(centre(mpDlg->imageLabels().at(10)).isValid(), 30000);
    QCOMPARE(thumbRequests(), QStringList{requestLine(at(10, 20, 3), 3600)});
    shot(mpDlg, QStringLiteral("ezsearch-day"));
    for (int i = 0; i < 24; ++i) {
        // Slot 10 carries the start of its first recording, 10:20:03, while the hours without
        // recordings show the full hour.
        QCOMPARE(mpDlg->timeLabels().at(i)->text(),
                 i == 10 ? QStringLiteral("10:20:03") : QTime(i, 0).toString("hh:mm:ss"));
        if (i != 10) {
            QVERIFY(mpDlg->imageLabels().at(i)->text().isEmpty());
            QVERIFY(mpDlg->imageLabels().at(i)->pixmap(Qt::ReturnByValue).isNull());
        }
    }
}

void tst_EzSearchDlg::levelsPreviousAndAcceptance()
{
    open({mpDoor});
    // An empty text means that "Loading..." has gone. The wait is needed because clicks are
    // ignored while a request is out.
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().at(10)->text().isEmpty(), 30000);
    // Level 1 starts at the thumbnail's own time and asks every slot.
    doubleClick(10);
    QCOMPARE(mpDlg->level(), 1);
    QVERIFY(mpDlg->previousButton()->isEnabled());
    // Jumps are in seconds since midnight: 10:20:03 is 37203.
    QCOMPARE(mController.mlJumps.last(), (10 * 60 + 20) * 60 + 3);
    QCOMPARE(mpDlg->timeLabels().first()->text(), QStringLiteral("10:20:03"));
    // Level 1 has 24 slots of 150 seconds, one hour in all. The last starts 23 * 150 = 3450
    // seconds after the first, so 10:20:03 becomes 11:17:33.
    QCOMPARE(mpDlg->timeLabels().last()->text(), QStringLiteral("11:17:33"));
    // One request from the day grid and 24 from level 1. The moment 10:20:03 is asked again, since
    // the interval is now 150 and no longer 3600.
    QTRY_COMPARE_WITH_TIMEOUT(thumbRequests().size(), 25, 60000);
    QCOMPARE(thumbRequests().at(1), requestLine(at(10, 20, 3), 150));
    QCOMPARE(thumbRequests().last(), requestLine(at(11, 17, 33), 150));
    // The log shows a request before its answer arrives, so the 25 lines alone do not mean the
    // grid is ready for the next double click.
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().last()->text().isEmpty(), 30000);

    // Level 2 from 12 minutes before the clicked thumbnail (10:30:03).
    doubleClick(4);
    QCOMPARE(mpDlg->level(), 2);
    QCOMPARE(mpDlg->timeLabels().first()->text(), QStringLiteral("10:18:03"));
    QCOMPARE(mpDlg->timeLabels().last()->text(), QStringLiteral("10:41:03"));
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().last()->text().isEmpty(), 60000);

    // Previous: back to the level-1 grid, then to the whole day.
    QTest::mouseClick(mpDlg->previousButton(), Qt::LeftButton);
    QCOMPARE(mpDlg->level(), 1);
    QCOMPARE(mpDlg->timeLabels().first()->text(), QStringLiteral("10:20:03"));
    QTest::mouseClick(mpDlg->previousButton(), Qt::LeftButton);
    QCOMPARE(mpDlg->level(), 0);
    QVERIFY(!mpDlg->previousButton()->isEnabled());
    QCOMPARE(mpDlg->timeLabels().first()->text(), QStringLiteral("00:00:00"));

    // Down again and a double click at level 2 accepts with that thumbnail's time.
    doubleClick(10);
    doubleClick(4);
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().last()->text().isEmpty(), 60000);
    // Slot 7 of level 2 is 10:18:03 plus seven minutes, 10:25:03. There is no deeper level, so the
    // dialog closes with this time.
    doubleClick(7);
    QCOMPARE(mpDlg->result(), int(QDialog::Accepted));
    QCOMPARE(mpDlg->selectedTime(), at(10, 25, 3));
    QCOMPARE(mController.mlJumps.last(), (10 * 60 + 25) * 60 + 3);
}

void tst_EzSearchDlg::picturesLandOnTheirSlots()
{
    // In this mode the peer paints the requested moment into the picture, which shows whether an
    // answer was put on the wrong slot. The ordinary frame looks the same everywhere and could not
    // show that.
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), "thumb=clock\n"));
    open({mpDoor});
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().at(10)->text().isEmpty(), 30000);
    doubleClick(10);
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().last()->text().isEmpty(), 120000);
    for (int i = 0; i < 24; ++i) {
        const QDateTime asked = at(10, 20, 3).addSecs(150 * i).toUTC();
        const QColor c = centre(mpDlg->imageLabels().at(i));
        QVERIFY2(c.isValid(), qPrintable(QStringLiteral("slot %1: \"%2\"").arg(i).arg(mpDlg->imageLabels().at(i)->text())));
        // Red is the UTC hour times 10, green the minute times 4 and blue the second times 4, all
        // within 0 to 255. Slot 4 has second 3, for example, so its blue should be about 12.
        QVERIFY2(near(c.red(), asked.time().hour() * 10) && near(c.green(), asked.time().minute() * 4) &&
                     near(c.blue(), asked.time().second() * 4),
                 qPrintable(QStringLiteral("slot %1: %2").arg(i).arg(c.name())));
    }
    shot(mpDlg, QStringLiteral("ezsearch-level1"));
}

void tst_EzSearchDlg::revisitAsksNothing()
{
    open({mpDoor});
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().at(10)->text().isEmpty(), 30000);
    doubleClick(10);
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().last()->text().isEmpty(), 60000);
    const int asked = thumbRequests().size();
    const int sent = mpDlg->queue().sentCount();
    QTest::mouseClick(mpDlg->previousButton(), Qt::LeftButton);
    // The labels are checked straight after this without running a wait, so the pictures have to
    // come from the cache during the double click itself.
    doubleClick(10);
    QCOMPARE(mpDlg->level(), 1);
    for (tcClickableLabel *label : mpDlg->imageLabels()) {
        QVERIFY(label->text().isEmpty());
        QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
    }
    // The queue's own count is checked besides the peer's log, because a request just sent might
    // not have reached the log yet.
    QCOMPARE(mpDlg->queue().sentCount(), sent);
    QVERIFY(!mpDlg->queue().hasOutstanding());
    QCOMPARE(thumbRequests().size(), asked);
}

void tst_EzSearchDlg::unansweredThumbnailTimesOut()
{
    // Ten minutes, so that the request surely stays out while the ignored click is tried. The
    // time-out is shortened on the running queue afterwards.
    tcEZSearchDlg::setSnapshotTimeoutMs(600000);
    open({mpDukeCh});
    tcClickableLabel *ten = mpDlg->imageLabels().at(10);
    QCOMPARE(ten->text(), tcEZSearchDlg::kLoading);
    // While the last request is out, clicks are ignored.
    QTest::mouseClick(mpDlg->imageLabels().at(3), Qt::LeftButton);
    QVERIFY(mController.mlJumps.isEmpty());
    mpDlg->queue().setTimeoutMs(300); // restarts the running time-out
    QTRY_COMPARE_WITH_TIMEOUT(ten->text(), tcEZSearchDlg::kNoData, 30000);
    QCOMPARE(mpDlg->queue().timeoutCount(), 1);
    // A thumbnail without data does not lock the grid.
    QTest::mouseClick(mpDlg->imageLabels().at(3), Qt::LeftButton);
    // Exactly one jump, to 03:00:00. The earlier click on the same slot has left no trace.
    QCOMPARE(mController.mlJumps, QList<int>{3 * 3600});
    QCOMPARE(mpDlg->imageLabels().at(3)->lineWidth(), 3);
    QCOMPARE(ten->lineWidth(), 1);
    // Level 1: every slot asked, one after another, each ends in "No data available.".
    doubleClick(10);
    QTRY_COMPARE_WITH_TIMEOUT(mpDlg->imageLabels().last()->text(), tcEZSearchDlg::kNoData, 60000);
    for (tcClickableLabel *label : mpDlg->imageLabels())
        QCOMPARE(label->text(), tcEZSearchDlg::kNoData);
    // One time-out from the day grid and 24 from level 1. At 300 ms each, one after another, the
    // level takes about seven seconds.
    QCOMPARE(mpDlg->queue().timeoutCount(), 25);
}

void tst_EzSearchDlg::unsendableAnsweredAtOnce()
{
    // A channel whose owner has no registered connection.
    const tpVideoNode ghost(new DVChannel(QStringLiteral("Hall"), 1, QStringLiteral("Ghost")));
    open({ghost});
    QCOMPARE(mpDlg->channel()->fullId(), ghost->fullId());
    QVERIFY(mpDlg->imageLabels().at(0)->text().isEmpty()); // no coverage: nothing asked
    // An empty slot can be opened as well. Level 1 asks for every slot whatever the coverage,
    // which is how requests arise for a channel without recordings.
    doubleClick(0);
    QCOMPARE(mpDlg->level(), 1);
    // Checked without waiting: all 24 slots must be settled by the time the double click returns.
    for (tcClickableLabel *label : mpDlg->imageLabels())
        QCOMPARE(label->text(), tcEZSearchDlg::kNoData);
    QCOMPARE(mpDlg->queue().unsendableCount(), 24);
    QVERIFY(!mpDlg->queue().hasOutstanding());
}

void tst_EzSearchDlg::lateAnswerShownWhenCurrent()
{
    // Only the queue gives up after 200 ms. The connection keeps the 60 seconds from init(), so
    // the answer that the peer delays by three seconds still gets through.
    tcEZSearchDlg::setSnapshotTimeoutMs(200);
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), "thumb_delay_ms=3000\n"));
    open({mpDoor});
    tcClickableLabel *ten = mpDlg->imageLabels().at(10);
    QTRY_COMPARE_WITH_TIMEOUT(ten->text(), tcEZSearchDlg::kNoData, 30000);
    // The answer after its time-out is still current: shown, cached, and it sends nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!ten->pixmap(Qt::ReturnByValue).isNull(), 30000);
    QVERIFY(ten->text().isEmpty());
    QCOMPARE(mpDlg->queue().lateCount(), 1);
    QCOMPARE(mpDlg->queue().sentCount(), 1);
    QCOMPARE(thumbRequests().size(), 1);
}

void tst_EzSearchDlg::thumbnailThatIsNoPicture()
{
    // Points the peer at its own request log, so it answers with text where a JPEG belongs.
    QVERIFY(mPeer.writeState(QStringLiteral("frames"), "7 " + mPeer.stateDir().toUtf8() + "/requests.log\n"));
    open({mpDoor});
    tcClickableLabel *ten = mpDlg->imageLabels().at(10);
    QTRY_VERIFY_WITH_TIMEOUT(ten->text().isEmpty(), 30000);
    // The request counts as answered, not as failed: the slot ends up blank, without a picture and
    // without "No data available.".
    QVERIFY(ten->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(mpDlg->queue().answeredCount(), 1);
}

void tst_EzSearchDlg::cancelRejects()
{
    open({mpDoor});
    QTest::mouseClick(mpDlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    QCOMPARE(mpDlg->result(), int(QDialog::Rejected));
    QVERIFY(!mpDlg->isVisible());
}

// Its recorder never answers here; what counts is the connection the dialog makes for it.
void tst_EzSearchDlg::ericRecorderGetsOneOwnConnection()
{
    tcEZSearchDlg::setSnapshotTimeoutMs(100);
    const tpVideoNode a = mpEric->channel(0), b = mpEric->channel(1);
    const tpVideoNode gone = mpEricGone->channel(0);
    open({a, b, gone});
    QCOMPARE(mpDlg->channel()->fullId(), a->fullId());
    // These channels have no recordings, so the day grid sends nothing and slot 0 can be opened at
    // once. The 24 requests of level 1 are what makes the dialog set up the connection.
    doubleClick(0);
    QTRY_COMPARE_WITH_TIMEOUT(mpDlg->imageLabels().last()->text(), tcEZSearchDlg::kNoData, 60000);
    QCOMPARE(mpDlg->ericConnectionCount(), 1);
    mpDlg->channelList()->setCurrentItem(mpDlg->channelList()->topLevelItem(1));
    QCOMPARE(mpDlg->channel()->fullId(), b->fullId());
    doubleClick(0);
    QTRY_COMPARE_WITH_TIMEOUT(mpDlg->imageLabels().last()->text(), tcEZSearchDlg::kNoData, 60000);
    // The second channel belongs to the same recorder and uses the connection made for the first.
    QCOMPARE(mpDlg->ericConnectionCount(), 1);
    // All requests so far were really sent and ran into the time-out, which sets them apart from
    // the 24 of the last channel.
    QCOMPARE(mpDlg->queue().unsendableCount(), 0);
    // An eric name without a recorder in the settings is answered at once.
    mpDlg->channelList()->setCurrentItem(mpDlg->channelList()->topLevelItem(2));
    QCOMPARE(mpDlg->channel()->fullId(), gone->fullId());
    doubleClick(0);
    QTRY_COMPARE_WITH_TIMEOUT(mpDlg->imageLabels().last()->text(), tcEZSearchDlg::kNoData, 60000);
    QCOMPARE(mpDlg->queue().unsendableCount(), 24);
    QCOMPARE(mpDlg->ericConnectionCount(), 1);
}

void tst_EzSearchDlg::recorderRemovedMidPass()
{
    // Long enough for answers delayed by 300 ms to arrive in time, so the pass is cut short by the
    // removal and not by time-outs.
    tcEZSearchDlg::setSnapshotTimeoutMs(2000);
    open({mpDoor});
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().at(10)->text().isEmpty(), 30000);
    QVERIFY(mPeer.writeState(QStringLiteral("mode"), "thumb_delay_ms=300\n"));
    doubleClick(10);
    // One request for the day grid and at least three of level 1, so the recorder disappears with
    // most of the grid still waiting.
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->queue().sentCount() >= 4, 60000);
    mpConnections->remove(QStringLiteral("Server"));
    // The pass ends: nothing keeps "Loading...", the rest is answered at once.
    QTRY_VERIFY_WITH_TIMEOUT(!mpDlg->queue().hasOutstanding() && mpDlg->queue().pendingCount() == 0, 60000);
    for (tcClickableLabel *label : mpDlg->imageLabels())
        QVERIFY(label->text() != tcEZSearchDlg::kLoading);
    QVERIFY(mpDlg->queue().unsendableCount() > 0);
    QCOMPARE(mpDlg->imageLabels().last()->text(), tcEZSearchDlg::kNoData);
}

void tst_EzSearchDlg::channelWithoutRecordingDaysAsksNothing()
{
    const tpVideoNode bare = mpEric->channel(0);
    open({mpDoor, bare});
    // The eric channel was passed second but sorts before "Server", so it is the one selected on
    // opening.
    QCOMPARE(mpDlg->channel()->fullId(), bare->fullId());
    QCOMPARE(mpDlg->queue().sentCount(), 0);
    QTreeWidget *tree = mpDlg->channelList();
    tree->setCurrentItem(tree->topLevelItem(1));
    QCOMPARE(mpDlg->imageLabels().at(10)->text(), tcEZSearchDlg::kLoading);
    QTRY_VERIFY_WITH_TIMEOUT(mpDlg->imageLabels().at(10)->text().isEmpty(), 30000);
    doubleClick(10);
    QVERIFY(mpDlg->previousButton()->isEnabled());
    // The pass has to be over before the count is taken, or requests still in line would raise it
    // after the switch.
    QTRY_VERIFY_WITH_TIMEOUT(!mpDlg->queue().hasOutstanding() && !mpDlg->queue().pendingCount(), 60000);
    const int sent = mpDlg->queue().sentCount();
    // Back to the channel without recording days: the covered day of the other one is not kept.
    tree->setCurrentItem(tree->topLevelItem(0));
    QCOMPARE(mpDlg->level(), 0);
    QVERIFY(!mpDlg->previousButton()->isEnabled());
    QCOMPARE(mpDlg->queue().sentCount(), sent);
    for (int i = 0; i < 24; ++i) {
        QVERIFY(mpDlg->imageLabels().at(i)->text().isEmpty());
        // Slot 10 is back to 10:00:00. A coverage kept from the door channel would show 10:20:03
        // here.
        QCOMPARE(mpDlg->timeLabels().at(i)->text(), QTime(i, 0).toString("hh:mm:ss"));
    }
}

void tst_EzSearchDlg::noNodesFoundReturnsUnshown()
{
    const tpNetNode camera = NetNode::adopt(new IPCamera(QStringLiteral("Cam"), tsHostInfo()));
    open({camera.dynamicCast<VideoNode>()});
    QCOMPARE(mlBoxes.size(), 1);
    QCOMPARE(mlBoxes.first().strTitle, QStringLiteral("No Nodes Found"));
    QCOMPARE(mlBoxes.first().strText, QStringLiteral("There were no available nodes to search."));
    QCOMPARE(mlBoxes.first().eIcon, QMessageBox::Warning);
    // With no channels exec() returns at once; if it waited for input, the test would hang here.
    QCOMPARE(mpDlg->exec(), int(QDialog::Rejected));
    QVERIFY(!mpDlg->isVisible());
    // The controller is untouched, so a failed opening leaves the current playback as it was.
    QCOMPARE(mController.mnSetNodes, 0);
    QVERIFY(mController.mlStarts.isEmpty());

    // The registered opener runs and deletes it the same way.
    registerEzSearch();
    QVERIFY(ezSearchOpener());
    QDateTime chosen;
    // The opener reports failure and leaves the time unset. The second box in the list shows that
    // it built a dialog of its own.
    QVERIFY(!ezSearchOpener()(nullptr, layoutOf({camera.dynamicCast<VideoNode>()}), kDay, chosen));
    QVERIFY(!chosen.isValid());
    QCOMPARE(mlBoxes.size(), 2);
}

QTEST_MAIN(tst_EzSearchDlg)
#include "tst_ezsearchdlg.moc"
