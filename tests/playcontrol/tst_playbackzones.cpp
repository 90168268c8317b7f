// Playback when the client and the recorder keep different clocks, end to end: the tank
// recorder peer (behind lighttpd's Digest, seeded recording table, a zone of its own) and
// the GStreamer RTSP peer, which stamps the recorder's clock into the picture of every
// playback address. For each zone relation the date dialog's bar, the stream's "time=",
// the picture on the tile and an exported clip all name the moment the operator chose.
#include "peerskip.h"
#include "playrig.h"

#include "../common/boxrecorder.h"
#include "exportdlg.h"
#include "exportpaths.h"
#include "exporterregistration.h"
#include "exportregister.h"
#include "faketankserver.h"
#include "libczone.h"
#include "masterfile/recordingmasterfile.h"
#include "peerprocess.h"
#include "setplaybackdlg.h"
#include "scrolldots.h"
#include "slider.h"
#include "svglabelbutton.h"
#include "uiforms.h"
#include "stampwall.h"
#include "windowshot.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QTreeWidget>

using namespace tnPlayRig;

namespace {

const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Length of the peer's stamped clips: a tile clears its picture when the clip ends, so a client
// slowed down by a loaded machine needs a while to show one.
const int kStampSeconds = 30;

// The first picture of a clip file, through ffmpeg.
QImage firstPicture(const QString &astrClip, const QString &astrDir)
{
    const QString png = astrDir + QStringLiteral("/first.png");
    QFile::remove(png);
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {"-hide_banner", "-loglevel", "error", "-y", "-i", astrClip, "-frames:v", "1", png});
    return QImage(png);
}

// The last picture of a clip file: every picture decoded, each over the one before.
QImage lastPicture(const QString &astrClip, const QString &astrDir)
{
    const QString png = astrDir + QStringLiteral("/last.png");
    QFile::remove(png);
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {"-hide_banner", "-loglevel", "error", "-y", "-i", astrClip, "-update", "1", png});
    return QImage(png);
}

// The recorder's zone as a POSIX text for the client's own zone (the tests' zones).
QString clientZoneText()
{
    if (QTimeZone::systemTimeZoneId() == "America/St_Johns")
        return QStringLiteral("NST3:30NDT,M3.2.0,M11.1.0");
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    return QStringLiteral("LOC%1%2:%3")
        .arg(offset > 0 ? QStringLiteral("-") : QString())
        .arg(qAbs(offset) / 3600)
        .arg(qAbs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
}

// A fixed zone at an offset east of UTC: its POSIX text and its zone.
QPair<QString, QTimeZone> fixedZone(int anOffset)
{
    const QString text = QStringLiteral("FIX%1%2:%3")
                             .arg(anOffset > 0 ? QStringLiteral("-") : QString())
                             .arg(qAbs(anOffset) / 3600)
                             .arg(qAbs(anOffset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    return {text, QTimeZone(anOffset)};
}

// A tile's clock and the stamp of its picture, both as seconds of the UTC day; -1 for one not shown.
QPair<int, int> clockAndStamp(const tpVideoViewer &apTile)
{
    const int stamp = stampOf(apTile->grab().toImage());
    const QDateTime clock = QDateTime::fromString(apTile->messageText(), QStringLiteral("MM/dd/yy HH:mm:ss"));
    if (!clock.isValid())
        return {-1, stamp};
    return {int(clock.addYears(100).toUTC().time().msecsSinceStartOfDay() / 1000), stamp};
}

const QString kNoVideo = QStringLiteral("No video from the recorder - setting the session up again...");

// Slot of the day bar holding a client moment.
int slotOf(const QDateTime &aTime) { return aTime.time().msecsSinceStartOfDay() / 15000; }

} // namespace

class tst_PlaybackZones : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void chosenMomentPlays_data();
    void chosenMomentPlays();
    void silentRecorderIsNamed();
    void hourShownTwicePlaysOn();
    void stalledTileSetUpAgain_data();
    void stalledTileSetUpAgain();
    void clockFollowsPictureAcrossStep_data();
    void clockFollowsPictureAcrossStep();
    void jumpsFromPlayingTilesMoment_data();
    void jumpsFromPlayingTilesMoment();
    void playedPastMidnight_data();
    void playedPastMidnight();
    void quickJumpsAcrossMidnight_data();
    void quickJumpsAcrossMidnight();
    void nextDayPlaysOn_data();
    void nextDayPlaysOn();
    void pageGainsChannels_data();
    void pageGainsChannels();

private:
    int tileStamp(tcRig &arRig);
    void serveRecorder(quint16 anRtspPort, const QStringList &alChannels);
    // Day searches of a client's day on a channel, as the recorder got them.
    int daySearches(int aiChannel, const QDate &aDay, const QTimeZone &aZone);
    // Day searches the recorder got more than once (today's excepted: they are asked again).
    QStringList repeatedSearches(const QTimeZone &aZone);
    // Runs the playback button's dialog: the day, then the time, then OK.
    tsDialogSeen choose(MainWindow *apWindow, const QDateTime &adtChosen);

    tcGstRtspPeer mRtsp;
    tcFakeTankServer mTank;
    bool mbPeers = false;
    QString mstrNoPeer; // what the peer tests lack
};

void tst_PlaybackZones::initTestCase()
{
    registerExportDialog();
    registerClipExporter();
    const QString strMissing = tcGstRtspPeer::available() ? tcFakeTankServer::missing(tcFakeTankServer::eDigest)
                                                          : tcGstRtspPeer::missing();
    if (!strMissing.isEmpty()) {
        mstrNoPeer = strMissing + QStringLiteral(" is missing");
        CQ_SKIP_PEER(mstrNoPeer);
    }
    // A playback address at 13:13:13 on the recorder's clock is never answered.
    QVERIFY(mRtsp.start({"--any-path", "--no-share", "--stamp", "--stamp-seconds",
                         QString::number(kStampSeconds), "--stall", "0:time=13:13:13&"}));
    serveRecorder(mRtsp.port(), {"Door"});
    QVERIFY(mTank.start(tcFakeTankServer::eDigest));
    mbPeers = true;
}

void tst_PlaybackZones::cleanupTestCase()
{
    mRtsp.stop();
    mTank.stop();
}

void tst_PlaybackZones::serveRecorder(quint16 anRtspPort, const QStringList &alChannels)
{
    mTank.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(alChannels.size()));
    mTank.setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(anRtspPort, 6036));
    mTank.setRoute("GetChannelList", 200, tcFakeTankServer::channelList(alChannels));
}

int tst_PlaybackZones::daySearches(int aiChannel, const QDate &aDay, const QTimeZone &aZone)
{
    const QString from = QDateTime(aDay, QTime(0, 0)).toTimeZone(aZone).toString(kFormat);
    int count = 0;
    for (const tsTankRequest &r : mTank.requests())
        count += r.path == QStringLiteral("SearchByTime/%1").arg(aiChannel) && QString::fromUtf8(r.body).contains(from);
    return count;
}

QStringList tst_PlaybackZones::repeatedSearches(const QTimeZone &aZone)
{
    const QString today = QDateTime(QDate::currentDate(), QTime(0, 0)).toTimeZone(aZone).toString(kFormat);
    QStringList seen, twice;
    for (const tsTankRequest &r : mTank.requests()) {
        const QString from = QString::fromUtf8(r.body).section(QLatin1String("CDATA["), 1, 1).left(19);
        if (!r.path.startsWith(QLatin1String("SearchByTime/")) || from == today)
            continue;
        const QString asked = r.path + QLatin1Char(' ') + from;
        if (seen.contains(asked) && !twice.contains(asked))
            twice << asked;
        seen << asked;
    }
    return twice;
}

int tst_PlaybackZones::tileStamp(tcRig &arRig)
{
    const tpVideoViewer tile = arRig.tileOf(QStringLiteral("NVR"), 1);
    return tile ? stampOf(tile->grab().toImage()) : -1;
}

tsDialogSeen tst_PlaybackZones::choose(MainWindow *apWindow, const QDateTime &adtChosen)
{
    return chooseInDialog(apWindow, adtChosen, QStringLiteral("zones-dialog-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
}

void tst_PlaybackZones::chosenMomentPlays_data()
{
    QTest::addColumn<QString>("zoneText");   // what the recorder answers for its zone
    QTest::addColumn<QByteArray>("zoneId");  // the same zone, for the expected values
    QTest::addColumn<QJsonArray>("recorded"); // the recorder's table, on its own clock
    QTest::addColumn<QDateTime>("chosen");   // the client's moment chosen in the date dialog
    QTest::addColumn<QDateTime>("segment");  // start of the chosen segment on the recorder's clock

    const QTimeZone client = QTimeZone::systemTimeZone();
    const auto row = [](const char *apName, const QString &astrZone, const QTimeZone &aZone,
                        const QList<QPair<QDateTime, int>> &alRecorded, const QDateTime &adtChosen) {
        QJsonArray table;
        QDateTime chosenSegment;
        for (const auto &r : alRecorded) {
            table << segment(r.first, r.second);
            const QDateTime start(r.first.date(), r.first.time(), aZone);
            if (adtChosen >= start && adtChosen < start.addSecs(r.second))
                chosenSegment = r.first;
        }
        QTest::newRow(apName) << astrZone << aZone.id() << table << adtChosen << chosenSegment;
    };
    // Five minutes into the recorder's 08:00..09:00 of a day, on the client's clock.
    const auto intoEight = [](const QDate &aDay, const QTimeZone &aZone) {
        return QDateTime(aDay, QTime(8, 5), aZone).toLocalTime();
    };

    row("same zone", clientZoneText(), client, {{QDateTime(QDate(2026, 10, 14), QTime(8, 0)), 3600}},
        intoEight(QDate(2026, 10, 14), client));
    // The recorder 3.5 h ahead of the client's standard time (UTC for a client in St John's).
    const int standard = client.standardTimeOffset(QDateTime(QDate(2026, 2, 10), QTime(12, 0)));
    const auto ahead = fixedZone(standard + 12600);
    row("client 3.5 h behind", ahead.first, ahead.second, {{QDateTime(QDate(2026, 2, 10), QTime(8, 0)), 3600}},
        intoEight(QDate(2026, 2, 10), ahead.second));
    // A summer day: the offsets in force then, not today's.
    row("summer day, UTC recorder", QStringLiteral("GMT0"), QTimeZone(0),
        {{QDateTime(QDate(2026, 7, 15), QTime(8, 0)), 3600}}, intoEight(QDate(2026, 7, 15), QTimeZone(0)));
    // The recorder's and the client's clocks change on that day, at other moments.
    const QTimeZone ny("America/New_York");
    row("across a DST change", QStringLiteral("EST5EDT,M3.2.0,M11.1.0"), ny,
        {{QDateTime(QDate(2026, 3, 8), QTime(1, 0)), 3600}, {QDateTime(QDate(2026, 3, 8), QTime(8, 0)), 3600}},
        intoEight(QDate(2026, 3, 8), ny));
    // A daylight name without a rule keeps the C library's default rule (the US one): summer time.
    row("daylight name without a rule, summer", QStringLiteral("EST5EDT"), ny,
        {{QDateTime(QDate(2026, 7, 15), QTime(8, 0)), 3600}}, intoEight(QDate(2026, 7, 15), ny));
    // Names in angle brackets, as the zone files write them: the offsets follow the names.
    const QTimeZone nuuk("America/Nuuk");
    row("quoted zone names, summer", QStringLiteral("<-02>2<-01>,M3.5.0/-1,M10.5.0/0"), nuuk,
        {{QDateTime(QDate(2026, 7, 15), QTime(8, 0)), 3600}}, intoEight(QDate(2026, 7, 15), nuuk));

    // A UTC recorder that recorded yesterday and today whole (on its clock): the client's
    // yesterday plays late and early in the day.
    const QDate today = QDate::currentDate();
    const QDate yesterday = today.addDays(-1);
    const QList<QPair<QDateTime, int>> wholeDays{{QDateTime(yesterday.addDays(-1), QTime(0, 0)), 86400},
                                                 {QDateTime(yesterday, QTime(0, 0)), 86400},
                                                 {QDateTime(today, QTime(0, 0)), 86400}};
    row("yesterday 23:59:45", QStringLiteral("UTC0"), QTimeZone(0), wholeDays,
        QDateTime(yesterday, QTime(23, 59, 45)));
    row("yesterday 06:42:36", QStringLiteral("UTC0"), QTimeZone(0), wholeDays,
        QDateTime(yesterday, QTime(6, 42, 36)));
}

void tst_PlaybackZones::chosenMomentPlays()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, zoneText);
    QFETCH(QByteArray, zoneId);
    const QTimeZone zone(zoneId);
    QVERIFY(zone.isValid());
    QFETCH(QJsonArray, recorded);
    QFETCH(QDateTime, chosen);
    QFETCH(QDateTime, segment);
    QVERIFY(segment.isValid());
    mTank.setConfigValue("time_zone", zoneText);
    mTank.setConfigValue("daylight", true); // the rule of the zone text is in force
    mTank.setConfigValue("recordings", QJsonObject{{"1", recorded}});
    mRtsp.forgetAddresses();

    const QDateTime wall = chosen.toTimeZone(zone);
    QVERIFY2(warmStamp(mRtsp.port(), wall), "the peer made no stamped clip");

    // A new client each time: the recorder's zone is asked once per run of the client.
    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), mRtsp.port()),
                            {1}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 1);
    QVERIFY(rig.tileOf(QStringLiteral("NVR"), 1));

    // The operator picks the day and the time in the date dialog.
    const QDateTime segmentStart = QDateTime(segment.date(), segment.time(), zone).toLocalTime();
    const tsDialogSeen dialog = choose(window, chosen);
    QVERIFY(dialog.done);
    QVERIFY(dialog.dayMarked);
    QVERIFY(dialog.okEnabled);
    const QByteArray bar = dialog.bar;

    // The bar shows the recorder's segment at the client's hours.
    QVERIFY2(bar.size() > slotOf(chosen) && bar.at(slotOf(chosen)) != 0,
             qPrintable(QStringLiteral("no recording on the bar at %1").arg(chosen.toString(kFormat))));
    bool recordedBefore = false; // the segment follows another without a gap
    for (const QJsonValue &v : recorded) {
        const QDateTime w = QDateTime::fromString(v.toArray().at(0).toString(), kFormat);
        const QDateTime s(w.date(), w.time(), zone);
        recordedBefore = recordedBefore || (s < segmentStart && s.addSecs(v.toArray().at(1).toInt()) >= segmentStart);
    }
    if (segmentStart.date() == chosen.date() && slotOf(segmentStart) > 0 && !recordedBefore) {
        QVERIFY(bar.at(slotOf(segmentStart)) != 0);
        QVERIFY2(bar.at(slotOf(segmentStart) - 1) == 0,
                 qPrintable(QStringLiteral("the segment does not begin at %1 on the bar")
                                .arg(segmentStart.toString(kFormat))));
    }

    // The stream asks the recorder for that moment on the recorder's clock.
    PlayController *ctl = rig.controller();
    QVERIFY(ctl->isActive());
    const QString asked = QStringLiteral("chID=1&date=%1&time=%2&")
                              .arg(wall.toString(QStringLiteral("yyyy-MM-dd")), wall.toString(QStringLiteral("HH:mm:ss")));
    QTRY_VERIFY2_WITH_TIMEOUT(mRtsp.sawAddress(asked), qPrintable(asked + " not asked; asked: " + mRtsp.addresses().join(' ')),
                              60000);

    // The picture shows the recorder's stamp of that moment.
    const int expected = wall.time().msecsSinceStartOfDay() / 1000;
    // A grab renders the whole tile: polled a few times a second against the clock, not every 50 ms
    // step of QTRY, whose steps count far less than they take on a loaded machine. What the tile showed
    // before the chosen moment's stream took over (slow there) is passed over; any second of the
    // moment's clip counts, as a slow client shows its first picture late.
    const auto shown = [&](int anStamp) { return anStamp >= expected && anStamp < expected + kStampSeconds; };
    // The clip was made before the client started: a minute for its picture.
    QDeadlineTimer stampDeadline(60000);
    QList<int> stamps{tileStamp(rig)};
    while (!shown(stamps.last()) && !stampDeadline.hasExpired()) {
        QTest::qWait(250);
        const int stamp = tileStamp(rig);
        if (stamp != stamps.last())
            stamps.append(stamp);
    }
    shot(window, QStringLiteral("zones-playing-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QStringList seen;
    for (int stamp : stamps)
        seen.append(stamp < 0 ? QStringLiteral("none") : QTime(0, 0).addSecs(stamp).toString());
    const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), 1);
    QVERIFY2(shown(stamps.last()), qPrintable(QStringLiteral("stamps %1 for %2; tile says \"%3\"; asked: %4")
                                                  .arg(seen.join(QStringLiteral(", ")), wall.time().toString(),
                                                       tile ? tile->messageText() : QString(),
                                                       mRtsp.addresses().join(' '))));

    // An export of three seconds from that moment: clip named by the client's clock, the
    // recorder asked for its own, the clip's first picture stamped with it.
    QTemporaryDir out;
    auto *dlg = new tcExportDlg(QStringLiteral("NVR"), ctl->getPlayTimes(QStringLiteral("NVR"), 0, 1), window);
    QScopedPointer<tcExportDlg> owner(dlg);
    dlg->findChild<QLineEdit *>("lineEdit_exportFolder")->setText(out.path());
    dlg->findChild<QTreeWidget *>("treeWidget_channels")->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
    dlg->findChild<QDateTimeEdit *>("dateTimeEdit_start")->setDateTime(chosen);
    dlg->findChild<QDateTimeEdit *>("dateTimeEdit_stop")->setDateTime(chosen.addSecs(3));
    tcBoxRecorder boxes;
    dlg->slot_pushButton_exportStart();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.seen.first().strText, QStringLiteral("All exports completed successfully."));
    bool backupAsked = false;
    for (const QString &a : mRtsp.addresses())
        backupAsked = backupAsked || (a.contains(asked + QStringLiteral("timelen=3&")) && a.contains("action=backup"));
    QVERIFY2(backupAsked, qPrintable(mRtsp.addresses().join(' ')));
    const QString stem = exportFileStem(QStringLiteral("NVR"), chosen);
    QCOMPARE(QFileInfo(dlg->exportFolder()).fileName(), stem);
    tcRecordingMasterFile master(QDir(dlg->exportFolder()).filePath(stem + ".mst"), nullptr, QIODevice::ReadOnly);
    QVERIFY(master.read());
    QCOMPARE(master.sessions().size(), 1);
    const QList<tcRecordingEntry> entries = master.sessions().first().mlEntries;
    QCOMPARE(entries.size(), 1);
    const int clipStamp = stampOf(firstPicture(entries.first().mstrPath, out.path()));
    QVERIFY2(clipStamp >= expected && clipStamp <= expected + 1,
             qPrintable(QStringLiteral("clip stamp %1 for %2").arg(QTime(0, 0).addSecs(clipStamp).toString(),
                                                                 wall.time().toString())));
    owner.reset();
    rig.close();
}

void tst_PlaybackZones::silentRecorderIsNamed()
{
    // A recorder that never answers the playback request: the tile says so instead of
    // showing the chosen time for ever, and the session is set up again.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QDate day(2026, 11, 20);
    mTank.setConfigValue("time_zone", QStringLiteral("UTC0"));
    mTank.setConfigValue("recordings", QJsonObject{{"1", QJsonArray{segment(QDateTime(day, QTime(13, 0)), 3600)}}});
    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), mRtsp.port()),
                            {1}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 1);
    const QDateTime chosen = QDateTime(day, QTime(13, 13, 13), Qt::UTC).toLocalTime();
    QVERIFY(choose(window, chosen).done);
    QTRY_VERIFY_WITH_TIMEOUT(mRtsp.sawAddress(QStringLiteral("time=13:13:13&")), 60000);
    const QString said = QStringLiteral("No answer from the recorder - setting the session up again...");
    QTRY_COMPARE_WITH_TIMEOUT(rig.tileOf(QStringLiteral("NVR"), 1)->messageText(), said, 60000);
    // The play clock goes on ticking: the reason stays over the time.
    QTest::qWait(3000);
    QCOMPARE(rig.tileOf(QStringLiteral("NVR"), 1)->messageText(), said);
    rig.close();
}

void tst_PlaybackZones::hourShownTwicePlaysOn()
{
    // America/Santiago shows 23:00-24:00 of 2026-04-04 twice, on the client's clock and the
    // recorder's. The recorder lists 22:00-23:00, then its files of the first 23:00-24:00, then those
    // of the second. Started at 22:59:45 the wall plays on into the first showing, not an hour later.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const tcLibcZone client(QStringLiteral("America/Santiago"));
    const QDate day(2026, 4, 4);
    QJsonArray recorded{segment(QDateTime(day, QTime(22, 0)), 3600)};
    for (int showing = 0; showing < 2; ++showing)
        for (int minute : {0, 30})
            recorded << segment(QDateTime(day, QTime(23, minute)), 1800);
    mTank.setConfigValue("time_zone", QStringLiteral("<-04>4<-03>,M9.1.6/24,M4.1.6/24"));
    mTank.setConfigValue("daylight", true);
    mTank.setConfigValue("listed_as_recorded", true);
    const auto restore = qScopeGuard([this] { mTank.setConfigValue("listed_as_recorded", false); });
    mTank.setConfigValue("recordings", QJsonObject{{"1", recorded}});
    for (const QTime &t : {QTime(22, 59, 45), QTime(23, 0)})
        QVERIFY2(warmStamp(mRtsp.port(), QDateTime(day, t, Qt::UTC)), "the peer made no stamped clip");

    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), mRtsp.port()),
                            {1}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 2); // small tiles: no swap to the high stream
    const QDateTime firstShowing(QDate(2026, 4, 5), QTime(2, 0), Qt::UTC); // 23:00 at -03
    QVERIFY(choose(window, firstShowing.addSecs(-15).toLocalTime()).done);
    StatusBar *bar = window->statusBarWidget();
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() >= firstShowing.addSecs(5), 120000);
    const QDateTime shown = bar->lastPlayTime();
    shot(window, QStringLiteral("zones-hour-shown-twice"));
    QVERIFY2(shown < firstShowing.addSecs(600),
             qPrintable(QStringLiteral("the wall went on at %1 UTC").arg(shown.toUTC().toString(kFormat))));
    const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), 1);
    QVERIFY(tile);
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(stampOf(tile->grab().toImage()) - 82800) <= 40,
                              qPrintable(tile->messageText()), 60000);
    QVERIFY2(mRtsp.sawAddress(QStringLiteral("chID=1&date=2026-04-04&time=23:00:00&")),
             qPrintable(mRtsp.addresses().join(' ')));
    rig.close();
}

void tst_PlaybackZones::stalledTileSetUpAgain_data()
{
    QTest::addColumn<bool>("exportRun"); // paused and resumed by an export run, else by the player's buttons
    QTest::newRow("export of another channel") << true;
    QTest::newRow("pause and play buttons") << false;
}

void tst_PlaybackZones::stalledTileSetUpAgain()
{
    // A UTC recorder whose channel 2 goes silent 8 s into each session: its tile says so while channel 1
    // plays on, and its channel is set up again at the wall's moment (not its clip's old start). Paused
    // and resumed, the playing tile goes on, its clock on its picture's moment.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(bool, exportRun);
    tcGstRtspPeer rtsp;
    QVERIFY(rtsp.start({"--any-path", "--no-share", "--stamp", "--stamp-seconds", "60",
                        "--log-methods", "--stall", "8:chID=2&.*action=playback"}));
    QVERIFY2(warmStamp(rtsp.port(), QDateTime(QDate(2026, 12, 13), QTime(8, 5), Qt::UTC)),
             "the peer made no stamped clip");
    serveRecorder(rtsp.port(), {"Door", "Lobby"});
    const auto restore = qScopeGuard([this] { serveRecorder(mRtsp.port(), {"Door"}); });
    const QDate day(2026, 12, 13);
    const QJsonArray recorded{segment(QDateTime(day, QTime(8, 0)), 3600)};
    mTank.setConfigValue("time_zone", QStringLiteral("UTC0"));
    mTank.setConfigValue("recordings", QJsonObject{{"1", recorded}, {"2", recorded}});

    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), rtsp.port()),
                            {1, 2}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 2);
    const QDateTime chosen = QDateTime(day, QTime(8, 5), Qt::UTC).toLocalTime();
    QVERIFY(choose(window, chosen).done);
    const tpVideoViewer playing = rig.tileOf(QStringLiteral("NVR"), 1);
    const tpVideoViewer stopped = rig.tileOf(QStringLiteral("NVR"), 2);
    QVERIFY(playing && stopped);
    QTRY_COMPARE_WITH_TIMEOUT(stopped->messageText(), kNoVideo, 120000);
    const QDateTime told = QDateTime::fromString(playing->messageText(), QStringLiteral("MM/dd/yy HH:mm:ss"));
    QVERIFY(told.isValid());

    const int mark = rtsp.output().size();
    if (exportRun) {
        QTemporaryDir out;
        QScopedPointer<tcExportDlg> dlg(
            new tcExportDlg(QStringLiteral("NVR"), rig.controller()->getPlayTimes(QStringLiteral("NVR"), 0, 1), window));
        dlg->findChild<QLineEdit *>("lineEdit_exportFolder")->setText(out.path());
        dlg->findChild<QTreeWidget *>("treeWidget_channels")->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
        dlg->findChild<QDateTimeEdit *>("dateTimeEdit_start")->setDateTime(chosen.addSecs(20));
        dlg->findChild<QDateTimeEdit *>("dateTimeEdit_stop")->setDateTime(chosen.addSecs(25));
        tcBoxRecorder boxes;
        dlg->slot_pushButton_exportStart();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
        QCOMPARE(boxes.seen.first().strText, QStringLiteral("All exports completed successfully."));
    } else {
        emit window->statusBarWidget()->sig_playerButtonClicked(3);
        QTest::qWait(5000); // as long as the export
        emit window->statusBarWidget()->sig_playerButtonClicked(4);
    }

    // The playing tile shows four more seconds of recording, each under its own moment.
    QStringList seen, off;
    int first = -1, last = -1;
    QDeadlineTimer deadline(90000);
    while ((first < 0 || last < first + 4) && !deadline.hasExpired()) {
        QTest::qWait(250);
        const QPair<int, int> shown = clockAndStamp(playing);
        if (shown.first < 0 || shown.second < 0)
            continue;
        first = first < 0 ? shown.second : first;
        last = shown.second;
        const QString pair = QTime(0, 0).addSecs(shown.first).toString() + " on " +
                             QTime(0, 0).addSecs(shown.second).toString();
        seen << pair;
        if (qAbs(shown.first - shown.second) > 3)
            off << pair;
    }
    shot(window, QStringLiteral("zones-stopped-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY2(first >= 0 && last >= first + 4, qPrintable(seen.join(", ")));
    QVERIFY2(off.isEmpty(), qPrintable("clock on picture: " + off.join(", ")));

    // Set up again at the wall's moment: no address of channel 2 names the clip's old start.
    QTRY_VERIFY_WITH_TIMEOUT(rtsp.output().mid(mark).contains("chID=2&"), 60000);
    QStringList reopened, behind;
    for (const QByteArray &line : rtsp.output().mid(mark).split('\n')) {
        const int at = line.indexOf("chID=2&date=");
        if (at < 0)
            continue;
        reopened << QString::fromLatin1(line);
        const QDateTime named =
            QDateTime::fromString(QString::fromLatin1(line.mid(at + 12, 24)), QStringLiteral("yyyy-MM-dd'&time='HH:mm:ss"));
        if (!named.isValid() || QDateTime(named.date(), named.time(), Qt::UTC) < told.addSecs(-3).addYears(100))
            behind << QString::fromLatin1(line);
    }
    QVERIFY2(behind.isEmpty(), qPrintable(behind.join('\n')));
    rig.close();
}

void tst_PlaybackZones::clockFollowsPictureAcrossStep_data()
{
    // The moment chosen (UTC), and the moments after the step, lie on one day of the client's clock.
    QTest::addColumn<QTime>("start");
    QTest::addColumn<int>("step");          // seconds the recording steps, 8 s into the session
    QTest::addColumn<bool>("followReports"); // Sender Reports on the recorder's clock, else GStreamer's own
    // GStreamer's reports carry the time they are sent at: they do not follow the step and are
    // ignored; the timestamps alone tell a step this short.
    QTest::newRow("61 s, the server's own reports") << QTime(8, 5) << 61 << false;
    // Past half the 32-bit RTP counter only reports on the recorder's clock tell the way.
    QTest::newRow("+8 h, reports on the recorder's clock") << QTime(8, 5) << 8 * 3600 << true;
    QTest::newRow("-7 h, reports on the recorder's clock") << QTime(20, 5) << -7 * 3600 << true;
}

void tst_PlaybackZones::clockFollowsPictureAcrossStep()
{
    // A UTC recorder whose session steps its video 8 s in, timestamps and picture alike (a gap in
    // the recording, or its clock set back, served on without a pause): the tile's clock, the status
    // bar and a jump follow the picture's moment across the step.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QTime, start);
    QFETCH(int, step);
    QFETCH(bool, followReports);
    const QDate day(2026, 12, 12);
    const QString address = QStringLiteral("date=2026-12-12&time=%1&").arg(start.toString(QStringLiteral("HH:mm:ss")));
    QStringList args{"--any-path", "--no-share", "--stamp", "--stamp-seconds", "40", "--step",
                     QStringLiteral("8:%1:%2").arg(step).arg(address)};
    if (followReports)
        args << "--follow-reports" << address;
    tcGstRtspPeer rtsp;
    QVERIFY(rtsp.start(args));
    QVERIFY2(warmStamp(rtsp.port(), QDateTime(day, start, Qt::UTC)), "the peer made no stamped clip");
    serveRecorder(rtsp.port(), {"Door"});
    const auto restore = qScopeGuard([this] { serveRecorder(mRtsp.port(), {"Door"}); });
    mTank.setConfigValue("time_zone", QStringLiteral("UTC0"));
    // The whole day recorded: the jump lands in a recording wherever the step took the picture.
    mTank.setConfigValue("recordings", QJsonObject{{"1", QJsonArray{segment(QDateTime(day, QTime(0, 0)), 86400)}}});

    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), rtsp.port()),
                            {1}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    // Small tiles: no swap to the high stream, whose session would start later and show other moments.
    rig.showRecorder(QStringLiteral("NVR"), 2);
    QVERIFY(choose(window, QDateTime(day, start, Qt::UTC).toLocalTime()).done);
    const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), 1);
    QVERIFY(tile);

    // Four seconds of pictures past the step, each under its own moment. The clock, set at the play
    // timer's ticks, is given two seconds to catch up with a step its timestamps tell; one its
    // timestamps cannot tell waits for the recorder's report after it, however late.
    const int stepped = start.msecsSinceStartOfDay() / 1000 + 8 + step; // the stepped stamps
    const int from = stepped + (followReports ? 0 : 2);
    QStringList seen, off, before;
    int first = -1, last = -1;
    QDeadlineTimer deadline(120000);
    while ((first < 0 || last < first + 4) && !deadline.hasExpired()) {
        QTest::qWait(250);
        const QPair<int, int> shown = clockAndStamp(tile);
        if (shown.first < 0 || shown.second < from || shown.second >= stepped + 40)
            continue;
        const QString pair = QTime(0, 0).addSecs(shown.first).toString() + " on " +
                             QTime(0, 0).addSecs(shown.second).toString();
        const bool bOn = qAbs(shown.first - shown.second) <= 3;
        if (first < 0 && !bOn && followReports) {
            before << pair;
            continue;
        }
        first = first < 0 ? shown.second : first;
        last = shown.second;
        seen << pair;
        if (!bOn)
            off << pair;
    }
    shot(window, QStringLiteral("zones-stepped-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY2(first >= 0 && last >= first + 4,
             qPrintable(QStringLiteral("%1 (before: %2); tile says \"%3\"")
                            .arg(seen.join(", "), before.join(", "), tile->messageText())));
    QVERIFY2(off.isEmpty(), qPrintable("clock on picture: " + off.join(", ")));

    // The status bar shows the tile's moment, and a jump goes on from there.
    const auto tileMoment = [&] {
        return QDateTime::fromString(tile->messageText(), QStringLiteral("MM/dd/yy HH:mm:ss")).addYears(100);
    };
    StatusBar *bar = window->statusBarWidget();
    QString barSeen;
    const auto barOff = [&] {
        const QDateTime moment = tileMoment();
        barSeen = QStringLiteral("bar %1, tile %2").arg(bar->lastPlayTime().toString(kFormat), moment.toString(kFormat));
        return moment.isValid() && bar->lastPlayTime().isValid() ? qAbs(bar->lastPlayTime().secsTo(moment)) : 999;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(barOff() <= 2, qPrintable(barSeen), 20000);
    const QDateTime moment = tileMoment();
    const int mark = rtsp.output().size();
    emit bar->sig_playerButtonClicked(6);
    PlayController *ctl = rig.controller();
    QVERIFY2(qAbs(moment.addSecs(60).secsTo(ctl->playTime())) <= 3,
             qPrintable(QStringLiteral("from %1 the jump went to %2")
                            .arg(moment.toString(kFormat), ctl->playTime().toString(kFormat))));
    const QString asked = QStringLiteral("chID=1&date=%1&time=%2&")
                              .arg(ctl->playTime().toUTC().toString(QStringLiteral("yyyy-MM-dd")),
                                   ctl->playTime().toUTC().toString(QStringLiteral("HH:mm:ss")));
    QTRY_VERIFY2_WITH_TIMEOUT(rtsp.output().mid(mark).contains(asked.toLatin1()), qPrintable(asked + " not asked"),
                              60000);
    rig.close();
}

void tst_PlaybackZones::jumpsFromPlayingTilesMoment_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("seconds");
    QTest::newRow("jump forward") << 6 << 60;
    QTest::newRow("jump back") << 0 << -60;
}

void tst_PlaybackZones::jumpsFromPlayingTilesMoment()
{
    // A UTC recorder whose channel 2 goes silent 8 s into its session. With that stopped tile
    // selected, the status bar shows the moment of the tile that plays, and a jump moves the wall
    // from there, not from the stopped tile's frozen moment.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, button);
    QFETCH(int, seconds);
    tcGstRtspPeer rtsp;
    QVERIFY(rtsp.start({"--any-path", "--no-share", "--stamp", "--stamp-seconds", "60", "--stall",
                        "8:chID=2&.*action=playback"}));
    const QDate day(2026, 12, 13);
    QVERIFY2(warmStamp(rtsp.port(), QDateTime(day, QTime(8, 5), Qt::UTC)), "the peer made no stamped clip");
    serveRecorder(rtsp.port(), {"Door", "Lobby"});
    const auto restore = qScopeGuard([this] { serveRecorder(mRtsp.port(), {"Door"}); });
    const QJsonArray recorded{segment(QDateTime(day, QTime(8, 0)), 3600)};
    mTank.setConfigValue("time_zone", QStringLiteral("UTC0"));
    mTank.setConfigValue("recordings", QJsonObject{{"1", recorded}, {"2", recorded}});

    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), rtsp.port()),
                            {1, 2}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 2);
    QVERIFY(choose(window, QDateTime(day, QTime(8, 5), Qt::UTC).toLocalTime()).done);
    const tpVideoViewer playing = rig.tileOf(QStringLiteral("NVR"), 1);
    const tpVideoViewer stopped = rig.tileOf(QStringLiteral("NVR"), 2);
    QVERIFY(playing && stopped);
    QTRY_COMPARE_WITH_TIMEOUT(stopped->messageText(), kNoVideo, 120000);

    // The operator selects the stopped tile.
    QTest::mouseClick(stopped.data(), Qt::LeftButton, Qt::NoModifier, stopped->rect().center());
    QTRY_VERIFY(stopped->isSelected());
    QVERIFY(!playing->isSelected());
    const auto playingMoment = [&] {
        return QDateTime::fromString(playing->messageText(), QStringLiteral("MM/dd/yy HH:mm:ss")).addYears(100);
    };
    StatusBar *bar = window->statusBarWidget();
    QString seen;
    const auto barOff = [&] {
        const QDateTime moment = playingMoment();
        seen = QStringLiteral("bar %1, playing tile %2")
                   .arg(bar->lastPlayTime().toString(kFormat), moment.toString(kFormat));
        return moment.isValid() && bar->lastPlayTime().isValid() ? qAbs(bar->lastPlayTime().secsTo(moment)) : 999;
    };
    // A few ticks for the bar to settle on whoever drives it.
    QTest::qWait(3000);
    QTRY_VERIFY2_WITH_TIMEOUT(barOff() <= 2, qPrintable(seen), 20000);
    shot(window, QStringLiteral("zones-stopped-selected-%1").arg(button));

    const QDateTime moment = playingMoment();
    const int mark = rtsp.output().size();
    emit bar->sig_playerButtonClicked(button);
    PlayController *ctl = rig.controller();
    const qint64 landed = moment.addSecs(seconds).secsTo(ctl->playTime());
    QVERIFY2(qAbs(landed) <= 3, qPrintable(QStringLiteral("from %1 the jump went to %2")
                                               .arg(moment.toString(kFormat), ctl->playTime().toString(kFormat))));
    // Both channels are asked for the recorder's moment of the new play position.
    const QString asked = QStringLiteral("date=%1&time=%2&").arg(
        ctl->playTime().toUTC().toString(QStringLiteral("yyyy-MM-dd")),
        ctl->playTime().toUTC().toString(QStringLiteral("HH:mm:ss")));
    for (const char *channel : {"chID=1&", "chID=2&"})
        QTRY_VERIFY2_WITH_TIMEOUT(rtsp.output().mid(mark).contains(QByteArray(channel) + asked.toLatin1()),
                                  qPrintable(asked + " not asked on " + channel), 60000);
    rig.close();
}

void tst_PlaybackZones::playedPastMidnight_data()
{
    QTest::addColumn<QString>("zoneText");
    QTest::addColumn<QByteArray>("zoneId");
    QTest::addColumn<QTime>("started"); // on the client's clock; before midnight the wall plays past it
    const QTime before(23, 59, 50), after(0, 0, 20);
    QTest::newRow("UTC recorder, started before midnight") << "UTC0" << QByteArray("UTC") << before;
    QTest::newRow("EST5EDT recorder, started before midnight")
        << "EST5EDT,M3.2.0,M11.1.0" << QByteArray("America/New_York") << before;
    QTest::newRow("UTC recorder, started after midnight") << "UTC0" << QByteArray("UTC") << after;
    QTest::newRow("EST5EDT recorder, started after midnight")
        << "EST5EDT,M3.2.0,M11.1.0" << QByteArray("America/New_York") << after;
}

void tst_PlaybackZones::playedPastMidnight()
{
    // A night's recording from 23:00 to 02:00 on the client's clock. The wall started before midnight
    // plays past it; then a slider click, jumps (one back across midnight), pause and play, an export
    // and the resume after it. Every playback address the recorder is asked for, the status bar's date
    // and the export's clip name and pictures are at the moment shown.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, zoneText);
    QFETCH(QByteArray, zoneId);
    QFETCH(QTime, started);
    const QTimeZone zone(zoneId);
    QVERIFY(zone.isValid());
    const QDate d0(2026, 12, 12), d1 = d0.addDays(1);
    const QDateTime chosen(started.hour() > 12 ? d0 : d1, started);
    const QDateTime nightStart = QDateTime(d0, QTime(23, 0)).toTimeZone(zone);
    tcGstRtspPeer rtsp;
    QVERIFY(rtsp.start({"--any-path", "--no-share", "--stamp", "--stamp-seconds", "60", "--log-methods"}));
    QVERIFY2(warmStamp(rtsp.port(), chosen.toTimeZone(zone)), "the peer made no stamped clip");
    serveRecorder(rtsp.port(), {"Door"});
    const auto restore = qScopeGuard([this] { serveRecorder(mRtsp.port(), {"Door"}); });
    mTank.setConfigValue("time_zone", zoneText);
    mTank.setConfigValue("daylight", true);
    mTank.setConfigValue("recordings", QJsonObject{{"1", QJsonArray{segment(
                                                             QDateTime(nightStart.date(), nightStart.time()), 3 * 3600)}}});

    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), rtsp.port()),
                            {1}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 2); // small tiles: no swap to the high stream
    QVERIFY(choose(window, chosen).done);
    PlayController *ctl = rig.controller();
    StatusBar *bar = window->statusBarWidget();
    QVERIFY(ctl->isActive());
    const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), 1);
    QVERIFY(tile);

    // The recorder's address of a client moment.
    const auto address = [&zone](const QDateTime &adtMoment) {
        const QDateTime wall = adtMoment.toTimeZone(zone);
        return QStringLiteral("chID=1&date=%1&time=%2&")
            .arg(wall.toString(QStringLiteral("yyyy-MM-dd")), wall.toString(QStringLiteral("HH:mm:ss")));
    };
    QList<QDateTime> moments{chosen}; // every moment the wall was sent to
    const auto asked = [&](const QDateTime &adtMoment) {
        return QTest::qWaitFor([&] { return rtsp.sawAddress(address(adtMoment)); }, 60000);
    };
    const auto dateShown = [bar] { return bar->dateTimeLabel()->text().left(8); };
    QVERIFY2(asked(chosen), qPrintable(address(chosen) + " not asked; asked: " + rtsp.addresses().join(' ')));

    // A jump by a player button: from the moment shown, to a moment whose address is asked.
    const auto jump = [&](int anButton, int anSeconds, const QDate &aLands) {
        const QDateTime from = ctl->playPosition();
        const QDateTime shown = bar->lastPlayTime();
        emit bar->sig_playerButtonClicked(anButton);
        const QDateTime to = ctl->playTime();
        moments << to;
        QVERIFY2(qAbs(from.secsTo(shown)) <= 2, qPrintable(from.toString(kFormat) + " shown " + shown.toString(kFormat)));
        QCOMPARE(to, from.addSecs(anSeconds));
        QCOMPARE(to.date(), aLands);
        QCOMPARE(dateShown(), aLands.toString(QStringLiteral("MM/dd/yy")));
        QVERIFY2(asked(to), qPrintable(address(to) + " not asked; asked: " + rtsp.addresses().join(' ')));
    };

    if (started.hour() < 12) {
        // Started after midnight: a jump back goes to the evening before.
        QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > chosen, 60000);
        jump(0, -60, d0);
        if (QTest::currentTestFailed())
            return;
        shot(window, QStringLiteral("midnight-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        rig.close();
        return;
    }

    // Played past midnight: the status bar's date follows.
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() >= QDateTime(d1, QTime(0, 0, 3)), 120000);
    QCOMPARE(dateShown(), d1.toString(QStringLiteral("MM/dd/yy")));
    QTRY_VERIFY_WITH_TIMEOUT(ctl->seconds() >= 3 && ctl->seconds() < 3600, 20000); // its clock has ticked there

    // A click near 01:00 on the slider: 01:00 of the day it shows.
    Slider *slider = bar->slider();
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    const int handle = slider->style()->pixelMetric(QStyle::PM_SliderLength, &opt, slider);
    const int x = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), 3600,
                                                  slider->width() - handle) + handle / 2;
    QSignalSpy clicked(bar, &StatusBar::sig_sliderChanged);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, slider->height() - 4));
    QCOMPARE(clicked.count(), 1);
    const int value = clicked.first().first().toInt();
    QVERIFY2(qAbs(value - 3600) < 600, qPrintable(QString::number(value)));
    QCOMPARE(ctl->playTime(), QDateTime(d1, QTime(0, 0).addSecs(value)));
    moments << ctl->playTime();
    QVERIFY2(asked(ctl->playTime()), qPrintable(address(ctl->playTime()) + " not asked"));

    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > moments.last(), 60000);
    jump(6, 60, d1);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > moments.last(), 60000);
    jump(0, -60, d1);
    if (QTest::currentTestFailed())
        return;

    // Pause and play: the picture goes on at the moment shown.
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > moments.last(), 60000);
    emit bar->sig_playerButtonClicked(3);
    QTest::qWait(2000);
    emit bar->sig_playerButtonClicked(4);
    // The tile's clock (as the recorder's seconds of the day) and its picture's stamp agree.
    const auto clockOffStamp = [&] {
        const int stamp = stampOf(tile->grab().toImage());
        const QDateTime clock =
            QDateTime::fromString(tile->messageText(), QStringLiteral("MM/dd/yy HH:mm:ss")).addYears(100);
        if (stamp < 0 || !clock.isValid())
            return 999;
        return qAbs(clock.toTimeZone(zone).time().msecsSinceStartOfDay() / 1000 - stamp);
    };
    QTRY_VERIFY_WITH_TIMEOUT(clockOffStamp() <= 3, 60000);
    QCOMPARE(dateShown(), d1.toString(QStringLiteral("MM/dd/yy")));

    // The export proposes the moment shown; three seconds from there are exported.
    QTemporaryDir out;
    const QDateTime proposedFrom = ctl->playPosition();
    QScopedPointer<tcExportDlg> dlg(
        new tcExportDlg(QStringLiteral("NVR"), ctl->getPlayTimes(QStringLiteral("NVR"), 0, 1), window));
    const QDateTime proposedTo = ctl->playPosition();
    auto *startEdit = dlg->findChild<QDateTimeEdit *>("dateTimeEdit_start");
    const QDateTime proposed = startEdit->dateTime().toLocalTime();
    QVERIFY2(proposed >= proposedFrom && proposed <= proposedTo,
             qPrintable(proposed.toString(kFormat) + " for " + proposedFrom.toString(kFormat)));
    QCOMPARE(dlg->findChild<QDateTimeEdit *>("dateTimeEdit_stop")->dateTime(), startEdit->dateTime().addSecs(30));
    dlg->findChild<QLineEdit *>("lineEdit_exportFolder")->setText(out.path());
    dlg->findChild<QTreeWidget *>("treeWidget_channels")->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
    dlg->findChild<QDateTimeEdit *>("dateTimeEdit_stop")->setDateTime(startEdit->dateTime().addSecs(3));
    tcBoxRecorder boxes;
    dlg->slot_pushButton_exportStart();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.seen.first().strText, QStringLiteral("All exports completed successfully."));
    QVERIFY2(rtsp.sawAddress(address(proposed) + QStringLiteral("timelen=3&")),
             qPrintable(address(proposed) + " not exported; asked: " + rtsp.addresses().join(' ')));
    const QString stem = exportFileStem(QStringLiteral("NVR"), proposed);
    QCOMPARE(QFileInfo(dlg->exportFolder()).fileName(), stem);
    tcRecordingMasterFile master(QDir(dlg->exportFolder()).filePath(stem + ".mst"), nullptr, QIODevice::ReadOnly);
    QVERIFY(master.read());
    QCOMPARE(master.sessions().size(), 1);
    const QList<tcRecordingEntry> entries = master.sessions().first().mlEntries;
    QCOMPARE(entries.size(), 1);
    const int expected = proposed.toTimeZone(zone).time().msecsSinceStartOfDay() / 1000;
    const int first = stampOf(firstPicture(entries.first().mstrPath, out.path()));
    const int last = stampOf(lastPicture(entries.first().mstrPath, out.path()));
    QVERIFY2(first >= expected && first <= expected + 1 && last >= expected + 1 && last <= expected + 3,
             qPrintable(QStringLiteral("stamps %1..%2 for %3")
                            .arg(QTime(0, 0).addSecs(first).toString(), QTime(0, 0).addSecs(last).toString(),
                                 QTime(0, 0).addSecs(expected).toString())));
    dlg.reset();

    // The resume after it: the wall plays on at the moment it showed, on that day.
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > proposedTo, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(clockOffStamp() <= 3, 60000);
    QVERIFY2(bar->lastPlayTime() < proposedTo.addSecs(60), qPrintable(bar->lastPlayTime().toString(kFormat)));
    QCOMPARE(dateShown(), d1.toString(QStringLiteral("MM/dd/yy")));

    // To 00:00:30 by the slider's keys, then back across midnight.
    emit bar->slider()->sig_sliderChanged(30);
    QCOMPARE(ctl->playTime(), QDateTime(d1, QTime(0, 0, 30)));
    moments << ctl->playTime();
    QVERIFY2(asked(ctl->playTime()), qPrintable(address(ctl->playTime()) + " not asked"));
    jump(0, -60, d0);
    if (QTest::currentTestFailed())
        return;
    shot(window, QStringLiteral("midnight-%1").arg(QTest::currentDataTag()).replace(' ', '_'));

    // Every playback address asked was one of those moments.
    QStringList wanted, stray;
    for (const QDateTime &m : qAsConst(moments))
        wanted << address(m);
    for (const QString &a : rtsp.addresses()) {
        if (!a.contains(QStringLiteral("action=playback")))
            continue;
        bool known = false;
        for (const QString &w : qAsConst(wanted))
            known = known || a.contains(w);
        if (!known)
            stray << a;
    }
    QVERIFY2(stray.isEmpty(), qPrintable("asked besides the moments shown: " + stray.join(' ')));
    rig.close();
}

void tst_PlaybackZones::quickJumpsAcrossMidnight_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("asking"); // the last click comes while the evening's list is being asked
    QTest::newRow("two jumps back") << 2 << false;
    QTest::newRow("three jumps back") << 3 << false;
    QTest::newRow("jump back while the list is asked") << 2 << true;
}

void tst_PlaybackZones::quickJumpsAcrossMidnight()
{
    // A UTC recorder recording from 23:00 to 01:00 on the client's clock; the wall started at 00:00:20.
    // Jump back clicked again and again before the recorder answers: the first needs the evening's
    // list, asked while the connection comes back; the next ones drop that connection again. The
    // wall plays at the last click's moment. Or the last click comes while the list is being asked:
    // the question the connection drops is not the recorder's failure, and is asked again at once.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, clicks);
    QFETCH(bool, asking);
    const QTimeZone utc("UTC");
    const QDate d0(2026, 12, 12), d1 = d0.addDays(1);
    const QDateTime chosen(d1, QTime(0, 0, 20));
    tcGstRtspPeer rtsp;
    QVERIFY(rtsp.start({"--any-path", "--no-share", "--stamp", "--stamp-seconds", "60", "--log-methods"}));
    QVERIFY2(warmStamp(rtsp.port(), chosen.toTimeZone(utc)), "the peer made no stamped clip");
    serveRecorder(rtsp.port(), {"Door"});
    const auto restore = qScopeGuard([this] { serveRecorder(mRtsp.port(), {"Door"}); });
    const QDateTime from = QDateTime(d0, QTime(23, 0)).toTimeZone(utc);
    mTank.setConfigValue("time_zone", QStringLiteral("UTC0"));
    mTank.setConfigValue("daylight", false);
    mTank.setConfigValue("recordings", QJsonObject{{"1", QJsonArray{segment(QDateTime(from.date(), from.time()), 7200)}}});
    mTank.clearLogs();

    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), rtsp.port()), {1}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 2);
    QVERIFY(choose(window, chosen).done);
    PlayController *ctl = rig.controller();
    StatusBar *bar = window->statusBarWidget();
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > chosen, 60000);
    QCOMPARE(daySearches(1, d0, utc), 0);

    const QDateTime start = ctl->playPosition();
    const auto restoreSearch = qScopeGuard([this] { mTank.removeRoute(QStringLiteral("SearchByTime/1")); });
    for (int i = 0; i < clicks; ++i) {
        if (asking && i == clicks - 1) {
            QTRY_VERIFY_WITH_TIMEOUT(daySearches(1, d0, utc) > 0, 30000);
            mTank.removeRoute(QStringLiteral("SearchByTime/1"));
        } else if (asking) {
            mTank.setRoute(QStringLiteral("SearchByTime/1"), QJsonObject{{"hang", true}});
        }
        emit bar->sig_playerButtonClicked(0);
    }
    const QDateTime to = ctl->playTime();
    QCOMPARE(to, start.addSecs(-60 * clicks));
    QCOMPARE(to.date(), d0);
    const QString address = QStringLiteral("chID=1&date=%1&time=%2&")
                                .arg(to.toTimeZone(utc).toString(QStringLiteral("yyyy-MM-dd")),
                                     to.toTimeZone(utc).toString(QStringLiteral("HH:mm:ss")));
    const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), 1);
    QString failed;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     if (tile->messageText().startsWith(QLatin1String("Recording search failed")))
                         failed = tile->messageText();
                     return rtsp.sawAddress(address);
                 },
                 60000),
             qPrintable(address + " not asked; asked: " + rtsp.addresses().join(' ') + "; the tile says " +
                        tile->messageText()));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Its picture follows the status bar.
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > to, 60000);
    const auto stampOff = [&] {
        const int stamp = tileStamp(rig);
        const int wall = bar->lastPlayTime().toTimeZone(utc).time().msecsSinceStartOfDay() / 1000;
        return stamp < 0 ? 99999 : qAbs((stamp - wall + 86400 + 43200) % 86400 - 43200);
    };
    QTRY_VERIFY_WITH_TIMEOUT(stampOff() <= 3, 60000);
    shot(window, QStringLiteral("zones-quick-jumps-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    rig.close();
}

void tst_PlaybackZones::nextDayPlaysOn_data()
{
    QTest::addColumn<QByteArray>("clientZone"); // the client's clock for the row
    QTest::addColumn<QString>("zoneText");      // the recorder's
    QTest::addColumn<QByteArray>("zoneId");
    QTest::newRow("UTC client, UTC recorder") << QByteArray("UTC") << "UTC0" << QByteArray("UTC");
    QTest::newRow("St. John's client, EST5EDT recorder")
        << QByteArray("America/St_Johns") << "EST5EDT,M3.2.0,M11.1.0" << QByteArray("America/New_York");
}

void tst_PlaybackZones::nextDayPlaysOn()
{
    // The recorder lists its days apart, each from its own midnight: channels 1 and 2 record every
    // day whole, channel 3 stops ten seconds before the recorder's midnight and records again three
    // days later. Started at 23:59:20 on the client's clock, the wall plays on two minutes past the
    // recorder's midnight (for the St. John's client, at 01:30 the next day: it goes there by the
    // slider); then a jump forward, a slider click on the new day, a jump back across midnight, an
    // export across it and the resume, and a date-dialog start three days on. Channel 3 waits for its
    // next recorded day meanwhile. Each day is searched once per channel, every recorded channel
    // plays the moment shown.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QByteArray, clientZone);
    QFETCH(QString, zoneText);
    QFETCH(QByteArray, zoneId);
    const tcLibcZone clientClock(QString::fromLatin1(clientZone));
    const QTimeZone zone(zoneId);
    QVERIFY(zone.isValid());
    const QDate d0(2026, 12, 8), d1 = d0.addDays(1), d3 = d0.addDays(3);
    const QDateTime started(d0, QTime(23, 59, 20));
    const QDateTime midnight = QDateTime(d1, QTime(0, 0), zone).toLocalTime(); // the recorder's
    const QDateTime later = QDateTime(d3, QTime(4, 35), zone).toLocalTime();
    tcGstRtspPeer rtsp;
    QVERIFY(rtsp.start({"--any-path", "--no-share", "--stamp", "--stamp-seconds", "150", "--log-methods"}));
    const auto warm = [&](const QDateTime &adtMoment) { return warmStamp(rtsp.port(), adtMoment.toTimeZone(zone)); };
    for (const QDateTime &m : {started, midnight.addSecs(-40), midnight, midnight.addSecs(1), later})
        QVERIFY2(warm(m), qPrintable("no stamped clip for " + m.toString(kFormat)));
    serveRecorder(rtsp.port(), {"Door", "Lobby", "Yard"});
    const auto restore = qScopeGuard([this] { serveRecorder(mRtsp.port(), {"Door"}); });
    QJsonArray whole;
    for (QDate d = d0; d <= d3; d = d.addDays(1))
        whole << segment(QDateTime(d, QTime(0, 0)), 86400);
    mTank.setConfigValue("time_zone", zoneText);
    mTank.setConfigValue("daylight", true);
    mTank.setConfigValue("recordings",
                         QJsonObject{{"1", whole},
                                     {"2", whole},
                                     {"3", QJsonArray{segment(QDateTime(d0, QTime(0, 0)), 86390),
                                                      segment(QDateTime(d3, QTime(0, 0)), 86400)}}});
    mTank.clearLogs();

    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), rtsp.port()),
                            {1, 2, 3}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 2); // small tiles: no swap to the high stream
    QVERIFY(choose(window, started).done);
    PlayController *ctl = rig.controller();
    StatusBar *bar = window->statusBarWidget();
    QVERIFY(ctl->isActive());

    const auto wallSeconds = [&zone](const QDateTime &adtMoment) {
        return adtMoment.toTimeZone(zone).time().msecsSinceStartOfDay() / 1000;
    };
    const auto address = [&zone](int aiChannel, const QDateTime &adtMoment) {
        const QDateTime wall = adtMoment.toTimeZone(zone);
        return QStringLiteral("chID=%1&date=%2&time=%3&")
            .arg(aiChannel)
            .arg(wall.toString(QStringLiteral("yyyy-MM-dd")), wall.toString(QStringLiteral("HH:mm:ss")));
    };
    const auto asked = [&](int aiChannel, const QDateTime &adtMoment) {
        return QTest::qWaitFor([&] { return rtsp.sawAddress(address(aiChannel, adtMoment)); }, 60000);
    };
    // Seconds from a moment to the picture a channel's tile shows (the recorder's stamp); 99999 when
    // it shows none.
    const auto pictureAfter = [&](int aiChannel, const QDateTime &adtMoment) {
        const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), aiChannel);
        const int stamp = tile ? stampOf(tile->grab().toImage()) : -1;
        if (stamp < 0)
            return 99999;
        return (stamp - wallSeconds(adtMoment) + 86400 + 43200) % 86400 - 43200;
    };
    // The channel's picture within a few seconds of the status bar's moment.
    const auto playsShown = [&](int aiChannel) {
        QString seen;
        const bool ok = QTest::qWaitFor(
            [&] {
                QTest::qWait(250);
                const int off = pictureAfter(aiChannel, bar->lastPlayTime());
                seen = QStringLiteral("channel %1: picture %2 s from %3, tile says \"%4\"")
                           .arg(aiChannel)
                           .arg(off)
                           .arg(bar->lastPlayTime().toString(kFormat),
                                rig.tileOf(QStringLiteral("NVR"), aiChannel)->messageText());
                return qAbs(off) <= 4;
            },
            60000);
        return qMakePair(ok, seen);
    };
    const auto barAt = [bar](const QDateTime &adtMoment) {
        const QByteArray b = bar->slider()->recordBar();
        return slotOf(adtMoment) < b.size() ? int(b.at(slotOf(adtMoment))) : 0;
    };
    const auto searchedOnce = [&](const QDate &aDay) {
        QStringList off;
        for (int ch = 1; ch <= 3; ++ch)
            if (daySearches(ch, aDay, zone) != 1)
                off << QStringLiteral("channel %1: %2").arg(ch).arg(daySearches(ch, aDay, zone));
        return off.join(", ");
    };

    if (midnight > started.addSecs(60)) {
        // The client's midnight comes first: the new day is searched and its recordings are on the bar.
        const QDateTime clientMidnight(d1, QTime(0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() >= clientMidnight.addSecs(3), 120000);
        QTRY_VERIFY2_WITH_TIMEOUT(barAt(bar->lastPlayTime()) != 0, "the new day's bar is empty", 20000);
        QVERIFY2(searchedOnce(d1).isEmpty(), qPrintable(searchedOnce(d1)));
        const auto door = playsShown(1);
        QVERIFY2(door.first, qPrintable(door.second));
        // Then the slider, 40 s before the recorder's midnight.
        emit bar->slider()->sig_sliderChanged(midnight.addSecs(-40).time().msecsSinceStartOfDay() / 1000);
        QCOMPARE(ctl->playTime(), midnight.addSecs(-40));
        QVERIFY2(asked(1, midnight.addSecs(-40)), qPrintable(rtsp.addresses().join(' ')));
    }

    // Played on past the recorder's midnight: channels 1 and 2 show its new day, channel 3 waits for
    // its next recording three days on (the recorder's calendar lists it), the bar shows the new day.
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() >= midnight.addSecs(3), 120000);
    for (int ch : {1, 2}) {
        const auto plays = playsShown(ch);
        QVERIFY2(plays.first, qPrintable(plays.second));
    }
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() >= midnight.addSecs(120), 240000);
    shot(window, QStringLiteral("nextday-past-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    for (int ch : {1, 2}) {
        const auto plays = playsShown(ch);
        QVERIFY2(plays.first, qPrintable(plays.second));
    }
    QCOMPARE(rig.tileOf(QStringLiteral("NVR"), 3)->messageText(),
             QStringLiteral("Next clip at: ") +
                 QDateTime(d3, QTime(0, 0), zone).toLocalTime().toString(QStringLiteral("MM/dd/yy HH:mm:ss")));
    QVERIFY2(barAt(bar->lastPlayTime()) != 0, "the new day's bar is empty");
    QVERIFY2(searchedOnce(midnight.date()).isEmpty(), qPrintable(searchedOnce(midnight.date())));

    // A jump from a paused wall (its target made first: no wait for the peer).
    const auto jump = [&](int aiButton, int aiSeconds) {
        emit bar->sig_playerButtonClicked(3);
        QTest::qWait(1500);
        const QDateTime from = ctl->playPosition();
        const QDateTime to = from.addSecs(aiSeconds);
        QVERIFY(warm(to));
        emit bar->sig_playerButtonClicked(aiButton);
        QCOMPARE(ctl->playTime(), to);
        for (int ch : {1, 2})
            QVERIFY2(asked(ch, to), qPrintable(address(ch, to) + " not asked; asked: " + rtsp.addresses().join(' ')));
        for (int ch : {1, 2}) {
            const auto plays = playsShown(ch);
            QVERIFY2(plays.first, qPrintable(plays.second));
        }
    };
    jump(6, 60);
    if (QTest::currentTestFailed())
        return;

    // A click on the slider at 30 s past the recorder's midnight, on the day the bar shows.
    const QDateTime onSlider = midnight.addSecs(30);
    QVERIFY(warm(onSlider));
    emit bar->slider()->sig_sliderChanged(onSlider.time().msecsSinceStartOfDay() / 1000);
    QCOMPARE(ctl->playTime(), onSlider);
    for (int ch : {1, 2})
        QVERIFY2(asked(ch, onSlider), qPrintable(address(ch, onSlider) + " not asked"));
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > onSlider, 60000);

    // Back across the recorder's midnight.
    jump(0, -60);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ctl->playTime() < midnight);

    // The export of channel 1 from the tile, from 23:59:40 to 00:00:10 on the recorder's clock: the
    // dialog proposes 30 s from the moment shown, not cut at the recorder's midnight.
    QTemporaryDir out;
    const QDateTime exportFrom = midnight.addSecs(-20), exportTo = midnight.addSecs(10);
    QVERIFY(warm(exportFrom));
    QDateTime proposedStart, proposedStop, shownBefore;
    QString folder;
    bool driven = false;
    QTimer driver;
    driver.setInterval(50);
    connect(&driver, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<tcExportDlg *>(QApplication::activeModalWidget());
        if (!dlg || driven)
            return;
        driven = true;
        auto *startEdit = dlg->findChild<QDateTimeEdit *>("dateTimeEdit_start");
        auto *stopEdit = dlg->findChild<QDateTimeEdit *>("dateTimeEdit_stop");
        proposedStart = startEdit->dateTime().toLocalTime();
        proposedStop = stopEdit->dateTime().toLocalTime();
        dlg->findChild<QLineEdit *>("lineEdit_exportFolder")->setText(out.path());
        dlg->findChild<QTreeWidget *>("treeWidget_channels")->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
        startEdit->setDateTime(exportFrom.toTimeSpec(startEdit->timeSpec()));
        stopEdit->setDateTime(exportTo.toTimeSpec(stopEdit->timeSpec()));
        shot(dlg, QStringLiteral("nextday-export-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        dlg->slot_pushButton_exportStart();
    });
    tcBoxRecorder boxes;
    shownBefore = ctl->playPosition();
    driver.start();
    window->exportRecording(QStringLiteral("NVR"), 0, 1, rig.tileOf(QStringLiteral("NVR"), 1).data());
    driver.stop();
    QVERIFY(driven);
    QVERIFY2(qAbs(shownBefore.secsTo(proposedStart)) <= 2,
             qPrintable(proposedStart.toString(kFormat) + " proposed at " + shownBefore.toString(kFormat)));
    QCOMPARE(proposedStop, proposedStart.addSecs(30));
    QVERIFY(!boxes.seen.isEmpty());
    QCOMPARE(boxes.seen.first().strText, QStringLiteral("All exports completed successfully."));
    QVERIFY2(rtsp.sawAddress(address(1, exportFrom) + QStringLiteral("timelen=30&")),
             qPrintable(address(1, exportFrom) + " not exported; asked: " + rtsp.addresses().join(' ')));
    const QString stem = exportFileStem(QStringLiteral("NVR"), exportFrom);
    tcRecordingMasterFile master(QDir(out.filePath(stem)).filePath(stem + ".mst"), nullptr, QIODevice::ReadOnly);
    QVERIFY2(master.read(), qPrintable(QDir(out.path()).entryList().join(' ')));
    QCOMPARE(master.sessions().size(), 1);
    const QList<tcRecordingEntry> entries = master.sessions().first().mlEntries;
    QCOMPARE(entries.size(), 1);
    const int first = stampOf(firstPicture(entries.first().mstrPath, out.path()));
    const int last = stampOf(lastPicture(entries.first().mstrPath, out.path()));
    QVERIFY2((first == 86380 || first == 86381) && last >= 8 && last <= 10,
             qPrintable(QStringLiteral("stamps %1..%2").arg(QTime(0, 0).addSecs(first).toString(),
                                                            QTime(0, 0).addSecs(last).toString())));

    // The resume: the wall plays on at the moment it showed.
    for (int ch : {1, 2}) {
        const auto plays = playsShown(ch);
        QVERIFY2(plays.first, qPrintable(plays.second));
    }

    // The date dialog three days on plays every channel of the page.
    QVERIFY(choose(window, later).done);
    QVERIFY2(searchedOnce(later.date()).isEmpty(), qPrintable(searchedOnce(later.date())));
    for (int ch = 1; ch <= 3; ++ch)
        QVERIFY2(asked(ch, later), qPrintable(address(ch, later) + " not asked; asked: " + rtsp.addresses().join(' ')));
    for (int ch = 1; ch <= 3; ++ch) {
        const auto plays = playsShown(ch);
        QVERIFY2(plays.first, qPrintable(plays.second));
    }
    shot(window, QStringLiteral("nextday-later-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY2(repeatedSearches(zone).isEmpty(), qPrintable("searched twice: " + repeatedSearches(zone).join(", ")));
    rig.close();
}

void tst_PlaybackZones::pageGainsChannels_data()
{
    QTest::addColumn<bool>("grid"); // the 3 x 3 button, else the second page's dot
    QTest::newRow("grid change") << true;
    QTest::newRow("page change") << false;
}

void tst_PlaybackZones::pageGainsChannels()
{
    // Six channels on a 2 x 2 grid: 1 to 4 on the first page, which the date dialog searched and
    // plays; a grid change or the second page brings 5 and 6 onto the page shown. Their day is
    // searched and they play the moment shown.
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(bool, grid);
    const QDate day = grid ? QDate(2026, 12, 2) : QDate(2026, 12, 3);
    const QTimeZone zone("America/New_York");
    const QDateTime chosen = QDateTime(day, QTime(8, 5), zone).toLocalTime();
    tcGstRtspPeer rtsp;
    QVERIFY(rtsp.start({"--any-path", "--no-share", "--stamp", "--stamp-seconds", "60", "--log-methods"}));
    QVERIFY2(warmStamp(rtsp.port(), chosen.toTimeZone(zone)), "the peer made no stamped clip");
    const QStringList names{"C1", "C2", "C3", "C4", "C5", "C6"};
    serveRecorder(rtsp.port(), names);
    const auto restore = qScopeGuard([this] { serveRecorder(mRtsp.port(), {"Door"}); });
    QJsonObject table;
    for (int ch = 1; ch <= 6; ++ch)
        table.insert(QString::number(ch), QJsonArray{segment(QDateTime(day, QTime(0, 0)), 86400)});
    mTank.setConfigValue("time_zone", QStringLiteral("EST5EDT,M3.2.0,M11.1.0"));
    mTank.setConfigValue("daylight", true);
    mTank.setConfigValue("recordings", table);
    mTank.clearLogs();

    tcRig rig;
    QVERIFY(rig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, loopbackHost(mTank.port(), rtsp.port()),
                            {1, 2, 3, 4, 5, 6}));
    MainWindow *window = rig.window(tnConst::kConnectLayout);
    QVERIFY(window);
    rig.showRecorder(QStringLiteral("NVR"), 3);
    StatusBar *bar = window->statusBarWidget();
    QTest::mouseClick(bar->layoutButtons()->at(2), Qt::LeftButton);
    QTRY_COMPARE(LayoutTiles(*window->currentLayout()).pageNodes().size(), 4);
    QCOMPARE(LayoutTiles(*window->currentLayout()).allNodes().size(), 6);
    QVERIFY(choose(window, chosen).done);
    PlayController *ctl = rig.controller();
    QVERIFY(ctl->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(bar->lastPlayTime() > chosen.addSecs(2), 60000);
    for (int ch : {5, 6})
        QCOMPARE(daySearches(ch, chosen.date(), zone), 0);

    const QDateTime shown = bar->lastPlayTime();
    if (grid)
        QTest::mouseClick(bar->layoutButtons()->at(3), Qt::LeftButton);
    else // the second page's dot: the two arrows come first
        QTest::mouseClick(bar->pageDots()->findChildren<SvgLabelButton *>().at(3), Qt::LeftButton);
    QTRY_VERIFY(rig.tileOf(QStringLiteral("NVR"), 5) && rig.tileOf(QStringLiteral("NVR"), 6));
    // The moments each channel is asked for, on the client's clock.
    const auto askedMoments = [&](int aiChannel) {
        QList<QDateTime> moments;
        const QRegularExpression re(
            QStringLiteral("chID=%1&date=(\\d{4}-\\d\\d-\\d\\d)&time=(\\d\\d:\\d\\d:\\d\\d)&.*action=playback").arg(aiChannel));
        for (const QString &a : rtsp.addresses()) {
            const QRegularExpressionMatch m = re.match(a);
            if (m.hasMatch())
                moments << QDateTime(QDate::fromString(m.captured(1), Qt::ISODate),
                                     QTime::fromString(m.captured(2), QStringLiteral("HH:mm:ss")), zone)
                               .toLocalTime();
        }
        return moments;
    };
    // Asked once the bar's moment is known, and for nothing else (no moment of another clock first).
    const auto near = [&shown](const QDateTime &adtMoment) {
        const qint64 late = shown.secsTo(adtMoment);
        return late >= -2 && late <= 15;
    };
    for (int ch : {5, 6}) {
        QTRY_COMPARE_WITH_TIMEOUT(daySearches(ch, chosen.date(), zone), 1, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!askedMoments(ch).isEmpty(), qPrintable(rtsp.addresses().join(' ')), 60000);
        QStringList off;
        for (const QDateTime &m : askedMoments(ch))
            if (!near(m))
                off << m.toString(kFormat);
        QVERIFY2(off.isEmpty(), qPrintable(QStringLiteral("channel %1 asked for %2, %3 shown")
                                               .arg(ch)
                                               .arg(off.join(", "), shown.toString(kFormat))));
    }
    // Their pictures are the moment the bar shows.
    for (int ch : {5, 6}) {
        QString seen;
        const bool ok = QTest::qWaitFor(
            [&] {
                QTest::qWait(250);
                const tpVideoViewer tile = rig.tileOf(QStringLiteral("NVR"), ch);
                const int stamp = tile ? stampOf(tile->grab().toImage()) : -1;
                const int want = bar->lastPlayTime().toTimeZone(zone).time().msecsSinceStartOfDay() / 1000;
                seen = QStringLiteral("channel %1: stamp %2, bar %3, tile \"%4\"")
                           .arg(ch)
                           .arg(stamp)
                           .arg(bar->lastPlayTime().toString(kFormat), tile ? tile->messageText() : QString());
                return stamp >= 0 && qAbs(stamp - want) <= 4;
            },
            60000);
        QVERIFY2(ok, qPrintable(seen));
    }
    shot(window, QStringLiteral("page-gains-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY2(repeatedSearches(zone).isEmpty(), qPrintable("searched twice: " + repeatedSearches(zone).join(", ")));
    rig.close();
}

QTEST_MAIN(tst_PlaybackZones)
#include "tst_playbackzones.moc"
