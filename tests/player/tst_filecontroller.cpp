// Playback tiles on real clips, paced by the transport bar's clock (driven by a fake local time).
#include "peerskip.h"
#include "avfilereader.h"
#include "branding.h"
#include "clipfixtures.h"
#include "filecontroller.h"
#include "filedecoder.h"
#include "messagelog.h"
#include "playbackapp.h"
#include "playerctls.h"
#include "playerviewwidget.h"
#include "zipfixture.h"

#include <QBuffer>
#include <QGridLayout>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tnClipFixture;

namespace {
const QDateTime kStart = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
} // namespace

class tst_FileController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void placeholder();
    void unopenableFile_data();
    void unopenableFile();
    void pictureBeforePlay();
    void pacingAtNormalSpeed();
    void keyFramesOnlyWhenFast();
    void audioOnlyFromSelectedAtNormalSpeed();
    void reverseSteps();
    void hiddenTileSendsNoVideo();
    void endOfClip();
    void positionAtClipEnd_data();
    void positionAtClipEnd();
    void slowDecoderSkipsToKeyFrame();
    void fourTilesLookedAt();
    void brandedEmptyView(); // last: the package stays loaded

private:
    tcFileController *tile(const QString &astrFile, const QString &astrLabel = QString());
    void load(qint64 anLengthMs);
    void tick(tcFileController *apTile) { apTile->slot_nextFrameTimeout(); }
    QString clip(const QString &astrName) const { return mDir.filePath(astrName); }

    QTemporaryDir mDir;
    tcPlaybackApp *mpApp = nullptr;
    QDateTime mdtNow;
};

void tst_FileController::initTestCase()
{
    if (!haveFfmpeg())
        CQ_SKIP_PEER("ffmpeg/ffprobe not installed");
    qputenv("PULSE_SERVER", "unix:/nonexistent/cq-no-sound");
    tnMessageLog::install();
    QVERIFY(makeClips(mDir.path()));
}

void tst_FileController::init()
{
    mpApp = new tcPlaybackApp;
    mdtNow = QDateTime(QDate(2026, 1, 1), QTime(8, 0, 0));
    mpApp->playerCtls()->setNowFunction([this] { return mdtNow; });
}

void tst_FileController::cleanup()
{
    delete mpApp;
    mpApp = nullptr;
}

tcFileController *tst_FileController::tile(const QString &astrFile, const QString &astrLabel)
{
    auto *t = new tcFileController(astrFile.isEmpty() ? QString() : clip(astrFile), kStart, astrLabel, mpApp);
    mpApp->viewWidget()->hide(); // tiles on their own, driven tick by tick
    mpApp->centralLayout()->addWidget(t);
    return t;
}

void tst_FileController::load(qint64 anLengthMs)
{
    tcPlayerCtls *c = mpApp->playerCtls();
    c->resetControls();
    c->setShowDate(true);
    c->setTimeRange(mdtNow, kStart, 0);
    c->setEndTime(kStart.addMSecs(anLengthMs));
}

void tst_FileController::placeholder()
{
    auto *t = new tcFileController(QString(), QDateTime(), QString(), mpApp);
    QVERIFY(!t->pixmap().isNull());
    QVERIFY(!t->isOpen());
    t->speedTimeChange(true);
    t->slot_nextFrameTimeout();
    QVERIFY(!t->frameTimerActive());
    QVERIFY(t->endTime().isNull());
    delete t;
}

void tst_FileController::unopenableFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::newRow("missing") << QStringLiteral("missing.mkv") << QByteArray();
    QTest::newRow("damaged") << QStringLiteral("damaged clip.avi") << QByteArray(4096, '\x5a');
}

// The warning names the file, after the text a reader of the log looks for.
void tst_FileController::unopenableFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    if (!content.isEmpty()) {
        QFile f(clip(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    tnMessageLog::clear();
    tcFileController *t = tile(name);
    QVERIFY(!t->isOpen());
    QCOMPARE(tnMessageLog::matching(QStringLiteral("Failed to Open File for playback: ")),
             QStringList{QStringLiteral("Failed to Open File for playback: ") + clip(name)});
    QCOMPARE(t->endTime(), kStart);
    const QImage before = t->pixmap().toImage();
    t->speedTimeChange(false);
    QCOMPARE(t->pixmap().toImage(), before);
}

void tst_FileController::pictureBeforePlay()
{
    tcFileController *t = tile(QStringLiteral("export_h264.mkv"));
    QVERIFY(t->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(t->pixmap().size(), QSize(320, 240), 10000);
    QVERIFY(!t->frameTimerActive());
    QVERIFY(qAbs(t->endTime().msecsTo(kStart.addSecs(5))) < 100);
}

// At 1x every frame waits for its own time: audio first at equal times, interval 0 when due.
void tst_FileController::pacingAtNormalSpeed()
{
    load(5000);
    tcFileController *t = tile(QStringLiteral("export_h264.mkv"));
    t->show();
    mpApp->playerCtls()->setSpeed(1);
    t->speedTimeChange(false);
    QVERIFY(t->waitingFrame());
    QCOMPARE(t->waitingFrame()->frameTime, kStart);
    QVERIFY(t->waitingFrame()->audio);
    QCOMPARE(t->frameTimerInterval(), 0);
    tick(t); // releases the audio frame; the video frame of the same time waits
    QVERIFY(t->waitingFrame() && !t->waitingFrame()->audio);
    tick(t);
    // The next frames lie ahead of the clock: the timer waits for them.
    QCOMPARE(kStart.msecsTo(t->waitingFrame()->frameTime), qint64(40));
    QCOMPARE(t->frameTimerInterval(), 40);
    mdtNow = mdtNow.addMSecs(30);
    tick(t);
    tick(t);
    QCOMPARE(kStart.msecsTo(t->waitingFrame()->frameTime), qint64(80));
    QCOMPARE(t->frameTimerInterval(), 50);
}

void tst_FileController::keyFramesOnlyWhenFast()
{
    load(5000);
    tcFileController *t = tile(QStringLiteral("export_h264.mkv"));
    t->show();
    t->setPaintFlag(true);
    mpApp->playerCtls()->setCurrentTime(kStart.addMSecs(600));
    mpApp->playerCtls()->setSpeed(4);
    QSignalSpy audio(mpApp, &tcPlaybackApp::sig_audio_ready);
    t->speedTimeChange(false);
    QList<qint64> waited;
    for (int i = 0; i < 4 && t->waitingFrame(); ++i) {
        QVERIFY(!t->waitingFrame()->audio);
        QVERIFY(t->waitingFrame()->keyFrame);
        waited << kStart.msecsTo(t->waitingFrame()->frameTime);
        if (waited.last() == 1000)
            QCOMPARE(t->frameTimerInterval(), 100); // 400 ms ahead at 4x
        tick(t);
    }
    QVERIFY2(waited.contains(1000) && waited.contains(2000), qPrintable(QString::number(waited.size())));
    QCOMPARE(audio.size(), 0);
}

void tst_FileController::audioOnlyFromSelectedAtNormalSpeed()
{
    load(5000);
    tcFileController *a = tile(QStringLiteral("export_h264.mkv"));
    tcFileController *b = tile(QStringLiteral("mpeg4_ulaw.mov"));
    a->show();
    b->show();
    b->setPaintFlag(true);
    mpApp->playerCtls()->setSpeed(1);
    QSignalSpy audio(mpApp, &tcPlaybackApp::sig_audio_ready);
    a->speedTimeChange(false);
    for (int i = 0; i < 30; ++i)
        tick(a);
    QCOMPARE(audio.size(), 0); // not selected
    b->speedTimeChange(false);
    for (int i = 0; i < 30; ++i)
        tick(b);
    QVERIFY(audio.size() > 0);
    QCOMPARE(audio.first().first().toByteArray().size() % 2, 0);
}

// Reverse: every 100 ms the key frame that a seek to the clock reaches, nothing left waiting. The
// first seek goes forward (nothing was read beyond the clock yet), every later one backwards.
void tst_FileController::reverseSteps()
{
    load(5000);
    tcFileController *t = tile(QStringLiteral("export_h264.mkv"));
    t->show();
    mpApp->playerCtls()->setCurrentTime(kStart.addMSecs(3500));
    mpApp->playerCtls()->setSpeed(-2);
    QSignalSpy sent(t, &tcFileController::decodeFrame);
    t->speedTimeChange(false);
    QVERIFY(!t->waitingFrame());
    QVERIFY(t->frameTimerActive());
    QCOMPARE(t->frameTimerInterval(), 100);
    QCOMPARE(sent.size(), 1);
    tpAVFrame shown = sent.takeFirst().first().value<tpAVFrame>();
    QVERIFY(shown->keyFrame);
    QCOMPARE(kStart.msecsTo(shown->frameTime), qint64(4000));
    mdtNow = mdtNow.addMSecs(1000); // clock at 1.5 s
    tick(t);
    QCOMPARE(sent.size(), 1);
    shown = sent.takeFirst().first().value<tpAVFrame>();
    QCOMPARE(kStart.msecsTo(shown->frameTime), qint64(1000));
    QVERIFY(!t->waitingFrame());
    mdtNow = mdtNow.addMSecs(100); // clock at 1.3 s
    tick(t);
    QCOMPARE(kStart.msecsTo(sent.takeFirst().first().value<tpAVFrame>()->frameTime), qint64(1000));
}

void tst_FileController::hiddenTileSendsNoVideo()
{
    load(5000);
    tcFileController *t = tile(QStringLiteral("export_h264.mkv"));
    t->hide();
    mpApp->playerCtls()->setSpeed(1);
    t->speedTimeChange(false);
    QSignalSpy sent(t, &tcFileController::decodeFrame);
    for (int i = 0; i < 20; ++i)
        tick(t);
    QCOMPARE(sent.size(), 0);
}

void tst_FileController::endOfClip()
{
    load(8000);
    tcFileController *t = tile(QStringLiteral("export_h264.mkv"));
    t->show();
    mpApp->playerCtls()->setCurrentTime(kStart.addMSecs(6000));
    mpApp->playerCtls()->setSpeed(1);
    t->speedTimeChange(true);
    QVERIFY(!t->waitingFrame());
    QVERIFY(!t->frameTimerActive());
}

// A position at the very end of a clip (a click at the end of the time slider): the tile shows the
// clip's last picture, whatever its coding.
void tst_FileController::positionAtClipEnd_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("export") << "export_h264.mkv";
    QTest::newRow("h264 with b-frames") << "h264_aac.mkv";
    QTest::newRow("hevc") << "hevc_ulaw.mkv";
    QTest::newRow("mpeg4 mov") << "mpeg4_ulaw.mov";
}

void tst_FileController::positionAtClipEnd()
{
    QFETCH(QString, file);
    tcFileController *t = tile(file);
    load(kStart.msecsTo(t->endTime()));
    t->show();
    QTRY_VERIFY_WITH_TIMEOUT(t->picturesShown() > 0 && t->decoder()->backlog() == 0, 10000);
    QCoreApplication::processEvents(); // the last pictures of the opening
    const QImage opening = t->pixmap().toImage();
    qint64 lastMs = -1;
    for (const tsPacket &p : probePackets(clip(file)))
        if (!p.mbAudio)
            lastMs = qMax(lastMs, p.mnMs);
    QVERIFY(lastMs > 4000);
    QSignalSpy sent(t, &tcFileController::decodeFrame);
    mpApp->playerCtls()->setCurrentTime(t->endTime());
    QCOMPARE(mpApp->playerCtls()->currentPlayTime(), t->endTime());
    const int shown = t->picturesShown();
    t->speedTimeChange(true);
    QList<qint64> video;
    for (const QList<QVariant> &args : sent) {
        const tpAVFrame f = args.first().value<tpAVFrame>();
        if (!f->endOfStream && !f->audio)
            video << kStart.msecsTo(f->frameTime);
    }
    QVERIFY2(video.contains(lastMs), qPrintable(QStringLiteral("%1 not among %2 frames sent").arg(lastMs).arg(video.size())));
    QVERIFY(!t->frameTimerActive());
    QTRY_VERIFY_WITH_TIMEOUT(t->picturesShown() > shown && t->decoder()->backlog() == 0, 10000);
    QVERIFY(t->pixmap().toImage() != opening);
}

// A decoding thread that falls more than a second behind gets no more frames that need earlier
// ones; it picks up again at the next key frame.
void tst_FileController::slowDecoderSkipsToKeyFrame()
{
    load(5000);
    tcFileController *t = tile(QStringLiteral("export_h264.mkv"));
    mpApp->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpApp));
    QTRY_COMPARE_WITH_TIMEOUT(t->decoder()->backlog(), 0, 10000); // the pre-roll is decoded
    QSemaphore hold;
    QMetaObject::invokeMethod(t->decoder(), [&hold] { hold.acquire(); }); // the decoding thread stalls
    auto unblock = qScopeGuard([&hold] { hold.release(); });           // also when a check fails
    mpApp->playerCtls()->setSpeed(1);
    QSignalSpy sent(t, &tcFileController::decodeFrame);
    t->speedTimeChange(false);
    // Two seconds of frames become due one after the other.
    for (int i = 0; i < 200 && t->waitingFrame() && kStart.msecsTo(t->waitingFrame()->frameTime) < 1960; ++i) {
        mdtNow = mdtNow.addMSecs(20);
        tick(t);
    }
    QList<qint64> times;
    for (const QList<QVariant> &args : sent)
        times << kStart.msecsTo(args.first().value<tpAVFrame>()->frameTime);
    // Up to the limit every frame went; beyond it only the key frame at 1 s.
    QVERIFY2(times.size() <= 1 + tcFileController::kMaxDecoderBacklog + 2, qPrintable(QString::number(times.size())));
    QVERIFY(times.contains(1000));
    QVERIFY(!times.contains(1040));
    QVERIFY(!times.contains(1960));
    // Once the decoder has caught up, frames flow again from the next key frame on. Waited for
    // without an event loop: the tile's own frame timer would release frames meanwhile.
    hold.release();
    auto drained = QSharedPointer<QSemaphore>::create();
    QMetaObject::invokeMethod(t->decoder(), [drained] { drained->release(); }); // queued behind the frames
    QVERIFY(drained->tryAcquire(1, 60000));
    QCOMPARE(t->decoder()->backlog(), 0);
    sent.clear();
    for (int i = 0; i < 200 && t->waitingFrame() && kStart.msecsTo(t->waitingFrame()->frameTime) < 2200; ++i) {
        mdtNow = mdtNow.addMSecs(20);
        tick(t);
    }
    times.clear();
    for (const QList<QVariant> &args : sent)
        times << kStart.msecsTo(args.first().value<tpAVFrame>()->frameTime);
    QVERIFY(times.contains(2000));
    QVERIFY(times.contains(2040));
}

// Four tiles in a 2x2 arrangement show their first pictures before Play; the first is framed.
void tst_FileController::fourTilesLookedAt()
{
    tcPlayerViewWidget *grid = mpApp->viewWidget();
    const QStringList files{"h264_aac.mkv", "hevc_ulaw.mkv", "mjpeg_alaw.avi", "mpeg4_ulaw.mov"};
    QList<tcFileController *> tiles;
    for (int i = 0; i < 4; ++i) {
        tiles << new tcFileController(clip(files[i]), kStart, files[i], mpApp);
        grid->insertController(tiles.last());
    }
    grid->autoArrange();
    QCOMPARE(grid->layoutType(), 1);
    QVERIFY(tiles.first()->isSelected());
    mpApp->resize(800, 600);
    mpApp->show();
    QVERIFY(QTest::qWaitForWindowExposed(mpApp));
    for (tcFileController *t : tiles)
        QTRY_VERIFY_WITH_TIMEOUT(t->picturesShown() > 0, 10000);
    // Once laid out, pictures come converted to each tile's own size, ready to be copied as they are.
    mpApp->playerCtls()->setCurrentTime(kStart.addMSecs(2000));
    for (tcFileController *t : tiles) {
        t->speedTimeChange(true);
        QVERIFY(t->width() < 400 && t->height() < 300);
        QTRY_COMPARE_WITH_TIMEOUT(t->pixmap().size(), t->size() * t->devicePixelRatioF(), 10000);
    }
}

// A branding package's empty-view picture replaces the built-in one on new tiles.
void tst_FileController::brandedEmptyView()
{
    QTemporaryDir dir;
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "PNG"));
    const QString package = dir.filePath(QStringLiteral("b.cqb"));
    QVERIFY(tnZipFixture::writeZip(package, {{QStringLiteral("ReplacementFiles.ini"), "[Logos]\nPlayerEmptyView.png=e.png\n"},
                                             {QStringLiteral("e.png"), png}}));
    tcBranding *pBranding = tcBranding::instance();
    QVERIFY(pBranding->load(package, QStringLiteral(":/missing.qss")));
    auto *t = new tcFileController(QString(), QDateTime(), QString(), mpApp);
    QCOMPARE(t->pixmap().size(), QSize(7, 5));
}

QTEST_MAIN(tst_FileController)
#include "tst_filecontroller.moc"
