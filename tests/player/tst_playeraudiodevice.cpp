// The player's audio output on a real sound server: a private PulseAudio with a null sink, whose
// monitor is recorded with parec and measured with sox.
#include "peerskip.h"
#include "audiodecoder.h"
#include "audiooutput.h"
#include "avframe.h"
#include "clipfixtures.h"
#include "messagelog.h"

#include <QAudioDeviceInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class tst_PlayerAudioDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void toneReachesTheSink();
    void partialWriteAndOverflow();
    void sampleRateSwitch();

private:
    QTemporaryDir mDir;
    QProcess mPulse;
};

void tst_PlayerAudioDevice::initTestCase()
{
    for (const char *tool : {"pulseaudio", "parec", "sox", "ffmpeg"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            CQ_SKIP_PEER(qPrintable(QStringLiteral("%1 not installed").arg(QLatin1String(tool))));
    const QString socket = mDir.filePath(QStringLiteral("native"));
    qputenv("HOME", mDir.path().toLocal8Bit());
    qputenv("PULSE_RUNTIME_PATH", mDir.filePath(QStringLiteral("run")).toLocal8Bit());
    mPulse.start(QStringLiteral("pulseaudio"),
                 {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                  "--load=module-null-sink sink_name=null",
                  QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket)});
    QVERIFY(mPulse.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    if (QAudioDeviceInfo::defaultOutputDevice().isNull())
        QSKIP("Qt sees no device on the private sound server");
    tnMessageLog::install();
    registerAVFrameType();
}

void tst_PlayerAudioDevice::cleanupTestCase()
{
    tcAudioOutput::shutdown();
    if (mPulse.state() != QProcess::NotRunning) {
        mPulse.terminate();
        if (!mPulse.waitForFinished(5000)) {
            mPulse.kill();
            mPulse.waitForFinished();
        }
    }
}

// A 1 kHz µ-law tone decoded and played in real time: the sink's monitor carries 1 kHz.
void tst_PlayerAudioDevice::toneReachesTheSink()
{
    const QString coded = mDir.filePath(QStringLiteral("tone.ulaw"));
    QVERIFY(tnClipFixture::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:duration=3", "-f",
                                   "mulaw", coded}));
    QFile f(coded);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray mulaw = f.readAll();
    tcAudioDecoder decoder(eFmtG711Ulaw);
    QVERIFY(decoder.init());

    tcAudioOutput *out = tcAudioOutput::instance(0);
    QVERIFY(out->hasSink());
    const QString recording = mDir.filePath(QStringLiteral("rec.raw"));
    QProcess parec;
    parec.setStandardOutputFile(recording);
    parec.start(QStringLiteral("parec"), {"-d", "null.monitor", "--format=s16le", "--rate=8000", "--channels=1",
                                          "--raw", "--latency-msec=20"});
    QVERIFY(parec.waitForStarted());
    QElapsedTimer recorded;
    recorded.start();
    tnMessageLog::clear();
    // Blocks of 1024 samples, as a tile hands over the audio frames of an ffmpeg-made clip; the next one
    // whenever the output holds little, so a slow test machine does not starve the sink.
    int pos = 0;
    QTimer feed;
    feed.setInterval(20);
    connect(&feed, &QTimer::timeout, this, [&] {
        if (out->queuedChunks() > 1)
            return;
        if (pos >= mulaw.size()) {
            feed.stop();
            return;
        }
        QByteArray pcm;
        decoder.decode(mulaw.mid(pos, 1024), pcm);
        pos += 1024;
        emit out->sig_dataReady(pcm);
    });
    feed.start();
    QTRY_VERIFY_WITH_TIMEOUT(!feed.isActive(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(out->queuedChunks(), 0, 20000);
    // The recording reaches past the sink's buffer: a second more than the time so far, at 16 bytes a ms.
    const qint64 want = (recorded.elapsed() + 1000) * 16;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording).size() >= want, 30000);
    parec.terminate();
    QVERIFY(parec.waitForFinished(5000));
    QCOMPARE(tnMessageLog::count(QStringLiteral("AudioState: ")), 0);

    QProcess sox;
    // Every silence trimmed away, then measured.
    sox.start(QStringLiteral("sox"), {"-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", recording,
                                      "-n", "silence", "1", "0.02", "1%", "-1", "0.02", "1%", "rate", "48000", "stat"});
    QVERIFY(sox.waitForFinished(30000));
    const QString stat = QString::fromUtf8(sox.readAllStandardError());
    const QRegularExpression freq(QStringLiteral("Rough\\s+frequency:\\s+(\\d+)"));
    const QRegularExpression rms(QStringLiteral("RMS\\s+amplitude:\\s+([0-9.]+)"));
    const auto fm = freq.match(stat);
    const auto rm = rms.match(stat);
    QVERIFY2(fm.hasMatch() && rm.hasMatch(), qPrintable(stat));
    QVERIFY2(qAbs(fm.captured(1).toInt() - 1000) <= 20, qPrintable(stat));
    QVERIFY2(rm.captured(1).toDouble() > 0.05, qPrintable(stat));
    const QRegularExpression samples(QStringLiteral("Samples\\s+read:\\s+(\\d+)"));
    // More than a second of tone arrived.
    QVERIFY2(samples.match(stat).captured(1).toInt() > 48000, qPrintable(stat));
}

void tst_PlayerAudioDevice::partialWriteAndOverflow()
{
    tcAudioOutput *out = tcAudioOutput::instance(0);
    QTRY_COMPARE_WITH_TIMEOUT(out->queuedChunks(), 0, 20000);
    QTest::qWait(1200); // the sink plays out what it holds
    tnMessageLog::clear();
    // Larger than the sink's buffer: written in part, the rest stays at the head of the queue.
    emit out->sig_dataReady(QByteArray(24000, '\x10'));
    QTRY_VERIFY_WITH_TIMEOUT(out->queuedBytes() > 0 && out->queuedBytes() < 24000, 20000);
    QCOMPARE(out->queuedChunks(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(out->queuedChunks(), 0, 30000);
    // A producer much faster than the device: the eleventh queued chunk flushes the queue.
    for (int i = 0; i < 14; ++i)
        emit out->sig_dataReady(QByteArray(8000, '\x10'));
    QTRY_VERIFY_WITH_TIMEOUT(tnMessageLog::count(QStringLiteral("Overflowing audio buffer; flushing audio buffer.")) >= 1,
                             20000);
    QTRY_VERIFY_WITH_TIMEOUT(out->queuedChunks() <= 3, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(out->queuedChunks(), 0, 30000);
    out->clearQueue();
}

void tst_PlayerAudioDevice::sampleRateSwitch()
{
    tcAudioOutput *out = tcAudioOutput::instance(0);
    QVERIFY(out->setSampleRate(8000)); // unchanged
    out->setVolume(0.25);
    QTRY_COMPARE_WITH_TIMEOUT(out->volume(), 0.25, 20000);
    QVERIFY(out->setSampleRate(16000));
    QCOMPARE(out->sampleRate(), 16000);
    QVERIFY(out->hasSink());
    QCOMPARE(out->volume(), 1.0); // a new sink starts at full volume
    emit out->sig_dataReady(QByteArray(3200, '\x10'));
    QTRY_COMPARE_WITH_TIMEOUT(out->queuedChunks(), 0, 20000);
    QVERIFY(out->setSampleRate(8000));
    QCOMPARE(out->sampleRate(), 8000);
}

QTEST_GUILESS_MAIN(tst_PlayerAudioDevice)
#include "tst_playeraudiodevice.moc"
