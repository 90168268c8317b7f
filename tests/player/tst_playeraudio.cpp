// Audio decoders against ffmpeg's decoding of the same bytes, and the output registry and push
// timer with no sound device at all.
#include "peerskip.h"
#include "audiodecoder.h"
#include "audiooutput.h"
#include "avframe.h"
#include "clipfixtures.h"
#include "messagelog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tnClipFixture;

// Runs the audio decoder over a table of formats and over byte streams whose decoding is known,
// then exercises the outputs without a sound device. initTestCase() has to come first: it points
// PulseAudio at a socket path that does not exist before an output is created, and installs the
// message log that later tests clear and count. The tests share one temporary folder, that log and
// the output registry, which cleanupTestCase() shuts down.
class tst_PlayerAudio : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void initPerFormat_data();
    void initPerFormat();
    void matchesFfmpeg_data();
    void matchesFfmpeg();
    void linearFormats();
    void unhandledFormat();
    void registry();
    void noDeviceLogsOnce();

private:
    QByteArray readFile(const QString &astrName)
    {
        QFile f(mDir.filePath(astrName));
        // A file that cannot be opened reads as empty, which matchesFfmpeg() catches with its size
        // check.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir mDir;
};

void tst_PlayerAudio::initTestCase()
{
    // No sound server to talk to.
    qputenv("PULSE_SERVER", "unix:/nonexistent/cq-no-sound");
    tnMessageLog::install();
    registerAVFrameType();
}

void tst_PlayerAudio::cleanupTestCase()
{
    tcAudioOutput::shutdown();
}

void tst_PlayerAudio::initPerFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("rate");
    QTest::newRow("SPCM16") << int(eFmtSPCM16) << true << 8000;
    QTest::newRow("G711-64k") << int(eFmtG711) << true << 8000;
    QTest::newRow("A-law") << int(eFmtG711Alaw) << true << 8000;
    QTest::newRow("µ-law") << int(eFmtG711Ulaw) << true << 8000;
    QTest::newRow("G726-32k") << int(eFmtG726_32k) << true << 8000;
    QTest::newRow("G726-var-32k") << int(eFmtG726Var32k) << true << 8000;
    QTest::newRow("G726-varII-32k") << int(eFmtG726VarII32k) << true << 8000;
    QTest::newRow("G726-24k") << int(eFmtG726_24k) << true << 8000;
    QTest::newRow("A-law 16 kHz") << int(eFmtG711Alaw16k) << true << 16000;
    // For a refused format init() returns false and the sample rate still reads 0 afterwards.
    QTest::newRow("G723-6k3") << int(eFmtG723_6k3) << false << 0;
    QTest::newRow("G726-16k") << int(eFmtG726_16k) << false << 0;
    QTest::newRow("G729-8k") << int(eFmtG729_8k) << false << 0;
    QTest::newRow("H264") << int(eFmtH264) << false << 0;
}

void tst_PlayerAudio::initPerFormat()
{
    QFETCH(int, format);
    QFETCH(bool, ok);
    QFETCH(int, rate);
    tcAudioDecoder d(format);
    QVERIFY(!d.isInitialized());
    QCOMPARE(d.init(), ok);
    QCOMPARE(d.isInitialized(), ok);
    QCOMPARE(d.sampleRate(), rate);
    QVERIFY(!d.init()); // set up once
    QCOMPARE(d.isInitialized(), ok);
}

// The stream decoded in uneven pieces gives ffmpeg's samples byte for byte; a piece that ends
// inside a group of code words keeps its tail for the next call.
void tst_PlayerAudio::matchesFfmpeg_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("encode");
    QTest::addColumn<QStringList>("decode");
    // The encode options go before the output name and the decode options before -i, since ffmpeg
    // applies options to the file that follows them and raw audio has no header to describe
    // itself.
    QTest::newRow("µ-law") << int(eFmtG711Ulaw) << QStringList{"-f", "mulaw"} << QStringList{"-f", "mulaw"};
    QTest::newRow("A-law") << int(eFmtG711Alaw) << QStringList{"-f", "alaw"} << QStringList{"-f", "alaw"};
    // 32000 bits a second at 8000 samples a second give the code size 4; the 24k row has 3.
    QTest::newRow("G.726 32k LE") << int(eFmtG726_32k) << QStringList{"-c:a", "g726le", "-b:a", "32k", "-f", "g726le"}
                                  << QStringList{"-f", "g726le", "-code_size", "4"};
    QTest::newRow("G.726 24k") << int(eFmtG726_24k) << QStringList{"-c:a", "g726", "-b:a", "24k", "-f", "g726"}
                               << QStringList{"-f", "g726", "-code_size", "3"};
}

void tst_PlayerAudio::matchesFfmpeg()
{
    QFETCH(int, format);
    QFETCH(QStringList, encode);
    QFETCH(QStringList, decode);
    if (!haveFfmpeg())
        CQ_SKIP_PEER("ffmpeg not installed");
    // The format number keeps the rows' files apart in the shared folder.
    const QString coded = mDir.filePath(QStringLiteral("coded_%1").arg(format));
    const QString pcm = mDir.filePath(QStringLiteral("pcm_%1").arg(format));
    QVERIFY(ffmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:duration=1"} + encode +
                   QStringList{coded}));
    QVERIFY(ffmpeg(decode + QStringList{"-ar", "8000", "-ac", "1", "-i", coded, "-f", "s16le", pcm}));
    const QByteArray input = readFile(QFileInfo(coded).fileName());
    const QByteArray expected = readFile(QFileInfo(pcm).fileName());
    // One second is 8000 samples: 8000 bytes of µ-law or A-law, about 4000 of 32k and 3000 of 24k
    // G.726.
    QVERIFY(input.size() > 1000 && !expected.isEmpty());

    tcAudioDecoder d(format);
    QVERIFY(d.init());
    QByteArray all;
    int pos = 0;
    bool sawTail = false;
    // Piece lengths run 7, 14, 21, 28, 12, 19 and so on, between 7 and 29 bytes. Seven bytes of
    // 3-bit code are two groups of three bytes with one byte left pending. mid() clips the last
    // piece at the end of the input.
    for (int piece = 7; pos < input.size(); piece = piece % 23 + 7) {
        QByteArray out;
        d.decode(input.mid(pos, piece), out);
        pos += piece;
        sawTail = sawTail || d.pendingBytes() > 0;
        all += out;
    }
    QCOMPARE(all.size(), expected.size());
    QVERIFY(all == expected);
    QCOMPARE(sawTail, format == eFmtG726_24k); // 3-bit code words fill whole bytes only in threes
}

void tst_PlayerAudio::linearFormats()
{
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    const QByteArray in("\x00\x01\x7f\x80\xff", 5);
    tcAudioDecoder pcm(eFmtSPCM16);
    QVERIFY(pcm.init());
    QByteArray out;
    pcm.decode(in, out);
    QCOMPARE(out, in);
    tcAudioDecoder g711(eFmtG711);
    QVERIFY(g711.init());
    out.clear();
    g711.decode(in, out);
    // An input byte becomes the high byte of a little-endian 16-bit sample: 0x7f turns into
    // 0x7f00, or 32512, and 0x80 into -32768.
    QCOMPARE(out, QByteArray("\x00\x00\x00\x01\x00\x7f\x00\x80\x00\xff", 10));
}

void tst_PlayerAudio::unhandledFormat()
{
    tcAudioDecoder d(eFmtG729_8k);
    QVERIFY(!d.init());
    // Cleared after init(), so the count below covers decode() alone.
    tnMessageLog::clear();
    QByteArray out("kept");
    d.decode(QByteArray(80, 'x'), out);
    QCOMPARE(out, QByteArray("kept"));
    QCOMPARE(tnMessageLog::count(QStringLiteral("unhandled audio codec type: 18")), 1);
}

void tst_PlayerAudio::registry()
{
    tcAudioOutput *zero = tcAudioOutput::instance(0);
    QVERIFY(zero);
    QCOMPARE(zero->index(), 0);
    QCOMPARE(zero->sampleRate(), 8000);
    tcAudioOutput *three = tcAudioOutput::instance(3);
    QVERIFY(three && three != zero);
    QCOMPARE(three->index(), 3);
    QCOMPARE(tcAudioOutput::instance(3), three);
    QCOMPARE(tcAudioOutput::instance(0), zero);
    QVERIFY(tcAudioOutput::instance(1) != three);
    QCOMPARE(tcAudioOutput::instance(-1), static_cast<tcAudioOutput *>(nullptr));
    // After shutdown a new request starts the thread again with new outputs.
    tcAudioOutput::shutdown();
    tcAudioOutput *again = tcAudioOutput::instance(0);
    // A new output may land at an old address, so the pointer is not compared with the earlier
    // ones.
    QVERIFY(again);
    QCOMPARE(again->index(), 0);
}

// Without a sound device: one line about the sink, no timer left running, no chunks piling up.
void tst_PlayerAudio::noDeviceLogsOnce()
{
    tcAudioOutput *out = tcAudioOutput::instance(0);
    QVERIFY(!out->hasSink());
    tnMessageLog::clear();
    // If they were kept, thirty chunks would pass the eleven at which the queue is flushed with
    // the overflow message.
    for (int i = 0; i < 30; ++i)
        emit out->sig_dataReady(QByteArray(640, char(i)));
    // The output works on its own thread, so the queue may read zero before the chunks have
    // arrived; the checks after the wait see them handled.
    QTRY_COMPARE(out->queuedChunks(), 0);
    QTest::qWait(350); // room for three timer ticks
    QCOMPARE(tnMessageLog::count(QStringLiteral("AudioState: ")), 1);
    QCOMPARE(tnMessageLog::count(QStringLiteral("Overflowing audio buffer")), 0);
    QVERIFY(!out->pushTimerActive());
    QCOMPARE(out->queuedChunks(), 0);
}

QTEST_GUILESS_MAIN(tst_PlayerAudio)
#include "tst_playeraudio.moc"
