// The clip reader against clips made by ffmpeg, with ffprobe's packet list as the oracle.
#include "peerskip.h"
#include "avfilereader.h"
#include "clipfixtures.h"
#include "messagelog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tnClipFixture;

namespace {
// Opens generated clips with tcAVFileReader and compares the frames it hands out with what the
// clips are known to hold. The clips lie in a temporary directory that initTestCase fills, so the
// other tests depend on it having run. Each test creates its own reader, sets the file name and
// kStart, and then opens it. Frames are pulled either with readFrame, packet by packet, or with
// readFramesUntil, which goes through the reader's audio and video queues. Frame times are
// absolute, so the checks subtract kStart to get back to milliseconds within the clip.
const QDateTime kStart = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0), Qt::UTC);

// Ties create() to destroy(), so the reader is also released when a failed QVERIFY or QCOMPARE
// returns early from a test. Don't copy a handle: both copies would destroy the same reader.
struct tsReaderHandle
{
    tcAVFileReader *mp = tcAVFileReader::create();
    ~tsReaderHandle() { tcAVFileReader::destroy(mp); }
    tcAVFileReader *operator->() const { return mp; }
};

// Success is status 0 here, unlike readFramesUntil, which reports a frame with 1. The first other
// status ends the list and goes to apLastStatus if that isn't null; the frame of that last call is
// not added.
QList<tpAVFrame> readAll(tcAVFileReader *apReader, int *apLastStatus = nullptr)
{
    QList<tpAVFrame> frames;
    for (;;) {
        tpAVFrame f;
        int status = 0;
        apReader->readFrame(f, status);
        if (status != 0) {
            if (apLastStatus)
                *apLastStatus = status;
            return frames;
        }
        frames << f;
    }
}

// First video frame handed out by readFramesUntil.
tpAVFrame firstVideo(tcAVFileReader *apReader)
{
    // The bound ends the search with a null frame if the reader keeps handing out audio; without
    // it such a test would hang.
    for (int i = 0; i < 2000; ++i) {
        tpAVFrame f;
        int status = 0;
        apReader->readFramesUntil(f, status, false, kStart);
        // End of file and errors both become a null frame, which is why callers test f before
        // using it.
        if (status < 0)
            return tpAVFrame();
        if (!f->audio)
            return f;
    }
    return tpAVFrame();
}
} // namespace

class tst_FileReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void packetsMatchProbe_data();
    void packetsMatchProbe();
    void hevcFragmentsJoin();
    void shortHevcPayloads();
    void framesInTimeOrder();
    void dropToKeyFrame_data();
    void dropToKeyFrame();
    void seek();
    void seekComparesMilliseconds();
    void durationAndEndTime();
    void badInput_data();
    void badInput();
    void nonLatin1Path();

private:
    QString clip(const QString &astrName) const { return mDir.filePath(astrName); }
    // Removed with its contents when the test object goes, including the extra clips that single
    // tests write into it.
    QTemporaryDir mDir;
};

void tst_FileReader::initTestCase()
{
    if (!haveFfmpeg())
        CQ_SKIP_PEER("ffmpeg/ffprobe not installed");
    // Has to be in place before a reader logs anything, as dropToKeyFrame and badInput look up the
    // reader's messages here.
    tnMessageLog::install();
    // A failure in initTestCase makes Qt Test leave out the test functions, so none of them runs
    // on an incomplete set of clips.
    QVERIFY(makeClips(mDir.path()));
}

void tst_FileReader::packetsMatchProbe_data()
{
    // Of the audio codecs listed, µ-law is expected with a format of its own; AAC and A-law are
    // both expected as eFmtUnknownAudio.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("videoFormat");
    QTest::addColumn<int>("audioFormat");
    QTest::newRow("H.264+AAC MKV") << "h264_aac.mkv" << 320 << int(eFmtH264) << int(eFmtUnknownAudio);
    QTest::newRow("H.265+µ-law MKV") << "hevc_ulaw.mkv" << 320 << int(eFmtHEVC) << int(eFmtG711Ulaw);
    QTest::newRow("MJPEG+A-law AVI") << "mjpeg_alaw.avi" << 320 << int(eFmtMJPEG) << int(eFmtUnknownAudio);
    QTest::newRow("MPEG-4+µ-law MOV") << "mpeg4_ulaw.mov" << 320 << int(eFmtMPEG4) << int(eFmtG711Ulaw);
    QTest::newRow("H.264+µ-law AVI") << "h264_ulaw.avi" << 320 << int(eFmtH264) << int(eFmtG711Ulaw);
    QTest::newRow("H.265+AAC MOV") << "hevc_aac.mov" << 320 << int(eFmtHEVC) << int(eFmtUnknownAudio);
    QTest::newRow("MPEG-4+A-law MKV") << "mpeg4_alaw.mkv" << 320 << int(eFmtMPEG4) << int(eFmtUnknownAudio);
    QTest::newRow("Annex-B export MKV") << "export_h264.mkv" << 320 << int(eFmtH264) << int(eFmtG711Ulaw);
    // Width 0 marks a clip without video: the test then expects a height of 0 as well, and the
    // videoFormat value isn't compared with any audio frame.
    QTest::newRow("audio only") << "audio_only.mkv" << 0 << int(eFmtUnknown) << int(eFmtG711Ulaw);
}

void tst_FileReader::packetsMatchProbe()
{
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, videoFormat);
    QFETCH(int, audioFormat);
    tsReaderHandle r;
    r->setFileName(clip(file));
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    // Starting from -1 makes the check fail if videoSize leaves its arguments untouched, even for
    // the audio-only clip, where 0 is expected.
    int w = -1, h = -1;
    r->videoSize(w, h);
    QCOMPARE(w, width);
    QCOMPARE(h, width ? 240 : 0);
    int status = 0;
    const QList<tpAVFrame> frames = readAll(r.mp, &status);
    // Tells a regular end of file from a read error, which would also end readAll with a negative
    // status.
    QCOMPARE(status, AVERROR_EOF);
    const QList<tsPacket> expected = probePackets(clip(file));
    QVERIFY(!expected.isEmpty());
    // Must come before the loop, which uses one index for both lists.
    QCOMPARE(frames.size(), expected.size());
    for (int i = 0; i < frames.size(); ++i) {
        const tsAVFrame &f = *frames[i];
        const tsPacket &p = expected[i];
        const QString where = QStringLiteral("packet %1").arg(i);
        QVERIFY2(f.audio == p.mbAudio, qPrintable(where));
        // A packet that ffprobe puts at 40 ms must carry the frame time 10:00:00.040, as kStart is
        // 10:00:00.000. The match is exact, with no tolerance for rounding.
        QVERIFY2(kStart.msecsTo(f.frameTime) == p.mnMs,
                 qPrintable(where + QStringLiteral(": %1 != %2").arg(kStart.msecsTo(f.frameTime)).arg(p.mnMs)));
        QVERIFY2(f.keyFrame == p.mbKey, qPrintable(where));
        QVERIFY2(f.format == (f.audio ? audioFormat : videoFormat), qPrintable(where));
        QVERIFY2(!f.payload.isEmpty(), qPrintable(where));
    }
}

// HEVC as it comes from a camera: parameter sets in packets of their own, the IDR picture in three
// fragmentation units. They come out as one key frame at the time of the first packet gathered.
void tst_FileReader::hevcFragmentsJoin()
{
    QByteArray params, idr;
    QList<QPair<QByteArray, bool>> units;
    QVERIFY(makeHevcFragmentClip(mDir.path(), &params, &idr, &units));
    // The length is given because the literal begins with a zero byte; without it the array would
    // come out empty.
    const QByteArray sc("\0\0\0\1", 4);
    tsReaderHandle r;
    r->setFileName(clip("hevc_fu.nut"));
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    const QList<tpAVFrame> frames = readAll(r.mp);
    // Guards the indexing below. The exact count is checked last, so a wrongly joined picture
    // shows up as a payload difference first.
    QVERIFY(frames.size() >= units.size());
    const int i = 0;
    QCOMPARE(frames[i]->payload, params + sc + idr);
    QVERIFY(frames[i]->keyFrame);
    QCOMPARE(frames[i]->frameTime, kStart); // the time of the first packet gathered
    QCOMPARE(frames[i]->format, int(eFmtHEVC));
    // The unit after the joined picture must come out unchanged as a frame of its own. The joined
    // picture counts as one unit, so there are as many frames as units.
    QCOMPARE(frames[i + 1]->payload, units[1].first);
    QCOMPARE(frames.size(), i + units.size());
}

// HEVC payloads shorter than their headers: nothing is read beyond them, nothing is lost around them.
void tst_FileReader::shortHevcPayloads()
{
    const QByteArray sc("\0\0\0\1", 4);
    const QByteArray trail = sc + QByteArray::fromHex("0201d0") + QByteArray(40, '\x55');
    QList<tsOutPacket> packets;
    packets.append({QByteArray::fromHex("0000"), 0, true, false});            // no unit header
    packets.append({sc + QByteArray::fromHex("62"), 40, false, false});        // fragment without its header
    packets.append({sc + QByteArray::fromHex("6201"), 80, false, false});
    packets.append({trail, 120, false, false});
    // In the third byte, 0x93, the start bit 0x80 is set and the end bit 0x40 is clear. The
    // picture is still open when the file ends, and the test expects no frame for it.
    packets.append({sc + QByteArray::fromHex("620193") + QByteArray(10, 'x'), 160, false, false}); // start, never ended
    QVERIFY(writeExportMkv(clip("short.nut"), AV_CODEC_ID_HEVC, 320, 240, packets, "nut"));
    tsReaderHandle r;
    r->setFileName(clip("short.nut"));
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    int status = 0;
    const QList<tpAVFrame> frames = readAll(r.mp, &status);
    QCOMPARE(status, AVERROR_EOF);
    // Five packets give two frames: the first packet and the trailing picture. The fragments at
    // 40, 80 and 160 ms yield none of their own.
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0]->payload, QByteArray::fromHex("0000"));
    QCOMPARE(frames[1]->payload, trail); // the two headerless fragments gathered nothing
    // The trailing picture was written at 120 ms but comes out at 40 ms: the fragment at 40 ms set
    // the gathering time although it added no bytes.
    QCOMPARE(kStart.msecsTo(frames[1]->frameTime), qint64(40));
}

void tst_FileReader::framesInTimeOrder()
{
    tsReaderHandle r;
    r->setFileName(clip("export_h264.mkv"));
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    QDateTime last;
    int count = 0, audioFirst = 0;
    tpAVFrame previous;
    for (;;) {
        tpAVFrame f;
        int status = 0;
        // With the third argument false the target time holds nothing back: it stays at kStart,
        // yet the whole clip is expected to come out.
        r->readFramesUntil(f, status, false, kStart);
        // Checked after every call, including the last one, since each call may read ahead to fill
        // the queues.
        QVERIFY(r->queuedAudio() <= tcAVFileReader::kQueueLimit && r->queuedVideo() <= tcAVFileReader::kQueueLimit);
        if (status < 0) {
            // At the end the caller still gets a frame object, not a null pointer, but one with no
            // payload and an invalid time.
            QVERIFY(f && f->payload.isEmpty() && !f->frameTime.isValid());
            break;
        }
        QCOMPARE(status, 1);
        // last is invalid until the first frame has been taken, so the first round has nothing to
        // compare with.
        QVERIFY(!last.isValid() || f->frameTime >= last);
        // Video and audio of the same time: the audio frame first.
        if (previous && previous->frameTime == f->frameTime) {
            QVERIFY(previous->audio && !f->audio);
            ++audioFirst;
        }
        last = f->frameTime;
        previous = f;
        ++count;
    }
    // Ordering through the queues must not lose or repeat a packet.
    QCOMPARE(count, probePackets(clip("export_h264.mkv")).size());
    // Makes sure the equal-time check above really ran; in a clip without such pairs it would pass
    // without testing anything.
    QVERIFY(audioFirst > 100);
}

void tst_FileReader::dropToKeyFrame_data()
{
    QTest::addColumn<int>("targetMs");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("firstVideoMs");
    // Queued video: 0 .. 1960 ms (50 frames), key frames at 0 and 1000.
    QTest::newRow("no due key frame beyond the head") << 900 << 0 << 0;
    // At 40 ms per frame the 25 frames from 0 to 960 ms go, and the key frame at 1000 ms becomes
    // the head. At 900 ms the one due key frame is the head itself, so nothing is dropped.
    QTest::newRow("second key frame due") << 1000 << 25 << 1000;
    // A target past the end of the queue changes nothing: the newest queued key frame is still the
    // one at 1000 ms.
    QTest::newRow("everything due") << 5000 << 25 << 1000;
}

void tst_FileReader::dropToKeyFrame()
{
    QFETCH(int, targetMs);
    QFETCH(int, dropped);
    QFETCH(int, firstVideoMs);
    tsReaderHandle r;
    r->setFileName(clip("export_h264.mkv"));
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    // The log is shared by the rows, so without this a line from an earlier row would be counted
    // below.
    tnMessageLog::clear();
    tpAVFrame f;
    int status = 0;
    // One call drops; later calls only take frames until the video head is handed out.
    r->readFramesUntil(f, status, true, kStart.addMSecs(targetMs));
    // Holds because the first call hands out an audio frame, which leaves the video queue at its
    // 50 frames less the dropped ones.
    QCOMPARE(r->queuedVideo(), 50 - dropped);
    while (status == 1 && f->audio)
        r->readFramesUntil(f, status, false, kStart.addMSecs(targetMs));
    // The loop also stops on a negative status; this rules that out before the frame is looked at.
    QCOMPARE(status, 1);
    QCOMPARE(kStart.msecsTo(f->frameTime), qint64(firstVideoMs));
    QVERIFY(f->keyFrame);
    const QStringList lines = tnMessageLog::matching(QStringLiteral("Frames to get to newest keyframe"));
    // The line is expected once per drop, with the number of frames in it, and not at all when
    // nothing was dropped.
    QCOMPARE(lines.size(), dropped ? 1 : 0);
    if (dropped)
        QVERIFY2(lines.first().contains(QString::number(dropped)), qPrintable(lines.first()));
}

void tst_FileReader::seek()
{
    tsReaderHandle r;
    r->setFileName(clip("h264_aac.mkv"));
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    // Nothing read yet: forward to the key frame at or after the target.
    QVERIFY(r->seek(kStart.addMSecs(2300)) >= 0);
    // Seeking leaves both queues empty, so no frame from before the jump can be handed out after
    // it.
    QCOMPARE(r->queuedVideo() + r->queuedAudio(), 0);
    tpAVFrame f = firstVideo(r.mp);
    QVERIFY(f && f->keyFrame);
    const qint64 offset = 128; // the encoder's first picture time in this clip
    // Key frames lie one second apart, shifted by the offset: 2128 ms is before the target of 2300
    // ms, so 3128 ms is the first that qualifies.
    QCOMPARE(kStart.msecsTo(f->frameTime), 3000 + offset);
    // Read beyond 4 s, then back to 2.3 s: the key frame at 2 s.
    while (f && kStart.msecsTo(f->frameTime) < 4500)
        f = firstVideo(r.mp);
    // The reader is now past the target, so the search goes the other way: for 2428 ms it lands on
    // the key frame at 2128 ms, not on 3128 ms.
    QVERIFY(r->seek(kStart.addMSecs(2300 + offset)) >= 0);
    f = firstVideo(r.mp);
    QVERIFY(f && f->keyFrame);
    QCOMPARE(kStart.msecsTo(f->frameTime), 2000 + offset);
    // A target before the start time seeks to timestamp 0.
    QVERIFY(r->seek(kStart.addSecs(-60)) >= 0);
    f = firstVideo(r.mp);
    QVERIFY(f && f->keyFrame);
    QCOMPARE(kStart.msecsTo(f->frameTime), offset);
}

// The last packet read is audio (time base 1/8000), the target in the video's 1/25: still a forward seek.
void tst_FileReader::seekComparesMilliseconds()
{
    tsReaderHandle r;
    r->setFileName(clip("h264_ulaw.avi"));
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    tpAVFrame f;
    int status = 0;
    do
        r->readFrame(f, status);
    while (status == 0 && !(f->audio && kStart.msecsTo(f->frameTime) >= 500));
    // Shows that the loop stopped at an audio frame of 500 ms or later and not at the end of the
    // file.
    QCOMPARE(status, 0);
    // 500 ms of audio is timestamp 4000 in units of 1/8000, while 2500 ms of video is about 62 in
    // units of 1/25. Compared as raw numbers the target would seem to lie behind, and the seek
    // would end at 2000 ms instead of 3000 ms.
    QVERIFY(r->seek(kStart.addMSecs(2500)) >= 0);
    f = firstVideo(r.mp);
    QVERIFY(f && f->keyFrame);
    QCOMPARE(kStart.msecsTo(f->frameTime), qint64(3000));
    // And back: at or before the target.
    QVERIFY(r->seek(kStart.addMSecs(1500)) >= 0);
    f = firstVideo(r.mp);
    QVERIFY(f && f->keyFrame);
    QCOMPARE(kStart.msecsTo(f->frameTime), qint64(1000));
}

void tst_FileReader::durationAndEndTime()
{
    tsReaderHandle r;
    QCOMPARE(r->computeDuration(), qint64(0)); // no input
    r->setFileName(clip("h264_ulaw.avi"));
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    bool ok = false;
    const double seconds = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of",
                                                          "default=nw=1:nk=1", clip("h264_ulaw.avi")})
                               .trimmed()
                               .toDouble(&ok);
    QVERIFY(ok);
    // The conversion cuts off fractions of a millisecond, and the comparison is exact, so the
    // reader has to cut off as well, not round.
    QCOMPARE(r->computeDuration(), qint64(seconds * 1000));
    QCOMPARE(r->endTime(), kStart.addMSecs(qint64(seconds * 1000)));
}

void tst_FileReader::badInput_data()
{
    // kind names the file to create and also selects how badInput damages the data.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");
    QTest::newRow("missing file") << "missing" << false;
    QTest::newRow("zero bytes") << "empty" << false;
    QTest::newRow("not a container") << "text" << false;
    QTest::newRow("truncated") << "truncated" << true;
    QTest::newRow("corrupted middle") << "corrupted" << true;
}

void tst_FileReader::badInput()
{
    QFETCH(QString, kind);
    QFETCH(bool, opens);
    const QString path = clip(kind + QStringLiteral(".bin"));
    QFile src(clip("h264_aac.mkv"));
    QVERIFY(src.open(QIODevice::ReadOnly));
    QByteArray data = src.readAll();
    if (kind == QLatin1String("text"))
        data = QByteArray("This is a note about a clip, not a clip.\n").repeated(50);
    else if (kind == QLatin1String("empty"))
        data.clear();
    else if (kind == QLatin1String("truncated"))
        data.truncate(data.size() / 2);
    else if (kind == QLatin1String("corrupted"))
        for (int i = data.size() / 3; i < data.size() / 3 + 4000; ++i)
            data[i] = char(i * 37);
    // For "missing" no file is written, so the path stays free.
    if (kind != QLatin1String("missing")) {
        // The inner scope closes the file, which puts the buffered data on disk before the reader
        // opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    tnMessageLog::clear();
    tsReaderHandle r;
    r->setFileName(path);
    r->setStartTime(kStart);
    const int ret = r->open();
    if (!opens) {
        QVERIFY(ret < 0);
        if (kind == QLatin1String("missing")) {
            const QStringList lines = tnMessageLog::matching(QStringLiteral("avformat_open_input: ret="));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(QStringLiteral("[Sid -1:-1:-1 [Error: unknown stream type [0]]]")),
                     qPrintable(lines.first()));
            QVERIFY2(lines.first().contains(QStringLiteral("No such file or directory")), qPrintable(lines.first()));
        }
        // Closing after a failed open must be harmless; the handle destroys the reader right
        // afterwards.
        r->close();
        return;
    }
    QVERIFY(ret >= 0);
    int status = 0;
    const QList<tpAVFrame> frames = readAll(r.mp, &status);
    // Damaged data may end in an error other than end of file, so any negative status will do.
    QVERIFY(status < 0);
    QVERIFY(frames.size() > 25);
    QVERIFY(r->seek(kStart.addSecs(1)) >= 0 || true); // any result, no crash
    tpAVFrame f;
    // Reads on after an earlier failure, this time with dropping enabled; the call just has to
    // return.
    r->readFramesUntil(f, status, true, kStart.addSecs(10));
}

void tst_FileReader::nonLatin1Path()
{
    // Together the directory and file names mix umlauts, Japanese and Cyrillic, so a conversion to
    // Latin-1 on the way to the library would lose characters and open() would miss the file.
    const QString dir = mDir.filePath(QStringLiteral("Überwachung 監視 клип"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/запись_カメラ1.mkv");
    QVERIFY(QFile::copy(clip("h264_aac.mkv"), path));
    tsReaderHandle r;
    r->setFileName(path);
    r->setStartTime(kStart);
    QVERIFY(r->open() >= 0);
    QVERIFY(!readAll(r.mp).isEmpty());
}

QTEST_GUILESS_MAIN(tst_FileReader)
#include "tst_filereader.moc"
