// The player's window played as an operator does: tiles in the grid, the transport bar's buttons
// and a real clock.
#include "peerskip.h"
#include "clipfixtures.h"
#include "filecontroller.h"
#include "messagelog.h"
#include "playbackapp.h"
#include "playerctls.h"
#include "playerviewwidget.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace tnClipFixture;

namespace {
const QDateTime kStart = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0));
} // namespace

class tst_PlayerPlayback : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void playsInStep();

private:
    QTemporaryDir mDir;
};

void tst_PlayerPlayback::initTestCase()
{
    if (!haveFfmpeg())
        CQ_SKIP_PEER("ffmpeg/ffprobe not installed");
    qputenv("PULSE_SERVER", "unix:/nonexistent/cq-no-sound");
    tnMessageLog::install();
    QVERIFY(makeClips(mDir.path()));
}

void tst_PlayerPlayback::playsInStep()
{
    tcPlaybackApp app;
    tcPlayerCtls *bar = app.playerCtls();
    tcPlayerViewWidget *grid = app.viewWidget();
    // The selected first tile has AAC audio, which the player does not decode; the others µ-law.
    const QStringList files{"h264_aac.mkv", "export_h264.mkv", "mpeg4_ulaw.mov", "hevc_ulaw.mkv"};
    QList<tcFileController *> tiles;
    QDateTime end;
    for (const QString &f : files) {
        tiles << new tcFileController(mDir.filePath(f), kStart, f, &app);
        grid->insertController(tiles.last());
        end = qMax(end, tiles.last()->endTime());
    }
    grid->autoArrange();
    bar->resetControls();
    bar->setShowDate(true);
    bar->setDateFormat(QStringLiteral("yyyy-MM-dd"));
    bar->setTimeRange(QDateTime::currentDateTime(), kStart, 0);
    bar->setEndTime(end);
    app.resize(800, 600);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QVERIFY(tiles[0]->isSelected());
    QSignalSpy audio(&app, &tcPlaybackApp::sig_audio_ready);
    QList<QSignalSpy *> sent;
    for (tcFileController *t : tiles)
        sent << new QSignalSpy(t, &tcFileController::decodeFrame);

    QTest::mouseClick(bar->ui().toolButton_Play, Qt::LeftButton);
    QCOMPARE(bar->speed(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(bar->currentPlayTime() > kStart.addMSecs(600), 30000);
    for (QSignalSpy *s : sent)
        QTRY_VERIFY_WITH_TIMEOUT(s->size() > 10, 30000);
    QCOMPARE(audio.size(), 0); // the selected tile's audio does not decode; the others' is never played
    QTRY_VERIFY_WITH_TIMEOUT(tnMessageLog::count(QStringLiteral("Decode Failed")) > 0, 30000);

    // Another tile selected by a click: its µ-law audio plays at 1x.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, tiles[2]->geometry().center());
    QVERIFY(tiles[2]->isSelected() && !tiles[0]->isSelected());
    QTRY_VERIFY_WITH_TIMEOUT(audio.size() > 0, 30000);

    // Faster than 1x: key frames only, no audio.
    QTest::mouseClick(bar->ui().toolButton_FF, Qt::LeftButton);
    QTest::mouseClick(bar->ui().toolButton_FF, Qt::LeftButton);
    QCOMPARE(bar->speed(), 4);
    QCOMPARE(bar->ui().label_Speed->text(), QStringLiteral("x4"));
    audio.clear();
    for (QSignalSpy *s : sent)
        s->clear();
    QTRY_VERIFY_WITH_TIMEOUT(sent[1]->size() >= 1, 30000);
    QTest::qWait(300);
    QCOMPARE(audio.size(), 0);
    // A clip whose last key frame the clock passed shows the picture at the clock: the frames of its
    // last group (leading frames of an open group come before its key frame), then the end mark
    // that lets the decoder give out what it holds.
    for (int i = 0; i < tiles.size(); ++i)
        for (const QList<QVariant> &args : *sent[i]) {
            const tpAVFrame frame = args.first().value<tpAVFrame>();
            QVERIFY2(frame->keyFrame || frame->endOfStream || frame->frameTime > tiles[i]->endTime().addMSecs(-2000),
                     qPrintable(files[i] + QLatin1Char(' ') + frame->frameTime.toString(Qt::ISODateWithMs)));
        }

    // Jumps are clamped, looked at with the clock held still; passing the end pauses and returns to
    // the start once it runs again.
    const QDateTime held = QDateTime::currentDateTimeUtc();
    bar->setNowFunction([held] { return held; });
    // A slow machine may already have played the short clips through at 4x, and paused.
    if (bar->speed() == 0)
        QTest::mouseClick(bar->ui().toolButton_Play, Qt::LeftButton);
    QVERIFY(bar->speed() != 0);
    QTest::mouseClick(bar->ui().toolButton_JB, Qt::LeftButton);
    QTest::mouseClick(bar->ui().toolButton_JB, Qt::LeftButton);
    QCOMPARE(bar->currentPlayTime(), kStart);
    QTest::mouseClick(bar->ui().toolButton_JF, Qt::LeftButton);
    QCOMPARE(bar->currentPlayTime(), end);
    bar->setNowFunction([] { return QDateTime::currentDateTimeUtc(); });
    QTRY_COMPARE_WITH_TIMEOUT(bar->speed(), 0, 30000);
    QCOMPARE(bar->currentPlayTime(), kStart);
    QCOMPARE(bar->ui().horizontalSlider_Time->value(), 0);
    QCOMPARE(bar->ui().label_CurrentTime->text(), QStringLiteral("2024-03-01 10:00:00"));
    qDeleteAll(sent);
}

QTEST_MAIN(tst_PlayerPlayback)
#include "tst_playerplayback.moc"
