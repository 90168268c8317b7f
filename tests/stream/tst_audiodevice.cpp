// The audio output against a real sound server: a private PulseAudio with a null sink.
#include "peerskip.h"
#include "audiooutput.h"
#include "mutexlocker.h"
#include "peerprocess.h"

#include <QAudioDeviceInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Guards gMessages, because the handler runs in whichever thread logs, including the audio thread,
// while the test thread counts.
QMutex gMessageMutex;
QStringList gMessages;
QtMessageHandler gOld = nullptr;
// The inner block releases the mutex before the message goes on to the previous handler, so that
// handler never runs with the lock held.
void collect(QtMsgType t, const QMessageLogContext &c, const QString &m)
{
    {
        tcMutexLocker lock(&gMessageMutex);
        gMessages << m;
    }
    gOld(t, c, m);
}
int countMessages(const QString &text)
{
    tcMutexLocker lock(&gMessageMutex);
    return gMessages.count(text);
}
} // namespace

class tst_AudioDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsQueuesAndFlushes();

private:
    // Declared before mPulse and therefore destroyed after it: the directory with the server's
    // socket outlives the process object.
    QTemporaryDir mDir;
    tcPeerProcess mPulse;
};

void tst_AudioDevice::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        CQ_SKIP_PEER("pulseaudio not installed");
    const QString socket = mDir.filePath(QStringLiteral("native"));
    // The environment is set before the server starts so that it keeps its files in the temporary
    // directory. PULSE_SERVER follows once the socket exists, and before Qt is first asked for a
    // device.
    qputenv("HOME", mDir.path().toLocal8Bit());
    qputenv("PULSE_RUNTIME_PATH", mDir.filePath(QStringLiteral("run")).toLocal8Bit());
    QVERIFY(mPulse.start(QStringLiteral("pulseaudio"),
                         {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                          "--load=module-null-sink sink_name=null",
                          QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket)}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    if (QAudioDeviceInfo::defaultOutputDevice().isNull())
        QSKIP("Qt sees no device on the private sound server");
    gOld = qInstallMessageHandler(collect);
}

void tst_AudioDevice::cleanupTestCase()
{
    // The audio thread ends while the server still runs and messages are still collected. gOld is
    // null when initTestCase() skipped early, and then there is no handler to restore.
    tcAudioOutput::stopThread();
    if (gOld)
        qInstallMessageHandler(gOld);
    mPulse.stop();
}

void tst_AudioDevice::playsQueuesAndFlushes()
{
    tcAudioOutput *out = tcAudioOutput::instance();
    QVERIFY(out->hasOutput());
    out->setStarted(true);
    QVERIFY(out->hasDevice());
    out->setStarted(true); // a second switch-on changes nothing
    QVERIFY(out->hasDevice());

    // Four seconds of audio at once: the device takes half a second, the queue overflows.
    for (int i = 0; i < 20; ++i)
        out->emitData(QByteArray(3200, char(i)));
    QTRY_VERIFY_WITH_TIMEOUT(countMessages(QStringLiteral("Flushing audio buffer due to overflow")) >= 1, 5000);
    QVERIFY(out->queuedChunks() <= tcPcmQueue::kMaxChunks + 1);
    // The device plays the queue away in real time.
    QTRY_COMPARE_WITH_TIMEOUT(out->queuedChunks(), 0, 8000);
    // The baseline is taken once the queue is empty, so the comparison further down shows that
    // three chunks, 0.6 s of audio, cause no further flush.
    const int flushes = countMessages(QStringLiteral("Flushing audio buffer due to overflow"));

    // Switched off, chunks wait; switched on again, the next chunk restarts the timer and all play.
    out->setStarted(false);
    QVERIFY(!out->hasDevice());
    out->emitData(QByteArray(3200, 'x')); // dropped: no device
    // Gives the audio thread time to handle the chunk; an immediate check could see an empty queue
    // merely because the chunk had not arrived.
    QTest::qWait(100);
    QCOMPARE(out->queuedChunks(), 0);
    out->setStarted(true);
    for (int i = 0; i < 3; ++i)
        out->emitData(QByteArray(3200, 'y'));
    QTRY_COMPARE_WITH_TIMEOUT(out->queuedChunks(), 0, 5000);
    QCOMPARE(countMessages(QStringLiteral("Flushing audio buffer due to overflow")), flushes);
    // Held to the end of the function, since the audio thread may still append while the list is
    // walked. A single message starting with the given prefix fails the test.
    tcMutexLocker lock(&gMessageMutex);
    for (const QString &m : qAsConst(gMessages))
        QVERIFY2(!m.startsWith(QStringLiteral("AudioState:")), qPrintable(m));
}

QTEST_GUILESS_MAIN(tst_AudioDevice)
#include "tst_audiodevice.moc"
