// Playback end to end: a tank recorder (the fake recorder behind lighttpd's Digest,
// seeded with a recording table) and the GStreamer RTSP peer serving a four-second
// clip at every playback address. The operator's path through the date dialog, the
// streams' addresses, a channel waiting in a gap, clips chained at the clip's end,
// and a wait for today's recordings when they run out; the thumbnail search opened from
// the date dialog, with the recorder's snapshots, choosing where playback starts.
#include "peerskip.h"
#include "playrig.h"

#include "ezsearchdlg.h"
#include "ezsearchregister.h"
#include "hovericons.h"

#include "faketankserver.h"
#include "peerprocess.h"
#include "setplaybackdlg.h"
#include "slider.h"
#include "uiforms.h"
#include "windowshot.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

using namespace tnPlayRig;

namespace {

// What the operator saw in the date dialog.
struct tsSeen {
    bool todayOk = true;
    bool dayMarked = false;
    bool nextDayMarked = true;
    bool dayOk = false;
    QByteArray bar;
    bool done = false;
};

QJsonArray segment(const QDate &aDay, const QTime &aStart, int anSeconds, const char *apType)
{
    return QJsonArray{QDateTime(aDay, aStart).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), anSeconds,
                      QString::fromLatin1(apType)};
}

} // namespace

class tst_PlaybackPeers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void dateDialogToChainedClips();
    void thumbnailSearchChoosesStart();

private:
    // Presses the playback button; afStep acts on the open modal dialog every 50 ms until
    // the dialogs are done (after three minutes the dialog is rejected: the checks fail).
    void pressPlayback(const std::function<void(QWidget *)> &afStep);
    // Runs the playback button's dialog: the day, then the time, then OK.
    tsSeen runDialog(const QDate &aDay, const QTime &aTime);
    // What a tile says while its channel waits for recordings after a moment of the day played.
    QString waitingAfter(const QTime &aTime) const
    {
        return QStringLiteral("Waiting for recordings after ") +
               QDateTime(mDay, aTime).toString(QStringLiteral("MM/dd/yy HH:mm:ss"));
    }
    // Whether a stream asked for an address holding the text.

    tcRig mRig;
    QTemporaryDir mDir;
    tcGstRtspPeer mRtsp;
    tcFakeTankServer mTank;
    MainWindow *mpWindow = nullptr;
    QDate mDay;
};

void tst_PlaybackPeers::initTestCase()
{
    const QString strMissing = tcGstRtspPeer::available() ? tcFakeTankServer::missing(tcFakeTankServer::eDigest)
                                                          : tcGstRtspPeer::missing();
    if (!strMissing.isEmpty())
        CQ_SKIP_PEER(strMissing + QStringLiteral(" is missing"));
    const QString clip = mDir.filePath(QStringLiteral("clip.mp4"));
    QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                               {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=25:duration=4", "-c:v", "libx264", "-g", "25", "-bf", "0",
                                "-pix_fmt", "yuv420p", clip}),
             0);
    QVERIFY(mRtsp.start({"--file", clip, "--any-path", "--no-share", "--path", "/clip"}));

    mDay = QDate::currentDate().addDays(-1);
    mTank.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(2));
    mTank.setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(mRtsp.port(), 6036));
    mTank.setRoute("GetChannelList", 200, tcFakeTankServer::channelList({"Door", "Lobby"}));
    mTank.setConfigValue("recordings",
                         QJsonObject{{"1", QJsonArray{segment(mDay, QTime(10, 20), 4, "schedule"),
                                                      segment(mDay, QTime(10, 20, 4), 4, "motion")}},
                                     {"2", QJsonArray{segment(mDay, QTime(10, 20, 6), 4, "schedule")}}});
    QVERIFY(mTank.start(tcFakeTankServer::eDigest));

    const tsHostInfo host = loopbackHost(mTank.port(), mRtsp.port());
    QVERIFY(mRig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, host, {1, 2}));
    registerEzSearch();
    mpWindow = mRig.window(tnConst::kConnectLayout);
    QVERIFY(mpWindow);
    mRig.showRecorder(QStringLiteral("NVR"), 2);
    QVERIFY(mRig.tileOf(QStringLiteral("NVR"), 1));
    QVERIFY(mRig.tileOf(QStringLiteral("NVR"), 2));
}

void tst_PlaybackPeers::cleanupTestCase()
{
    mRig.close();
    mRtsp.stop();
    mTank.stop();
}

void tst_PlaybackPeers::pressPlayback(const std::function<void(QWidget *)> &afStep)
{
    QElapsedTimer clock;
    clock.start();
    QTimer driver;
    driver.setInterval(50);
    connect(&driver, &QTimer::timeout, [&] {
        auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!modal)
            return;
        if (clock.elapsed() > 180000)
            modal->reject();
        else
            afStep(modal);
    });
    driver.start();
    emit mpWindow->statusBarWidget()->sig_playbackClicked(true);
}

tsSeen tst_PlaybackPeers::runDialog(const QDate &aDay, const QTime &aTime)
{
    tsSeen seen;
    int step = 0;
    pressPlayback([&](QWidget *apModal) {
        auto *dlg = qobject_cast<SetPlaybackDlg *>(apModal);
        if (!dlg || dlg->overlayLabel())
            return;
        QPushButton *ok = dlg->form()->buttonBox->button(QDialogButtonBox::Ok);
        if (step == 0) {
            seen.todayOk = ok->isEnabled();
            dlg->form()->calendarWidget->setSelectedDate(aDay);
            dlg->slot_dateClicked(aDay);
            step = 1;
        } else if (step == 1) {
            seen.dayMarked = dlg->form()->calendarWidget->isMarked(aDay);
            seen.nextDayMarked = dlg->form()->calendarWidget->isMarked(aDay.addDays(1));
            seen.dayOk = ok->isEnabled();
            seen.bar = dlg->form()->horizontalSlider->recordBar();
            dlg->form()->timeEdit->setTime(aTime);
            seen.done = true;
            step = 2;
            QTest::mouseClick(ok, Qt::LeftButton);
        }
    });
    return seen;
}

void tst_PlaybackPeers::dateDialogToChainedClips()
{
    const tsSeen seen = runDialog(mDay, QTime(10, 20));
    QVERIFY(seen.done);
    QVERIFY(!seen.todayOk); // nothing recorded today
    QVERIFY(seen.dayMarked);
    QVERIFY(seen.dayOk);
    QVERIFY(!seen.nextDayMarked);
    // Channel 1 schedule then motion, channel 2 schedule: 10:20:00..10:20:09.
    QByteArray expected = coverage({{QTime(10, 20), 4}, {QTime(10, 20, 4), 4, 2}});
    PlayController::mergeRecordBar(expected, coverage({{QTime(10, 20, 6), 4}}));
    QCOMPARE(seen.bar, expected);

    PlayController *ctl = mRig.controller();
    QVERIFY(ctl->isActive());
    QCOMPARE(ctl->playTime(), QDateTime(mDay, QTime(10, 20)));
    shot(mpWindow, QStringLiteral("ez5-playing"));
    const QString date = mDay.toString(QStringLiteral("yyyy-MM-dd"));
    // Each stream asks for its clip: date, time and length in the address.
    QTRY_VERIFY_WITH_TIMEOUT(mRtsp.sawAddress(QStringLiteral("chID=1&date=%1&time=10:20:00&timelen=4").arg(date)), 60000);
    // Channel 2 waits through its gap, then asks for its own clip.
    QTRY_VERIFY_WITH_TIMEOUT(mRtsp.sawAddress(QStringLiteral("chID=2&date=%1&time=10:20:06").arg(date)), 60000);
    // Channel 1's clip ends with the stream's goodbye: the next clip goes out on the same stream.
    QTRY_VERIFY_WITH_TIMEOUT(mRtsp.sawAddress(QStringLiteral("chID=1&date=%1&time=10:20:04").arg(date)), 60000);
    // Then nothing is left for now: today, which the recorder still records, is asked again now and
    // then, and the clock runs on.
    QTRY_COMPARE_WITH_TIMEOUT(mRig.tileOf(QStringLiteral("NVR"), 1)->messageText(), waitingAfter(QTime(10, 20, 8)),
                              60000);
    QTRY_COMPARE_WITH_TIMEOUT(mRig.tileOf(QStringLiteral("NVR"), 2)->messageText(), waitingAfter(QTime(10, 20, 10)),
                              60000);
    QCOMPARE(ctl->playedNodeCount(), 0);
    QVERIFY(ctl->timerRunning());
    qInfo().noquote() << "addresses:" << mRtsp.addresses().join(QLatin1Char('\n'));
}

namespace {

// The thumbnail search as the operator saw it.
struct tsEzSeen {
    bool dayThumb = false;      // the covered hour's picture, from the recorder
    QString dayThumbTime;
    bool emptyHourAsked = true; // an uncovered hour showed "Loading..."
    QString level1First;
    QString level2Middle;
    bool backToDay = false;     // Previous twice showed the cached day grid
    bool accepted = false;
};

bool idle(tcEZSearchDlg *apDlg)
{
    for (QLabel *label : apDlg->imageLabels())
        if (label->text() == tcEZSearchDlg::kLoading)
            return false;
    return true;
}

bool hasPicture(QLabel *apLabel) { return !apLabel->pixmap(Qt::ReturnByValue).isNull(); }

void doubleClick(QLabel *apLabel)
{
    QTest::mouseClick(apLabel, Qt::LeftButton);
    QTest::mouseDClick(apLabel, Qt::LeftButton);
}

} // namespace

void tst_PlaybackPeers::thumbnailSearchChoosesStart()
{
    PlayController *ctl = mRig.controller();
    mRtsp.forgetAddresses();
    mTank.clearLogs();
    tsEzSeen seen;
    int step = 0;
    pressPlayback([&](QWidget *modal) {
        if (auto *dlg = qobject_cast<SetPlaybackDlg *>(modal)) {
            if (dlg->overlayLabel())
                return;
            if (step == 0) {
                shot(mpWindow, QStringLiteral("ez0-tiles"));
                dlg->form()->calendarWidget->setSelectedDate(mDay);
                dlg->slot_dateClicked(mDay);
                step = 1;
            } else if (step == 1 && dlg->form()->pushButton_ezSearch->isEnabled()) {
                shot(dlg, QStringLiteral("ez1-datedialog"));
                step = 2;
                QMetaObject::invokeMethod(dlg->form()->pushButton_ezSearch, "click", Qt::QueuedConnection);
            }
            return;
        }
        auto *ez = qobject_cast<tcEZSearchDlg *>(modal);
        if (!ez || !idle(ez))
            return;
        const QList<tcClickableLabel *> images = ez->imageLabels();
        const QList<QLabel *> times = ez->timeLabels();
        if (step == 2) { // day grid: only 10:00 is recorded
            seen.dayThumb = hasPicture(images.at(10));
            seen.dayThumbTime = times.at(10)->text();
            seen.emptyHourAsked = !images.at(9)->text().isEmpty() || hasPicture(images.at(9));
            shot(ez, QStringLiteral("ez2-day"));
            step = 3;
            doubleClick(images.at(10));
        } else if (step == 3 && ez->level() == 1) {
            seen.level1First = times.at(0)->text();
            shot(ez, QStringLiteral("ez3-level1"));
            step = 4;
            QTest::mouseClick(ez->previousButton(), Qt::LeftButton);
            seen.backToDay = ez->level() == 0 && hasPicture(images.at(10)) && idle(ez);
            doubleClick(images.at(10));
            doubleClick(images.at(0));
        } else if (step == 4 && ez->level() == 2) {
            seen.level2Middle = times.at(12)->text();
            shot(ez, QStringLiteral("ez4-level2"));
            step = 5;
            seen.accepted = true;
            doubleClick(images.at(12));
        }
    });

    QVERIFY(seen.dayThumb);
    QCOMPARE(seen.dayThumbTime, QStringLiteral("10:20:00"));
    QVERIFY(!seen.emptyHourAsked);
    QVERIFY(seen.backToDay);
    QCOMPARE(seen.level1First, QStringLiteral("10:20:00"));
    QCOMPARE(seen.level2Middle, QStringLiteral("10:20:00"));
    QVERIFY(seen.accepted);
    bool snapshotAsked = false;
    for (const tsTankRequest &r : mTank.requests())
        snapshotAsked = snapshotAsked || r.path == QStringLiteral("GetSnapshotByTime/1");
    QVERIFY(snapshotAsked);

    // Playback starts at the chosen moment on both tiles, not only on the searched channel.
    QVERIFY(ctl->isActive());
    QCOMPARE(ctl->playTime(), QDateTime(mDay, QTime(10, 20)));
    shot(mpWindow, QStringLiteral("ez5-playing"));
    const QString date = mDay.toString(QStringLiteral("yyyy-MM-dd"));
    QTRY_VERIFY_WITH_TIMEOUT(mRtsp.sawAddress(QStringLiteral("chID=2&date=%1&time=10:20:06").arg(date)), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(mRtsp.sawAddress(QStringLiteral("chID=1&date=%1&time=10:20:04").arg(date)), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(mRig.tileOf(QStringLiteral("NVR"), 2)->messageText(), waitingAfter(QTime(10, 20, 10)),
                              60000);
    shot(mpWindow, QStringLiteral("ez6-clipsdone"));
}

QTEST_MAIN(tst_PlaybackPeers)
#include "tst_playbackpeers.moc"
