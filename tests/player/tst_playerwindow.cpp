// The player's window: actions, the export folder setting, opening clips and master files, full
// screen with the floating transport bar, snapshots and the settings dialog.
#include "peerskip.h"
#include "clipfixtures.h"
#include "filecontroller.h"
#include "playerctls.h"
#include "playerdialogs.h"
#include "playersettingsdlg.h"
#include "playerwindow.h"
#include "recordingmasterfile.h"
#include "playerviewwidget.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

namespace {
// Drives real tcPlayerWindow objects through their actions, file lists and event filter, then
// checks the tiles, transport bar, settings and saved pictures that result. File, folder and
// message dialogs are answered by callbacks set through tnPlayerDialogs; they are not tied to one
// window, so tests clear them after use. The modal settings dialog is worked by a zero timer
// queued before its action is triggered. initTestCase() must run first, since it redirects
// QSettings and encodes the two clips that later tests open or copy. Tests read the result through
// tilesOf(), which keeps the view's tile order because checks address tiles by index.
QList<tcFileController *> tilesOf(const tcPlayerWindow &acWindow)
{
    QList<tcFileController *> tiles;
    for (int i = 0; i < acWindow.viewWidget()->tileCount(); ++i)
        tiles << acWindow.viewWidget()->tile(i);
    return tiles;
}
} // namespace

// Qt Test runs initTestCase() before the other slots, then each test slot once, or once per row
// where a slot of the same name ending in _data supplies rows.
class tst_PlayerWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void actions_data();
    void actions();
    void toolBarAndMenu();
    void layoutActions();
    void exportPathSetting();
    void openClipsByDialog();
    void openMasterFile();
    void masterFileFailuresChangeNothing();
    void clientClipRealDate();
    void tilesCapped_data();
    void tilesCapped();
    void fullScreenAndFloatingBar();
    void snapshot();
    void snapshotWithoutPicturesFolder_data();
    void snapshotWithoutPicturesFolder();
    void settingsDialog();

private:
    // Holds both the redirected settings and the generated clips, so it has to live as long as the
    // test object and is removed with it.
    QTemporaryDir mDir;
    QString mstrClipA; // named by the channel-suffix pattern, 2 s
    QString mstrClipB; // same start, 3 s
};

void tst_PlayerWindow::initTestCase()
{
    // setPath() affects only QSettings objects created later, so this comes before any window is
    // built. On Unix it keeps exportPathSetting() from reading and removing keys in the user's own
    // configuration.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, mDir.filePath(QStringLiteral("config")));
    if (!tnClipFixture::haveFfmpeg())
        CQ_SKIP_PEER("ffmpeg is missing");
    // Both names carry the stamp 20240305-101530, from which openClipsByDialog() expects the
    // common start 2024-03-05 10:15:30. The lengths differ so that the end of the time range shows
    // which clip set it.
    mstrClipA = mDir.filePath(QStringLiteral("clips/Front-Door-20240305-101530-ch1.mkv"));
    mstrClipB = mDir.filePath(QStringLiteral("clips/Back-Yard-20240305-101530-ch2.mkv"));
    // ffmpeg does not create missing folders for its output, so this one has to exist before the
    // first encode.
    QDir().mkpath(mDir.filePath(QStringLiteral("clips")));
    QVERIFY(tnClipFixture::ffmpeg(tnClipFixture::sources(2) + tnClipFixture::gop1s(QStringLiteral("libx264")) +
                                  QStringList{QStringLiteral("-c:a"), QStringLiteral("pcm_mulaw"), mstrClipA}));
    QVERIFY(tnClipFixture::ffmpeg(tnClipFixture::sources(3) + tnClipFixture::gop1s(QStringLiteral("libx264")) +
                                  QStringList{QStringLiteral("-c:a"), QStringLiteral("pcm_mulaw"), mstrClipB}));
}

void tst_PlayerWindow::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    // False means that the action must have no icon, not that the icon goes unchecked.
    QTest::addColumn<bool>("icon");
    QTest::newRow("master") << "actionMasterFile" << "Open Export" << "Open a Master File exported from Corvalisten" << true;
    QTest::newRow("open") << "actionOpenFile" << "Open File(s)" << "Open one or more video files for playback" << true;
    QTest::newRow("settings") << "actionSettings" << "Settings" << "Application Settings" << true;
    QTest::newRow("print") << "actionPrintScreen" << "Print Screen" << "Print the current screen" << true;
    QTest::newRow("snap") << "actionSnapShot" << "SnapShot" << "Save a snapshot of the current video" << true;
    QTest::newRow("1") << "action1Up" << "1 Up" << "Set the layout to a single image" << true;
    QTest::newRow("4") << "action4Up" << "4 Up" << "Set the layout to 2x2" << true;
    QTest::newRow("9") << "action9Up" << "9 Up" << "Set the layout to 3x3" << true;
    QTest::newRow("16") << "action16Up" << "16 Up" << "Set the layout to 4x4" << true;
    QTest::newRow("l10") << "actionLayout10" << "layout10" << "layout10" << true;
    QTest::newRow("l6") << "actionLayout6" << "layout6" << "layout6" << true;
    QTest::newRow("l7") << "actionLayout7" << "layout7" << "layout7" << true;
    QTest::newRow("l8") << "actionLayout8" << "layout8" << "layout8" << true;
    QTest::newRow("full") << "actionFullScreen" << "Full Screen" << "Show player in full screen mode" << true;
    QTest::newRow("about") << "actionAbout_CQPlayer" << "About CQPlayer" << "About CQPlayer" << false;
    QTest::newRow("qt") << "actionAbout_Qt" << "About Qt" << "About Qt" << false;
    QTest::newRow("ffmpeg") << "actionAbout_FFmpeg" << "About FFmpeg" << "About FFmpeg" << false;
}

void tst_PlayerWindow::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(bool, icon);
    tcPlayerWindow window;
    // The lookup is by object name, so a renamed action stops the row here, before its text is
    // compared.
    auto *pAction = window.findChild<QAction *>(name);
    QVERIFY(pAction);
    QCOMPARE(pAction->text(), text);
    QCOMPARE(pAction->toolTip(), tip); // without a tool tip of its own an action shows its text
    QCOMPARE(!pAction->icon().isNull(), icon);
    // A QIcon built from a file name is not null even when the file cannot be loaded. Only asking
    // for a pixmap shows that there is a picture behind it.
    if (icon)
        QVERIFY(!pAction->icon().pixmap(24, 24).isNull());
    // Full Screen has no shortcut either; fullScreenAndFloatingBar() shows that Escape and F11
    // reach the window by another way.
    QVERIFY(pAction->shortcut().isEmpty());
}

void tst_PlayerWindow::toolBarAndMenu()
{
    tcPlayerWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("tcPlaybackApp"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Corva Listen Player"));
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(window.statusBar()->isHidden());
    // The whole bar is flattened into one string, with "|" for a separator, so that order,
    // grouping and completeness are checked by a single comparison.
    QStringList bar;
    for (QAction *pAction : window.ui().mainToolBar->actions())
        bar << (pAction->isSeparator() ? QStringLiteral("|") : pAction->objectName());
    QCOMPARE(bar.join(QLatin1Char(' ')),
             QStringLiteral("actionMasterFile actionOpenFile | actionSettings actionPrintScreen actionSnapShot | "
                            "action1Up action4Up action9Up action16Up actionLayout10 actionLayout6 actionLayout7 "
                            "actionLayout8 | actionFullScreen"));
    QCOMPARE(window.ui().menuHelp->title(), QStringLiteral("Help"));
    QCOMPARE(window.ui().menuHelp->actions().size(), 3);
    // On macOS this role lets Qt move the entry into the application menu.
    QCOMPARE(window.ui().actionAbout_Qt->menuRole(), QAction::AboutQtRole);
    // The about box goes through the message hook; its text carries the version lines.
    QString title, text;
    // The callback writes to the two locals by reference, so it is cleared before they go out of
    // scope. The text is compared right after trigger(), which therefore has to deliver it
    // synchronously.
    tnPlayerDialogs::setMessageHook([&](QWidget *, const QString &t, const QString &x) { title = t; text = x; });
    window.ui().actionAbout_CQPlayer->trigger();
    tnPlayerDialogs::setMessageHook(nullptr);
    QVERIFY(title.isEmpty());
    QVERIFY(text.startsWith(QStringLiteral("CQ Player<br /><br />")));
    QVERIFY(text.contains(QStringLiteral("Version: 2.8.0<br />Package: 2020.9.8.170<br />Build time: ")));
}

void tst_PlayerWindow::layoutActions()
{
    tcPlayerWindow window;
    // The numbers are the layoutType() values expected after each action. 1 Up comes last, so type
    // 0 is reached from 11 and cannot pass merely because a new window already had it.
    const QList<QPair<QAction *, int>> types = {
        {window.ui().action4Up, 1},      {window.ui().action9Up, 2},     {window.ui().action16Up, 3},
        {window.ui().actionLayout6, 8},  {window.ui().actionLayout7, 9}, {window.ui().actionLayout8, 10},
        {window.ui().actionLayout10, 11}, {window.ui().action1Up, 0}};
    for (const auto &type : types) {
        type.first->trigger();
        QCOMPARE(window.viewWidget()->layoutType(), type.second);
    }
}

void tst_PlayerWindow::exportPathSetting()
{
    const QString docsDefault =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/CorvalistenClient/export");
    QSettings settings(QStringLiteral("Tarvo Technologies"), QStringLiteral("Corvalisten"));
    // The first case needs the key to be absent, whatever an earlier run of the code stored.
    settings.remove(QStringLiteral("ExportPath"));
    settings.sync();
    {
        // This window is gone before the setting changes. The new value is checked on a second
        // window, which has to pick it up while it is built.
        tcPlayerWindow window;
        QCOMPARE(window.exportDir(), docsDefault);
        // Until clips have been opened, the clip folder equals the export folder.
        QCOMPARE(window.clipDir(), docsDefault);
    }
    settings.setValue(QStringLiteral("ExportPath"), QStringLiteral("/media/exports"));
    settings.sync();
    tcPlayerWindow window;
    QCOMPARE(window.exportDir(), QStringLiteral("/media/exports"));
    QCOMPARE(window.clipDir(), QStringLiteral("/media/exports"));
    // The redirected settings are shared by all tests of the run, so the key is taken out again
    // for the later ones.
    settings.remove(QStringLiteral("ExportPath"));
}

// Clips with the same start in their names open together at that time with the date shown; a
// cancelled dialog changes nothing.
void tst_PlayerWindow::openClipsByDialog()
{
    tcPlayerWindow window;
    QStringList answer;
    QString asked;
    // The callback returns answer as it stands at the time of the call: empty for the first
    // trigger, which acts as a cancelled dialog, and two clips for the second.
    tnPlayerDialogs::setOpenFilesHook([&](QWidget *, const QString &caption, const QString &dir, const QString &filter) {
        asked = caption + QLatin1Char('|') + dir + QLatin1Char('|') + filter;
        return answer;
    });
    window.ui().actionOpenFile->trigger();
    QCOMPARE(asked, QStringLiteral("Open VideoFiles|") + window.exportDir() +
                        QStringLiteral("|Video Files (*.avi *.mkv *.mov)"));
    QCOMPARE(tilesOf(window).size(), 0);
    answer = QStringList{mstrClipA, mstrClipB};
    window.ui().actionOpenFile->trigger();
    tnPlayerDialogs::setOpenFilesHook(nullptr);
    // Opening clips moves the clip folder to where they lie.
    QCOMPARE(window.clipDir(), QFileInfo(mstrClipA).absolutePath());
    const QList<tcFileController *> tiles = tilesOf(window);
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles[0]->fileName(), mstrClipA);
    QVERIFY(tiles[0]->isOpen());
    const QDateTime start(QDate(2024, 3, 5), QTime(10, 15, 30));
    tcPlayerCtls *pBar = window.playerCtls();
    QCOMPARE(pBar->minTime(), start);
    QCOMPARE(pBar->speed(), 0);
    // The 3 s clip has to set the end: 2900 ms lies beyond the 2 s clip and leaves 100 ms of
    // tolerance for the encoded length.
    QVERIFY(pBar->maxTime() >= start.addMSecs(2900));
    // The seconds are left out of the comparison, so the test does not depend on the exact
    // position shown.
    QVERIFY(pBar->ui().label_CurrentTime->text().startsWith(QStringLiteral("2024-03-05 10:15:")));

    // Names whose times differ: today's midnight, no date shown.
    const QString other = mDir.filePath(QStringLiteral("clips/Side-Cam-20240305-101531-ch3.mkv"));
    QVERIFY(QFile::copy(mstrClipA, other));
    window.setFileList({mstrClipA, other});
    QTRY_COMPARE(tilesOf(window).size(), 2);
    // The previous list also had two tiles, so the count above can match before anything is
    // reloaded. The second tile's file name is what shows that the new list is in place.
    QTRY_COMPARE(tilesOf(window)[1]->fileName(), other);
    QCOMPARE(pBar->minTime(), QDateTime(QDate::currentDate(), QTime(0, 0)));
    QVERIFY(pBar->ui().label_CurrentTime->text().startsWith(QStringLiteral("00:00:0")));
    QFile::remove(other);
}

void tst_PlayerWindow::openMasterFile()
{
    QTemporaryDir exportDir;
    // The data files lie next to the master file; the entries name another folder.
    QVERIFY(QFile::copy(mstrClipA, exportDir.filePath(QStringLiteral("front.mkv"))));
    QVERIFY(QFile::copy(mstrClipB, exportDir.filePath(QStringLiteral("back.mkv"))));
    const QString master = exportDir.filePath(QStringLiteral("export.mst"));
    const QDateTime t(QDate(2023, 11, 2), QTime(8, 30, 0));
    {
        // The scope destroys the writer before a window reads the same file.
        tcRecordingMasterFile file(master);
        QVERIFY(file.writeHeader());
        tcRecordingSession first;
        first.mdtTime = t;
        for (const char *name : {"front", "back"}) {
            tcRecordingEntry entry;
            entry.mstrDevice = QStringLiteral("NVR");
            entry.mstrSource = QString::fromLatin1(name);
            // These paths do not exist. The tile for /old/place/front.mkv is expected to play
            // front.mkv from the master file's own folder, so only the file name part can be used
            // to find it.
            entry.mstrPath = QStringLiteral("/old/place/%1.mkv").arg(QString::fromLatin1(name));
            first.mlEntries << entry;
        }
        QVERIFY(file.appendSession(first));
        // The second session starts three days later and keeps only "front". Two tiles and a
        // minimum time of t, as checked below, mean that the first session is the one opened.
        tcRecordingSession second = first;
        second.mdtTime = t.addDays(3);
        second.mlEntries.removeLast();
        QVERIFY(file.appendSession(second));
    }
    tcPlayerWindow window;
    QString asked;
    tnPlayerDialogs::setOpenFileHook([&](QWidget *, const QString &caption, const QString &dir, const QString &filter) {
        asked = caption + QLatin1Char('|') + dir + QLatin1Char('|') + filter;
        return master;
    });
    window.ui().actionMasterFile->trigger();
    tnPlayerDialogs::setOpenFileHook(nullptr);
    QCOMPARE(asked, QStringLiteral("Open Master File|") + window.clipDir() + QStringLiteral("|Master File (*.mst)"));
    // Opening a master file moves the export folder to the folder that holds it.
    QCOMPARE(window.exportDir(), exportDir.path());
    const QList<tcFileController *> tiles = tilesOf(window);
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles[0]->fileName(), exportDir.filePath(QStringLiteral("front.mkv")));
    // The label is the entry's device and source joined by a colon.
    QCOMPARE(tiles[0]->label(), QStringLiteral("NVR:front"));
    QCOMPARE(tiles[1]->label(), QStringLiteral("NVR:back"));
    QVERIFY(tiles[0]->isOpen() && tiles[1]->isOpen());
    QCOMPARE(window.playerCtls()->minTime(), t);
    QVERIFY(window.playerCtls()->maxTime() >= t.addMSecs(2900));

    // A master file first in a list opens alone; the clips after it are ignored.
    tcPlayerWindow second;
    second.setFileList({master, mstrClipA});
    QTRY_COMPARE(tilesOf(second).size(), 2);
    QCOMPARE(tilesOf(second)[1]->label(), QStringLiteral("NVR:back"));
}

void tst_PlayerWindow::masterFileFailuresChangeNothing()
{
    QTemporaryDir dir;
    tcPlayerWindow window;
    window.setFileList({mstrClipA});
    QTRY_COMPARE(tilesOf(window).size(), 1);
    // The pointer is kept, not just the file name: after a failed load the very same tile object
    // must still be there, not a new one for the same clip.
    tcFileController *pTile = tilesOf(window).first();
    const QDateTime minTime = window.playerCtls()->minTime();

    const QString foreign = dir.filePath(QStringLiteral("bad.mst"));
    QFile f(foreign);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file exists and can be read, but its 64 bytes are not what writeHeader() writes.
    f.write(QByteArray(64, '\x11'));
    f.close();
    const QString missing = dir.filePath(QStringLiteral("missing.mst"));
    for (const QString &path : {foreign, missing}) {
        window.loadMasterFile(path);
        QCOMPARE(tilesOf(window), QList<tcFileController *>{pTile});
        QCOMPARE(window.playerCtls()->minTime(), minTime);
    }
    // Trying to load a missing file must not create it, as opening it for writing would.
    QVERIFY(!QFile::exists(missing));

    // A capital extension opens as a clip: one tile that fails to open.
    const QString capital = dir.filePath(QStringLiteral("X.MST"));
    QVERIFY(QFile::copy(foreign, capital));
    window.setFileList({capital});
    // value(0) gives null on an empty list, so polling is harmless while tiles are being replaced.
    // The name is compared because the tile of the earlier clip may still be there.
    QTRY_VERIFY(tilesOf(window).value(0) && tilesOf(window)[0]->fileName() == capital);
    QVERIFY(!tilesOf(window)[0]->isOpen());
}

// Escape toggles full screen; there the transport bar floats at the bottom centre, at most 400 px
// wide, and shows only while the pointer is in the bottom fifth.
// A clip named by the client's writer opens at the time in its name, or at the export's start when
// a master file beside it names the clip.
void tst_PlayerWindow::clientClipRealDate()
{
    QTemporaryDir exportDir;
    const QString clip = exportDir.filePath(QStringLiteral("Store-2-Lobby_2026-12-13T02-30-00.mkv"));
    QVERIFY(QFile::copy(mstrClipA, clip));
    tcPlayerWindow window;
    window.setFileList({clip});
    QTRY_COMPARE(tilesOf(window).size(), 1);
    tcPlayerCtls *pBar = window.playerCtls();
    QCOMPARE(pBar->minTime(), QDateTime(QDate(2026, 12, 13), QTime(2, 30, 0)));
    QVERIFY(pBar->ui().label_CurrentTime->text().startsWith(QStringLiteral("2026-12-13 02:30:")));

    // 23:00 on the day before differs from the 02:30 in the clip's name, in the date as well, so
    // the check below can tell which of the two sources was used.
    const QDateTime range(QDate(2026, 12, 12), QTime(23, 0, 0));
    {
        tcRecordingMasterFile file(exportDir.filePath(QStringLiteral("Store-2_2026-12-13T02-30-00.mst")));
        QVERIFY(file.writeHeader());
        tcRecordingSession session;
        session.mdtTime = range;
        tcRecordingEntry entry;
        entry.mstrDevice = QStringLiteral("Store-2");
        entry.mstrSource = QStringLiteral("Lobby");
        entry.mstrPath = clip;
        session.mlEntries << entry;
        QVERIFY(file.appendSession(session));
    }
    // The same list is set again, so the only thing that has changed is the master file now lying
    // beside the clip.
    window.setFileList({clip});
    // One tile is open both before and after the reload, so the wait is on the start time and not
    // on the tile count.
    QTRY_COMPARE(pBar->minTime(), range);
    QVERIFY(pBar->ui().label_CurrentTime->text().startsWith(QStringLiteral("2026-12-12 23:00:")));
}

// More entries than the largest layout holds: 64 tiles open and the user hears of the rest.
void tst_PlayerWindow::tilesCapped_data()
{
    QTest::addColumn<bool>("master");
    // Both ways of opening many files must keep to the same limit and report it in the same way.
    QTest::newRow("master file") << true;
    QTest::newRow("clip files") << false;
}

void tst_PlayerWindow::tilesCapped()
{
    QFETCH(bool, master);
    QTemporaryDir exportDir;
    QStringList clips;
    // The files need not exist: a clip that cannot be opened still takes up a tile, as
    // masterFileFailuresChangeNothing() also shows.
    for (int i = 0; i < 300; ++i)
        clips << exportDir.filePath(QStringLiteral("missing-%1.mkv").arg(i)); // tiles that fail to open
    const QString mst = exportDir.filePath(QStringLiteral("big.mst"));
    if (master) {
        tcRecordingMasterFile file(mst);
        QVERIFY(file.writeHeader());
        tcRecordingSession session;
        session.mdtTime = QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0));
        for (const QString &clip : clips) {
            tcRecordingEntry entry;
            entry.mstrDevice = QStringLiteral("NVR");
            entry.mstrSource = QFileInfo(clip).baseName();
            entry.mstrPath = clip;
            session.mlEntries << entry;
        }
        QVERIFY(file.appendSession(session));
    }
    QStringList boxes;
    // Set before the window exists and cleared only once a box has arrived, because the message
    // may come after setFileList() has returned.
    tnPlayerDialogs::setMessageHook([&](QWidget *, const QString &, const QString &t) { boxes << t; });
    tcPlayerWindow window;
    window.setFileList(master ? QStringList{mst} : clips);
    QTRY_COMPARE(boxes.size(), 1);
    tnPlayerDialogs::setMessageHook(nullptr);
    QCOMPARE(tilesOf(window).size(), 64);
    // 300 files less the 64 tiles leave 236, the number the user has to be told.
    QVERIFY2(boxes.first().contains(QStringLiteral("236")), qPrintable(boxes.first()));
    QCOMPARE(window.viewWidget()->layoutType(), 7); // 8 x 8
}

void tst_PlayerWindow::fullScreenAndFloatingBar()
{
    tcPlayerWindow window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tcPlayerCtls *pBar = window.playerCtls();
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(window.isFullScreenMode());
    // Entering full screen hides the bar; it stays hidden until the pointer moves low enough.
    QVERIFY(pBar->isHidden());
    QCOMPARE(pBar->maximumWidth(), 400);
    // isFullScreenMode() is checked at once, while the real window state may depend on the window
    // manager and is waited for.
    QTRY_VERIFY(window.isFullScreen());
    const int h = window.height();
    // The height is read after the switch to full screen, so the positions fit the new size. With
    // a height of 1000, y = 900 lies in the bottom fifth, which starts at 800, and y = 500 further
    // down lies above it.
    QMouseEvent low(QEvent::MouseMove, QPointF(100, 0.9 * h), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // The filter is called directly with the view as the watched object, so the result does not
    // depend on where the real pointer is.
    window.eventFilter(window.viewWidget(), &low);
    QVERIFY(pBar->isVisible());
    QVERIFY2(pBar->width() <= 400, qPrintable(QString::number(pBar->width())));
    const QWidget *pCentral = window.centralWidget();
    // The centre uses integer division: a central widget 1920 wide and a bar 400 wide give x =
    // 760.
    QCOMPARE(pBar->x(), (pCentral->width() - pBar->width()) / 2);
    // QRect::bottom() is top + height - 1, so a bar touching the lower edge ends at the parent's
    // height less one.
    QCOMPARE(pBar->geometry().bottom(), pCentral->height() - 1);
    QMouseEvent high(QEvent::MouseMove, QPointF(100, 0.5 * h), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    window.eventFilter(window.viewWidget(), &high);
    QVERIFY(pBar->isHidden());
    // Escape entered full screen and F11 leaves it, so both keys work on the same state.
    QTest::keyClick(&window, Qt::Key_F11);
    QVERIFY(!window.isFullScreenMode());
    QVERIFY(pBar->isVisible());
    // QWIDGETSIZE_MAX is Qt's value for no limit, so the 400 px cap must be lifted when the bar
    // returns to its normal place.
    QCOMPARE(pBar->maximumWidth(), QWIDGETSIZE_MAX);
    QTRY_VERIFY(!window.isFullScreen());
}

void tst_PlayerWindow::snapshot()
{
    QTemporaryDir pictures;
    tcPlayerWindow window;
    window.resize(640, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The capture folder comes from the settings dialog.
    tnPlayerDialogs::setDirectoryHook([&](QWidget *, const QString &, const QString &) { return pictures.path(); });
    // The dialog is modal and trigger() does not return until it closes. The timer has to be
    // queued first; it then fires inside the dialog's own event loop and presses the buttons
    // there.
    QTimer::singleShot(0, this, [] {
        auto *pDialog = qobject_cast<tcPlayerSettingsDlg *>(QApplication::activeModalWidget());
        QVERIFY(pDialog);
        // This button asks for a folder, which the directory hook answers; OK then makes it the
        // window's capture folder.
        pDialog->findChild<QPushButton *>(QStringLiteral("pushButton_capturePath"))->click();
        pDialog->findChild<QPushButton *>(QStringLiteral("pushButton_ok"))->click();
    });
    window.ui().actionSettings->trigger();
    tnPlayerDialogs::setDirectoryHook(nullptr);
    QCOMPARE(window.captureDir(), pictures.path());
    window.ui().actionSnapShot->trigger();
    const QString first = window.lastSnapshot();
    QVERIFY(QRegularExpression(QStringLiteral("/Snapshot_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.png$"))
                .match(first).hasMatch());
    const QImage image(first);
    QCOMPARE(image.size(), window.viewWidget()->size());
    // File names are precise to the millisecond, so a short wait gives the second picture a name
    // of its own.
    QTest::qWait(2);
    window.ui().actionSnapShot->trigger();
    QVERIFY(window.lastSnapshot() != first);
    QCOMPARE(QDir(pictures.path()).entryList({QStringLiteral("Snapshot_*.png")}).size(), 2);
}

// A home folder without a Pictures folder: the standard one is made, or the home folder takes the
// picture, or the user is told why nothing could be saved.
void tst_PlayerWindow::snapshotWithoutPicturesFolder_data()
{
    QTest::addColumn<QString>("blocker"); // a file put where a folder would go
    QTest::addColumn<QString>("folder");  // where the picture goes, relative to HOME; empty: nowhere
    QTest::newRow("Pictures made") << QString() << QStringLiteral("Pictures");
    QTest::newRow("Pictures blocked: home") << QStringLiteral("Pictures") << QString(".");
    QTest::newRow("home is a file") << QStringLiteral(".") << QString();
}

void tst_PlayerWindow::snapshotWithoutPicturesFolder()
{
    QFETCH(QString, blocker);
    QFETCH(QString, folder);
    QTemporaryDir base;
    QString home = base.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // HOME itself becomes a plain file, so neither a Pictures folder nor the home folder can take
    // the picture.
    if (blocker == QLatin1String(".")) {
        home = base.filePath(QStringLiteral("plain-file"));
        QFile file(home);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (!blocker.isEmpty()) {
        // A file with the folder's name keeps the folder from being made, while the home folder
        // itself stays writable.
        QFile file(home + QLatin1Char('/') + blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.toLocal8Bit());
    // With this variable set, Qt could read a user-dirs.dirs from the real configuration and find
    // another Pictures folder than the one under the temporary HOME.
    qunsetenv("XDG_CONFIG_HOME");
    QStringList notes;
    QStringList boxes;
    tnPlayerDialogs::setNotifyHook([&](QWidget *, const QString &t) { notes << t; });
    tnPlayerDialogs::setMessageHook([&](QWidget *, const QString &, const QString &t) { boxes << t; });
    {
        tcPlayerWindow window;
        window.resize(320, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ui().actionSnapShot->trigger();
        const QString shot = window.lastSnapshot();
        // The outcome is reported in one way only: a message box when nothing was saved, or a note
        // naming the saved file.
        if (folder.isEmpty()) {
            QCOMPARE(notes.size(), 0);
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().contains(QStringLiteral("could not be saved")), qPrintable(boxes.first()));
        } else {
            QCOMPARE(boxes.size(), 0);
            QCOMPARE(notes.size(), 1);
            // absolutePath() drops a redundant ".", so the row with folder "." compares against
            // the home folder itself.
            QCOMPARE(QFileInfo(shot).absolutePath(), QDir(home + QLatin1Char('/') + folder).absolutePath());
            QVERIFY(!QImage(shot).isNull());
            QVERIFY2(notes.first().contains(shot), qPrintable(notes.first()));
        }
    }
    tnPlayerDialogs::setNotifyHook(nullptr);
    tnPlayerDialogs::setMessageHook(nullptr);
    qputenv("HOME", oldHome);
    // An empty old value is treated as not set, and the variable then stays unset.
    if (!oldConfig.isEmpty())
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

void tst_PlayerWindow::settingsDialog()
{
    tcPlayerWindow window;
    window.setFileList({mstrClipA});
    QTRY_COMPARE(tilesOf(window).size(), 1);
    const QString capture = window.captureDir();
    // Cancel comes first, while the window still has its default date format; after OK the second
    // pass could no longer show that cancelling changes nothing.
    for (bool accept : {false, true}) {
        QTimer::singleShot(0, this, [accept] {
            auto *pDialog = qobject_cast<tcPlayerSettingsDlg *>(QApplication::activeModalWidget());
            QVERIFY(pDialog);
            pDialog->findChild<QComboBox *>(QStringLiteral("comboBox_dateformat"))->setCurrentIndex(5);
            // Text typed here must not become the capture folder, even with OK, which is why
            // captureDir() is compared with the same value in both passes. In snapshot() the
            // folder changes through the path button.
            pDialog->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(QStringLiteral("/typed"));
            pDialog->findChild<QPushButton *>(accept ? QStringLiteral("pushButton_ok") : QStringLiteral("pushButton_cancel"))
                ->click();
        });
        window.ui().actionSettings->trigger();
        QCOMPARE(window.dateFormat(), accept ? QStringLiteral("dd/MM/yyyy") : QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(window.captureDir(), capture);
        // The time already on display has to change to the new format as soon as the dialog
        // closes, without reopening the clip.
        QVERIFY(window.playerCtls()->ui().label_CurrentTime->text().startsWith(
            accept ? QStringLiteral("05/03/2024 10:15:") : QStringLiteral("2024-03-05 10:15:")));
    }
}

// Supplies a main() with a QApplication, which the windows need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_PlayerWindow)
#include "tst_playerwindow.moc"
