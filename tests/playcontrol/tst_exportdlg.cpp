// The export dialog and its run, end to end: a tank recorder (fake recorder behind lighttpd's
// Digest) in playback, the GStreamer RTSP peer serving a recorded clip at every address (some
// spans silenced, never answered or in other codecs). The dialog's defaults and checks, exports
// checked with ffprobe and the master file, the "(n)" folder, aborts, the tiles paused around a
// run, and the pure helpers.
#include "peerskip.h"
#include "playrig.h"

#include "../common/boxrecorder.h"
#include "../playback/clipfixture.h"
#include "exportdlg.h"
#include "exportpaths.h"
#include "exporterregistration.h"
#include "connections.h"
#include "ericconnection.h"
#include "ericrecords.h"
#include "fakeericrecorder.h"
#include "loopbackpeers.h"
#include "exportregister.h"
#include "faketankserver.h"
#include "masterfile/recordingmasterfile.h"
#include "peerprocess.h"
#include "progresswait.h"
#include "setplaybackdlg.h"
#include "uiforms.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QDateTimeEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

using namespace tnPlayRig;

namespace {

// The dialog's controls by object name.
struct tsForm {
    explicit tsForm(QObject *apDlg)
        : comboBox_timespec(apDlg->findChild<QComboBox *>("comboBox_timespec")),
          dateTimeEdit_start(apDlg->findChild<QDateTimeEdit *>("dateTimeEdit_start")),
          dateTimeEdit_stop(apDlg->findChild<QDateTimeEdit *>("dateTimeEdit_stop")),
          groupBox_parms(apDlg->findChild<QGroupBox *>("groupBox_parms")),
          groupBox_status(apDlg->findChild<QGroupBox *>("groupBox_status")),
          groupBox_watermark(apDlg->findChild<QGroupBox *>("groupBox_watermark")),
          label_4(apDlg->findChild<QLabel *>("label_4")),
          label_exportStatus(apDlg->findChild<QLabel *>("label_exportStatus")),
          lineEdit_exportFolder(apDlg->findChild<QLineEdit *>("lineEdit_exportFolder")),
          progressBar_export(apDlg->findChild<QProgressBar *>("progressBar_export")),
          pushButton_exportStart(apDlg->findChild<QPushButton *>("pushButton_exportStart")),
          radioButton_avi(apDlg->findChild<QRadioButton *>("radioButton_avi")),
          radioButton_mkv(apDlg->findChild<QRadioButton *>("radioButton_mkv")),
          treeWidget_channels(apDlg->findChild<QTreeWidget *>("treeWidget_channels"))
    {
    }
    QComboBox *comboBox_timespec;
    QDateTimeEdit *dateTimeEdit_start, *dateTimeEdit_stop;
    QGroupBox *groupBox_parms, *groupBox_status, *groupBox_watermark;
    QLabel *label_4, *label_exportStatus;
    QLineEdit *lineEdit_exportFolder;
    QProgressBar *progressBar_export;
    QPushButton *pushButton_exportStart;
    QRadioButton *radioButton_avi, *radioButton_mkv;
    QTreeWidget *treeWidget_channels;
};

QJsonArray segment(const QDate &aDay, const QTime &aStart, int anSeconds)
{
    return QJsonArray{QDateTime(aDay, aStart).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), anSeconds,
                      QStringLiteral("schedule")};
}

// Empty when the clip lasts adLo..adHi seconds and decodes clean; else what is wrong.
QString clipFault(const QString &astrPath, double adLo, double adHi)
{
    const double seconds = tnClipFixture::seconds(tnClipFixture::probe(astrPath).mFormat, "duration");
    if (seconds < adLo || seconds > adHi)
        return QStringLiteral("%1 lasts %2 s").arg(astrPath).arg(seconds);
    return QString::fromLocal8Bit(tnClipFixture::decodeErrors(astrPath));
}

// The clip's streams as "video:hevc audio:pcm_mulaw".
QString probeStreams(const QString &astrPath)
{
    const tnClipFixture::tsProbe p = tnClipFixture::probe(astrPath);
    return QStringLiteral("video:%1 audio:%2")
        .arg(p.mVideo.value("codec_name").toString(), p.mAudio.value("codec_name").toString());
}

} // namespace

class tst_ExportDlg : public QObject
{
    Q_OBJECT
private slots:
    void progressPercent_data();
    void progressPercent();
    void entryFor_data();
    void entryFor();
    void recordedPart_data();
    void recordedPart();
    void videoStoppedEarly_data();
    void videoStoppedEarly();
    void initTestCase();
    void cleanupTestCase();
    void unknownHostEndsUnshown();
    void dialogDefaults();
    void startChecks();
    void twoChannelsToClipsAndMasterFile();
    void abortBeforeFirstFrame();
    void silencedAndSilentChannels();
    void videoStopsWhileSoundGoesOn_data();
    void videoStopsWhileSoundGoesOn();
    void recorderSendsMoreThanTheSpan();
    void clipsThatCannotMoveAreNamed();
    void abortMidStreamListsPartialClips();
    void abortWhileFinalising();
    void recordedCodecsToClips_data();
    void recordedCodecsToClips();
    void exportFolders_data();
    void exportFolders();
    void oneMillisecondSpan();
    void dayLongSpan();
    void ericSessionsExport_data();
    void ericSessionsExport();
    void escapeAsksAndDestructorKeepsClips();
    void unwritableMasterFileIsReported();

private:
    // A dialog on the recorder at the controller's play times, into the test folder.
    tcExportDlg *openDialog();
    void setSpan(tcExportDlg &arDlg, qint64 alStart, qint64 alSpanMs);
    // Checks the channels' items, sets the span and starts the run.
    void startRun(tcExportDlg &arDlg, const QList<int> &alChannels, const QDateTime &adtStart, qint64 alSpanMs);
    // The master file's entries of a finished run.
    QList<tcRecordingEntry> masterEntries(const tcExportDlg &arDlg, const QString &astrHost = "NVR") const;
    // Empty when the master file lists one clip of adLo..adHi seconds that decodes clean.
    QString soleClipFault(const tcExportDlg &arDlg, double adLo, double adHi) const;
    // The summary's line for a channel that failed.
    QString failureLine(int aiChannel, const QString &astrReason) const;

    tcRig mRig;
    QTemporaryDir mDir;
    QString mstrOut;
    tcGstRtspPeer mRtsp;
    tcFakeTankServer mTank;
    MainWindow *mpWindow = nullptr;
    QDate mDay;
    bool mbPeers = false;
    QString mstrNoPeer; // what the peer tests lack
};

void tst_ExportDlg::progressPercent_data()
{
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("span");
    QTest::addColumn<int>("streams");
    QTest::addColumn<qint64>("percent");
    QTest::newRow("half of two") << qint64(30000) << qint64(30000) << 2 << qint64(50);
    QTest::newRow("50 ms span") << qint64(50) << qint64(50) << 1 << qint64(50);
    QTest::newRow("zero span") << qint64(40) << qint64(0) << 1 << qint64(40);
    QTest::newRow("1 ms span overshoots") << qint64(900) << qint64(1) << 2 << qint64(100);
    QTest::newRow("more than the span") << qint64(40000) << qint64(30000) << 1 << qint64(100);
    QTest::newRow("24 h") << qint64(43200000) << qint64(86400000) << 1 << qint64(50);
    QTest::newRow("no streams") << qint64(100) << qint64(1000) << 0 << qint64(10);
}

void tst_ExportDlg::progressPercent()
{
    QFETCH(qint64, written);
    QFETCH(qint64, span);
    QFETCH(int, streams);
    QFETCH(qint64, percent);
    QCOMPARE(tcExportDlg::progressPercent(written, span, streams), percent);
}

void tst_ExportDlg::entryFor_data()
{
    QTest::addColumn<QString>("fullId");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("source");
    QTest::newRow("recorder channel") << "NVR:Door" << "NVR" << "Door";
    QTest::newRow("split at the first colon") << "srv:site:2" << "srv" << "site:2";
    QTest::newRow("camera without colon") << "Cam1" << "Cam1" << "Cam1";
}

void tst_ExportDlg::entryFor()
{
    QFETCH(QString, fullId);
    const tcRecordingEntry e = tcExportDlg::entryFor(fullId, QStringLiteral("/x/c.avi"));
    QTEST(e.mstrDevice, "device");
    QTEST(e.mstrSource, "source");
    QCOMPARE(e.mstrPath, QStringLiteral("/x/c.avi"));
    QVERIFY(e.isValid());
}

using tlSegs = QList<QPair<QTime, int>>; // recordings: start, seconds

void tst_ExportDlg::recordedPart_data()
{
    // A span of 10:00:00..10:01:00 against the channel's recordings (start, seconds).
    QTest::addColumn<tlSegs>("segments");
    QTest::addColumn<QTime>("from");
    QTest::addColumn<int>("seconds");
    QTest::newRow("none known: the span") << tlSegs{} << QTime(10, 0) << 60;
    QTest::newRow("recorded throughout") << tlSegs{{QTime(9, 0), 7200}} << QTime(10, 0) << 60;
    QTest::newRow("recording ends inside") << tlSegs{{QTime(9, 59), 80}} << QTime(10, 0) << 20;
    QTest::newRow("recording starts inside") << tlSegs{{QTime(10, 0, 45), 600}} << QTime(10, 0, 45) << 15;
    QTest::newRow("gap in the middle") << tlSegs{{QTime(9, 0), 3610}, {QTime(10, 0, 40), 60}} << QTime(10, 0) << 30;
    QTest::newRow("overlapping counted once") << tlSegs{{QTime(10, 0, 30), 60}, {QTime(9, 59), 100}} << QTime(10, 0)
                                              << 60;
    QTest::newRow("nothing inside") << tlSegs{{QTime(11, 0), 60}, {QTime(9, 0), 60}} << QTime(10, 0) << 0;
}

void tst_ExportDlg::recordedPart()
{
    QFETCH(tlSegs, segments);
    const QDate day(2026, 3, 1);
    QList<RecordingSegmentRecord> records;
    for (const auto &seg : segments) {
        RecordingSegmentRecord r;
        r.start = QDateTime(day, seg.first);
        r.len = seg.second;
        records << r;
    }
    const tcExportDlg::tsRecorded got = tcExportDlg::recordedPart(
        QDateTime(day, QTime(10, 0)).toMSecsSinceEpoch(), QDateTime(day, QTime(10, 1)).toMSecsSinceEpoch(), records);
    QFETCH(QTime, from);
    QFETCH(int, seconds);
    QCOMPARE(got.mlMs, qint64(seconds) * 1000);
    if (seconds > 0)
        QCOMPARE(got.mlFromMs, QDateTime(day, from).toMSecsSinceEpoch());
}

void tst_ExportDlg::videoStoppedEarly_data()
{
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("recorded");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<bool>("early");
    QTest::newRow("video stopped after 8 s of 30") << qint64(7880) << qint64(30000) << qint64(40) << true;
    QTest::newRow("whole") << qint64(30000) << qint64(30000) << qint64(40) << false;
    QTest::newRow("the last frames in flight") << qint64(29800) << qint64(30000) << qint64(40) << false;
    QTest::newRow("more than five frames short") << qint64(29790) << qint64(30000) << qint64(40) << true;
    QTest::newRow("one picture a second") << qint64(26000) << qint64(30000) << qint64(1000) << false;
    QTest::newRow("more than recorded") << qint64(1000) << qint64(1) << qint64(40) << false;
}

void tst_ExportDlg::videoStoppedEarly()
{
    QFETCH(qint64, held);
    QFETCH(qint64, recorded);
    QFETCH(qint64, interval);
    QTEST(tcExportDlg::videoStoppedEarly(held, recorded, interval), "early");
}

void tst_ExportDlg::initTestCase()
{
    registerExportDialog();
    registerClipExporter();
    mstrOut = mDir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(mstrOut));
    const QString strMissing = tcGstRtspPeer::available() ? tcFakeTankServer::missing(tcFakeTankServer::eDigest)
                                                          : tcGstRtspPeer::missing();
    if (!strMissing.isEmpty()) {
        mstrNoPeer = strMissing + QStringLiteral(" is missing");
        return; // the peer tests skip themselves
    }
    const QString clip = mDir.filePath(QStringLiteral("clip.mp4"));
    QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                               {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=25:duration=60", "-c:v", "libx264", "-g", "25", "-bf", "0",
                                "-pix_fmt", "yuv420p", clip}),
             0);
    // Backups of 6 s: channel 2 goes silent after 2 s, channel 3 never answers; 20 s: channel 3 never
    // answers; 5 s: channel 2 sends its span and then never ends it; 12 s: channels 1 and 2 send 18 s.
    // Other recorded codecs: H.265 on channel 3 and MJPEG with µ-law audio on channel 2, by span; of
    // the latter, spans of 24 s and 9 s lose their video after a third while their sound goes on.
    const QString hevc = mDir.filePath(QStringLiteral("hevc.mp4"));
    QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                               {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=25:duration=20", "-c:v", "libx265", "-x265-params",
                                "log-level=error:bframes=0:keyint=25", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", hevc}),
             0);
    const QString mjpeg = mDir.filePath(QStringLiteral("mjpeg.mov"));
    QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                               {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=25:duration=30", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=8000:duration=30", "-c:v", "mjpeg", "-q:v", "5",
                                "-huffman", "default", // RTP/JPEG carries no Huffman tables
                                "-pix_fmt", "yuvj420p", "-c:a", "pcm_mulaw", "-ac", "1", mjpeg}),
             0);
    QVERIFY(mRtsp.start({"--file", clip, "--any-path", "--honor-timelen", "--no-share", "--path", "/clip",
                         "--file-for", "h265:chID=3&.*timelen=4&.*backup:" + hevc,
                         "--file-for", "mjpeg:chID=2&.*timelen=(7|9|12|24)&.*backup:" + mjpeg,
                         "--send-more", "6:chID=(1|2)&.*timelen=12&.*backup",
                         "--video-stop", "8:chID=2&.*timelen=24&.*backup", "--video-stop", "3:chID=2&.*timelen=9&.*backup",
                         "--log-methods", "--stall", "2:chID=2&.*timelen=6&.*backup", "--stall",
                         "0:chID=3&.*timelen=(6|20)&.*backup", "--stall", "4.9:chID=2&.*timelen=5&.*backup"}));
    mDay = QDate::currentDate().addDays(-1);
    mTank.setRoute("GetDeviceInfo", 200, tcFakeTankServer::deviceInfo(4));
    mTank.setRoute("GetPortConfig", 200, tcFakeTankServer::portConfig(mRtsp.port(), 6036));
    mTank.setRoute("GetChannelList", 200, tcFakeTankServer::channelList({"Door", "Lobby", "Yard", "Gate"}));
    mTank.setConfigValue("recordings", QJsonObject{{"1", QJsonArray{segment(mDay, QTime(10, 20), 60)}},
                                                   {"2", QJsonArray{segment(mDay, QTime(10, 20), 60)}},
                                                   {"3", QJsonArray{segment(mDay, QTime(10, 20), 60)}},
                                                   {"4", QJsonArray{segment(mDay, QTime(10, 20), 60)}}});
    QVERIFY(mTank.start(tcFakeTankServer::eDigest));

    const tsHostInfo host = loopbackHost(mTank.port(), mRtsp.port());
    QVERIFY(mRig.addRecorder(QStringLiteral("NVR"), tnConst::kFamilyTank, host, {1, 2, 3, 4}));
    mpWindow = mRig.window(tnConst::kConnectLayout);
    QVERIFY(mpWindow);
    // A 2x2 grid shows all four channels; channel 4's tile is then emptied.
    mRig.showRecorder(QStringLiteral("NVR"), 2);
    QVERIFY(mRig.tileOf(QStringLiteral("NVR"), 4));
    mRig.tileOf(QStringLiteral("NVR"), 4)->removeVideo();
    QTRY_VERIFY_WITH_TIMEOUT(mRig.tileOf(QStringLiteral("NVR"), 1)->hasStream(false), 30000);

    // Playback from the date dialog, as the operator starts it.
    int step = 0;
    QTimer driver;
    driver.setInterval(50);
    connect(&driver, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<SetPlaybackDlg *>(QApplication::activeModalWidget());
        if (!dlg || dlg->overlayLabel())
            return;
        if (step == 0) {
            dlg->form()->calendarWidget->setSelectedDate(mDay);
            dlg->slot_dateClicked(mDay);
            step = 1;
        } else if (step == 1 && dlg->form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled()) {
            dlg->form()->timeEdit->setTime(QTime(10, 20, 5));
            step = 2;
            QTest::mouseClick(dlg->form()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        }
    });
    driver.start();
    emit mpWindow->statusBarWidget()->sig_playbackClicked(true);
    driver.stop();
    PlayController *ctl = mRig.controller();
    QTRY_VERIFY_WITH_TIMEOUT(ctl->isActive(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(mRig.tileOf(QStringLiteral("NVR"), 1)->hasStream(false) &&
                                 mRig.tileOf(QStringLiteral("NVR"), 2)->hasStream(false) &&
                                 mRig.tileOf(QStringLiteral("NVR"), 3)->hasStream(false),
                             60000);
    mbPeers = true;
}

void tst_ExportDlg::cleanupTestCase()
{
    mRig.close();
    mRtsp.stop();
    mTank.stop();
}

tcExportDlg *tst_ExportDlg::openDialog()
{
    PlayController *ctl = mRig.controller();
    // The wall plays on between the runs; on a slow machine it reaches its recording's end, where
    // channel 1 has no clip to offer: played afresh inside it.
    if (ctl->getPlayTimes(QStringLiteral("NVR"), 0, 1).stop == 0) {
        ctl->host().stopAllStreams(false);
        ctl->startPlayback(QDateTime(mDay, QTime(10, 20, 5)), true);
    }
    const PlayTimes times = ctl->getPlayTimes(QStringLiteral("NVR"), 0, 1);
    auto *dlg = new tcExportDlg(QStringLiteral("NVR"), times, mpWindow);
    tsForm(dlg).lineEdit_exportFolder->setText(mstrOut);
    return dlg;
}

void tst_ExportDlg::setSpan(tcExportDlg &arDlg, qint64 alStart, qint64 alSpanMs)
{
    tsForm(&arDlg).dateTimeEdit_start->setDateTime(QDateTime::fromMSecsSinceEpoch(alStart));
    tsForm(&arDlg).dateTimeEdit_stop->setDateTime(QDateTime::fromMSecsSinceEpoch(alStart + alSpanMs));
}

void tst_ExportDlg::startRun(tcExportDlg &arDlg, const QList<int> &alChannels, const QDateTime &adtStart,
                             qint64 alSpanMs)
{
    QTreeWidgetItem *top = tsForm(&arDlg).treeWidget_channels->topLevelItem(0);
    for (int ch : alChannels)
        top->child(ch - 1)->setCheckState(0, Qt::Checked);
    setSpan(arDlg, adtStart.toMSecsSinceEpoch(), alSpanMs);
    arDlg.slot_pushButton_exportStart();
}

QList<tcRecordingEntry> tst_ExportDlg::masterEntries(const tcExportDlg &arDlg, const QString &astrHost) const
{
    const QString stem = exportFileStem(astrHost, arDlg.exportStart());
    tcRecordingMasterFile master(QDir(arDlg.exportFolder()).filePath(stem + ".mst"), nullptr, QIODevice::ReadOnly);
    if (!master.read() || master.sessions().size() != 1)
        return {};
    return master.sessions().first().mlEntries;
}

QString tst_ExportDlg::soleClipFault(const tcExportDlg &arDlg, double adLo, double adHi) const
{
    const QList<tcRecordingEntry> entries = masterEntries(arDlg);
    return entries.size() == 1 ? clipFault(entries.first().mstrPath, adLo, adHi)
                               : QStringLiteral("%1 clips listed").arg(entries.size());
}

QString tst_ExportDlg::failureLine(int aiChannel, const QString &astrReason) const
{
    const QString id = gpSettingsDb->findNode(QStringLiteral("NVR"))->videoNode(0, aiChannel)->fullId();
    return QStringLiteral("Export from %1 failed with reason: %2").arg(id, astrReason);
}

void tst_ExportDlg::unknownHostEndsUnshown()
{
    tcBoxRecorder boxes;
    tcExportDlg dlg(QStringLiteral("nobody"), PlayTimes(), nullptr);
    QCOMPARE(dlg.exec(), 1); // returns at once
    QVERIFY(dlg.isInvalid());
    QCOMPARE(boxes.titles(), QStringLiteral("Invalid Export"));
    QCOMPARE(boxes.seen.first().strText, QStringLiteral("Host nobody not found"));
    QCOMPARE(tsForm(&dlg).treeWidget_channels->topLevelItem(0)->childCount(), 0);
}

void tst_ExportDlg::dialogDefaults()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    mRig.tileOf(QStringLiteral("NVR"), 2)->setSelected(true);
    // The play position: where playback started (10:20:05) until the status bar shows the streams' time.
    PlayController *ctl = mRig.controller();
    const QDateTime playedFrom(mDay, QTime(10, 20, 5));
    QTRY_VERIFY_WITH_TIMEOUT(ctl->seconds() >= QTime(0, 0).secsTo(playedFrom.time()), 30000);
    const int positionBefore = ctl->seconds();
    QScopedPointer<tcExportDlg> dlg(openDialog());
    const int positionAfter = ctl->seconds();
    mRig.tileOf(QStringLiteral("NVR"), 2)->setSelected(false);
    tsForm form(dlg.data());
        tsForm *ui = &form;
    QTreeWidgetItem *top = ui->treeWidget_channels->topLevelItem(0);
    QCOMPARE(top->text(0), QStringLiteral("NVR"));
    QCOMPARE(top->childCount(), 4);
    // Shown channels enabled, the emptied tile's channel not; the selected tile's channel checked.
    QVERIFY(top->child(0)->flags() & Qt::ItemIsEnabled);
    QVERIFY(top->child(1)->flags() & Qt::ItemIsEnabled);
    QVERIFY(top->child(2)->flags() & Qt::ItemIsEnabled);
    QVERIFY(!(top->child(3)->flags() & Qt::ItemIsEnabled));
    QCOMPARE(top->child(1)->data(0, Qt::UserRole + 1).toInt(), 2);
    QCOMPARE(top->child(0)->checkState(0), Qt::Unchecked);
    QCOMPARE(top->child(1)->checkState(0), Qt::Checked);
    QVERIFY(ui->pushButton_exportStart->isEnabled());
    // The play position inside 10:20:00..10:21:00: 30 s from there.
    const QDateTime start = ui->dateTimeEdit_start->dateTime();
    const int startSeconds = QTime(0, 0).secsTo(start.toLocalTime().time());
    QVERIFY2(startSeconds >= positionBefore && startSeconds <= positionAfter,
             qPrintable(QStringLiteral("%1 not in %2..%3").arg(start.toString()).arg(positionBefore).arg(positionAfter)));
    QCOMPARE(start.toLocalTime().date(), mDay);
    QCOMPARE(ui->dateTimeEdit_stop->dateTime().toMSecsSinceEpoch(), start.toMSecsSinceEpoch() + 30000);
    QCOMPARE(ui->dateTimeEdit_start->minimumDateTime(),
             QDateTime(start.toUTC().date(), QTime(0, 0), Qt::UTC));
    QCOMPARE(dlg->container(), 1);
    QVERIFY(ui->radioButton_avi->isChecked());
    ui->radioButton_mkv->setChecked(true);
    QCOMPARE(dlg->container(), 0);
    QCOMPARE(dlg->watermarkFile(), QStringLiteral(":/CQClient/resources/ExportWatermark.png"));
    QVERIFY(ui->label_4->pixmap() && !ui->label_4->pixmap()->isNull());
    QVERIFY(!ui->groupBox_status->isEnabled());
    // UTC keeps the instants.
    ui->comboBox_timespec->setCurrentIndex(1);
    QCOMPARE(ui->dateTimeEdit_start->dateTime().timeSpec(), Qt::UTC);
    QCOMPARE(ui->dateTimeEdit_start->dateTime().toMSecsSinceEpoch(), start.toMSecsSinceEpoch());
}

void tst_ExportDlg::startChecks()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tsForm form(dlg.data());
        tsForm *ui = &form;
    tcBoxRecorder boxes(QMessageBox::No);
    dlg->slot_pushButton_exportStart();
    QCOMPARE(boxes.titles(), QStringLiteral("Export"));
    QCOMPARE(boxes.seen.last().strText, QStringLiteral("No sites selected."));

    ui->treeWidget_channels->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
    const qint64 start = QDateTime(mDay, QTime(10, 20)).toMSecsSinceEpoch();
    setSpan(*dlg, start, 0);
    dlg->slot_pushButton_exportStart();
    QVERIFY(boxes.seen.last().strText.startsWith("Please make sure the start time is before the stop time."));

    // 15 minutes start without a question (declined here by the span check's box count), one ms more asks.
    setSpan(*dlg, start, 900001);
    boxes.seen.clear();
    dlg->slot_pushButton_exportStart();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().strText,
             QStringLiteral("You have requested an export longer than 15 minutes.\nThe longest export is 900 long.\n"
                            "Are you sure you want to continue (files may get quite large!)\n"));
    QCOMPARE(boxes.seen.first().eDefault, QMessageBox::No);
    QVERIFY(!dlg->isRunning());
    QVERIFY(ui->groupBox_parms->isEnabled());
}

void tst_ExportDlg::twoChannelsToClipsAndMasterFile()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    const QDateTime start(mDay, QTime(10, 20, 10));
    const int mark = mRtsp.output().size();
    for (int run = 0; run < 2; ++run) {
        QScopedPointer<tcExportDlg> dlg(openDialog());
        tsForm form(dlg.data());
        tsForm *ui = &form;
        QTreeWidgetItem *top = ui->treeWidget_channels->topLevelItem(0);
        top->child(1)->setCheckState(0, Qt::Checked);
        top->child(0)->setCheckState(0, Qt::Checked);
        if (run == 1)
            ui->groupBox_watermark->setChecked(true);
        setSpan(*dlg, start.toMSecsSinceEpoch(), 3000);
        tcBoxRecorder boxes;
        dlg->slot_pushButton_exportStart();
        QVERIFY(dlg->isRunning());
        QCOMPARE(dlg->streamers().size(), 2);
        QVERIFY(!ui->groupBox_parms->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
        QCOMPARE(boxes.titles(), QStringLiteral("Export Complete"));
        QCOMPARE(boxes.seen.first().strText, QStringLiteral("All exports completed successfully."));
        QCOMPARE(ui->label_exportStatus->text(), QStringLiteral("Done!"));
        QCOMPARE(ui->progressBar_export->value(), 100);
        QCOMPARE(dlg->result(), 1);

        const QString stem = exportFileStem(QStringLiteral("NVR"), start);
        const QString folder = dlg->exportFolder();
        QCOMPARE(folder, run == 0 ? QDir(mstrOut).filePath(stem) : QDir(mstrOut).filePath(stem + "(1)"));
        tcRecordingMasterFile master(QDir(folder).filePath(stem + ".mst"), nullptr, QIODevice::ReadOnly);
        QVERIFY(master.read());
        QCOMPARE(master.sessions().size(), 1);
        const QList<tcRecordingEntry> entries = master.sessions().first().mlEntries;
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).mstrDevice, QStringLiteral("NVR"));
        // Key order: channel 1 before channel 2, whatever finished first.
        QVERIFY(entries.at(0).mstrSource < entries.at(1).mstrSource);
        for (const tcRecordingEntry &e : entries) {
            QVERIFY2(QFileInfo(e.mstrPath).absolutePath() == QFileInfo(folder).absoluteFilePath(),
                     qPrintable(e.mstrPath));
            const QString fault = clipFault(e.mstrPath, 2.5, 3.5);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QFINDTESTDATA("../playback/mst_reader.py"), QDir(folder).filePath(stem + ".mst")});
        QVERIFY(reader.waitForFinished(60000));
        QCOMPARE(reader.exitCode(), 0);
    }
    // Playback goes on after the runs: the tank's tiles were paused and resumed, never torn down.
    QVERIFY(mRig.controller()->isActive());
    const auto tileMethods = [&] {
        QStringList methods;
        for (const QByteArray &line : mRtsp.output().mid(mark).split('\n'))
            if (line.startsWith("METHOD ") && line.contains("action=playback"))
                methods << QString::fromLatin1(line.split(' ').value(1));
        return methods;
    };
    QTRY_VERIFY_WITH_TIMEOUT(tileMethods().count("PLAY") >= 2 && tileMethods().last() == "PLAY", 30000);
    QVERIFY2(tileMethods().count("PAUSE") >= 2, qPrintable(tileMethods().join(' ')));
    QVERIFY2(!tileMethods().contains("TEARDOWN"), qPrintable(tileMethods().join(' ')));
}

void tst_ExportDlg::abortBeforeFirstFrame()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tsForm(dlg.data()).treeWidget_channels->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
    const QDateTime start(mDay, QTime(10, 20, 30));
    setSpan(*dlg, start.toMSecsSinceEpoch(), 10000);
    tcBoxRecorder boxes;
    dlg->slot_pushButton_exportStart();
    QVERIFY(dlg->isRunning());
    QVERIFY(QFileInfo(dlg->exportFolder()).isDir()); // taken as the run starts, so no other run gets it
    dlg->slot_pushButton_exportStop(); // at once: no frame yet
    QVERIFY(!dlg->isRunning());
    QCOMPARE(boxes.titles(), QStringLiteral("Export Failure"));
    QVERIFY2(boxes.seen.first().strText.startsWith(
                 QStringLiteral("Some exports were unsuccessful:\nExport from NVR:")),
             qPrintable(boxes.seen.first().strText));
    QVERIFY(!boxes.seen.first().strText.contains(QStringLiteral("master file")));
    QVERIFY(!QFileInfo::exists(dlg->exportFolder()));
    QCOMPARE(dlg->pendingExports(), 0);
}

void tst_ExportDlg::silencedAndSilentChannels()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    // Channel 2 stops feeding after 2 s, channel 3 never answers: both end by the no-data rule.
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tcBoxRecorder boxes;
    startRun(*dlg, {1, 2, 3}, QDateTime(mDay, QTime(10, 20, 15)), 6000);
    QVERIFY(dlg->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.titles(), QStringLiteral("Export Failure"));
    // In the order they ended.
    QStringList lines = boxes.seen.first().strText.split('\n');
    QCOMPARE(lines.takeFirst(), QStringLiteral("Some exports were unsuccessful:"));
    lines.sort();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(failureLine(2, "Stream timed out.") + " The clip holds video from 10:20:15 to "),
             qPrintable(lines.first()));
    QCOMPARE(lines.last(), failureLine(3, "Failed to initiate export"));
    // The complete clip and channel 2's first seconds are listed.
    const QList<tcRecordingEntry> entries = masterEntries(*dlg);
    QCOMPARE(entries.size(), 2);
    const QString fault = clipFault(entries.first().mstrPath, 5.5, 6.5);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString silenced = clipFault(entries.last().mstrPath, 1.0, 3.0);
    QVERIFY2(silenced.isEmpty(), qPrintable(silenced));
}

void tst_ExportDlg::videoStopsWhileSoundGoesOn_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<int>("spanMs");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<double>("videoS"); // where the peer stops the video
    // Sound goes on for 16 s without video: the stream times out before its end.
    QTest::newRow("times out") << QTime(10, 20, 30) << 24000 << "Stream timed out." << 8.0;
    // Sound goes on to the end of the span: the clip ends with the stream, its video 6 s short.
    QTest::newRow("ends early") << QTime(10, 20, 40) << 9000 << "Video stopped early." << 3.0;
}

void tst_ExportDlg::videoStopsWhileSoundGoesOn()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QTime, start);
    QFETCH(int, spanMs);
    QFETCH(QString, reason);
    QFETCH(double, videoS);
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tcBoxRecorder boxes;
    startRun(*dlg, {1, 2}, QDateTime(mDay, start), spanMs);
    QVERIFY(dlg->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.titles(), QStringLiteral("Export Failure"));
    // Channel 2 alone is named, with the video its clip holds; channel 1 is complete.
    const QStringList lines = boxes.seen.first().strText.split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("Some exports were unsuccessful:"));
    const QRegularExpression held(QRegularExpression::escape(failureLine(2, reason)) +
                                  QStringLiteral(" The clip holds video from %1 to (\\d\\d:\\d\\d:\\d\\d) "
                                                 "\\((\\d+\\.\\d) s of %2 s\\)\\.$")
                                      .arg(start.toString("HH:mm:ss"), QString::number(spanMs / 1000.0, 'f', 1)));
    const QRegularExpressionMatch m = held.match(lines.last());
    QVERIFY2(m.hasMatch(), qPrintable(lines.last()));
    QVERIFY2(qAbs(m.captured(2).toDouble() - videoS) <= 1.0, qPrintable(lines.last()));
    // Both clips stay, listed in the master file.
    const QList<tcRecordingEntry> entries = masterEntries(*dlg);
    QCOMPARE(entries.size(), 2);
    const QString full = clipFault(entries.at(0).mstrPath, spanMs / 1000.0 - 0.5, spanMs / 1000.0 + 0.5);
    QVERIFY2(full.isEmpty(), qPrintable(full));
    const double video = tnClipFixture::packetSpan(entries.at(1).mstrPath, "v").mdSeconds;
    QVERIFY2(qAbs(video - videoS) <= 1.0, qPrintable(QString::number(video)));
    QVERIFY(tnClipFixture::packetSpan(entries.at(1).mstrPath, "a").mdSeconds > videoS + 2);
}

void tst_ExportDlg::recorderSendsMoreThanTheSpan()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    // A 12 s span answered with 18 s (channel 1 H.264, channel 2 MJPEG with sound): each clip ends
    // at the span's end, picture and sound.
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tcBoxRecorder boxes;
    startRun(*dlg, {1, 2}, QDateTime(mDay, QTime(10, 20, 45)), 12000);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.seen.first().strText, QStringLiteral("All exports completed successfully."));
    const QList<tcRecordingEntry> entries = masterEntries(*dlg);
    QCOMPARE(entries.size(), 2);
    for (const tcRecordingEntry &e : entries) {
        const QString fault = clipFault(e.mstrPath, 11.95, 12.05);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const double video = tnClipFixture::packetSpan(e.mstrPath, "v").mdSeconds;
        QVERIFY2(qAbs(video - 12.0) < 0.05, qPrintable(QStringLiteral("%1: %2 s of video").arg(e.mstrPath).arg(video)));
    }
    QVERIFY(tnClipFixture::packetSpan(entries.at(1).mstrPath, "a").mdSeconds > 11.0);
}

void tst_ExportDlg::clipsThatCannotMoveAreNamed()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    // Mid-way the clips' names in the export folder are taken, so that their moves fail as in a
    // folder locked meanwhile: the summary says where each finished clip stays, and it is whole.
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tcBoxRecorder boxes;
    startRun(*dlg, {1, 2}, QDateTime(mDay, QTime(10, 20, 12)), 7000);
    const QDir folder(dlg->exportFolder());
    const auto parts = [&] { return folder.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden); };
    QTRY_COMPARE_WITH_TIMEOUT(parts().size(), 2, 60000);
    for (const QString &part : parts())
        QVERIFY(folder.mkdir(part.mid(1).chopped(5)));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.titles(), QStringLiteral("Export Failure"));
    QStringList lines = boxes.seen.first().strText.split('\n');
    QCOMPARE(lines.takeFirst(), QStringLiteral("Some exports were unsuccessful:"));
    lines.sort();
    QStringList expected;
    for (const QString &part : parts()) {
        expected << failureLine(part.contains(QStringLiteral("-1-")) ? 1 : 2,
                                "Failed to move temporary file to export directory: File exists. The finished clip stays at " +
                                    folder.filePath(part));
        const QString fault = clipFault(folder.filePath(part), 6.5, 7.5);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    expected.sort();
    QCOMPARE(lines, expected);
}

void tst_ExportDlg::abortMidStreamListsPartialClips()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    // A 20 s span of channel 1 and of channel 3, which never answers; Abort once channel 1 has sent a while.
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tcBoxRecorder boxes;
    startRun(*dlg, {1, 3}, QDateTime(mDay, QTime(10, 20, 20)), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(tsForm(dlg.data()).progressBar_export->value() >= 5, 60000);
    QVERIFY(boxes.seen.isEmpty());
    dlg->slot_pushButton_exportStop();
    QCOMPARE(boxes.titles(), QStringLiteral("Export Failure"));
    QCOMPARE(boxes.seen.first().strText, QStringLiteral("Some exports were unsuccessful:\n") +
                                             failureLine(3, "Failed to initiate export"));
    QCOMPARE(dlg->pendingExports(), 0);
    const QString fault = soleClipFault(*dlg, 1.0, 19.0);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_ExportDlg::abortWhileFinalising()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    // Channel 2 sends its 5 s and then neither ends nor sends; the watermarked clip is aborted then and
    // finishes on its encoder thread: the dialog waits for it, lists it, then ends.
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tsForm(dlg.data()).groupBox_watermark->setChecked(true);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.data()));
    tcBoxRecorder boxes;
    startRun(*dlg, {2}, QDateTime(mDay, QTime(10, 20, 25)), 5000);
    // 5 s the peer encodes live: as long as it takes while the bar moves.
    const auto bar = [&] { return tsForm(dlg.data()).progressBar_export->value(); };
    QVERIFY2(tnProgressWait::whileMoving([&] { return bar() >= 97; }, bar), qPrintable(QString::number(bar())));
    dlg->slot_pushButton_exportStop();
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(dlg->isVisible()); // not ended before the clip is listed
    QCOMPARE(dlg->pendingExports(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 60000);
    QCOMPARE(boxes.titles(), QStringLiteral("Export Complete"));
    QCOMPARE(dlg->result(), 1);
    QVERIFY(!dlg->isVisible());
    const QString fault = soleClipFault(*dlg, 4.0, 5.5);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_ExportDlg::recordedCodecsToClips_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("spanMs");
    QTest::addColumn<QString>("streams");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("sound");
    // Clips always carry a µ-law track, filled when the recording has sound. AVI is asked for; H.265 goes into Matroska.
    QTest::newRow("H.265") << 3 << 4000 << "video:hevc audio:pcm_mulaw" << ".mkv" << false;
    QTest::newRow("MJPEG with mu-law") << 2 << 7000 << "video:mjpeg audio:pcm_mulaw" << ".avi" << true;
}

void tst_ExportDlg::recordedCodecsToClips()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(int, channel);
    QFETCH(int, spanMs);
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tcBoxRecorder boxes;
    startRun(*dlg, {channel}, QDateTime(mDay, QTime(10, 20, 30)), spanMs);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.seen.first().strText, QStringLiteral("All exports completed successfully."));
    const QList<tcRecordingEntry> entries = masterEntries(*dlg);
    QCOMPARE(entries.size(), 1);
    const QString path = entries.first().mstrPath;
    QFETCH(QString, suffix);
    QVERIFY2(path.endsWith(suffix), qPrintable(path));
    QTEST(probeStreams(path), "streams");
    QTEST(tnClipFixture::packetSpan(path, "a").mnPackets > 0, "sound");
    const QString fault = clipFault(path, spanMs / 1000.0 - 0.5, spanMs / 1000.0 + 0.5);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_ExportDlg::exportFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("box");
    QTest::newRow("non-Latin-1") << QStringLiteral("Экспорт 東京 ø") << "Export Complete";
    QTest::newRow("below a file") << QStringLiteral("file.txt/sub") << "Export";
}

void tst_ExportDlg::exportFolders()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, folder);
    QFETCH(QString, box);
    QFile file(mDir.filePath(QStringLiteral("file.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = mDir.filePath(folder);
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tsForm(dlg.data()).lineEdit_exportFolder->setText(path);
    tcBoxRecorder boxes;
    startRun(*dlg, {1}, QDateTime(mDay, QTime(10, 20, 35)), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.titles(), box);
    if (box == QLatin1String("Export")) {
        // Refused before anything was recorded; the dialog stays for another folder.
        QCOMPARE(boxes.seen.first().strText, QStringLiteral("Unable to write to the export folder:\n") + path);
        QVERIFY(!dlg->isRunning());
        QVERIFY(tsForm(dlg.data()).groupBox_parms->isEnabled());
        return;
    }
    QVERIFY(dlg->exportFolder().startsWith(path + '/'));
    const QList<tcRecordingEntry> entries = masterEntries(*dlg);
    QCOMPARE(entries.size(), 1);
    QVERIFY(QFileInfo(entries.first().mstrPath).absolutePath() == QFileInfo(dlg->exportFolder()).absoluteFilePath());
    const QString fault = clipFault(entries.first().mstrPath, 1.5, 2.5);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QFINDTESTDATA("../playback/mst_reader.py"),
                  QDir(dlg->exportFolder()).filePath(exportFileStem(QStringLiteral("NVR"), dlg->exportStart()) + ".mst")});
    QVERIFY(reader.waitForFinished(60000));
    QCOMPARE(reader.exitCode(), 0);
}

void tst_ExportDlg::oneMillisecondSpan()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    // The recorder serves the second that holds the millisecond; the clip keeps the one picture that
    // shows it (the span's end ends it), and the percentage stays at most 100.
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tcBoxRecorder boxes;
    startRun(*dlg, {1}, QDateTime(mDay, QTime(10, 20, 50)), 1);
    QVERIFY(dlg->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.seen.first().strText, QStringLiteral("All exports completed successfully."));
    QCOMPARE(tsForm(dlg.data()).progressBar_export->value(), 100);
    const QString fault = soleClipFault(*dlg, 0.03, 0.05);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_ExportDlg::dayLongSpan()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    // Play times over two days allow 24 h: asked, started, aborted once frames arrive.
    PlayTimes times = mRig.controller()->getPlayTimes(QStringLiteral("NVR"), 0, 1);
    times.stop += 86400000;
    tcExportDlg dlg(QStringLiteral("NVR"), times, mpWindow);
    tsForm(&dlg).lineEdit_exportFolder->setText(mstrOut);
    tcBoxRecorder boxes(QMessageBox::Yes);
    startRun(dlg, {1}, QDateTime(mDay, QTime(10, 20, 55)), 86400000);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen.first().strText.contains(QStringLiteral("The longest export is 86400 long.")));
    QVERIFY(dlg.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(tsForm(&dlg).label_exportStatus->text(), QStringLiteral("0% Complete"), 60000);
    dlg.slot_pushButton_exportStop();
    QCOMPARE(boxes.seen.last().strText, QStringLiteral("All exports completed successfully."));
    QCOMPARE(masterEntries(dlg).size(), 1);
}

void tst_ExportDlg::ericSessionsExport_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("unitMs");
    QTest::newRow("sent in 3 s") << "ERIC" << 40;
    // Each channel's backup outlasts the no-data rule (10 s): the other channel's session must
    // not be waiting idle meanwhile.
    QTest::newRow("sent in 12 s") << "ERIC12" << 160;
}

void tst_ExportDlg::ericSessionsExport()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QFETCH(QString, name);
    QFETCH(int, unitMs);
    // An eric recorder of two channels: its sessions, one fake recorder each, do the export; a
    // recorder sends 3 s of video for a backup, at its pace.
    const QString h264 = mDir.filePath(QStringLiteral("eric.h264"));
    QVERIFY(tnClipFixture::makeVideo(h264, QStringLiteral("h264"), 320, 240, 75, 25));
    const QList<QByteArray> units = tnClipFixture::readUnits(h264, "h264");
    QCOMPARE(units.size(), 75);
    const QByteArray key = QByteArray::fromHex("5b2e8c71d4a3f09612e7bc4d58a1f3");
    tnEric::setScrambleKey(key);
    QList<QSharedPointer<tcFakeEricRecorder>> recs;
    tcTcpRelay relay;
    for (int i = 0; i < 8; ++i) { // sessions of the start-up and of the export
        recs << QSharedPointer<tcFakeEricRecorder>::create(key);
        recs.last()->mnChannels = 2;
        recs.last()->mlBackupUnits = units;
        recs.last()->mnBackupUnitMs = unitMs;
        QVERIFY(recs.last()->listen());
        relay.backends << recs.last()->port();
    }
    QVERIFY(relay.listen());
    tsHostInfo host = cqLoopbackHost(relay.port());
    host.portId = -1;
    const tpNetNode node = NetNode::createRecorder(name, host, tnConst::kFamilyEric);
    gpSettingsDb->insert(node);
    const QSharedPointer<Connections> mgr = mpWindow->connections();
    mgr->addNode(node, true);
    const auto eric = qSharedPointerDynamicCast<EricConnection>(mgr->getConnection(name));
    QVERIFY(eric);
    QTRY_VERIFY_WITH_TIMEOUT(eric->isConnected(), 30000);
    // Backup sessions never finish a start-up: its time-out (1 s here for 10 s) falls inside the run.
    eric->setStartupTimeoutMs(1000);
    QSignalSpy timeouts(eric.data(), &HttpConnection::sig_connError);

    PlayController *ctl = mRig.controller();
    // The wall has played on through the earlier tests and may have reached its recording's end,
    // where its channels leave the played set (a jump does not bring them back): played afresh
    // inside it, so channel 1 has a clip to return to after the export.
    ctl->host().stopAllStreams(false);
    ctl->startPlayback(QDateTime(mDay, QTime(10, 20, 5)), true);
    QTRY_VERIFY_WITH_TIMEOUT(mRig.tileOf(QStringLiteral("NVR"), 1)->streamer(), 30000);
    const tpRTSPStreamer tileWorker = mRig.tileOf(QStringLiteral("NVR"), 1)->streamer();
    PlayTimes times;
    times.start = QDateTime(mDay, QTime(10, 0)).toMSecsSinceEpoch();
    times.stop = QDateTime(mDay, QTime(11, 0)).toMSecsSinceEpoch();
    QScopedPointer<tcExportDlg> dlg(new tcExportDlg(name, times, mpWindow));
    tsForm(dlg.data()).lineEdit_exportFolder->setText(mstrOut);
    QCOMPARE(tsForm(dlg.data()).treeWidget_channels->topLevelItem(0)->childCount(), 2);
    tcBoxRecorder boxes;
    const QDateTime shown(mDay, QTime(10, 30));
    // The play position when the run suspends playback lies between these two.
    const int positionBefore = ctl->seconds();
    startRun(*dlg, {1, 2}, shown, 3000);
    const int positionAfter = ctl->seconds();
    QVERIFY(dlg->isRunning());
    // The field's local wall time read as UTC: two hours later here.
    QCOMPARE(dlg->exportStart(), QDateTime(mDay, QTime(10, 30), Qt::UTC));
    QCOMPARE(dlg->exportStart().toMSecsSinceEpoch() - shown.toMSecsSinceEpoch(), qint64(2 * 3600 * 1000));
    QVERIFY(eric->isExportMode());
    // No worker of its own: the connection's sessions, made again for the export and kept out of the pool.
    const QMap<QString, tpRTSPStreamer> workers = dlg->streamers();
    QCOMPARE(workers.size(), 2);
    for (const tpRTSPStreamer &w : workers) {
        QCOMPARE(w, eric->findChannelSession(w->mRecord.channel));
        QVERIFY(!mgr->pooledStreamers(name).contains(w));
    }
    // The first channel's session asks its recorder for the span's backup.
    const auto backup = [&] {
        for (const auto &rec : recs)
            for (const tsFakeEricRequest &r : rec->requests())
                if (r.mnCode == 0x27)
                    return r.mabPayload;
        return QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!backup().isEmpty(), 30000);
    const QByteArray b = backup();
    QCOMPARE(qFromLittleEndian<quint32>(b.constData() + 4) - qFromLittleEndian<quint32>(b.constData()), 3u);
    QCOMPARE(int(b.at(12)), 1); // export pending

    // One channel after the other, each ended by its recorder's second backup reply; the second
    // channel's session opens then, after the start-up time-out.
    QTRY_COMPARE_WITH_TIMEOUT(dlg->pendingExports(), 0, 180000);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 60000);
    QVERIFY(!timeouts.isEmpty());
    QVERIFY(!eric->isExportMode());
    const QList<tcRecordingEntry> entries = masterEntries(*dlg, name);
    QCOMPARE(entries.size(), 2);
    int whole = 0;
    for (const tcRecordingEntry &e : entries) {
        QCOMPARE(e.mstrDevice, name);
        const QByteArray errors = tnClipFixture::decodeErrors(e.mstrPath);
        QVERIFY2(errors.isEmpty(), errors.constData());
        whole += clipFault(e.mstrPath, 2.5, 3.5).isEmpty() ? 1 : 0;
    }
    QCOMPARE(whole, 2);
    // The playback, suspended for this family, restarted where it was.
    QVERIFY(ctl->isActive());
    const int resumed = QTime(0, 0).secsTo(ctl->playTime().time());
    QVERIFY2(resumed >= positionBefore && resumed <= positionAfter,
             qPrintable(QStringLiteral("%1 not in %2..%3").arg(resumed).arg(positionBefore).arg(positionAfter)));
    QTRY_VERIFY_WITH_TIMEOUT(mRig.tileOf(QStringLiteral("NVR"), 1)->streamer() &&
                                 mRig.tileOf(QStringLiteral("NVR"), 1)->streamer() != tileWorker,
                             30000);
    dlg.reset();
    mgr->remove(name);
}

void tst_ExportDlg::escapeAsksAndDestructorKeepsClips()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tsForm(dlg.data()).treeWidget_channels->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
    const QDateTime start(mDay, QTime(10, 20, 40));
    setSpan(*dlg, start.toMSecsSinceEpoch(), 20000);
    tcBoxRecorder boxes(QMessageBox::No);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.data()));
    dlg->slot_pushButton_exportStart();
    QVERIFY(dlg->isRunning());
    // Escape during the run asks; No keeps it running.
    QTest::keyClick(dlg.data(), Qt::Key_Escape);
    QCOMPARE(boxes.titles(), QStringLiteral("Ongoing Export"));
    QVERIFY(dlg->isRunning());
    QVERIFY(dlg->isVisible());
    // Frames arrive; then the dialog goes away mid-run (its tile closed): no box, the clip stays.
    QTRY_VERIFY_WITH_TIMEOUT(tsForm(dlg.data()).progressBar_export->value() > 0, 60000);
    const QString folder = dlg->exportFolder();
    boxes.seen.clear();
    dlg.reset();
    QVERIFY(boxes.seen.isEmpty());
    const QString stem = exportFileStem(QStringLiteral("NVR"), start);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(folder).filePath(stem + ".mst")), 30000);
    const QStringList clips = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    QCOMPARE(clips.size(), 2); // the clip and the master file
}

void tst_ExportDlg::unwritableMasterFileIsReported()
{
    if (!mbPeers)
        CQ_SKIP_PEER(mstrNoPeer);
    QScopedPointer<tcExportDlg> dlg(openDialog());
    tsForm(dlg.data()).treeWidget_channels->topLevelItem(0)->child(1)->setCheckState(0, Qt::Checked);
    const QDateTime start(mDay, QTime(10, 21, 0));
    setSpan(*dlg, start.toMSecsSinceEpoch(), 2000);
    tcBoxRecorder boxes;
    dlg->slot_pushButton_exportStart();
    QVERIFY(dlg->isRunning());
    // A folder where the master file should go: it cannot be written.
    const QString stem = exportFileStem(QStringLiteral("NVR"), start);
    QVERIFY(QDir().mkpath(QDir(dlg->exportFolder()).filePath(stem + ".mst")));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.isEmpty(), 120000);
    QCOMPARE(boxes.titles(), QStringLiteral("Export Failure"));
    QCOMPARE(boxes.seen.first().strText,
             QStringLiteral("Some exports were unsuccessful:\nFailed to create master file for CQPlayer playback."));
    // The clip stays.
    QCOMPARE(QDir(dlg->exportFolder()).entryList({"*.avi"}, QDir::Files).size(), 1);
}

// East of UTC, so that local and UTC fields differ and the eric start shows its shift.
int main(int argc, char *argv[])
{
    qputenv("TZ", "EET-2");
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    tst_ExportDlg tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_exportdlg.moc"
