/*
 * Exercises both halves of the audio path: tcAudioDecoder, which turns coded packets into 16-bit
 * mono PCM at 8000 Hz, and tcPcmQueue with tcAudioOutput, which carry PCM towards a sound device.
 * A decoder test gets its decoder from decoderFor(), lets it append to a local buffer over several
 * packets, checks the size, level or frequency of that buffer and ends with releaseDecoders(). The
 * owner key in these calls is the address of a local int, so the release has to come before that
 * local goes out of scope. The queue is tested on its own, with lambdas standing in for the
 * device.
 */
#include "audiodecoder.h"
#include "audioformat.h"
#include "tone.h"
#include "audiooutput.h"

#include <QAudioDeviceInfo>
#include <QtEndian>
#include <QtTest>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {
// A 1 kHz tone as 16-bit big-endian samples.
QByteArray toneS16be(int rate, int samples)
{
    // The buffer gets its full size first because qToBigEndian writes in place, two bytes per
    // sample. The amplitude of 8000 is what the peak limit in resamplesToOutputRate() is measured
    // against.
    QByteArray b(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToBigEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 1000 * i / rate)), b.data() + 2 * i);
    return b;
}
} // namespace

class tst_Audio : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void linearAndWordFormats_data();
    void linearAndWordFormats();
    void unknownCodec();
    void decodersAreNotSharedBetweenTiles();
    void resamplesToOutputRate_data();
    void resamplesToOutputRate();
    void queueOverflow();
    void queueDrain_data();
    void queueDrain();
    void outputRunsSilentlyWithoutDevice();
};

void tst_Audio::decode_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("bytesPerInputSample");
    QTest::newRow("mu-law") << int(AV_CODEC_ID_PCM_MULAW) << 1;
    QTest::newRow("A-law") << int(AV_CODEC_ID_PCM_ALAW) << 1;
    QTest::newRow("16-bit big-endian") << int(AV_CODEC_ID_PCM_S16BE) << 2;
}

// Input below the minimum waits; the next packet completes it and everything pending is decoded.
void tst_Audio::decode()
{
    QFETCH(int, codec);
    QFETCH(int, bytesPerInputSample);
    // Only the address of this variable matters: it tells decoderFor() whose decoder is wanted,
    // and the same codec, rate and owner give the same decoder back.
    int owner = 0;
    tcAudioDecoder *d = tcAudioDecoder::decoderFor(uint(codec), 8000, &owner);
    QVERIFY(d && d->mpContext);
    QCOMPARE(d->mnChunkSize, 4000);
    QCOMPARE(d->mnMinInput, 250);
    QCOMPARE(tcAudioDecoder::decoderFor(uint(codec), 8000, &owner), d);
    QByteArray pcm;
    // 160 bytes are below the minimum of 250, so nothing comes out yet. The second call brings the
    // pending input to 320 bytes: 320 mu-law samples become 640 bytes of PCM, while 160 big-endian
    // samples stay at 320 bytes.
    d->decode(QByteArray(160, char(0x55)), pcm);
    QVERIFY(pcm.isEmpty());
    d->decode(QByteArray(160, char(0x55)), pcm);
    QCOMPARE(pcm.size(), 320 / bytesPerInputSample * 2);
    QVERIFY(d->mabPending.isEmpty());
    // More than one chunk in one call.
    pcm.clear();
    // With a chunk size of 4000, 9000 bytes need more than two full chunks. The expected size
    // shows that the remainder of 1000 is decoded in the same call: 18000 bytes for the one-byte
    // codecs, 9000 for 16-bit input.
    d->decode(QByteArray(9000, char(0x55)), pcm);
    QCOMPARE(pcm.size(), 9000 / bytesPerInputSample * 2);
    tcAudioDecoder::releaseDecoders(&owner);
}

void tst_Audio::linearAndWordFormats_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("input"); // 0.2 s of a 500 Hz tone at 8000 Hz
    // Unsigned samples are centred on 128, signed ones on 0. tnTone::sine() passes values up to
    // 0.5, so 8-bit samples swing by 63 at most, which is about 16128 on the 16-bit scale.
    auto u8 = [](double v) { return QByteArray(1, char(uchar(128 + int(v * 127)))); };
    auto s8 = [](double v) { return QByteArray(1, char(qint8(int(v * 127)))); };
    auto s16beStereo = [](double v) {
        QByteArray b(4, '\0');
        qToBigEndian<qint16>(qint16(v * 32767), b.data());
        qToBigEndian<qint16>(qint16(v * 32767), b.data() + 2);
        return b;
    };
    QTest::newRow("8-bit unsigned (RTP L8)") << int(AV_CODEC_ID_PCM_U8) << 1 << tnTone::sine(500, 8000, 1600, u8);
    QTest::newRow("8-bit signed") << int(AV_CODEC_ID_PCM_S8) << 1 << tnTone::sine(500, 8000, 1600, s8);
    QTest::newRow("16-bit big-endian stereo")
        << int(AV_CODEC_ID_PCM_S16BE) << 2 << tnTone::sine(500, 8000, 1600, s16beStereo);
}

// Formats whose decoder does not give 16-bit mono are converted, not refused.
void tst_Audio::linearAndWordFormats()
{
    QFETCH(int, codec);
    QFETCH(int, channels);
    QFETCH(QByteArray, input);
    tsAudioFormat f;
    f.mnCodecId = codec;
    f.mnChannels = channels;
    int owner = 0;
    tcAudioDecoder *d = tcAudioDecoder::decoderFor(tnAudioFormat::codecWord(f), 8000, &owner);
    QVERIFY(d && d->mpContext);
    QByteArray pcm;
    // Each call gets an eighth of the input, 200 sample frames: 200 bytes for the 8-bit rows and
    // 800 for stereo. The division leaves no remainder, so no sample frame is split between calls.
    for (int i = 0; i < 8; ++i)
        d->decode(input.mid(i * input.size() / 8, input.size() / 8), pcm);
    // 1600 frames must give 1600 mono samples, for stereo input too. The peak limit of 12000 lies
    // below the roughly 16000 that goes in but above half of it, so a downmix that loses half the
    // level fails.
    QCOMPARE(pcm.size(), 1600 * 2);
    QVERIFY2(tnTone::peak(pcm) > 12000, qPrintable(QString::number(tnTone::peak(pcm))));
    const double hz = tnTone::frequency(pcm, 8000);
    QVERIFY2(qAbs(hz - 500) < 10, qPrintable(QString::number(hz)));
    tcAudioDecoder::releaseDecoders(&owner);
}

void tst_Audio::unknownCodec()
{
    int owner = 0;
    // The expected warning has to be announced before the call that prints it. Qt Test fails the
    // function if the message never arrives, so these lines also check that the warnings are
    // given.
    QTest::ignoreMessage(QtWarningMsg, "Failed to find FFmpeg audio codec: 999999");
    tcAudioDecoder *d = tcAudioDecoder::decoderFor(999999, 8000, &owner);
    QVERIFY(d && !d->mpContext);
    // Not retried: the same decoder answers and warns at each packet.
    QCOMPARE(tcAudioDecoder::decoderFor(999999, 8000, &owner), d);
    QTest::ignoreMessage(QtWarningMsg, "Audio decoder not initialized");
    QByteArray pcm;
    d->decode(QByteArray(400, 'x'), pcm);
    QVERIFY(pcm.isEmpty());
    tcAudioDecoder::releaseDecoders(&owner);
}

void tst_Audio::decodersAreNotSharedBetweenTiles()
{
    int tileA = 0, tileB = 0;
    // Counted relative to the current total, so decoders left by other tests do not matter.
    const int before = tcAudioDecoder::decoderCount();
    tcAudioDecoder *a = tcAudioDecoder::decoderFor(AV_CODEC_ID_PCM_MULAW, 8000, &tileA);
    tcAudioDecoder *b = tcAudioDecoder::decoderFor(AV_CODEC_ID_PCM_MULAW, 8000, &tileB);
    QVERIFY(a != b);
    // Both tiles get every packet of the stream: each decodes exactly its own copy.
    QByteArray pcmA, pcmB;
    // Two packets of 160 bytes pass the minimum of 250 in each decoder, giving 320 samples or 640
    // bytes per tile. With a shared decoder the pending input of both tiles would mix and the
    // buffers would differ.
    for (int i = 0; i < 2; ++i) {
        a->decode(QByteArray(160, char(0x10 + i)), pcmA);
        b->decode(QByteArray(160, char(0x10 + i)), pcmB);
    }
    QCOMPARE(pcmA.size(), 640);
    QCOMPARE(pcmA, pcmB);
    QCOMPARE(tcAudioDecoder::decoderCount(), before + 2);
    tcAudioDecoder::releaseDecoders(&tileA);
    tcAudioDecoder::releaseDecoders(&tileB);
    QCOMPARE(tcAudioDecoder::decoderCount(), before);
}

void tst_Audio::resamplesToOutputRate_data()
{
    QTest::addColumn<int>("inputRate");
    QTest::newRow("16 kHz") << 16000;
    QTest::newRow("44.1 kHz") << 44100;
    QTest::newRow("8 kHz unchanged") << 8000;
}

void tst_Audio::resamplesToOutputRate()
{
    QFETCH(int, inputRate);
    int owner = 0;
    tcAudioDecoder *d = tcAudioDecoder::decoderFor(AV_CODEC_ID_PCM_S16BE, uint(inputRate), &owner);
    QVERIFY(d->mpContext);
    QByteArray pcm;
    const QByteArray tone = toneS16be(inputRate, inputRate); // one second
    for (int i = 0; i < 10; ++i)
        d->decode(tone.mid(i * tone.size() / 10, tone.size() / 10), pcm);
    // One second at the output's 8000 Hz, give or take the resampler's delay.
    QVERIFY2(qAbs(pcm.size() / 2 - 8000) < 100, qPrintable(QString::number(pcm.size() / 2)));
    // Still a 1 kHz tone: 8 samples per period, so sample i and i+8 agree.
    const qint16 *s = reinterpret_cast<const qint16 *>(pcm.constData());
    int peak = 0, diff = 0;
    // The window starts at sample 1000 to stay clear of the resampler's start. The size check
    // above guarantees more than 7900 samples, so reading up to index 2007 stays inside the
    // buffer.
    for (int i = 1000; i < 2000; ++i) {
        peak = qMax(peak, qAbs(int(s[i])));
        diff = qMax(diff, qAbs(s[i] - s[i + 8]));
    }
    QVERIFY(peak > 6000);
    QVERIFY2(diff < 800, qPrintable(QString::number(diff)));
    tcAudioDecoder::releaseDecoders(&owner);
}

void tst_Audio::queueOverflow()
{
    tcPcmQueue q;
    // Eleven chunks are accepted with false as the answer. The twelfth push returns true: it drops
    // everything queued and keeps only the new chunk, so the latest audio survives.
    for (int i = 0; i < 11; ++i)
        QVERIFY(!q.push(QByteArray(10, char(i))));
    QCOMPARE(q.size(), 11);
    QVERIFY(q.push(QByteArray(10, 'n')));
    QCOMPARE(q.size(), 1);
    QCOMPARE(q.first(), QByteArray(10, 'n'));
}

void tst_Audio::queueDrain_data()
{
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<QList<int>>("freePerPass");
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<int>("left");
    // In the second row the 5000-byte chunk leaves as 2000, 2000 and 1000 bytes over three passes,
    // so the unwritten rest has to stay at the head of the queue. In the last row 1599 is one byte
    // short of the threshold and nothing is written.
    QTest::newRow("everything fits") << QList<int>{1000, 1000} << QList<int>{8000} << QList<int>{1000, 1000} << 0;
    QTest::newRow("large chunk in parts over passes")
        << QList<int>{5000} << QList<int>{2000, 2000, 2000} << QList<int>{2000, 2000, 1000} << 0;
    QTest::newRow("less than a tenth of a second free")
        << QList<int>{1000} << QList<int>{1599} << QList<int>{} << 1;
}

void tst_Audio::queueDrain()
{
    QFETCH(QList<int>, chunks);
    QFETCH(QList<int>, freePerPass);
    QFETCH(QList<int>, writes);
    QFETCH(int, left);
    tcPcmQueue q;
    for (int c : chunks)
        q.push(QByteArray(c, 'p'));
    QList<int> seen;
    // Each pass starts with fresh room, like a device that has played on between two timer ticks.
    // The threshold of 1600 bytes is a tenth of a second: 800 samples of two bytes at 8000 Hz.
    for (int free : freePerPass) {
        qint64 room = free;
        q.drain(
            1600, [&] { return room; },
            [&](const char *, qint64 n) {
                seen << int(n);
                room -= n;
                return n;
            });
    }
    QCOMPARE(seen, writes);
    QCOMPARE(q.size(), left);
}

void tst_Audio::outputRunsSilentlyWithoutDevice()
{
    tcAudioOutput *out = tcAudioOutput::instance();
    QVERIFY(out);
    QCOMPARE(tcAudioOutput::instance(), out);
    QVERIFY(out->thread() != QThread::currentThread());
    QCOMPARE(out->thread()->priority(), QThread::HighestPriority);
    // Switching on or off twice in a row must be harmless, and the state has to be visible as soon
    // as setStarted() returns, although the object lives in another thread.
    out->setStarted(true);
    out->setStarted(true);
    QVERIFY(out->isStarted());
    QCOMPARE(out->hasOutput(), !QAudioDeviceInfo::defaultOutputDevice().isNull());
    out->emitData(QByteArray(320, '\0'));
    out->setStarted(false);
    out->setStarted(false);
    QVERIFY(!out->isStarted());
    QVERIFY(!out->hasDevice());
    tcAudioOutput::stopThread();
    // A new output can be made after the old one stopped.
    QVERIFY(tcAudioOutput::instance() != nullptr);
    // The instance made by the line above runs a thread of its own, which has to end before the
    // program does.
    tcAudioOutput::stopThread();
}

QTEST_GUILESS_MAIN(tst_Audio)
#include "tst_audio.moc"
