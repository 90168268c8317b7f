// The video tile against a fake main window and a fake worker pool: border colours, context
// menu, snapshots, the shared-worker stop rule, start retries, errors and disconnects, mouse,
// border drag and drops.
#include "tilefakes.h"

#include "capturereport.h"
#include "constants.h"
#include "exportsink.h"
#include "fakenetnode.h"
#include "layoutmgr.h"
#include "messagebox.h"
#include "pagewidget.h"
#include "rtspstream.h"
#include "scriptedrtsppeer.h"
#include "videoframes.h"
#include "videonode.h"
#include "videowidget.h"

#include <QGridLayout>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Reports its end as the clip writer does: saved, or failed with the reason.
class tcSink : public tcExportSink
{
    Q_OBJECT
public:
    tcSink(const QString &astrName, QObject *apParent) : tcExportSink(apParent), mstrName(astrName) {}
    // Reads the flag that end() sets before it emits, so a listener that asks during
    // sig_exportComplete already gets true.
    bool isEnded() const override { return mbEnded; }
    void slot_updateVideo(QByteArray, uint, AVCodecID, qlonglong) override {}
    void slot_updateAudio(QByteArray) override {}
    // A normal finish counts as saved and carries no reason. A test that needs a failed writer
    // calls end(false, reason) on the sink itself.
    void slot_endExport() override { end(true, QString()); }
    // The first call decides the outcome and later ones do nothing. Nothing is written to disk:
    // the path is made up from the name, so a capture of "nvr 1:2:Cam 1" reports "/clips/nvr
    // 1:2:Cam 1.avi", and a failed one reports an empty path.
    void end(bool abSaved, const QString &astrReason)
    {
        // A sink that a test has failed may still be told to finish when its tile stops. Without
        // this return it would report a second end.
        if (mbEnded)
            return;
        // Set before the signal, so that a listener calling back into the sink finds it ended and
        // cannot start a second report.
        mbEnded = true;
        emit sig_exportComplete(mstrName, abSaved, astrReason, abSaved ? "/clips/" + mstrName + ".avi" : QString());
    }
    bool mbEnded = false;
    QString mstrName;

signals:
    void sig_exportComplete(QString astrSiteName, bool abSuccess, QString astrReason, QString astrPath);
};

// Builds a new object with equal contents on each call. Two tiles therefore hold different source
// pointers, and the tests that expect one shared worker or an undisturbed stream check that
// sources are matched by what they hold. The tests see this source as "nvr 1:2:Cam 1".
tpVideoNode camSource()
{
    return QSharedPointer<DVChannel>::create(QStringLiteral("Cam 1"), 2, QStringLiteral("nvr 1"));
}

// Lists the top level of a menu in order, without separators. The entries of a submenu are read by
// passing that submenu in.
QStringList menuTexts(QMenu *apMenu)
{
    QStringList out;
    for (QAction *a : apMenu->actions()) {
        if (a->isSeparator())
            continue;
        // A submenu stands in the list under its own title, as "Viewer Format" does.
        out << (a->menu() ? a->menu()->title() : a->text());
    }
    return out;
}

// Delivers the event synchronously and leaves the real pointer alone. aeButton is the button that
// changed and aeButtons those still held, so a release passes LeftButton with NoButton, and a move
// during a drag passes NoButton with LeftButton.
void sendMouse(QWidget *apWidget, QEvent::Type aeType, QPoint aptPos, Qt::MouseButton aeButton,
               Qt::MouseButtons aeButtons)
{
    QMouseEvent ev(aeType, aptPos, apWidget->mapToGlobal(aptPos), aeButton, aeButtons, Qt::NoModifier);
    QApplication::sendEvent(apWidget, &ev);
}

// Returns whether the tile accepted the drop. The event only points at the mime data, so both live
// on this stack frame until the handler has returned.
bool sendDrop(VideoViewer *apTile, const QByteArray &aabJson)
{
    QMimeData mime;
    mime.setData(QStringLiteral("application/json"), aabJson);
    QDropEvent ev(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starting from ignored makes the return value the tile's own answer: it is true only if the
    // handler accepts.
    ev.ignore();
    static_cast<QObject *>(apTile)->event(&ev); // straight to the tile: no drag is running

    return ev.isAccepted();
}

} // namespace

// Window and pool are new for each test, while the settings database, the temporary home, the sink
// factory and the message box hook are set once for the whole run. The hooks read meAnswer and
// mstrNodeType when they are called, so a test can change either one halfway through.
class tst_VideoViewer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bordersFollowSelectionCaptureAndDrag();
    void contextMenuTexts_data();
    void contextMenuTexts();
    void formatAndResolutionEntries();
    void snapshotNames_data();
    void snapshotNames();
    void snapshotFromFramePathLandsInFolderAndReportsLater();
    void snapshotFolderThatCannotBeMade();
    void stopClosesOnlyTheLastWatcher_data();
    void stopClosesOnlyTheLastWatcher();
    void goneTileClosesPlaybackSession_data();
    void goneTileClosesPlaybackSession();
    void startRetriesThenAttachesAnyway();
    void stoppedTileStartsNothingLater_data();
    void stoppedTileStartsNothingLater();
    void sameSourceKeepsStream();
    void visibleTileWaitsForItsSizeAndAsksForHighStream();
    void disconnectDropsOneRestart();
    void errorShowsMessageAndWaitsForTimer();
    void pressDoubleClickWheelAndPan();
    void borderDragResizesInnerBordersOnly();
    void dropsTakeNodeTypesOnly_data();
    void dropsTakeNodeTypesOnly();
    void dropOnCapturingTileAsksFirst();
    void removingCapturingTileAsksThenEndsCapture();
    void captureEndingByItselfEndsBorderAndTells_data();
    void captureEndingByItselfEndsBorderAndTells();
    void captureReportTexts_data();
    void captureReportTexts();
    void noCaptureOnStreamTheDeviceEnded();
    void capturingTileKeepsItsStream_data();
    void capturingTileKeepsItsStream();
    void frameBufferSwitchAndFrameRecording();
    void longMessageShownWhole_data();
    void longMessageShownWhole();
    void streamNoteTakenBack_data();
    void streamNoteTakenBack();

private:
    tpRTSPStreamer makeWorker(const QString &astrType);
    tpVideoViewer streamingTile(const QString &astrType = QStringLiteral("IP Camera"));

    tcTestSettingsDb mDb;
    // HOME points here during the run, so snapshots land in a folder that is removed with this
    // object.
    QTemporaryDir mHome;
    // Owned here and deleted in cleanup(). gpMainWindow points at the same object.
    tcFakeWindow *mpWindow = nullptr;
    // Shared with the fake window. Tests read its call log and change its readiness through this
    // pointer.
    QSharedPointer<tcFakePool> mpPool;
    // Read when the pool has to make a worker, so it must be set before setSource().
    // streamingTile() does that.
    QString mstrNodeType = QStringLiteral("IP Camera");
    // Each message box asked for since init(), stored as "title|text".
    QStringList mlBoxes;
    // What the hook answers to the next box. Set it to No before the action under test to play an
    // operator who declines.
    QMessageBox::StandardButton meAnswer = QMessageBox::Yes;
};

// Runs once before the tests. A failed check here keeps the test functions from running, so none
// of them works on the user's own home folder.
void tst_VideoViewer::initTestCase()
{
    QVERIFY(mDb.isValid() && mHome.isValid());
    QVERIFY(mDb.open());
    // The snapshot folder follows HOME at the time it is asked for, so this has to come before a
    // tile saves anything.
    qputenv("HOME", mHome.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (mHome.path() + "/.config").toUtf8());
    // Makes the exporter of a capturing worker a tcSink. The tests rely on this when they
    // static_cast exporter() to tcSink; with another factory those casts would be wrong.
    RTSPStreamer::setExporterFactory(
        [](const QString &astrName, QObject *apParent) { return new tcSink(astrName, apParent); });
    // Stands in for the modal box: it notes title and text and answers at once, so a test never
    // waits for a click.
    tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
        mlBoxes << r.strTitle + "|" + r.strText;
        return meAnswer;
    });
}

// Gives each test its own window and pool, and puts back the answers and lists that an earlier
// test may have changed.
void tst_VideoViewer::init()
{
    mpWindow = new tcFakeWindow;
    gpMainWindow = mpWindow;
    mpPool = QSharedPointer<tcFakePool>::create();
    // The lambda takes the node type from the member at call time, not at this point, so
    // streamingTile() can still choose it. A test that needs another kind of worker replaces
    // mfMake before it creates its tile.
    mpPool->mfMake = [this](const QString &, int, int, bool) { return makeWorker(mstrNodeType); };
    Q_UNUSED(mpPool);
    mpWindow->mpPool = mpPool;
    mlBoxes.clear();
    meAnswer = QMessageBox::Yes;
    mstrNodeType = QStringLiteral("IP Camera");
}

// Runs after the test's local tile pointers have gone. The global pointer is cleared first, so
// nothing that runs during the window's deletion can reach a half destroyed window through it.
void tst_VideoViewer::cleanup()
{
    gpMainWindow = nullptr;
    delete mpWindow;
    mpWindow = nullptr;
    mpPool.reset();
    // Objects given to deleteLater() would otherwise wait for an event loop and could outlive the
    // fixture into the next test. This carries out those deletions now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Makes a worker for channel 2, the channel of camSource(). The 0 makes it a live one;
// goneTileClosesPlaybackSession passes 1 there to get a playback worker.
tpRTSPStreamer tst_VideoViewer::makeWorker(const QString &astrType)
{
    auto node = tcFakeNetNode::make(QStringLiteral("N/A"), astrType);
    RtspStreamRecord rec;
    rec.host = QStringLiteral("127.0.0.1");
    rec.channel = 2;
    return RTSPStreamer::create(rec, node, 0, false);
}

// Returns a tile that was given its source but not shown. With a ready pool it has its stream on
// return; with mbReady false it is still asking. A second call with the same source gets the
// worker that the pool already holds, so its astrType then has no effect.
tpVideoViewer tst_VideoViewer::streamingTile(const QString &astrType)
{
    // Must come before setSource(), which may have the pool make the worker straight away.
    mstrNodeType = astrType;
    const tpVideoViewer tile = VideoViewer::create();
    // A tile does not start a stream while its size is unknown, so it gets one before its source.
    tile->resize(320, 240);
    tile->setSource(camSource(), true);
    return tile;
}

// The colour painted on the tile's left border.
QColor paintedBorder(const tpVideoViewer &apTile)
{
    // Renders the tile, shown or not, and takes the pixel in column 0 at half height, (0, 120) for
    // a 320 x 240 tile. That proves the style sheet really takes effect, which comparing its text
    // would not.
    return apTile->grab().toImage().pixelColor(0, apTile->height() / 2);
}

// Walks one tile through its border states. Drag hover covers capture, and capture covers plain
// selection: red is capturing and selected, firebrick capturing only, and each colour returns when
// the state above it ends.
void tst_VideoViewer::bordersFollowSelectionCaptureAndDrag()
{
    const tpVideoViewer empty = VideoViewer::create();
    QCOMPARE(empty->borderColour(), QString("black"));
    empty->setSelected(true); // no source: nothing happens
    QVERIFY(!empty->isSelected());

    const tpVideoViewer tile = streamingTile();
    QVERIFY(tile->hasStream());
    // The # selector matches by object name, so the border applies to the tile and is not repeated
    // on its child widgets.
    QCOMPARE(tile->styleSheet(), QString("#VideoViewer { border: 1px solid black; }"));
    QCOMPARE(paintedBorder(tile), QColor(Qt::black));
    tile->setSelected(true);
    QCOMPARE(tile->borderColour(), QString("rgb(0,128,255)"));
    QCOMPARE(paintedBorder(tile), QColor(0, 128, 255));
    QCOMPARE(mpWindow->mlCalls.last(), QString("dome 0 2")); // the PTZ target first

    // The tile is still selected here, which is why the capture shows red and not firebrick.
    tile->beginLiveCapture();
    QCOMPARE(tile->borderColour(), QString("red"));
    QCOMPARE(paintedBorder(tile), QColor(Qt::red));
    tile->setSelected(false);
    QCOMPARE(tile->borderColour(), QString("firebrick"));
    QCOMPARE(paintedBorder(tile), QColor(178, 34, 34));

    QMimeData mime;
    // This payload names no node type, yet the border turns blue. Entering only shows the hover;
    // the type is judged at the drop.
    mime.setData("application/json", "{}");
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tile.data(), &enter);
    QCOMPARE(tile->borderColour(), QString("blue"));
    QCOMPARE(paintedBorder(tile), QColor(Qt::blue));
    // Leaving must bring back the colour of the capture that still runs, not the plain black.
    QDragLeaveEvent leave;
    QApplication::sendEvent(tile.data(), &leave);
    QCOMPARE(tile->borderColour(), QString("firebrick"));

    tile->stopLiveCapture();
    QCOMPARE(tile->borderColour(), QString("black"));
}

// The texts are compared whole and in order, so the trailing space in "Remove All " counts. Moving
// an entry in the menu means changing these rows too.
void tst_VideoViewer::contextMenuTexts_data()
{
    QTest::addColumn<int>("state"); // 0 empty, 1 streaming, 2 buffering, 3 buffering in playback, 4 standalone
    QTest::addColumn<QStringList>("texts");
    const QString fmt = "Viewer Format", res = "Resolution Settings";
    QTest::newRow("empty") << 0
                           << QStringList{"Remove All ", "Toggle Fullscreen", "Toggle PTZ Controls", fmt, res};
    // A stream without a pacing frame buffer offers neither capture nor snapshot. The next row
    // adds both once frames have come.
    QTest::newRow("streaming") << 1
                               << QStringList{"Remove nvr 1:2:Cam 1", "Remove All ", "Camera Info", "Toggle Fullscreen",
                                              "Toggle PTZ Controls", fmt, res};
    QTest::newRow("buffering") << 2
                               << QStringList{"Remove nvr 1:2:Cam 1", "Remove All ", "Camera Info", "Toggle Fullscreen",
                                              "Begin live capture", "Save Snapshot", "Toggle PTZ Controls", fmt, res};
    // Playback drops both Remove entries and adds "Begin export".
    QTest::newRow("playback") << 3
                              << QStringList{"Camera Info", "Toggle Fullscreen", "Begin export", "Begin live capture",
                                             "Save Snapshot", "Toggle PTZ Controls", fmt, res};
    QTest::newRow("standalone") << 4 << QStringList{"Camera Info", fmt};
}

void tst_VideoViewer::contextMenuTexts()
{
    QFETCH(int, state);
    QFETCH(QStringList, texts);
    tpVideoViewer tile = state == 0 ? VideoViewer::create() : streamingTile();
    // Six images fill the frame buffer far enough to start pacing, the condition under which the
    // menu offers capture and snapshot.
    if (state >= 2) {
        QImage img(32, 24, QImage::Format_RGB32);
        img.fill(Qt::gray);
        for (int i = 0; i < 6; ++i)
            tile->presentImage(img, false);
        // Checks the setup, so that a buffer that needs more frames fails here and not as a
        // puzzling difference in the menu.
        QVERIFY(tile->frameBuffer() && tile->frameBuffer()->isPacing());
    }
    // Set after the tile has attached, so only the menu sees playback and the stream itself
    // started live.
    mpWindow->mbPlayback = state == 3;
    tile->setStandalone(state == 4);
    // Built without being opened, so nothing blocks. The null parent leaves the menu to the scoped
    // pointer.
    QScopedPointer<QMenu> menu(tile->buildContextMenu(nullptr));
    QCOMPARE(menuTexts(menu.data()), texts);

    if (state == 2) { // a running capture offers its stop instead
        tile->beginLiveCapture();
        QScopedPointer<QMenu> again(tile->buildContextMenu(nullptr));
        QVERIFY(menuTexts(again.data()).contains("Stop live capture"));
        QVERIFY(!menuTexts(again.data()).contains("Begin live capture"));
        tile->stopLiveCapture();
    }
}

void tst_VideoViewer::formatAndResolutionEntries()
{
    const tpVideoViewer tile = streamingTile();
    // Set before the menu is built, since the check marks are read from the tile at that time.
    tile->setFormat(tnConst::kFormatClipped);
    QScopedPointer<QMenu> menu(tile->buildContextMenu(nullptr));
    QMenu *fmt = nullptr, *res = nullptr;
    for (QAction *a : menu->actions()) {
        if (a->menu() && a->menu()->title() == "Viewer Format")
            fmt = a->menu();
        if (a->menu() && a->menu()->title() == "Resolution Settings")
            res = a->menu();
    }
    // Both submenus belong to the menu above, so these pointers hold only while it lives.
    QVERIFY(fmt && res);
    QCOMPARE(menuTexts(fmt), (QStringList{"Normal (allow borders)", "Clip to Fill Frame", "Stretch to Fill Frame",
                                          "Use App Setting/Prefs"}));
    QCOMPARE(menuTexts(res), (QStringList{"High Resolution", "Low Resolution", "Automatic Resolution"}));
    QVERIFY(fmt->actions().at(1)->isChecked());
    // With no override chosen, the third entry, automatic, is the checked one.
    QVERIFY(res->actions().at(2)->isChecked());

    fmt->actions().at(2)->trigger();
    QCOMPARE(tile->format(), tnConst::kFormatDistorted);
    // Entry 1 is low resolution and gives override 2. The later choice of high resolution is
    // enough by itself: the fake window was never told to allow this tile the high stream.
    res->actions().at(1)->trigger();
    QCOMPARE(tile->streamOverride(), 2);
    QVERIFY(!tile->useHighStream());
    res->actions().at(0)->trigger();
    QVERIFY(tile->useHighStream());
}

// A colon becomes a dash, while letters, digits, dots, dashes and underscores of plain ASCII stay.
// Other characters become one underscore each: in the third row the accented letter, the
// backslash, the star and the question mark give "Cam_ra_1__".
void tst_VideoViewer::snapshotNames_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces and colons") << "nvr 1:2:Cam 1" << "nvr_1-2-Cam_1";
    // The dots may stay because the slashes go: without a separator the name cannot lead out of
    // the snapshot folder.
    QTest::newRow("path parts") << "../../etc/passwd" << ".._.._etc_passwd";
    QTest::newRow("backslash and accents") << "Caméra\\1*?" << "Cam_ra_1__";
    QTest::newRow("plain") << "Door-cam_2.a" << "Door-cam_2.a";
}

void tst_VideoViewer::snapshotNames()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QCOMPARE(VideoViewer::snapshotName(id), name);
}

// Follows a snapshot from the menu to the file. Triggering the entry only arms the tile, the next
// image is written, and the box comes later from the event loop.
void tst_VideoViewer::snapshotFromFramePathLandsInFolderAndReportsLater()
{
    const QString folder = VideoViewer::snapshotFolder();
    QCOMPARE(folder, QString("%1/Documents/%2/Snapshots").arg(mHome.path(), tnConst::kAppName));
    const tpVideoViewer tile = streamingTile();
    QImage img(32, 24, QImage::Format_RGB32);
    img.fill(Qt::gray);
    // Six frames start the buffer's pacing; before that the menu has no "Save Snapshot" entry to
    // find.
    for (int i = 0; i < 6; ++i)
        tile->presentImage(img, false);
    QScopedPointer<QMenu> menu(tile->buildContextMenu(nullptr));
    const QList<QAction *> actions = menu->actions();
    // Looked up by text because the entry's position changes with the tile's state.
    auto it = std::find_if(actions.begin(), actions.end(), [](QAction *a) { return a->text() == "Save Snapshot"; });
    QVERIFY(it != actions.end());
    (*it)->trigger();

    tile->presentImage(img, false); // the next presented image is saved
    QVERIFY(mlBoxes.isEmpty());     // no box inside the frame path
    // Runs the event loop until the report arrives. Exactly one box may come.
    QTRY_COMPARE(mlBoxes.size(), 1);
    QVERIFY2(mlBoxes.first().startsWith("Snapshot Saved|Snapshot has been successfully saved to: " + folder + "/"),
             qPrintable(mlBoxes.first()));
    const QStringList files = QDir(folder).entryList(QDir::Files);
    // The folder lies in the home shared by the whole run. Another test that saves a snapshot
    // there would upset this count.
    QCOMPARE(files.size(), 1);
    // The name is the cleaned source id followed by the time to the millisecond, as in
    // nvr_1-2-Cam_1-2022-03-01T10-15-30-123.jpg. The time uses dashes because colons are not
    // allowed in file names everywhere.
    QVERIFY2(QRegularExpression(R"(^nvr_1-2-Cam_1-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}\.jpg$)")
                 .match(files.first())
                 .hasMatch(),
             qPrintable(files.first()));
    tile->presentImage(img, false); // taken once only
    QCoreApplication::processEvents();
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
}

// Uses a home of its own, in which a plain file holds the name of the application folder, so
// creating the folder must fail and the operator must be told which one.
void tst_VideoViewer::snapshotFolderThatCannotBeMade()
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    // Documents has to exist, or the blocking file itself could not be created.
    QDir(home.path()).mkpath("Documents");
    QFile blocker(QString("%1/Documents/%2").arg(home.path(), tnConst::kAppName));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    const tpVideoViewer tile = streamingTile();
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::gray);
    tile->saveSnapshot(img);
    QTRY_COMPARE(mlBoxes.size(), 1);
    QCOMPARE(mlBoxes.first(), "Create Directory Error|Could not create the snapshots directory: " +
                                  VideoViewer::snapshotFolder());
    // initTestCase() sets HOME only once, so the tests after this one need it put back.
    qputenv("HOME", oldHome);
}

// What the last tile's stop does to the shared worker. Live, the session is torn down or, for the
// maker's server, paused, and a capture ends either way. In playback a running capture holds the
// session open, and without one it is torn down and the worker leaves the pool.
void tst_VideoViewer::stopClosesOnlyTheLastWatcher_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("playback");
    QTest::addColumn<int>("teardowns");
    QTest::addColumn<int>("pauses");
    QTest::addColumn<bool>("captureEnds"); // a capture on the worker ends with it
    QTest::addColumn<bool>("capture");     // one runs on the worker
    QTest::addColumn<bool>("leavesPool");  // the last tile takes the worker out of the pool
    QTest::newRow("camera") << "IP Camera" << false << 1 << 0 << true << true << false;
    QTest::newRow("maker's server") << "Corvalisten Server" << false << 0 << 1 << true << true << false;
    // No teardown and no pause: the capture still needs the stream, so the worker stays pooled
    // with its sink open.
    QTest::newRow("playback, capturing") << "IP Camera" << true << 0 << 0 << false << true << false;
    // A playback session no tile shows is closed, not kept alive for none.
    QTest::newRow("playback") << "IP Camera" << true << 1 << 0 << false << false << true;
    // The pause kept for this type's live stream does not apply in playback, where it is torn down
    // like a camera's.
    QTest::newRow("playback, maker's server") << "Corvalisten Server" << true << 1 << 0 << false << false << true;
}

// Puts two tiles on one worker and stops them in turn. The first stop must change nothing for the
// worker, and the second must do what the row says.
void tst_VideoViewer::stopClosesOnlyTheLastWatcher()
{
    QFETCH(QString, type);
    QFETCH(bool, playback);
    QFETCH(int, teardowns);
    QFETCH(int, pauses);
    QFETCH(bool, captureEnds);
    QFETCH(bool, capture);
    QFETCH(bool, leavesPool);
    const tpVideoViewer a = streamingTile(type);
    const tpVideoViewer b = streamingTile(type);
    QVERIFY(a->streamer() && a->streamer() == b->streamer()); // one worker for both tiles
    QCOMPARE(mpPool->mmWorkers.size(), 1);
    // This extra reference keeps the worker alive for the checks below even after it has left the
    // pool.
    const tpRTSPStreamer worker = a->streamer();
    QSignalSpy down(worker.data(), &RTSPStreamer::sig_teardown);
    QSignalSpy paused(worker.data(), &RTSPStreamer::sig_pause);
    if (capture)
        a->beginLiveCapture();
    // Null when no capture runs. As a QPointer it also turns null if the sink is deleted, which
    // lets the checks below skip it without touching freed memory.
    QPointer<tcSink> sink = static_cast<tcSink *>(worker->exporter());
    QCOMPARE(!sink.isNull(), capture);
    // Switched only now, so both tiles attached in live mode and the setting affects the stops
    // alone.
    mpWindow->mbPlayback = playback;

    a->sendStreamCommand(false, true);
    QVERIFY(!a->hasStream());
    QCOMPARE(down.count() + paused.count(), 0); // b still watches
    // Turns false only after b has stopped as well, as checked below.
    QVERIFY(worker->isFrameReadyConnected());
    QVERIFY(!sink || !sink->mbEnded); // and the capture goes on there
    QCOMPARE(mpPool->mmWorkers.size(), 1);
    b->sendStreamCommand(false, true);
    QCOMPARE(down.count(), teardowns);
    QCOMPARE(paused.count(), pauses);
    QVERIFY(!worker->isFrameReadyConnected());
    QCOMPARE(mpPool->mmWorkers.isEmpty(), leavesPool);
    // A closed worker's capture is finished at once, not left open until the worker goes.
    if (sink)
        QCOMPARE(sink->mbEnded, captureEnds);
}

void tst_VideoViewer::goneTileClosesPlaybackSession_data()
{
    QTest::addColumn<bool>("playback");
    QTest::newRow("playback") << true;
    QTest::newRow("live") << false; // the pool keeps it for the next tile
}

// A tile that goes (a grid change leaves fewer cells) closes the playback session no other tile shows.
void tst_VideoViewer::goneTileClosesPlaybackSession()
{
    QFETCH(bool, playback);
    // Set before the tile exists, so that mode and worker agree from the start.
    mpWindow->mbPlayback = playback;
    // Replaces the fixture's maker, because this test needs a worker created for playback, with 1
    // as third argument. The type given to streamingTile() plays no part here.
    mpPool->mfMake = [playback](const QString &, int, int, bool) {
        RtspStreamRecord rec;
        rec.host = QStringLiteral("127.0.0.1");
        rec.channel = 2;
        return RTSPStreamer::create(rec, tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("DVR / NVR")),
                                    playback ? 1 : 0, false);
    };
    tpVideoViewer tile = streamingTile();
    const tpRTSPStreamer worker = tile->streamer();
    QVERIFY(worker);
    QSignalSpy down(worker.data(), &RTSPStreamer::sig_teardown);
    tile.reset();
    // Runs a deletion that was posted and not done at once, so the tile's last actions are over
    // before the counts are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(down.count(), playback ? 1 : 0);
    QCOMPARE(mpPool->mmWorkers.isEmpty(), playback);
}

void tst_VideoViewer::startRetriesThenAttachesAnyway()
{
    // Must be set before the tile is made, since setSource() asks the pool for the first time
    // right away.
    mpPool->mbReady = false;
    const tpVideoViewer tile = streamingTile();
    // Asked with 4, 3, 2, 1 a quarter second apart, then attached without asking.
    QTRY_VERIFY_WITH_TIMEOUT(mpPool->mlCalls.contains("attach nvr 1"), 5000);
    // Comparing the whole log also rules out a fifth question, a detach or a second attach.
    QCOMPARE(mpPool->mlCalls,
             (QStringList{"ready? nvr 1", "ready? nvr 1", "ready? nvr 1", "ready? nvr 1", "attach nvr 1"}));
    QVERIFY(tile->hasStream());
    // The worker is attached but no frame has come, so the loading text stays.
    QCOMPARE(tile->messageText(), QString("nvr 1:2:Cam 1 loading..."));
}

void tst_VideoViewer::stoppedTileStartsNothingLater_data()
{
    QTest::addColumn<bool>("ready");  // its connection was ready when it started
    QTest::addColumn<bool>("clear");  // the stop clears the picture
    QTest::addColumn<bool>("again");  // started again after the stop
    QTest::newRow("stopped before its connection was ready") << false << true << false;
    QTest::newRow("stopped while loading, picture kept") << true << false << false;
    QTest::newRow("stopped, then started again") << false << true << true;
}

void tst_VideoViewer::stoppedTileStartsNothingLater()
{
    // A mode change stops every tile, and a channel with nothing to play stays stopped: retries
    // and restarts of the earlier start must not bring a stream (and "loading...") back.
    QFETCH(bool, ready);
    QFETCH(bool, clear);
    QFETCH(bool, again);
    mpPool->mbReady = ready;
    const tpVideoViewer tile = streamingTile();
    // A ready pool attaches within setSource(); one that is not leaves the retries pending, which
    // is what the stop has to cancel.
    QCOMPARE(tile->hasStream(), ready);
    tile->sendStreamCommand(false, clear);
    QVERIFY(!tile->isRunning());
    // Serves as a marker: a start that slipped through would replace this text with the loading
    // message.
    const QString told = QStringLiteral("No more clips available");
    tile->showMessage(told);
    if (again)
        tile->sendStreamCommand(true, true);
    // From here on the pool would grant a request, so a leftover retry cannot go unnoticed. The
    // log is emptied so that only calls after the stop count.
    mpPool->mbReady = true;
    mpPool->mlCalls.clear();
    if (again) {
        // The new start's own retries attach it, once.
        QTRY_VERIFY_WITH_TIMEOUT(tile->hasStream(), 20000);
        // The first start's retries span about a second, four questions a quarter second apart.
        // Waiting longer than that gives a stale one time to attach a second time and spoil the
        // count.
        QTest::qWait(1500);
        QCOMPARE(mpPool->mlCalls.count("attach nvr 1"), 1);
        return;
    }
    QTest::qWait(1500); // past the retries of the first start
    tile->slot_timeout(); // what the restart timer would do
    // Empty means that not even a readiness question was asked.
    QCOMPARE(mpPool->mlCalls, QStringList());
    QVERIFY(!tile->hasStream());
    QVERIFY(!tile->isRunning());
    QCOMPARE(tile->messageText(), told);
}

// Setting an equal source must not restart the stream, though camSource() returns a new object.
// Another channel must get another worker.
void tst_VideoViewer::sameSourceKeepsStream()
{
    const tpVideoViewer tile = streamingTile();
    const tpRTSPStreamer worker = tile->streamer();
    tile->setSource(camSource(), true);
    QCOMPARE(tile->streamer(), worker);
    QCOMPARE(mpPool->mlCalls.count("attach nvr 1"), 1);
    tile->setSource(QSharedPointer<DVChannel>::create("Cam 2", 3, "nvr 1"), true);
    // The local pointer still holds the first worker, so the new one cannot sit at the same
    // address and pass for it.
    QVERIFY(tile->streamer() != worker);
}

// A tile in a layout learns its size only when it is shown, so the start has to wait for that.
// Then the window's permission decides between high and low stream.
void tst_VideoViewer::visibleTileWaitsForItsSizeAndAsksForHighStream()
{
    auto layout = tpLayoutRecord::create(1, 1, 1, "One");
    const tpVideoViewer tile = VideoViewer::create();
    LayoutTiles(*layout).setViewerAt(tile, 0, 0);
    mpWindow->mpLayout = layout;
    mpWindow->mbAllowHigh = true;
    tile->resize(640, 520); // hidden: the resize event comes with the first show
    tile->setSource(camSource(), true);
    // Time enough for a start that did not wait for the size to reach the pool's log.
    QTest::qWait(400);
    QVERIFY(mpPool->mlCalls.isEmpty()); // never started with the zero size
    tile->show();
    QTRY_VERIFY_WITH_TIMEOUT(tile->hasStream(), 20000);
    QVERIFY(tile->useHighStream()); // the window allows this tile the high stream
    // With true, hasStream() asks for the high stream in particular.
    QVERIFY(tile->hasStream(true));
    // The resize timer asks the pool to move the tile to the high stream it chose.
    QTRY_VERIFY_WITH_TIMEOUT(mpPool->mlCalls.contains("change nvr 1 high"), 5000);
    tile->hide();
}

// After a disconnect the tile gives its worker back, skips one turn of its restart timer and
// starts on the second. The timer's slot is called by hand, so the test does not wait for it.
void tst_VideoViewer::disconnectDropsOneRestart()
{
    const tpVideoViewer tile = streamingTile();
    QVERIFY(tile->hasStream());
    tile->slot_rtspDisco(2);
    QVERIFY(!tile->hasStream());
    // Detaching takes the dead worker from the pool, so the restart gets a new one.
    QVERIFY(mpPool->mlCalls.contains("detach nvr 1"));
    QVERIFY(tile->messageText().endsWith("loading..."));
    mpPool->mlCalls.clear();
    tile->slot_timeout(); // the first restart after a disconnect is dropped
    QVERIFY(!tile->hasStream());
    QVERIFY(mpPool->mlCalls.isEmpty());
    tile->slot_timeout();
    QVERIFY(tile->hasStream());
}

void tst_VideoViewer::errorShowsMessageAndWaitsForTimer()
{
    const tpVideoViewer tile = streamingTile();
    tile->slot_frameReady(); // waiting ends with the first frame
    QCOMPARE(tile->messageText(), QString());
    // Must come before the call that logs. The test also fails if this warning never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("slot_rtspError.*rtsp error.*boom.*retry in"));
    tile->slot_rtspError("boom", 7);
    QVERIFY(!tile->hasStream());
    QVERIFY(mpPool->mlCalls.contains("detach nvr 1")); // the failed worker is not handed out again
    QCOMPARE(tile->messageText(), QString("Error boom"));
    // Long enough to show that the error text does not vanish after a short while by itself.
    QTest::qWait(3500);
    QCOMPARE(tile->messageText(), QString("Error boom")); // the reason stays while the tile waits
    mpPool->mlCalls.clear();
    tile->slot_timeout(); // what the restart timer does
    QVERIFY(tile->hasStream());
    QVERIFY(mpPool->mlCalls.contains("attach nvr 1"));
    QCOMPARE(tile->messageText(), QString("Error boom")); // ... until the picture comes
    tile->slot_frameReady();
    QCOMPARE(tile->messageText(), QString());
}

// Covers the pointer's work on one tile: press selects, double click asks for the single view, the
// wheel zooms only a selected tile, and a move pans a zoomed picture.
void tst_VideoViewer::pressDoubleClickWheelAndPan()
{
    const tpVideoViewer tile = streamingTile();
    tile->show();
    sendMouse(tile.data(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    QVERIFY(mpWindow->mlCalls.contains("select nvr 1"));
    // Reading the flag clears it, so the second call returns false. takeTileClicked() below is a
    // separate flag common to the tiles and is not cleared by this one.
    QVERIFY(tile->takeClicked());
    QVERIFY(!tile->takeClicked());
    QVERIFY(VideoViewer::takeTileClicked());
    sendMouse(tile.data(), QEvent::MouseButtonRelease, QPoint(100, 100), Qt::LeftButton, Qt::NoButton);
    sendMouse(tile.data(), QEvent::MouseButtonDblClick, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(mpWindow->mlCalls.last(), QString("single nvr 1:2:Cam 1"));

    QImage img(320, 240, QImage::Format_RGB32);
    img.fill(Qt::gray);
    // Gives the tile a picture to zoom.
    tile->presentImage(img, true);
    auto wheel = [&](int delta) {
        QWheelEvent ev(QPointF(160, 120), tile->mapToGlobal(QPoint(160, 120)), QPoint(), QPoint(0, delta),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(tile.data(), &ev);
    };
    wheel(120);
    QCOMPARE(tile->videoWidget()->zoomFactor(), 1.0); // not selected: no zoom
    tile->setSelected(true);
    wheel(120);
    // One wheel step of 120 multiplies the zoom by e^0.18, about 1.2.
    QVERIFY(qAbs(tile->videoWidget()->zoomFactor() - qExp(0.18)) < 1e-9);
    // Twenty more steps would reach e^3.78, about 44, so the result shows the upper limit of 7.
    for (int i = 0; i < 20; ++i)
        wheel(120);
    QCOMPARE(tile->videoWidget()->zoomFactor(), 7.0);

    // Zoomed, the picture follows the pointer, buttons or not.
    sendMouse(tile.data(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    sendMouse(tile.data(), QEvent::MouseButtonRelease, QPoint(100, 100), Qt::LeftButton, Qt::NoButton);
    const QPointF before = tile->videoWidget()->videoSurface()->panOffset();
    sendMouse(tile.data(), QEvent::MouseMove, QPoint(30, 100), Qt::NoButton, Qt::NoButton);
    // The pointer went from x 100, where the button was pressed, to 30. Those -70 screen pixels
    // are -10 picture pixels at zoom 7, and the height did not change.
    QCOMPARE(tile->videoWidget()->videoSurface()->panOffset(), before + QPointF(qRound(-70 / 7.0), 0));
    // A move with no button held may pan but must not begin a drag of the tile.
    QVERIFY(!VideoViewer::dragSource());
}

// Drags the border between two tiles and then the outer ones. Width may pass from one neighbour to
// the other, but the total must stay the same.
void tst_VideoViewer::borderDragResizesInnerBordersOnly()
{
    // One row of two columns on one page, matching the two widths and the one height set below.
    auto layout = tpLayoutRecord::create(1, 2, 1, "Two");
    layout->grids[layout->grid].pages[0].widths = {200, 200};
    layout->grids[layout->grid].pages[0].heights = {200};
    mpWindow->mpLayout = layout;
    PageWidget page;
    auto *grid = new QGridLayout(&page);
    // Without margins and spacing the tiles are exactly as wide as the layout says, so x 199 is
    // the last column of a.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const tpVideoViewer a = VideoViewer::create(), b = VideoViewer::create();
    grid->addWidget(a.data(), 0, 0);
    grid->addWidget(b.data(), 0, 1);
    page.resize(400, 200);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The grid gives the tiles their sizes only once the page is shown, and the drag below needs
    // them settled.
    QTRY_COMPARE(a->width(), 200);

    // The border hovered before the drag; released, no border stays hovered.
    auto dragEdge = [](VideoViewer *tile, QPoint at, QPoint to) {
        // A move without a button comes first because hovering is what picks the border; the press
        // then takes hold of it.
        sendMouse(tile, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        const int edge = tile->hoveredEdge();
        sendMouse(tile, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        sendMouse(tile, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        sendMouse(tile, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        // Returns the border that was hovered before the press, or -1 if one is still hovered
        // after the release.
        return tile->hoveredEdge() == 0 ? edge : -1;
    };
    // Border 3 is the right one. The left tile becomes 250 wide, the pointer's x, and its
    // neighbour gives up the same 50 pixels: 200 + 200 turns into 250 + 150.
    QCOMPARE(dragEdge(a.data(), QPoint(199, 100), QPoint(250, 100)), 3);
    QCOMPARE(layout->grids[layout->grid].pages[0].widths, (QVector<int>{250, 150}));
    QVERIFY(layout->grids[layout->grid].flags & 0x2);
    // The grid's stretch factors follow the new widths, so the page shows what the layout stores.
    QCOMPARE(grid->columnStretch(0), 250);

    // Outer borders have no neighbour: nothing moves, nothing breaks.
    QCOMPARE(dragEdge(b.data(), QPoint(b->width() - 1, 100), QPoint(b->width() + 40, 100)), 3);
    QCOMPARE(dragEdge(a.data(), QPoint(1, 100), QPoint(30, 100)), 1);
    QCOMPARE(dragEdge(a.data(), QPoint(100, 1), QPoint(100, 30)), 2);
    QCOMPARE(layout->grids[layout->grid].pages[0].widths, (QVector<int>{250, 150}));
    QCOMPARE(layout->grids[layout->grid].pages[0].heights, QVector<int>{200});

    // At the video area's outer edge no border mode begins.
    mpWindow->mpVideoFrame = &page;
    sendMouse(b.data(), QEvent::MouseMove, QPoint(b->width() - 1, 100), Qt::NoButton, Qt::NoButton);
    QCOMPARE(b->hoveredEdge(), 0);
    page.hide();
    grid->removeWidget(a.data());
    grid->removeWidget(b.data());
}

// The first two rows are node types that a tile can show. The others cover a type name that is
// refused, an unknown one, and data that does not parse.
void tst_VideoViewer::dropsTakeNodeTypesOnly_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("taken");
    QTest::newRow("recorder") << QByteArray(R"({"typeId":"DVR / NVR","name":"nvr 2"})") << true;
    QTest::newRow("onvif variant") << QByteArray(R"({"typeId":"Tarvo 2.0 Mini","name":"cam 9"})") << true;
    QTest::newRow("undefined type") << QByteArray(R"({"typeId":"undefined","name":"x"})") << false;
    QTest::newRow("unknown type") << QByteArray(R"({"typeId":"Toaster","name":"x"})") << false;
    QTest::newRow("not json") << QByteArray("typeId=DVR") << false;
}

void tst_VideoViewer::dropsTakeNodeTypesOnly()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, taken);
    const tpVideoViewer tile = streamingTile();
    // The tile's answer to the drag and the call to the window must agree: a refused drop never
    // reaches the window.
    QCOMPARE(sendDrop(tile.data(), json), taken);
    QCOMPARE(mpWindow->mlCalls.filter("drop ").size(), taken ? 1 : 0);
    // The blue of the hover must not stay behind, whether or not the drop was taken.
    QCOMPARE(tile->borderColour(), QString("black"));
}

// Answers No and then Yes to the question a drop raises on a capturing tile. After No, the stream,
// the capture and the border must be as before.
void tst_VideoViewer::dropOnCapturingTileAsksFirst()
{
    const tpVideoViewer tile = streamingTile();
    tile->beginLiveCapture();
    meAnswer = QMessageBox::No;
    QVERIFY(!sendDrop(tile.data(), R"({"typeId":"IP Camera","name":"cam 3"})"));
    QCOMPARE(mlBoxes, QStringList{"Live Capture Active|nvr 1:2:Cam 1 is currently exporting a live capture. "
                                  "Are you sure you want to remove it?"});
    QVERIFY(mpWindow->mlCalls.filter("drop ").isEmpty());
    QVERIFY(tile->streamer()->isExporting());
    QCOMPARE(tile->borderColour(), QString("firebrick"));
    meAnswer = QMessageBox::Yes;
    // Taken before the source changes, because the tile has another worker afterwards and this
    // sink could not be reached through it.
    const QPointer<tcSink> capture = static_cast<tcSink *>(tile->streamer()->exporter());
    QVERIFY(sendDrop(tile.data(), R"({"typeId":"IP Camera","name":"cam 3"})"));
    // The fake window only notes the drop and gives the tile nothing, so the new source is set by
    // hand below.
    QCOMPARE(mpWindow->mlCalls.filter("drop ").size(), 1);
    // The window gives the tile the dropped source: the old stream closes, and its capture ends.
    tile->setSource(QSharedPointer<DVChannel>::create("cam 3", 0, "cam 3"), true);
    QVERIFY(capture && capture->mbEnded);
}

// The same question for removing a tile, in slightly different words. After Yes the capture has to
// be finished during the call, not whenever the pool lets go of the worker.
void tst_VideoViewer::removingCapturingTileAsksThenEndsCapture()
{
    const tpVideoViewer tile = streamingTile();
    tile->beginLiveCapture();
    const QPointer<tcSink> capture = static_cast<tcSink *>(tile->streamer()->exporter());
    QVERIFY(capture);
    meAnswer = QMessageBox::No;
    tile->removeVideo();
    QCOMPARE(mlBoxes, QStringList{"Live Capture Active|nvr 1:2:Cam 1 is currently exporting video. "
                                  "Are you sure you want to remove it?"});
    QVERIFY(tile->hasStream() && !capture->mbEnded);
    meAnswer = QMessageBox::Yes;
    tile->removeVideo();
    QVERIFY(tile->isEmpty() && !tile->hasStream());
    QVERIFY(capture && capture->mbEnded); // finished now, while the pool still holds the worker
}

// However a capture ends, its border ends with it at once; one that ended by itself, not on the
// operator's word, says which source, when, why and where its clip is.
void tst_VideoViewer::captureEndingByItselfEndsBorderAndTells_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("playback");
    QTest::addColumn<bool>("keepsStream");
    QTest::addColumn<QString>("told"); // after "ended at <time>: "; empty: nothing
    // The path is the one tcSink::end() makes up from the source's name.
    const QString saved = ".\nIts clip is saved at /clips/nvr 1:2:Cam 1.avi";
    QTest::newRow("operator's stop") << "stop" << false << true << "";
    QTest::newRow("tile removed") << "remove" << false << false << "";
    QTest::newRow("stream closed") << "closed" << false << false << "the stream from the device was closed" + saved;
    // In playback the tile keeps its stream when the device closes it, but the capture still ends
    // and is reported.
    QTest::newRow("stream closed in playback") << "closed" << true << true
                                               << "the stream from the device was closed" + saved;
    QTest::newRow("stream failed") << "error" << false << false << "the stream failed: boom" + saved;
    QTest::newRow("connection lost") << "gave up" << false << false
                                     << "the device's connection was lost: refused" + saved;
    // The writer's own failure is the whole reason: no clip was saved, so no path follows.
    QTest::newRow("writer failed") << "writer" << false << true << "Failed to write clip: disk full";
    QTest::newRow("writer failed, worker swapped in") << "swapped, writer" << false << true
                                                      << "Failed to write clip: disk full";
}

// Ends one capture in the way the row names and checks the same results each time: sink ended,
// border black, and a report only when the operator did not ask for the end.
void tst_VideoViewer::captureEndingByItselfEndsBorderAndTells()
{
    QFETCH(QString, end);
    QFETCH(bool, playback);
    QFETCH(bool, keepsStream);
    QFETCH(QString, told);
    const tpVideoViewer tile = streamingTile();
    // Swapped before the capture begins, so the tile has to listen to the worker it was handed
    // later and not just to the one it started with.
    if (end.startsWith("swapped")) // the other resolution's worker took over
        tile->swapStreamer(makeWorker(mstrNodeType));
    const tpRTSPStreamer worker = tile->streamer();
    tile->beginLiveCapture();
    const QPointer<tcSink> capture = static_cast<tcSink *>(worker->exporter());
    QVERIFY(capture);
    QCOMPARE(tile->borderColour(), QString("firebrick"));
    mpWindow->mbPlayback = playback;

    if (end == "stop") {
        tile->stopLiveCapture();
    } else if (end == "remove") {
        tile->removeVideo(); // asked, answered Yes
    } else if (end == "closed") {
        // Called by name through the meta object. The check catches a renamed slot, which would
        // otherwise do nothing and go unnoticed.
        QVERIFY(QMetaObject::invokeMethod(worker.data(), "slot_disconnected")); // what the stream reports
    } else if (end == "error") {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("slot_rtspError.*boom"));
        emit worker->sig_rtspError("boom", 0);
    } else if (end == "gave up") {
        mpPool->mbGaveUp = true;
        mpPool->mstrFailure = "refused";
        auto node = tcFakeNetNode::make();
        // The tile must recognise its own device in this node, so the name is the one used in
        // camSource().
        node->setName("nvr 1");
        tile->slot_nodeConnected(node, false);
    } else {
        capture->end(false, "Failed to write clip: disk full");
    }
    QVERIFY(capture && capture->mbEnded);
    QCOMPARE(tile->hasStream(), keepsStream);
    // Checked before the event loop runs: the border has to change at once, while the report may
    // come later.
    QCOMPARE(tile->borderColour(), QString("black"));
    QCoreApplication::processEvents(); // where the report is delivered
    // The bar right after "Capture" leaves out the "Live Capture Active" question that removing
    // the tile raises.
    const QStringList reports = mlBoxes.filter(QRegularExpression("^Live Capture\\|"));
    if (told.isEmpty()) {
        QCOMPARE(reports, QStringList());
    } else {
        QCOMPARE(reports.size(), 1);
        // The time varies, so only its form is matched. The expected text is escaped because it
        // contains dots and slashes, and the closing $ rules out anything after it.
        const QString pattern = "^Live Capture\\|The live capture of nvr 1:2:Cam 1 ended at "
                                "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: " +
                                QRegularExpression::escape(told) + "$";
        QVERIFY2(QRegularExpression(pattern).match(reports.first()).hasMatch(), qPrintable(reports.first()));
    }
}

// Holds back what a worker is told from its stream: the tile has not heard yet that it ended.
class tcDeafWorker : public QObject
{
public:
    // Queued signals and slot calls reach an object as MetaCall events, and returning true drops
    // them for good; taking the filter off does not bring them back. Other events pass.
    bool eventFilter(QObject *, QEvent *apEvent) override { return apEvent->type() == QEvent::MetaCall; }
};

// The camera's BYE has ended the live session, and the tile has not heard it yet: a capture begun
// then is refused, not shown as running on a stream that sends nothing more.
void tst_VideoViewer::noCaptureOnStreamTheDeviceEnded()
{
    tcScriptedRtspPeer peer;
    QVERIFY(peer.listen());
    peer.msdp = tcScriptedRtspPeer::standardSdp(false);
    mpPool->mbStartWorkers = true;
    // Holds the peer by reference, so it may only be called while this test runs.
    mpPool->mfMake = [&peer](const QString &, int, int, bool) {
        auto node = tcFakeNetNode::make(QStringLiteral("N/A"), QStringLiteral("IP Camera"), peer.url());
        RtspStreamRecord rec;
        rec.host = QStringLiteral("127.0.0.1");
        rec.rtspPort = peer.port();
        rec.channel = 2;
        return RTSPStreamer::create(rec, node, 0, false);
    };
    const tpVideoViewer tile = streamingTile();
    const tpRTSPStreamer worker = tile->streamer();
    QVERIFY(worker);
    bool playing = false;
    // Stays true once play has been seen, so a later state cannot hide it from the wait below.
    // With this as context the lambda runs in the test's thread.
    connect(worker.data(), &RTSPStreamer::sig_rtspResponse, this, [&playing](int aiState) {
        playing = playing || aiState == eRtspPlay;
    });
    QTRY_VERIFY_WITH_TIMEOUT(playing, 20000);

    tcDeafWorker deaf;
    // Must be in place before the peer ends the stream, or the news could reach the tile first.
    worker->installEventFilter(&deaf);
    peer.sendInterleaved(1, QByteArray::fromHex("81cb0001aabbccdd"));
    // The worker can tell this although its queued calls are dropped, and that is what the refusal
    // of the capture can rest on.
    QTRY_VERIFY_WITH_TIMEOUT(worker->endedByDevice(), 20000);
    QVERIFY(tile->hasStream());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("beginLiveCapture.*stream ended: no capture begun"));
    tile->beginLiveCapture();
    QVERIFY(!worker->isExporting());
    QCOMPARE(tile->borderColour(), QString("black"));
    // Removed before the stop, so calls queued to the worker get through again.
    worker->removeEventFilter(&deaf);
    tile->sendStreamCommand(false, true);
}

// Columns are why the stream ended, whether the clip was saved, the writer's reason, and the full
// message. An empty cause means the operator asked for the end.
void tst_VideoViewer::captureReportTexts_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    const QString kept = QDir::tempPath() + "/x/.S_1.avi.part";
    // Asked for and saved: there is nothing to tell, so the text is empty.
    QTest::newRow("ended on request, saved") << "" << true << "" << "";
    QTest::newRow("ended on request, not saved")
        << "" << false << "Never received frames to write"
        << "The live capture of S ended at 2022-03-01 10:15:30: Never received frames to write";
    QTest::newRow("ended by itself, saved")
        << "no data from the device for 10 seconds" << true << ""
        << "The live capture of S ended at 2022-03-01 10:15:30: no data from the device for 10 seconds.\n"
           "Its clip is saved at /c/S_1.avi";
    // The reason names a clip left under the temporary folder, and that is the row where the
    // advice to move it is added.
    QTest::newRow("ended by itself, kept in the temporary folder")
        << "the stream from the device was closed" << false
        << "Failed to access export directory. The finished clip stays at " + kept
        << "The live capture of S ended at 2022-03-01 10:15:30: the stream from the device was closed.\n"
           "Failed to access export directory. The finished clip stays at " +
               kept + "\n\nThat folder may be emptied when the computer restarts: move the clip to keep it.";
}

void tst_VideoViewer::captureReportTexts()
{
    QFETCH(QString, cause);
    QFETCH(bool, saved);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    // A fixed time makes the whole message predictable, so it can be compared exactly.
    const QDateTime when(QDate(2022, 3, 1), QTime(10, 15, 30));
    QCOMPARE(tcCaptureReport::text("S", when, cause, saved, reason, saved ? "/c/S_1.avi" : ""), text);
}

// A high/low swap would close the worker a capture writes to: the tile keeps it until the capture
// ends, and makes the swap held back then, however the capture ended.
void tst_VideoViewer::capturingTileKeepsItsStream_data()
{
    QTest::addColumn<bool>("writerFails");
    QTest::newRow("operator's stop") << false;
    QTest::newRow("writer failed") << true;
}

// Allows the high stream while a capture runs, then ends the capture and expects the swap to
// follow at once, and only once.
void tst_VideoViewer::capturingTileKeepsItsStream()
{
    QFETCH(bool, writerFails);
    auto layout = tpLayoutRecord::create(1, 1, 1, "One");
    const tpVideoViewer tile = VideoViewer::create();
    LayoutTiles(*layout).setViewerAt(tile, 0, 0);
    mpWindow->mpLayout = layout;
    tile->resize(640, 520);
    tile->setSource(camSource(), true);
    tile->show();
    QTRY_VERIFY_WITH_TIMEOUT(tile->hasStream(), 20000);
    // The starting point must be the low stream, or there would be no swap to hold back.
    QVERIFY(!tile->hasStream(true)); // the window allows no high stream yet
    tile->beginLiveCapture();
    mpWindow->mbAllowHigh = true;
    mpPool->mlCalls.clear();
    // The resize handling is where a tile asks the pool for another resolution, so calling it
    // tempts the tile to swap during the capture.
    tile->slot_resized();
    QVERIFY(mpPool->mlCalls.filter("change").isEmpty());
    QVERIFY(!tile->useHighStream()); // a swap asked for earlier is not taken either
    if (writerFails)
        static_cast<tcSink *>(tile->streamer()->exporter())->end(false, "Failed to write clip: disk full");
    else
        tile->stopLiveCapture();
    // Read without running the event loop, so the swap is part of ending the capture, both after a
    // normal stop and after a failed writer.
    QCOMPARE(mpPool->mlCalls.filter("change"), QStringList{"change nvr 1 high"});
    QVERIFY(tile->useHighStream());
    tile->hide();
}

// Checks two ways around the normal frame path: the setting that bypasses the buffer, and the
// recording of a few frames that are then replayed.
void tst_VideoViewer::frameBufferSwitchAndFrameRecording()
{
    const tpVideoViewer tile = streamingTile();
    QImage img(32, 24, QImage::Format_RGB32);
    img.fill(Qt::gray);
    tile->presentImage(img, false);
    QVERIFY(tile->frameBuffer());
    QVERIFY(!tile->videoWidget()->videoSurface()->isActive()); // waiting for six frames

    // Switched off, the next frame releases the buffer and goes straight to the surface.
    gpSettingsDb->setValue(tnConst::kUseFramebuffer, false, false);
    QVERIFY(tile->presentImage(img, false));
    QVERIFY(!tile->frameBuffer());
    QVERIFY(tile->videoWidget()->videoSurface()->isActive());
    // The settings database serves the whole run, so the buffer is switched on again for the tests
    // that follow.
    gpSettingsDb->setValue(tnConst::kUseFramebuffer, true, false);

    // Recording three frames: the fourth ends recording for every tile and starts the replay.
    VideoViewer::setRecordFrames(3);
    for (int i = 1; i <= 3; ++i) {
        tile->presentImage(img, false);
        QCOMPARE(tile->messageText(), QString("Recording frames: %1/3").arg(i));
    }
    tile->presentImage(img, false);
    // Back at 0 without a further call, so no other tile goes on recording.
    QCOMPARE(VideoViewer::recordFrames(), 0);
    QVERIFY(!tile->hasStream()); // the replay stops the stream
    // Waiting for pass 3 shows that the replay repeats and does not stop after one run.
    QTRY_COMPARE_WITH_TIMEOUT(tile->messageText(), QString("Buffer playback: pass 3"), 5000);
    QVERIFY(tile->videoWidget()->videoSurface()->isActive());
}

void tst_VideoViewer::longMessageShownWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("a 2 x 2 tile") << QSize(420, 300);
    QTest::newRow("a small tile") << QSize(240, 180);
    QTest::newRow("a large tile") << QSize(1200, 800);
}

// A message wider than the tile takes more lines above the bottom one: none of it is cut off.
void tst_VideoViewer::longMessageShownWhole()
{
    QFETCH(QSize, size);
    const tpVideoViewer tile = VideoViewer::create();
    tile->resize(size);
    tile->show();
    QVERIFY(QTest::qWaitForWindowExposed(tile.data()));
    const QString text = QStringLiteral("The recorder refused: 503 Service Unavailable - setting the session up again...");
    tile->showMessage(text, false);
    QCOMPARE(tile->messageText(), text);
    const auto labels = tile->findChildren<QLabel *>();
    QLabel *label = nullptr;
    // The tile may have several labels, so the right one is found by the text it shows.
    for (QLabel *l : labels)
        if (l->text() == text)
            label = l;
    QVERIFY(label);
    QVERIFY2(tile->rect().contains(label->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                       .arg(label->x())
                                                                       .arg(label->y())
                                                                       .arg(label->width())
                                                                       .arg(label->height())));
    // Whole: on one line that fits, or wrapped into the height it needs.
    const QFontMetrics metrics(label->font());
    // Measures the height the wrapped text needs at the label's width. The 10000 is only a height
    // too large to limit it.
    const int needed = metrics.boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, text).height();
    // The 2 pixels allow for small differences between this measurement and the label's own
    // layout.
    QVERIFY2(metrics.horizontalAdvance(text) <= label->width() || (label->wordWrap() && needed <= label->height() + 2),
             qPrintable(QStringLiteral("needs %1, has %2").arg(needed).arg(label->height())));
    // When the variable names a folder, a picture of each size is kept there for a look by eye.
    // Unset, it changes nothing.
    const QString out = qEnvironmentVariable("CQ_SHOT_DIR");
    if (!out.isEmpty())
        tile->grab().save(out + QStringLiteral("/long-message-%1x%2.png").arg(size.width()).arg(size.height()));
    // A short one keeps the bottom band.
    tile->showMessage(QStringLiteral("loading..."), false);
    // QRect::bottom() is the last row inside the rectangle, so this leaves 10 free rows below: a
    // tile 300 high has its label end at row 289.
    QVERIFY(label->geometry().bottom() == size.height() - 11);
    // Under two lines high, so the space taken for the long message has been given back.
    QVERIFY(label->height() < QFontMetrics(label->font()).height() * 2);
}

void tst_VideoViewer::streamNoteTakenBack_data()
{
    QTest::addColumn<QString>("wait"); // what the tile waits for, said before the note
    QTest::newRow("nothing waited for") << QString();
    QTest::newRow("a lost session set up again")
        << QStringLiteral("No answer from the recorder - setting the session up again...");
}

// The stream's note (a late answer waited for) shows over the tile's wait; taken back, the wait is
// shown again, or nothing.
void tst_VideoViewer::streamNoteTakenBack()
{
    QFETCH(QString, wait);
    const tpVideoViewer tile = VideoViewer::create();
    tile->showPlaybackWait(wait);
    tile->slot_message(QStringLiteral("Waiting for the recorder to answer..."));
    QCOMPARE(tile->messageText(), QStringLiteral("Waiting for the recorder to answer..."));
    tile->slot_message(QString());
    QCOMPARE(tile->messageText(), wait);
    // The same wait told again (the next loss) leaves it shown.
    tile->showPlaybackWait(wait);
    QCOMPARE(tile->messageText(), wait);
}

// Supplies main() with an application object, which the widgets need. The moc file is included
// below because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(tst_VideoViewer)
#include "tst_videoviewer.moc"
