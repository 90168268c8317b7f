// Live captures in the main window, with IP cameras served by GStreamer's RTSP server: a capture whose
// tile is removed, one that runs on while another layout is shown, one whose folder cannot be made,
// one whose camera goes away, hangs or ends its stream, each checked by ffprobe where the operator is
// told it is; a tile enlarged while it captures, which takes the Main stream once the capture ends; the
// operator's own commands on a capturing camera (the site tree's Edit, Refresh, Disconnect and Delete, a
// grid button, Playback with its date dialog cancelled); a capturing camera dropped from the site tree
// onto another tile; the status bar's mode buttons, which go on showing the wall's mode after a
// declined or refused Playback, and a LIVE on a live wall, which restarts nothing; and a tile's Remove
// All whose capture question is answered No.
#include "../playback/clipfixture.h"
#include "peerskip.h"
#include "uitestdb.h"
#include "treecommand.h"

#include "clipexporter.h"
#include "connections.h"
#include "constants.h"
#include "exporterregistration.h"
#include "ipcamera.h"
#include "layoutmgr.h"
#include "layouttiles.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "peerprocess.h"
#include "registerplayback.h"
#include "rtspstream.h"
#include "rtspstreamer.h"
#include "serversitedlg.h"
#include "serversitestree.h"
#include "sitecommands.h"
#include "statusbar.h"
#include "svglabelbutton.h"
#include "uiforms.h"
#include "videoviewer.h"
#include "videowidget.h"
#include "windowparts.h"

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonDocument>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Stands in for the playback controller: its date dialog is accepted at once and playback runs
// until it is stopped.
class tcAcceptingPlayback : public QObject, public tcPlayControllerPart
{
    Q_OBJECT
public:
    explicit tcAcceptingPlayback(QObject *apParent) : QObject(apParent) {}
    QObject *object() override { return this; }
    bool isActive() const override { return mbActive; }
    bool isPaused() const override { return false; }
    void startPlayback(const QDateTime &, bool) override { mbActive = true; }
    void stopPlayback() override { mbActive = false; }
    void jumpToTime(int) override {}
    int pendingSearches() const override { return 0; }
    int playedNodeCount() const override { return 1; }
    QMap<QString, QSharedPointer<VideoNode>> playedNodes() const override { return {}; }
    void setPlayedNodes(const QMap<QString, QSharedPointer<VideoNode>> &) override {}
    bool runDateDialog(QWidget *, const QSharedPointer<LayoutRecord> &, QDateTime &arTime, QByteArray &) override
    {
        arTime = QDateTime(QDate(2026, 3, 14), QTime(10, 20));
        return true;
    }

signals:
    void sig_speedChanged(int);
    void sig_playTimer(int, int);

public slots:
    void slot_playerButtonClicked(int) {}
    void slot_playSpeed(int) {}

private:
    bool mbActive = false;
};

class tst_MainWindowCaptures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void removedTileFinishesItsCapture();
    void captureOutsideItsFolderSaysWhere();
    void exitFinishesCapturesOfEveryLayout();
    void windowGoneWithoutClosingFinishesCaptures();
    void captureEndsWithItsCamera_data();
    void captureEndsWithItsCamera();
    void enlargedCaptureTakesMainStreamWhenItEnds();
    void deviceCommandAsksBeforeEndingCapture_data();
    void deviceCommandAsksBeforeEndingCapture();
    void capturingCameraDroppedElsewhere_data();
    void capturingCameraDroppedElsewhere();
    void deleteAsksForCaptureOfLayoutNotShown();
    void liveWallStaysAsItWas_data();
    void liveWallStaysAsItWas();
    void refusedPlaybackKeepsPlaybackShown();
    void removeAllKeepsDeclinedCapture_data();
    void removeAllKeepsDeclinedCapture();

private:
    tpVideoViewer tileAt(int aiIndex) const;
    // Drops the camera on the tile, waits for its pictures and begins a capture: the tile's worker.
    tpRTSPStreamer beginCapture(const QString &astrCamera, int aiCell);
    // Waits until the worker's stream has handed its capture that many more frames (25 a second).
    bool waitForCaptured(const tpRTSPStreamer &apWorker, int anFrames);
    // The capture's clip as it stands: its hidden temporary file, then its final name.
    QStringList capturesFolder() const;
    // ffprobe reads a finished clip: some seconds and a frame for each 40 ms of them.
    void verifyFinished(const QString &astrClip, double adAtLeastSeconds);
    // Triggers that entry of the site tree's context menu on the device's item.
    void treeCommand(const QString &astrDevice, const QString &astrEntry);
    // The status bar's Playback, its date dialog answered Cancel.
    void cancelPlayback();
    // "Save Layout As...", its name prompt answered with that name.
    void saveLayoutAs(const QString &astrName);
    // A device's row as the settings file holds it (empty when it holds none).
    static QByteArray storedInFile(const QString &astrName);
    // The source ids of the first page of a layout's base grid as the settings file holds it.
    static QStringList storedPage(const QString &astrLayout);
    // The layouts tree's selected layout (empty when none is).
    QString selectedLayout() const;
    // The peer's DESCRIBE, SETUP and PLAY requests so far.
    int peerSessionRequests();

    QTemporaryDir mHome;
    tcTestSettingsDb mDb;
    tcGstRtspPeer mPeer;
    QStringList mlPeerArgs;
    bool mbPeerEnds = false; // the peer ends its sessions: started as usual again after the function
    MainWindow *mpWindow = nullptr;
    QStringList mlBoxes;
    // The answer to the questions before captures end; every other box is answered Yes.
    QMessageBox::StandardButton meCaptureAnswer = QMessageBox::Yes;
};

void tst_MainWindowCaptures::initTestCase()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    QVERIFY(mHome.isValid());
    // Documents and the system's temporary folder of this test.
    qputenv("HOME", mHome.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", mHome.filePath("config").toUtf8());
    qputenv("TMPDIR", mHome.filePath("tmp").toUtf8());
    QVERIFY(QDir().mkpath(mHome.filePath("tmp")));
    mlPeerArgs = QStringList{"--path", "/StdCh1", "--also-path", "/StdCh2", "--also-path", "/StdCh3", "--pattern",
                             "ball", "--no-share", "--log-methods", "--log-setup"};
    QVERIFY(mPeer.start(mlPeerArgs));
    registerClipExporter();
    registerPlayback();
    tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
        mlBoxes << r.strTitle + "|" + r.strText;
        const bool capture = r.strTitle.startsWith(QLatin1String("Active ")) || r.strTitle == "Live Capture Active";
        return capture ? meCaptureAnswer : QMessageBox::Yes;
    });
    CqlDb *db = mDb.open();
    QVERIFY(db);
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.rtspPort = mPeer.port();
    for (const QString &name : {QStringLiteral("CamA"), QStringLiteral("CamB"), QStringLiteral("CamC")})
        QVERIFY(db->insert(NetNode::adopt(new IPCamera(name, host))));
    db->setValue(tnConst::kConnection, tnConst::kConnectLayout);
}

void tst_MainWindowCaptures::cleanupTestCase()
{
    tnMsgBox::setHook(nullptr);
}

void tst_MainWindowCaptures::init()
{
    // The cameras are up again whatever an earlier function did to them.
    if (!mPeer.isRunning())
        QVERIFY(mPeer.start(QStringList{"--port", QString::number(mPeer.port())} + mlPeerArgs));
    mpWindow = new MainWindow;
    gpMainWindow = mpWindow;
    mpWindow->resize(1280, 800);
    mpWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpWindow));
    QTRY_VERIFY(mpWindow->layoutMgr() && mpWindow->currentLayout());
    mpWindow->slot_gridClicked(2);
    QCOMPARE(LayoutTiles(*mpWindow->currentLayout()).allViewers().size(), 4);
    mlBoxes.clear();
    meCaptureAnswer = QMessageBox::Yes;
}

// As the program entry does once the event loop has ended.
void tst_MainWindowCaptures::cleanup()
{
    mPeer.setPaused(false);
    if (mbPeerEnds) {
        mPeer.stop();
        mbPeerEnds = false;
    }
    delete mpWindow;
    mpWindow = nullptr;
    gpMainWindow = nullptr;
    tcSiteCommands::setDialogRunner(nullptr);
    // A camera a function added for itself.
    for (const QString &name : {QStringLiteral("Gate"), QStringLiteral("Gate 2")})
        if (const tpNetNode node = gpSettingsDb->findNode(name))
            gpSettingsDb->removeNode(node->typeName(), node->name(), node->uuid());
}

tpVideoViewer tst_MainWindowCaptures::tileAt(int aiIndex) const
{
    return LayoutTiles(*mpWindow->currentLayout()).viewerAt(aiIndex);
}

tpRTSPStreamer tst_MainWindowCaptures::beginCapture(const QString &astrCamera, int aiCell)
{
    const tpVideoViewer tile = tileAt(aiCell);
    if (!tile)
        return {};
    mpWindow->dropNodeOnViewer(tile, gpSettingsDb->findNode(astrCamera)->toJson());
    if (!QTest::qWaitFor([&] { return tileAt(aiCell) && tileAt(aiCell)->hasStream(); }, 20000))
        return {};
    const tpVideoViewer shown = tileAt(aiCell);
    shown->beginLiveCapture();
    const tpRTSPStreamer worker = shown->streamer();
    return worker && qobject_cast<tcClipExporter *>(worker->exporter()) ? worker : tpRTSPStreamer();
}

bool tst_MainWindowCaptures::waitForCaptured(const tpRTSPStreamer &apWorker, int anFrames)
{
    int nFrames = 0;
    QObject counter;
    connect(apWorker->stream(), &tcRTSPStream::sig_exportVideoFrame, &counter, [&nFrames] { ++nFrames; },
            Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return nFrames >= anFrames; }, 30000);
}

QStringList tst_MainWindowCaptures::capturesFolder() const
{
    return QDir(tcClipExporter::exportSubDir(true)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void tst_MainWindowCaptures::verifyFinished(const QString &astrClip, double adAtLeastSeconds)
{
    const tnClipFixture::tsProbe p = tnClipFixture::probe(astrClip);
    QVERIFY2(p.isValid(), qPrintable(astrClip));
    const double duration = tnClipFixture::seconds(p.mFormat, "duration");
    const int frames = p.mVideo.value("nb_read_frames").toString().toInt();
    QVERIFY2(duration >= adAtLeastSeconds, qPrintable(QString::number(duration)));
    QVERIFY2(qAbs(frames - duration * 25) <= 3, qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(duration)));
}

void tst_MainWindowCaptures::removedTileFinishesItsCapture()
{
    const tpRTSPStreamer worker = beginCapture(QStringLiteral("CamA"), 0);
    QVERIFY(worker);
    QVERIFY(waitForCaptured(worker, 75));
    QCOMPARE(capturesFolder().filter(QRegularExpression("^\\.CamA_.*\\.avi\\.part$")).size(), 1);

    mlBoxes.clear();
    tileAt(0)->removeVideo(); // asked, and answered Yes
    QCOMPARE(mlBoxes, QStringList{"Live Capture Active|CamA is currently exporting video. "
                                  "Are you sure you want to remove it?"});
    QVERIFY(tileAt(0)->isEmpty());
    // Finished at once under its name, while the client runs on.
    const QStringList clips = capturesFolder();
    QCOMPARE(clips.size(), 1);
    QVERIFY2(QRegularExpression("^CamA_[-0-9T]+\\.avi$").match(clips.first()).hasMatch(), qPrintable(clips.first()));
    verifyFinished(tcClipExporter::exportSubDir(true) + "/" + clips.first(), 1.5);
    QCOMPARE(tcClipExporter::activeExports(), 0);
    QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clips.first());
}

void tst_MainWindowCaptures::captureOutsideItsFolderSaysWhere()
{
    // "Captures" is a file: the folder cannot be made.
    const QString folder = tcClipExporter::exportSubDir(true);
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const tpRTSPStreamer worker = beginCapture(QStringLiteral("CamB"), 1);
    QVERIFY(worker);
    QVERIFY(waitForCaptured(worker, 75));
    mlBoxes.clear();
    tileAt(1)->stopLiveCapture();
    // Told once the end is delivered: where the clip is, and that the folder may be emptied.
    QTRY_COMPARE(mlBoxes.size(), 1);
    const QRegularExpressionMatch m =
        QRegularExpression("^Live Capture\\|The live capture of CamB ended at \\S+ \\S+: Failed to access export directory\\. "
                           "The finished clip stays at (\\S*CamB_[-0-9T]+\\.avi(?:\\.part)?)\\n\\nThat folder may be emptied when "
                           "the computer restarts: move the clip to keep it\\.$")
            .match(mlBoxes.first());
    QVERIFY2(m.hasMatch(), qPrintable(mlBoxes.first()));
    const QString kept = m.captured(1);
    QVERIFY2(kept.startsWith(mHome.filePath("tmp") + "/"), qPrintable(kept));
    verifyFinished(kept, 1.5);

    QVERIFY(QFile::remove(folder));
    mlBoxes.clear();
    tileAt(1)->beginLiveCapture(); // a saved clip tells nothing
    QVERIFY(waitForCaptured(worker, 50));
    tileAt(1)->stopLiveCapture();
    QCoreApplication::processEvents(); // where a report would be delivered
    QCOMPARE(mlBoxes, QStringList());
    const QStringList clips = capturesFolder();
    QCOMPARE(clips.size(), 1);
    QVERIFY(QFile::remove(folder + "/" + clips.first()));
}

void tst_MainWindowCaptures::exitFinishesCapturesOfEveryLayout()
{
    // One capture runs on in a layout no longer shown, one in the shown layout.
    mpWindow->dropNodeOnViewer(tileAt(0), gpSettingsDb->findNode(QStringLiteral("CamC"))->toJson());
    QVERIFY(mpWindow->layoutMgr()->saveLayoutAs(QStringLiteral("Gate")));
    const tpRTSPStreamer hidden = beginCapture(QStringLiteral("CamB"), 1);
    QVERIFY(hidden);
    mpWindow->loadLayout(QStringLiteral("Gate"), true);
    QCOMPARE(mpWindow->currentLayout()->name, QString("Gate"));
    const tpRTSPStreamer shown = beginCapture(QStringLiteral("CamC"), 0);
    QVERIFY(shown);
    QVERIFY(waitForCaptured(shown, 75)); // the hidden one, begun first, meanwhile too
    QCOMPARE(tcClipExporter::activeExports(), 2);

    mlBoxes.clear();
    QVERIFY(mpWindow->close());
    QCOMPARE(mlBoxes, QStringList{"Active Exports Running|There are currently 2 export(s) and/or live capture(s) in "
                                  "progress. Are you sure you want to continue?"});
    // Finished before the window is gone: nothing of the client runs after that.
    QCOMPARE(tcClipExporter::activeExports(), 0);
    const QStringList clips = capturesFolder();
    QCOMPARE(clips.size(), 2);
    for (const QString &clip : clips) {
        QVERIFY2(QRegularExpression("^Cam[BC]_[-0-9T]+\\.avi$").match(clip).hasMatch(), qPrintable(clips.join(' ')));
        verifyFinished(tcClipExporter::exportSubDir(true) + "/" + clip, 1.5);
    }
}

// A quit that does not come through closing the window (a restore's restart) finishes them too.
void tst_MainWindowCaptures::windowGoneWithoutClosingFinishesCaptures()
{
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
    {
        const tpRTSPStreamer worker = beginCapture(QStringLiteral("CamA"), 3);
        QVERIFY(worker);
        QVERIFY(waitForCaptured(worker, 75));
    }
    cleanup();
    const QStringList clips = capturesFolder();
    QCOMPARE(clips.size(), 1);
    QVERIFY2(QRegularExpression("^CamA_[-0-9T]+\\.avi$").match(clips.first()).hasMatch(), qPrintable(clips.first()));
    verifyFinished(tcClipExporter::exportSubDir(true) + "/" + clips.first(), 1.5);
}

// The camera's stream ends under a running capture: killed, hanging for good, or ended by the
// camera's BYE. The capture ends with it, finished; its border goes, and the operator is told which
// camera, when, why and where the clip is. When the camera is back the tile plays it and captures
// nothing.
void tst_MainWindowCaptures::captureEndsWithItsCamera_data()
{
    QTest::addColumn<QString>("end"); // "killed", "hangs" (its process stopped) or "goodbye"
    QTest::addColumn<QString>("why");
    QTest::newRow("camera killed") << "killed" << "the stream failed: on socket: The remote host closed the connection";
    QTest::newRow("camera hangs") << "hangs" << "no data from the device for 10 seconds";
    QTest::newRow("camera ends its stream") << "goodbye" << "the device ended the stream";
}

void tst_MainWindowCaptures::captureEndsWithItsCamera()
{
    QFETCH(QString, end);
    QFETCH(QString, why);
    const bool killed = end == "killed";
    if (end == "goodbye") { // each of its sessions ends with a BYE after some seconds
        mPeer.stop();
        mbPeerEnds = true;
        QVERIFY(mPeer.start(QStringList{"--port", QString::number(mPeer.port())} + mlPeerArgs +
                            QStringList{"--end-after", "8"}));
    }
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
    const QDateTime begun = QDateTime::currentDateTime().addSecs(-1);
    const tpRTSPStreamer worker = beginCapture(QStringLiteral("CamA"), 2);
    QVERIFY(worker);
    QVERIFY(waitForCaptured(worker, 75));
    const tpVideoViewer tile = tileAt(2);
    QCOMPARE(tile->borderColour(), QString(tile->isSelected() ? "red" : "firebrick"));

    mlBoxes.clear();
    if (killed)
        mPeer.stop();
    else if (end == "hangs")
        QVERIFY(mPeer.setPaused(true));
    QTRY_COMPARE_WITH_TIMEOUT(mlBoxes.size(), 1, 60000);
    const QRegularExpressionMatch m =
        QRegularExpression("^Live Capture\\|The live capture of CamA ended at (\\S+ \\S+): " +
                           QRegularExpression::escape(why) + "\\.\\nIts clip is saved at (.+)$")
            .match(mlBoxes.first());
    QVERIFY2(m.hasMatch(), qPrintable(mlBoxes.first()));
    const QDateTime ended = QDateTime::fromString(m.captured(1), "yyyy-MM-dd HH:mm:ss");
    QVERIFY2(ended >= begun && ended <= QDateTime::currentDateTime(), qPrintable(m.captured(1)));
    const QStringList clips = capturesFolder();
    QCOMPARE(clips.size(), 1);
    QCOMPARE(m.captured(2), tcClipExporter::exportSubDir(true) + "/" + clips.first());
    verifyFinished(m.captured(2), 1.5);
    QCOMPARE(tcClipExporter::activeExports(), 0);
    QCOMPARE(tileAt(2), tile);
    QCOMPARE(tile->borderColour(), QString(tile->isSelected() ? "rgb(0,128,255)" : "black"));

    // The camera is back: the tile plays it again, with nothing captured.
    if (killed)
        QVERIFY(mPeer.start(QStringList{"--port", QString::number(mPeer.port())} + mlPeerArgs));
    else if (end == "hangs")
        QVERIFY(mPeer.setPaused(false));
    QTRY_VERIFY_WITH_TIMEOUT(tile->hasStream() && tile->streamer() != worker &&
                                 tile->videoWidget()->videoSurface()->isActive(),
                             90000);
    QVERIFY(!tile->streamer()->isExporting());
    QCOMPARE(tile->borderColour(), QString(tile->isSelected() ? "rgb(0,128,255)" : "black"));
    QCOMPARE(tcClipExporter::activeExports(), 0);
    QCOMPARE(capturesFolder(), clips);
    QCOMPARE(mlBoxes.size(), 1);
    QVERIFY(QFile::remove(m.captured(2)));
}

// Enlarged while it captures, a tile keeps the stream its clip is written from; once the capture
// ends it moves to the Main (High) stream its size asks for.
void tst_MainWindowCaptures::enlargedCaptureTakesMainStreamWhenItEnds()
{
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
    const tpRTSPStreamer worker = beginCapture(QStringLiteral("CamB"), 0);
    QVERIFY(worker);
    QVERIFY(!worker->mRecord.highRes); // a quarter of the window: the Low stream
    QVERIFY(waitForCaptured(worker, 50));

    mpWindow->resize(1280, 1500);
    QTRY_VERIFY(tileAt(0)->height() >= 600);
    QTest::qWait(3000); // the tile's choice after a resize comes 2 s later: held back
    QCOMPARE(tileAt(0)->streamer(), worker);
    QVERIFY(worker->isExporting());

    tileAt(0)->stopLiveCapture();
    QTRY_VERIFY_WITH_TIMEOUT(tileAt(0)->streamer() && tileAt(0)->streamer()->mRecord.highRes, 30000);
    QVERIFY(tileAt(0)->hasStream(true));
    const QStringList clips = capturesFolder();
    QCOMPARE(clips.size(), 1);
    verifyFinished(tcClipExporter::exportSubDir(true) + "/" + clips.first(), 1.5);
    QCOMPARE(mlBoxes, QStringList()); // ended as asked, saved: nothing to tell
    QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clips.first()));
}

void tst_MainWindowCaptures::treeCommand(const QString &astrDevice, const QString &astrEntry)
{
    QString why;
    QVERIFY2(pickTreeEntry(mpWindow->form()->treeWidget_sites, astrDevice, astrEntry, true, &why), qPrintable(why));
}

void tst_MainWindowCaptures::cancelPlayback()
{
    bool cancelled = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            dlg->reject();
            cancelled = true;
        }
    });
    answer.start(20);
    emit mpWindow->statusBarWidget()->sig_playbackClicked(true);
    QVERIFY(cancelled);
    QVERIFY(!mpWindow->isPlaybackActive());
}

void tst_MainWindowCaptures::saveLayoutAs(const QString &astrName)
{
    bool answered = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto *dlg = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            dlg->setTextValue(astrName);
            dlg->accept();
            answered = true;
        }
    });
    answer.start(20);
    mpWindow->form()->action_saveLayoutAs->trigger();
    QVERIFY(answered);
    QCOMPARE(mpWindow->currentLayout()->name, astrName);
}

QByteArray tst_MainWindowCaptures::storedInFile(const QString &astrName)
{
    CqlDb file; // a second reader of the same folder: what the next start would read
    QString fatal;
    const tpNetNode stored = file.tryOpen(fatal) ? file.findNode(astrName) : tpNetNode();
    return stored ? QJsonDocument(stored->toJson()).toJson(QJsonDocument::Compact) : QByteArray();
}

QStringList tst_MainWindowCaptures::storedPage(const QString &astrLayout)
{
    CqlDb file;
    QString fatal;
    if (!file.tryOpen(fatal))
        return {QStringLiteral("(unreadable)")};
    const tpLayoutRecord layout = file.loadLayouts(2).value(astrLayout);
    if (!layout)
        return {QStringLiteral("(no layout)")};
    QStringList ids;
    for (const auto &cells : layout->grids.value(layout->grid).pages.value(0).rows)
        for (const LayoutCellRecord &cell : cells)
            ids << cell.sourceId();
    return ids;
}

QString tst_MainWindowCaptures::selectedLayout() const
{
    const QTreeWidgetItem *item = mpWindow->form()->treeWidget_layouts->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

void tst_MainWindowCaptures::deviceCommandAsksBeforeEndingCapture_data()
{
    // The site tree's Edit (OK untouched, or with a new name or video port), Refresh or Disconnect
    // on the capturing camera, or the 3x3 grid button.
    QTest::addColumn<QString>("act");
    QTest::addColumn<bool>("yes"); // the answer to the question, when one comes
    for (const char *act : {"untouched edit", "rename", "re-address", "refresh"}) {
        QTest::addRow("%s, No", act) << QString(act) << false;
        QTest::addRow("%s, Yes", act) << QString(act) << true;
    }
    QTest::newRow("delete, No") << "delete" << false;
    QTest::newRow("delete, Yes") << "delete" << true;
    QTest::newRow("disconnect") << "disconnect" << true;
    QTest::newRow("grid, No") << "grid" << false;
    QTest::newRow("grid, Yes") << "grid" << true;
    // Yes to the question, then the date dialog cancelled: nothing was interrupted.
    QTest::newRow("playback cancelled, Yes") << "playback cancelled" << true;
    QTest::newRow("save layout as") << "save as" << false; // nothing asked
}

// The operator's own command on a camera whose live capture runs beside another camera's. An edit,
// a Refresh or a Delete that would end it asks first, before anything changes, counting that camera's
// captures only: No leaves the camera as stored (also in the settings file) and the capture writing
// on; Yes ends it with its clip finished, the other capture runs on, the tile plays the camera again
// (a deleted camera's tile is emptied) and no box blames the camera. The tree's Disconnect ends it
// without asking and a grid button asks for every capture, as ever (No keeps the grid and its button
// checked); neither says the camera was lost.
// Playback asks for every capture too, and its date dialog cancelled interrupts none; Save Layout As
// asks nothing and interrupts nothing.
void tst_MainWindowCaptures::deviceCommandAsksBeforeEndingCapture()
{
    QFETCH(QString, act);
    QFETCH(bool, yes);
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
    // A camera of its own, added as the site editor adds one.
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.rtspPort = mPeer.port();
    host.portId = 80; // never asked: the camera's connection speaks RTSP
    host.userId = QStringLiteral("admin");
    const tpNetNode gate = NetNode::adopt(new IPCamera(QStringLiteral("Gate"), host));
    QVERIFY(gpSettingsDb->insert(gate));
    mpWindow->connections()->addNode(gate, false);
    tcGstRtspPeer moved; // where a re-addressed camera answers
    if (act == "re-address")
        QVERIFY(moved.start(mlPeerArgs));
    const tpRTSPStreamer worker = beginCapture(QStringLiteral("Gate"), 0);
    const tpRTSPStreamer other = beginCapture(QStringLiteral("CamB"), 1);
    QVERIFY(worker && other);
    QVERIFY(waitForCaptured(worker, 50));
    const tpVideoViewer tile = tileAt(0);
    const QByteArray record = QJsonDocument(gate->toJson()).toJson(QJsonDocument::Compact);
    const QByteArray inFile = storedInFile(QStringLiteral("Gate"));
    QVERIFY(!inFile.isEmpty());
    const QString edited = act == "rename" ? QStringLiteral("Gate 2") : QStringLiteral("Gate");

    tcSiteCommands::setDialogRunner([&](ServerSiteDlg &dlg) {
        if (act == "rename")
            dlg.form()->edtSiteName->setText(edited);
        else if (act == "re-address")
            dlg.form()->spnVidPort->setValue(moved.port());
        dlg.accept();
        return dlg.result();
    });
    meCaptureAnswer = yes ? QMessageBox::Yes : QMessageBox::No;
    mlBoxes.clear();
    if (act == "refresh")
        treeCommand(QStringLiteral("Gate"), QStringLiteral("Refresh"));
    else if (act == "delete")
        treeCommand(QStringLiteral("Gate"), QStringLiteral("Delete"));
    else if (act == "playback cancelled")
        cancelPlayback();
    else if (act == "save as")
        saveLayoutAs(QStringLiteral("Hall"));
    else if (act == "disconnect")
        treeCommand(QStringLiteral("Gate"), QStringLiteral("Disconnect"));
    else if (act == "grid")
        QTest::mouseClick(mpWindow->statusBarWidget()->layoutButtons()->at(3), Qt::LeftButton);
    else
        treeCommand(QStringLiteral("Gate"), QStringLiteral("Edit"));
    QStringList asked;
    const QString question = QStringLiteral("This action will interrupt %1 live capture(s) in progress. Are you sure "
                                            "you want to continue?");
    if (act == "delete")
        asked << "Confirm|Delete Gate?";
    if (act == "grid")
        asked << "Active Exports Running|" + question.arg(2);
    else if (act == "playback cancelled")
        asked << "Active Captures Running|" + question.arg(2);
    else if (act != "disconnect" && act != "save as")
        asked << "Active Captures Running|" + question.arg(1);
    QCOMPARE(mlBoxes, asked);

    if (!yes || act == "playback cancelled") {
        // Nothing changed: the camera as stored, its tile on the same worker, the capture writing on.
        const tpNetNode kept = gpSettingsDb->findNode(QStringLiteral("Gate"));
        QVERIFY(kept);
        QCOMPARE(QJsonDocument(kept->toJson()).toJson(QJsonDocument::Compact), record);
        QCOMPARE(storedInFile(QStringLiteral("Gate")), inFile);
        QVERIFY(mpWindow->form()->treeWidget_sites->findNodeItem(QStringLiteral("Gate")));
        QVERIFY(!gpSettingsDb->findNode(QStringLiteral("Gate 2")));
        QVERIFY(mpWindow->connections()->isActive(QStringLiteral("Gate")));
        QCOMPARE(tileAt(0), tile);
        QCOMPARE(tile->sourceId(), QStringLiteral("Gate"));
        QCOMPARE(mpWindow->currentLayout()->cellByIndex(0)->sourceId(), QStringLiteral("Gate"));
        QCOMPARE(tile->streamer(), worker);
        QVERIFY(worker->isExporting());
        QCOMPARE(other->isExporting(), true);
        const QStringList parts = capturesFolder().filter(QRegularExpression("^\\.Gate_.*\\.avi\\.part$"));
        QCOMPARE(parts.size(), 1);
        const QString part = tcClipExporter::exportSubDir(true) + "/" + parts.first();
        const qint64 size = QFileInfo(part).size();
        QVERIFY(waitForCaptured(worker, 50));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > size, 20000);
        QCOMPARE(tcClipExporter::activeExports(), 2);
        // The wall's grid as it was, its button the one checked.
        QCOMPARE(mpWindow->gridDim(), 2);
        QCOMPARE(mpWindow->currentLayout()->currentGridSize(), 2);
        for (int i = 1; i <= 6; ++i)
            QCOMPARE(mpWindow->statusBarWidget()->layoutButtons()->at(i)->isChecked(), i == 2);
        tile->stopLiveCapture();
    } else {
        // The capture ended with its clip finished under its name.
        QStringList clips;
        QTRY_VERIFY_WITH_TIMEOUT(
            (clips = capturesFolder().filter(QRegularExpression("^Gate_[-0-9T]+\\.avi$"))).size() == 1, 20000);
        verifyFinished(tcClipExporter::exportSubDir(true) + "/" + clips.first(), 1.5);
        QVERIFY(!worker->isExporting());
        QCOMPARE(other->isExporting(), act != "grid");
        if (act == "disconnect") {
            QTRY_COMPARE(tile->messageText(), QStringLiteral("Gate disconnected"));
            QVERIFY(!tile->isRunning());
            QTest::qWait(1000); // where a report would be delivered
        } else if (act == "delete") {
            // The camera is gone, from the settings file too; its tile and cell are empty.
            QVERIFY(!gpSettingsDb->findNode(QStringLiteral("Gate")));
            QCOMPARE(storedInFile(QStringLiteral("Gate")), QByteArray());
            QVERIFY(!mpWindow->form()->treeWidget_sites->findNodeItem(QStringLiteral("Gate")));
            QCOMPARE(tileAt(0), tile);
            QVERIFY(tile->isEmpty());
            QVERIFY(!tile->isRunning());
            QVERIFY(mpWindow->currentLayout()->cellByIndex(0)->isEmpty());
            QTest::qWait(1000); // where a report would be delivered
        } else if (act != "grid") {
            // The tile plays the camera (as edited) again, with nothing captured.
            QVERIFY(gpSettingsDb->findNode(edited));
            QCOMPARE(tileAt(0), tile);
            QCOMPARE(tile->sourceId(), edited);
            QTRY_VERIFY_WITH_TIMEOUT(tile->hasStream() && tile->streamer() != worker &&
                                         tile->videoWidget()->videoSurface()->isActive(),
                                     60000);
            QVERIFY(!tile->streamer()->isExporting());
            if (act == "re-address")
                QCOMPARE(tile->streamer()->mRecord.rtspPort, int(moved.port()));
        } else {
            QTest::qWait(1000);
        }
        QCOMPARE(mlBoxes, asked); // nothing said about the camera
    }
    if (other->isExporting())
        other->endExport();
    QTRY_COMPARE(tcClipExporter::activeExports(), 0);
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
}

void tst_MainWindowCaptures::capturingCameraDroppedElsewhere_data()
{
    QTest::addColumn<bool>("yes"); // the answer to the tile's question
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

// A capturing camera dragged from the site tree onto another tile of its page: its tile asks
// before the capture ends. No leaves both tiles and their cells as they were and the capture
// writing on; Yes finishes the clip, and the camera plays on the other tile only.
void tst_MainWindowCaptures::capturingCameraDroppedElsewhere()
{
    QFETCH(bool, yes);
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
    const tpRTSPStreamer worker = beginCapture(QStringLiteral("CamA"), 0);
    QVERIFY(worker);
    QVERIFY(waitForCaptured(worker, 50));
    const tpVideoViewer from = tileAt(0);
    const tpVideoViewer to = tileAt(3);
    QVERIFY(to->isEmpty());
    const auto cell = [this](int aiIndex) { return mpWindow->currentLayout()->cellByIndex(aiIndex)->sourceId(); };

    meCaptureAnswer = yes ? QMessageBox::Yes : QMessageBox::No;
    mlBoxes.clear();
    mpWindow->dropNodeOnViewer(to, gpSettingsDb->findNode(QStringLiteral("CamA"))->toJson());
    QCOMPARE(mlBoxes, QStringList{"Live Capture Active|CamA is currently exporting video. Are you sure you want to "
                                  "remove it?"});
    QCOMPARE(tileAt(0), from);
    QCOMPARE(tileAt(3), to);
    if (!yes) {
        QCOMPARE(from->sourceId(), QStringLiteral("CamA"));
        QCOMPARE(from->streamer(), worker);
        QCOMPARE(cell(0), QStringLiteral("CamA"));
        QVERIFY(to->isEmpty());
        QVERIFY(!to->isRunning());
        QCOMPARE(cell(3), QString());
        const QStringList parts = capturesFolder().filter(QRegularExpression("^\\.CamA_.*\\.avi\\.part$"));
        QCOMPARE(parts.size(), 1);
        const QString part = tcClipExporter::exportSubDir(true) + "/" + parts.first();
        const qint64 size = QFileInfo(part).size();
        QVERIFY(worker->isExporting());
        QVERIFY(waitForCaptured(worker, 50));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > size, 20000);
        from->stopLiveCapture();
    } else {
        QVERIFY(from->isEmpty());
        QCOMPARE(cell(0), QString());
        QCOMPARE(to->sourceId(), QStringLiteral("CamA"));
        QCOMPARE(cell(3), QStringLiteral("CamA"));
        QStringList clips;
        QTRY_VERIFY_WITH_TIMEOUT(
            (clips = capturesFolder().filter(QRegularExpression("^CamA_[-0-9T]+\\.avi$"))).size() == 1, 20000);
        verifyFinished(tcClipExporter::exportSubDir(true) + "/" + clips.first(), 1.5);
        QTRY_VERIFY_WITH_TIMEOUT(to->hasStream() && to->videoWidget()->videoSurface()->isActive(), 60000);
        QVERIFY(!to->streamer()->isExporting());
        QCOMPARE(mlBoxes.size(), 1); // nothing said about the camera
    }
    QTRY_COMPARE(tcClipExporter::activeExports(), 0);
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
}

// The site tree's Delete of a camera whose capture runs on in a layout no longer shown, where no
// tile of it could ask: the question comes first. No keeps the camera and the capture writing on;
// Yes finishes the clip and deletes the camera.
void tst_MainWindowCaptures::deleteAsksForCaptureOfLayoutNotShown()
{
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.rtspPort = mPeer.port();
    host.userId = QStringLiteral("admin");
    const tpNetNode gate = NetNode::adopt(new IPCamera(QStringLiteral("Gate"), host));
    QVERIFY(gpSettingsDb->insert(gate));
    mpWindow->connections()->addNode(gate, false);
    mpWindow->dropNodeOnViewer(tileAt(0), gpSettingsDb->findNode(QStringLiteral("CamC"))->toJson());
    QVERIFY(mpWindow->layoutMgr()->saveLayoutAs(QStringLiteral("Yard")));
    const tpRTSPStreamer worker = beginCapture(QStringLiteral("Gate"), 1);
    QVERIFY(worker);
    mpWindow->loadLayout(QStringLiteral("Yard"), true);
    QCOMPARE(mpWindow->currentLayout()->name, QString("Yard"));
    QVERIFY(waitForCaptured(worker, 50));
    const QByteArray inFile = storedInFile(QStringLiteral("Gate"));
    QVERIFY(!inFile.isEmpty());
    const QStringList asked{"Confirm|Delete Gate?", "Active Captures Running|This action will interrupt 1 live "
                                                    "capture(s) in progress. Are you sure you want to continue?"};

    meCaptureAnswer = QMessageBox::No;
    mlBoxes.clear();
    treeCommand(QStringLiteral("Gate"), QStringLiteral("Delete"));
    QCOMPARE(mlBoxes, asked);
    QVERIFY(gpSettingsDb->findNode(QStringLiteral("Gate")));
    QCOMPARE(storedInFile(QStringLiteral("Gate")), inFile);
    QVERIFY(mpWindow->connections()->isActive(QStringLiteral("Gate")));
    QVERIFY(worker->isExporting());
    const QStringList parts = capturesFolder().filter(QRegularExpression("^\\.Gate_.*\\.avi\\.part$"));
    QCOMPARE(parts.size(), 1);
    const QString part = tcClipExporter::exportSubDir(true) + "/" + parts.first();
    const qint64 size = QFileInfo(part).size();
    QVERIFY(waitForCaptured(worker, 50));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > size, 20000);

    meCaptureAnswer = QMessageBox::Yes;
    mlBoxes.clear();
    treeCommand(QStringLiteral("Gate"), QStringLiteral("Delete"));
    QCOMPARE(mlBoxes, asked);
    QVERIFY(!gpSettingsDb->findNode(QStringLiteral("Gate")));
    QCOMPARE(storedInFile(QStringLiteral("Gate")), QByteArray());
    QStringList clips;
    QTRY_VERIFY_WITH_TIMEOUT((clips = capturesFolder().filter(QRegularExpression("^Gate_[-0-9T]+\\.avi$"))).size() == 1,
                             20000);
    verifyFinished(tcClipExporter::exportSubDir(true) + "/" + clips.first(), 1.5);
    QCOMPARE(tcClipExporter::activeExports(), 0);
    QTest::qWait(1000); // where a report would be delivered
    QCOMPARE(mlBoxes, asked); // nothing said about the camera
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
}

int tst_MainWindowCaptures::peerSessionRequests()
{
    int count = 0;
    for (const QByteArray &line : mPeer.output().split('\n'))
        for (const char *method : {"DESCRIBE", "SETUP", "PLAY"})
            if (line.startsWith(QByteArray("METHOD ") + method + ' '))
                ++count;
    return count;
}

void tst_MainWindowCaptures::liveWallStaysAsItWas_data()
{
    // CamA's tile stopped by the tree's Disconnect, CamB capturing, and Playback pressed first with
    // its question answered No; or a plain wall where every tile plays.
    QTest::addColumn<bool>("capture");
    QTest::newRow("stopped tile and capture, Playback declined") << true;
    QTest::newRow("plain live wall") << false;
}

// A No at the capture question before Playback leaves the wall live and the bar saying so; LIVE on a
// live wall then changes nothing: no tile restarts (the peer is asked for no session), the capture
// writes on and the stopped tile stays stopped.
void tst_MainWindowCaptures::liveWallStaysAsItWas()
{
    QFETCH(bool, capture);
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
    StatusBar *bar = mpWindow->statusBarWidget();
    const int before = peerSessionRequests();
    const auto play = [this](const QString &astrCamera, int aiCell) {
        mpWindow->dropNodeOnViewer(tileAt(aiCell), gpSettingsDb->findNode(astrCamera)->toJson());
        return QTest::qWaitFor([&] { return tileAt(aiCell) && tileAt(aiCell)->hasStream(); }, 20000);
    };
    QVERIFY(play(QStringLiteral("CamA"), 0));
    QVERIFY(play(QStringLiteral("CamC"), 2));
    tpRTSPStreamer worker;
    if (capture) {
        worker = beginCapture(QStringLiteral("CamB"), 1);
        QVERIFY(worker);
        QVERIFY(waitForCaptured(worker, 50));
        treeCommand(QStringLiteral("CamA"), QStringLiteral("Disconnect"));
        QTRY_COMPARE(tileAt(0)->messageText(), QStringLiteral("CamA disconnected"));
        QVERIFY(!tileAt(0)->isRunning());
    } else {
        QVERIFY(play(QStringLiteral("CamB"), 1));
    }
    QList<tpVideoViewer> tiles;
    QList<tpRTSPStreamer> workers;
    for (int i = 0; i < 4; ++i) {
        tiles << tileAt(i);
        workers << tileAt(i)->streamer();
    }
    const QString part = capture ? tcClipExporter::exportSubDir(true) + "/" +
                                       capturesFolder().filter(QRegularExpression("^\\.CamB_.*\\.avi\\.part$")).value(0)
                                 : QString();
    // Each of the three cameras was asked once: DESCRIBE, SETUP, PLAY.
    const int sessions = before + 9;
    QTRY_COMPARE(peerSessionRequests(), sessions);
    const auto verifyAsItWas = [&] {
        QVERIFY(bar->liveButton()->isChecked());
        QVERIFY(!bar->playbackButton()->isChecked());
        QVERIFY(!bar->isPlaybackMode());
        QVERIFY(!mpWindow->isPlaybackActive());
        QTest::qWait(2000); // time for a session that should not come
        QCOMPARE(peerSessionRequests(), sessions);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(tileAt(i), tiles.at(i));
            QCOMPARE(tiles.at(i)->streamer(), workers.at(i));
        }
        if (capture) {
            QVERIFY(!tiles.at(0)->isRunning());
            QCOMPARE(tiles.at(0)->messageText(), QStringLiteral("CamA disconnected"));
            QVERIFY(worker->isExporting());
            QCOMPARE(tcClipExporter::activeExports(), 1);
            const qint64 size = QFileInfo(part).size();
            QVERIFY(waitForCaptured(worker, 25));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > size, 20000);
        }
    };

    mlBoxes.clear();
    if (capture) {
        meCaptureAnswer = QMessageBox::No;
        QTest::mouseClick(bar->playbackButton(), Qt::LeftButton);
        QCOMPARE(mlBoxes, QStringList{"Active Captures Running|This action will interrupt 1 live capture(s) in "
                                      "progress. Are you sure you want to continue?"});
        verifyAsItWas();
        if (QTest::currentTestFailed())
            return;
    }
    // LIVE clicked, and its signal as the button sends it when it turns on.
    QTest::mouseClick(bar->liveButton(), Qt::LeftButton);
    emit bar->sig_liveClicked(true);
    verifyAsItWas();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(mlBoxes.size(), capture ? 1 : 0);
    if (capture)
        tiles.at(1)->stopLiveCapture();
    QTRY_COMPARE(tcClipExporter::activeExports(), 0);
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
}

// Playback runs and Clear Layout empties the page; Playback pressed again is refused for want of a
// source, and the bar goes on showing playback, from which LIVE returns.
void tst_MainWindowCaptures::refusedPlaybackKeepsPlaybackShown()
{
    cleanup();
    const auto maker = windowPartMakers().playController;
    const auto restore = qScopeGuard([maker] { windowPartMakers().playController = maker; });
    windowPartMakers().playController = [](QWidget *apWindow) { return new tcAcceptingPlayback(apWindow); };
    init();
    StatusBar *bar = mpWindow->statusBarWidget();
    mpWindow->dropNodeOnViewer(tileAt(0), gpSettingsDb->findNode(QStringLiteral("CamA"))->toJson());
    QTest::mouseClick(bar->playbackButton(), Qt::LeftButton);
    QVERIFY(mpWindow->isPlaybackActive());
    QVERIFY(bar->isPlaybackMode());

    mpWindow->form()->action_clearLayout->trigger();
    QTest::mouseClick(bar->playbackButton(), Qt::LeftButton);
    QCOMPARE(bar->messageLabel()->text(), QStringLiteral("Current Layout has no video source for playback"));
    QVERIFY(mpWindow->isPlaybackActive());
    QVERIFY(bar->isPlaybackMode());
    QVERIFY(bar->playbackButton()->isChecked());
    QVERIFY(!bar->liveButton()->isChecked());

    QTest::mouseClick(bar->liveButton(), Qt::LeftButton);
    QVERIFY(!mpWindow->isPlaybackActive());
    QVERIFY(!bar->isPlaybackMode());
    QVERIFY(bar->liveButton()->isChecked());
    QVERIFY(!bar->playbackButton()->isChecked());
    QCOMPARE(mlBoxes, QStringList());
}

void tst_MainWindowCaptures::removeAllKeepsDeclinedCapture_data()
{
    QTest::addColumn<bool>("yes");     // the answer to the capture question
    QTest::addColumn<bool>("beside");  // a playing tile beside the capture, removed without a question
    QTest::addColumn<QString>("then"); // "save", "grid" (3x3) or "restart" (saved first)
    QTest::newRow("No, Save Layout") << false << true << "save";
    QTest::newRow("No, grid change") << false << true << "grid";
    QTest::newRow("No, restart") << false << true << "restart";
    QTest::newRow("No on the only tile, Save Layout") << false << false << "save";
    QTest::newRow("Yes, restart") << true << true << "restart";
}

// A tile's Remove All on a saved page: CamA capturing on tile 0, maybe CamC playing on tile 2. No
// leaves CamA's tile and cell as they were, and what follows keeps it: Save Layout stores it, a grid
// change shows it, a restart opens the layout with it. Every other tile is emptied with its cell, and
// the layouts tree lets the layout go when something was removed (a No alone changes nothing).
void tst_MainWindowCaptures::removeAllKeepsDeclinedCapture()
{
    QFETCH(bool, yes);
    QFETCH(bool, beside);
    QFETCH(QString, then);
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
    mpWindow->form()->action_clearLayout->trigger(); // whatever an earlier row left
    const tpRTSPStreamer worker = beginCapture(QStringLiteral("CamA"), 0);
    QVERIFY(worker);
    if (beside) {
        mpWindow->dropNodeOnViewer(tileAt(2), gpSettingsDb->findNode(QStringLiteral("CamC"))->toJson());
        QTRY_VERIFY_WITH_TIMEOUT(tileAt(2)->hasStream(), 20000);
    }
    saveLayoutAs(QStringLiteral("Hall"));
    const QStringList saved{"CamA", "", beside ? "CamC" : "", ""};
    QCOMPARE(storedPage(QStringLiteral("Hall")), saved);
    QCOMPARE(selectedLayout(), QStringLiteral("Hall"));
    const tpVideoViewer tile = tileAt(0);
    QCOMPARE(tile->streamer(), worker);
    QVERIFY(waitForCaptured(worker, 25));
    const auto cell = [this](int aiIndex) { return mpWindow->currentLayout()->cellByIndex(aiIndex)->sourceId(); };

    meCaptureAnswer = yes ? QMessageBox::Yes : QMessageBox::No;
    mlBoxes.clear();
    {
        QScopedPointer<QMenu> menu(tile->buildContextMenu(mpWindow));
        QAction *removeAll = nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == QStringLiteral("Remove All "))
                removeAll = a;
        QVERIFY(removeAll);
        removeAll->trigger();
    }
    QCOMPARE(mlBoxes, QStringList{"Live Capture Active|CamA is currently exporting video. Are you sure you want to "
                                  "remove it?"});
    QCOMPARE(tileAt(0), tile);
    for (int i = 1; i < 4; ++i) {
        QVERIFY2(tileAt(i)->isEmpty(), qPrintable(QString::number(i)));
        QCOMPARE(cell(i), QString());
    }
    if (yes) {
        QVERIFY(tile->isEmpty());
        QCOMPARE(cell(0), QString());
        QTRY_COMPARE(tcClipExporter::activeExports(), 0);
    } else {
        QCOMPARE(tile->sourceId(), QStringLiteral("CamA"));
        QCOMPARE(cell(0), QStringLiteral("CamA"));
        QCOMPARE(tile->streamer(), worker);
        QVERIFY(worker->isExporting());
        QVERIFY(waitForCaptured(worker, 25));
    }
    QCOMPARE(selectedLayout(), beside || yes ? QString() : QStringLiteral("Hall"));
    const QStringList kept = yes ? QStringList{"", "", "", ""} : QStringList{"CamA", "", "", ""};

    meCaptureAnswer = QMessageBox::Yes; // a grid change or a close ends the capture
    mlBoxes.clear();
    if (then == "grid") {
        QTest::mouseClick(mpWindow->statusBarWidget()->layoutButtons()->at(3), Qt::LeftButton);
        QCOMPARE(mlBoxes, QStringList{"Active Exports Running|This action will interrupt 1 live capture(s) in "
                                      "progress. Are you sure you want to continue?"});
        QCOMPARE(mpWindow->gridDim(), 3);
        QStringList shown;
        for (const tpVideoViewer &t : LayoutTiles(*mpWindow->currentLayout()).allViewers())
            if (!t->isEmpty())
                shown << t->sourceId();
        QCOMPARE(shown, QStringList{"CamA"});
        QTRY_VERIFY_WITH_TIMEOUT(tileAt(0) && tileAt(0)->sourceId() == "CamA" && tileAt(0)->hasStream(), 20000);
    } else {
        mpWindow->form()->action_saveLayout->trigger();
        QCOMPARE(storedPage(QStringLiteral("Hall")), kept);
    }
    if (then == "restart") {
        QVERIFY(mpWindow->close());
        cleanup();
        QVERIFY(mDb.open());
        init();
        QCOMPARE(mpWindow->currentLayout()->name, QStringLiteral("Hall"));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(cell(i), kept.at(i));
        if (!yes)
            QTRY_VERIFY_WITH_TIMEOUT(tileAt(0) && tileAt(0)->sourceId() == "CamA" && tileAt(0)->hasStream(), 20000);
        else
            QVERIFY(tileAt(0)->isEmpty());
    }
    if (tileAt(0) && tileAt(0)->streamer() && tileAt(0)->streamer()->isExporting())
        tileAt(0)->stopLiveCapture();
    QTRY_COMPARE(tcClipExporter::activeExports(), 0);
    for (const QString &clip : capturesFolder())
        QVERIFY(QFile::remove(tcClipExporter::exportSubDir(true) + "/" + clip));
}

QTEST_MAIN(tst_MainWindowCaptures)
#include "tst_mainwindowcaptures.moc"
