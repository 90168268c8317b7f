// The clip writer, fed with ffmpeg-made elementary streams as the stream engine delivers them
// (RTP 90 kHz time stamps, four-byte start codes, padding); every clip is checked by ffprobe/ffmpeg.
#include "clipexporter.h"
#include "clipfixture.h"
#include "exporterregistration.h"
#include "fakenetnode.h"
#include "../stream/mediafixture.h"
#include "rtspstreamer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

using namespace tnClipFixture;

namespace {

// The colon-separated name a writer is given by default. The stem below holds the form the test
// expects in file names, with each colon turned into a hyphen: "Store:2:Lobby" becomes
// "Store-2-Lobby".
const QString kSite = QStringLiteral("Store:2:Lobby");
// Local time on purpose. The expected stem repeats this wall clock digit for digit, so the names
// compare equal in whatever time zone the test runs.
const QDateTime kStart(QDate(2022, 3, 1), QTime(10, 15, 30), Qt::LocalTime);
// The expected file name without its extension for kSite at kStart. Writers made with the same
// site, start and folder therefore compete for one final name, which some tests avoid with folders
// of their own and others provoke.
const QString kStem = QStringLiteral("Store-2-Lobby_2022-03-01T10-15-30");
// Frame i is stamped kBase + i * 3600 in unsigned arithmetic. Frame 100 lands exactly on
// 0xFFFFFFFF and frame 101 on 3599, so the 250-frame input crosses the wrap while the 100-frame
// one stays below it unless a test shifts its stamps.
constexpr quint32 kBase = 0xFFFFFFFFu - 3600u * 100u; // the 90 kHz clock wraps after 100 frames

// What one writer reported, filled in by the handlers newWriter connects. The handlers keep a
// plain pointer to it, so it must live at least as long as the writer; the tests declare it ahead
// of the writer for that reason.
struct tsResult
{
    // Tells a writer that reported a failure from one that has not reported at all, since
    // mbSuccess is false in both cases.
    bool mbCalled = false;
    bool mbSuccess = false;
    QString mstrReason, mstrPath;
    // The sum of the increments signalled, in milliseconds. A clip of 250 frames 40 ms apart must
    // add up to 249 * 40 = 9960, the time from its first frame to its last.
    qint64 mlProgress = 0;
};

// Builds one access unit out of the NAL unit types given, in their order, with a valid header on
// each and filler behind it. The writer can recognise the types, but a parameter set or slice made
// here holds nothing decodable, so it serves the cases where no clip may come out.
QByteArray unit(const QList<int> &alTypes, bool abHevc)
{
    // An H.264 header is one byte: 0x40 marks the unit as a reference and the low five bits hold
    // the type, so an SPS (7) gives 0x47. An HEVC header is two bytes with the type one bit up, so
    // a VPS (32) gives 0x40 followed by 0x01, that is layer 0 and temporal id 0.
    QByteArray out;
    for (int t : alTypes) {
        // The length is passed because the literal begins with a NUL; taken as a C string it would
        // append nothing.
        out.append("\0\0\0\1", 4);
        if (abHevc)
            out.append(char(t << 1)).append(char(1));
        else
            out.append(char(0x40 | t));
        // The filler has no zero byte, so it cannot form a start code and split the unit in two.
        out.append(QByteArray(40, char(0x5A)));
    }
    // Trailing zeros belong to no NAL unit. They stand for the padding behind a delivered frame
    // and must not change how the frame is judged.
    return out + QByteArray(64, '\0');
}

// The writer's log lines while a capture runs.
QMutex gLogMutex;
// Points at the running capture's list, or is null when there is none. It is read and written
// under gLogMutex, because messages also come from the writer's worker thread.
QStringList *gpLog = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

// Collects every message logged during its lifetime, whatever the thread. The handler and the list
// pointer are globals, so one capture may exist at a time, and it should be declared before the
// writer whose messages are wanted.
class tcLogCapture
{
public:
    tcLogCapture()
    {
        // The lock is held across the installation. A message from another thread that enters the
        // new handler at once waits there until gPreviousHandler has been set, so the handler does
        // not call through an unset pointer.
        QMutexLocker lock(&gLogMutex);
        gpLog = &mlLines;
        // Qt takes a plain function pointer here, so the lambda can capture nothing and has to
        // reach the list through gpLog.
        gPreviousHandler = qInstallMessageHandler([](QtMsgType aeType, const QMessageLogContext &aCtx, const QString &astr) {
            {
                // The inner block ends the lock before the message is passed on. The previous
                // handler then runs without the mutex, and a message it logs itself cannot block
                // on it.
                QMutexLocker lock(&gLogMutex);
                if (gpLog)
                    gpLog->append(astr);
            }
            // Debug lines are recorded but kept off the test output. The others still reach the
            // test framework's handler, which QTest::ignoreMessage depends on.
            if (aeType != QtDebugMsg)
                gPreviousHandler(aeType, aCtx, astr);
        });
    }
    ~tcLogCapture()
    {
        // The handler is put back first and the pointer cleared afterwards under the lock. A call
        // already inside the handler either finishes its append before that or finds null, so the
        // list is not touched once it is being destroyed.
        qInstallMessageHandler(gPreviousHandler);
        QMutexLocker lock(&gLogMutex);
        gpLog = nullptr;
    }
    // Returns a copy taken under the lock, so the caller can walk it while the worker goes on
    // logging.
    QStringList lines()
    {
        QMutexLocker lock(&gLogMutex);
        return mlLines;
    }

private:
    QStringList mlLines;
};

// The numbers of the writer's summary line: written, before key, unusable, refused, jumps, steps back.
QList<int> summaryCounts(const QStringList &alLog)
{
    // The pattern repeats the wording of the writer's summary, so a change of that text has to be
    // made here as well. The seconds left out are matched but not captured, which leaves six
    // numbers.
    static const QRegularExpression re(QStringLiteral(
        "(\\d+) frames written; not written: (\\d+) before the first key frame, (\\d+) unusable, (\\d+) refused by the "
        "muxer; (\\d+) jumps ahead \\([0-9.]+ s left out\\), (\\d+) steps back"));
    // The first line that matches wins. Without one the list comes back empty, so callers check
    // for six entries before they index it.
    for (const QString &line : alLog) {
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch())
            return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                    m.captured(5).toInt(), m.captured(6).toInt()};
    }
    return {};
}

// The permissions an ordinary new file of this user gets. A clip must end up with these and not
// with the tighter ones temporary files are often made with; a mask of 022 gives 0644.
mode_t userFileMode()
{
    // The mask can only be read by setting another one, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A move refused because the final name is taken.
const QString kNameTaken = QStringLiteral("Failed to move temporary file to export directory: File exists.");

// Under the folder CQ_CLIP_PLAIN_FS names, this program's file system only renames (as some FUSE
// and cloud-drive mounts do).
bool onPlainFs(const char *apPath)
{
    // Read on every call, so a test can switch the restricted folder on and off while the program
    // runs. Unset or empty means that no path is restricted.
    const char *dir = ::getenv("CQ_CLIP_PLAIN_FS");
    const size_t n = dir ? strlen(dir) : 0;
    // The slash check keeps the match to whole path parts: with "/a/b" set, "/a/b/c" is inside
    // while "/a/bc" and "/a/b" itself are not. Reading apPath[n] is in bounds because the first n
    // characters have just compared equal.
    return n > 0 && apPath && strncmp(apPath, dir, n) == 0 && apPath[n] == '/';
}

} // namespace

// Stand in for the C library's calls in this program: on the plain file system link() is refused
// with EPERM and renameat2() with a flag with EINVAL; with CQ_CLIP_FSYNC_EIO set, the write-back of a
// file there other than a ".part" fails with EIO.
extern "C" int link(const char *from, const char *to) noexcept
{
    // One end inside the folder is enough for a refusal, since a hard link needs the support of
    // the file system holding both names.
    if (onPlainFs(from) || onPlainFs(to)) {
        errno = EPERM;
        return -1;
    }
    // The raw system call is used because calling link() here would come back to this very
    // function. syscall() sets errno and returns -1 on failure just as the library call does.
    return int(::syscall(SYS_link, from, to));
}

// Takes the place of the library's function for the whole program. A caller that asks for a
// no-replace rename in the restricted folder is sent to its next way of moving the file.
extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) noexcept
{
    // Without flags the call goes through even in the restricted folder, since a plain rename is
    // the one thing that file system can do.
    if (flags != 0 && (onPlainFs(from) || onPlainFs(to))) {
        errno = EINVAL;
        return -1;
    }
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

// Lets the write-back of a copied clip fail on demand. Only a descriptor is passed in, so the
// file's name has to be looked up before the folder rule can be applied.
extern "C" int fsync(int fd)
{
    if (::getenv("CQ_CLIP_FSYNC_EIO")) {
        char path[4096];
        // On Linux the entry in /proc/self/fd is a link to the open file's path. readlink() adds
        // no terminator, hence the byte held back for it.
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), path,
                                     sizeof path - 1);
        // A failed readlink returns -1 and leaves an empty path. That lies in no folder, so the
        // call goes on to the real fsync.
        path[n > 0 ? n : 0] = 0;
        // The writer's own ".part" file is spared, so the clip itself is finished normally and the
        // error hits the copy made under the final name.
        if (onPlainFs(path) && !QByteArray(path).endsWith(".part")) {
            errno = EIO;
            return -1;
        }
    }
    return int(::syscall(SYS_fsync, fd));
}

// Qt Test runs the private slots in the order they are declared and calls each "_data" slot for
// the rows of its test. initTestCase makes the inputs the tests share; a test then makes a writer
// with newWriter, hands it frames with feed and ends it, and the outcome arrives in a tsResult.
// What needs another process, such as a size limit, a mount or a kill, runs through clipChild in a
// second instance of this program.
class tst_ClipExporter : public QObject
{
    Q_OBJECT

    QTemporaryDir mDir;
    // Chosen in initTestCase but not created there. The first writers get a folder below it that
    // does not exist yet and have to make the whole path themselves.
    QString mstrExports; // outside Latin-1 on purpose
    // One list entry is one frame, so cutting a list with mid() cuts by frame. The lists hold 250,
    // 50, 50 and 100 frames, which initTestCase checks because the tests count on it.
    QList<QByteArray> mlH264, mlHevc, mlMjpeg, mlH264Small;
    // Ten seconds of 8 kHz mu-law, one byte a sample. A 40 ms frame goes with 320 bytes and a 20
    // ms packet has 160.
    QByteArray mabAudio;
    QString mstrWatermark;

    // Makes a writer with the settings common to the tests and connects its two signals to
    // apResult. The fields are set before the first frame, so a caller that wants others has to
    // change them before feeding. The test object is the parent and would free a writer that a
    // failed check left behind.
    tcClipExporter *newWriter(const QString &astrDir, int aiContainer, tsResult *apResult,
                              const QString &astrSite = kSite)
    {
        auto *w = new tcClipExporter(astrSite, this);
        w->mstrExportDir = astrDir;
        w->miContainer = aiContainer;
        w->mdtStart = kStart;
        // Needed for astrDir to count at all: with the flag set, the clip goes to the captures
        // folder, as liveCaptureGoesToCaptures shows.
        w->mbLiveCapture = false;
        // Writer and test object live in the same thread, so the handler runs inside the emitting
        // call. That is why tests can read the result right after slot_endExport() without
        // spinning an event loop.
        connect(w, &tcClipExporter::sig_exportComplete, this,
                [apResult](const QString &, bool ok, const QString &reason, const QString &path) {
                    apResult->mbCalled = true;
                    apResult->mbSuccess = ok;
                    apResult->mstrReason = reason;
                    apResult->mstrPath = path;
                });
        connect(w, &tcClipExporter::sig_exportProgress, this,
                [apResult](qint64 l, const QString &) { apResult->mlProgress += l; });
        return w;
    }

    // This program run as a child in a role (CQ_CLIP_CHILD) with more variables; the child
    // prints its result as the last line of its output, fields separated by '|'.
    // A child that could not make its mount namespace (exit 4) skips the test; any other failure fails it.
#define VERIFY_NAMESPACED_RUN(run)                                                                        \
    do {                                                                                                  \
        if ((run).miExit == 4)                                                                            \
            QSKIP(qPrintable(QStringLiteral("%1 needs a mount namespace: run as root").arg((run).mstrOut))); \
        QVERIFY2((run).miExit == 0, qPrintable((run).mstrOut + (run).mstrErr));                            \
    } while (0)
    // What came back from a child. miExit stays -1 if the child did not finish, so a check for 0
    // fails and prints mstrErr.
    struct tsChildRun {
        int miExit = -1;
        QString mstrOut, mstrErr;
        QStringList mlResult;
    };
    // Starts this same executable again with CQ_CLIP_CHILD set, which makes main() branch into
    // clipChild. It blocks until the child ends, for two minutes at the most.
    static tsChildRun runChild(const QString &astrRole, const QList<QPair<QString, QString>> &alVars)
    {
        QProcess p;
        // The child inherits what initTestCase put into the environment, among it the temporary
        // and configuration folders. The caller's variables go in last and so can replace an
        // inherited one, as the TMPDIR of the "aside" role does.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CQ_CLIP_CHILD"), astrRole);
        for (const auto &v : alVars)
            env.insert(v.first, v.second);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), QStringList());
        tsChildRun run;
        if (!p.waitForFinished(120000)) {
            // The second wait collects the killed process before the QProcess object goes out of
            // scope.
            p.kill();
            p.waitForFinished(5000);
            run.mstrErr = QStringLiteral("child did not end within 120 s");
            return run;
        }
        run.miExit = p.exitCode();
        // Trimming drops the final newline; without it the last line taken below would be empty.
        run.mstrOut = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        run.mstrErr = QString::fromUtf8(p.readAllStandardError());
        // Empty fields are kept, so "true||/e/a.mkv" gives three entries with an empty reason in
        // the middle, and a trailing '|' still counts as a field. Tests compare the number of
        // entries before they read them.
        run.mlResult = run.mstrOut.split(QLatin1Char('\n')).last().split(QLatin1Char('|'));
        return run;
    }

    // Frames every 40 ms from kBase (unless aTimes gives them), two 20 ms audio packets per frame.
    static void feed(tcClipExporter *apWriter, const QList<QByteArray> &alUnits, AVCodecID aeCodec,
                     const QByteArray &aabAudio, const QList<quint32> &alTimes = {})
    {
        // Guards against a writer that is deleted while it is being fed; both loops stop as soon
        // as the pointer has gone null.
        QPointer<tcClipExporter> w(apWriter);
        int nAudio = 0;
        for (int i = 0; i < alUnits.size() && w; ++i) {
            // 3600 ticks of the 90 kHz clock are 40 ms. The sum is unsigned and may wrap, which is
            // wanted. A caller's own list must have one stamp for each unit.
            const quint32 ts = alTimes.isEmpty() ? kBase + quint32(i) * 3600u : alTimes.at(i);
            w->slot_updateVideo(alUnits.at(i), ts, aeCodec, qlonglong(i) * 40);
            // Audio follows the video: after frame i the first (i + 1) * 320 bytes have been sent,
            // so frame 0 brings bytes 0 to 319 in two packets. With empty audio the bound is 0 and
            // no packet is sent.
            const int nUntil = qMin(aabAudio.size(), (i + 1) * 320);
            while (w && nAudio < nUntil) {
                const int n = qMin(160, nUntil - nAudio);
                w->slot_updateAudio(aabAudio.mid(nAudio, n));
                nAudio += n;
            }
        }
    }

    // The clip named by a failure reason ("<text> The finished clip stays at <path>"), when it exists.
    static QString keptPlace(const QString &astrReason, const QString &astrText)
    {
        // The text has to match to the letter, so one call checks both the cause and the kept
        // file.
        const QString prefix = astrText + QStringLiteral(" The finished clip stays at ");
        const QString path = astrReason.startsWith(prefix) ? astrReason.mid(prefix.size()) : QString();
        // An empty result means another reason or a named file that is not there. Callers treat
        // both as a failure and print the whole reason.
        return QFileInfo(path).isFile() ? path : QString();
    }

    // Hidden files are listed because the writer's temporary names begin with a dot. Folders are
    // left out and so are links to nothing, which Qt lists with the System filter;
    // finalNameTakenUnseen relies on that. A missing folder gives an empty list.
    QStringList leftovers(const QString &astrDir)
    {
        return QDir(astrDir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(mDir.isValid());
        // Moves the temporary folder into this test's own directory before any writer exists, so
        // what is written aside goes away with it.
        qputenv("TMPDIR", mDir.filePath(QStringLiteral("tmp")).toUtf8());
        QDir().mkpath(mDir.filePath(QStringLiteral("tmp")));
        // The documents folder of this test.
        QDir().mkpath(mDir.filePath(QStringLiteral("config")));
        QFile dirs(mDir.filePath(QStringLiteral("config/user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        // The user-dirs format QStandardPaths reads the documents folder from. Without it, live
        // captures of this test would land in the real documents folder of whoever runs it.
        dirs.write("XDG_DOCUMENTS_DIR=\"" + mDir.filePath(QStringLiteral("Documents")).toUtf8() + "\"\n");
        dirs.close();
        // Set once the file is complete and closed, so the first lookup of the documents folder
        // already finds the entry.
        qputenv("XDG_CONFIG_HOME", mDir.filePath(QStringLiteral("config")).toUtf8());
        QDir().mkpath(mDir.filePath(QStringLiteral("Documents")));

        mstrExports = mDir.filePath(QStringLiteral("Экспорт Ü"));
        const QString h264 = mDir.filePath(QStringLiteral("in.h264"));
        const QString hevc = mDir.filePath(QStringLiteral("in.hevc"));
        const QString mjpeg = mDir.filePath(QStringLiteral("in.mjpeg"));
        const QString small = mDir.filePath(QStringLiteral("small.h264"));
        QVERIFY(makeVideo(h264, QStringLiteral("h264"), 1280, 720, 250));
        QVERIFY(makeVideo(hevc, QStringLiteral("hevc"), 640, 360, 50, 25));
        QVERIFY(makeVideo(mjpeg, QStringLiteral("mjpeg"), 640, 360, 50));
        QVERIFY(makeVideo(small, QStringLiteral("h264"), 320, 240, 100, 25));
        mlH264 = readUnits(h264, "h264");
        mlHevc = readUnits(hevc, "hevc");
        mlMjpeg = readUnits(mjpeg, "mjpeg");
        mlH264Small = readUnits(small, "h264");
        // The counts are checked here because later tests use fixed numbers. A split that joined
        // or dropped a frame would otherwise show up there as a fault of the writer.
        QCOMPARE(mlH264.size(), 250);
        QCOMPARE(mlHevc.size(), 50);
        QCOMPARE(mlMjpeg.size(), 50);
        QCOMPARE(mlH264Small.size(), 100);
        mabAudio = makeMulaw(10);
        QCOMPARE(mabAudio.size(), 80000);

        // Twice as wide as high, which the watermark test uses to work out the width. Full magenta
        // gives it a colour that can be told from the picture around it.
        QImage wmk(200, 100, QImage::Format_ARGB32);
        wmk.fill(QColor(255, 0, 255));
        mstrWatermark = mDir.filePath(QStringLiteral("wmk.png"));
        QVERIFY(wmk.save(mstrWatermark));
    }

    void remux_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("container");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The rows show the meaning of the container index: 0 asks for MKV, 1 for AVI, 2 for MOV,
        // and 3 leaves the choice to the writer, which takes AVI.
        QTest::newRow("h264 mkv") << "h264" << 0 << ".mkv" << "h264" << 250 << 1280 << 720;
        QTest::newRow("h264 avi") << "h264" << 1 << ".avi" << "h264" << 250 << 1280 << 720;
        QTest::newRow("h264 mov") << "h264" << 2 << ".mov" << "h264" << 250 << 1280 << 720;
        QTest::newRow("h264 default") << "h264" << 3 << ".avi" << "h264" << 250 << 1280 << 720;
        // HEVC in its source coding goes into MKV whatever was asked for, so the extension
        // expected here differs from the requested container.
        QTest::newRow("hevc asks avi, gets mkv") << "hevc" << 1 << ".mkv" << "hevc" << 50 << 640 << 360;
        QTest::newRow("hevc mov, gets mkv") << "hevc" << 2 << ".mkv" << "hevc" << 50 << 640 << 360;
        QTest::newRow("mjpeg default") << "mjpeg" << 3 << ".avi" << "mjpeg" << 50 << 640 << 360;
        QTest::newRow("mjpeg mov") << "mjpeg" << 2 << ".mov" << "mjpeg" << 50 << 640 << 360;
    }

    // Feeds a whole input without re-encoding and checks the file from outside: name, codec, size,
    // frame count, length of picture and sound, and a full decode.
    void remux()
    {
        QFETCH(QString, source);
        QFETCH(int, container);
        QFETCH(QString, ext);
        QFETCH(QString, codec);
        QFETCH(int, frames);
        QFETCH(int, width);
        QFETCH(int, height);
        // A folder for each row, because "h264 avi" and "h264 default" would otherwise want the
        // same file name.
        const QString strDir = mstrExports + QLatin1Char('/') + QTest::currentDataTag();
        const QList<QByteArray> &units = source == "h264" ? mlH264 : source == "hevc" ? mlHevc : mlMjpeg;
        const AVCodecID id = source == "h264" ? AV_CODEC_ID_H264 : source == "hevc" ? AV_CODEC_ID_HEVC : AV_CODEC_ID_MJPEG;
        // Sound for exactly the frames fed: 250 frames take all 80000 bytes, 50 frames take 16000.
        const QByteArray audio = mabAudio.left(units.size() * 320);

        tsResult r;
        // Counted relative to what is already running. The count has to rise when the writer is
        // made and fall when it is ended, not later when the object is deleted.
        const int nActive = tcClipExporter::activeExports();
        tcClipExporter *w = newWriter(strDir, container, &r);
        QCOMPARE(tcClipExporter::activeExports(), nActive + 1);
        feed(w, units, id, audio);
        w->slot_endExport();
        QCOMPARE(tcClipExporter::activeExports(), nActive);
        delete w;

        QVERIFY(r.mbCalled);
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
        QCOMPARE(r.mstrReason, QString());
        QCOMPARE(r.mstrPath, strDir + QLatin1Char('/') + kStem + ext);
        QCOMPARE(leftovers(strDir), QStringList{kStem + ext}); // no temporary file left
        QCOMPARE(r.mlProgress, qint64(units.size() - 1) * 40);

        const tsProbe p = probe(r.mstrPath);
        QVERIFY(p.isValid());
        QCOMPARE(p.mVideo.value("codec_name").toString(), codec);
        QCOMPARE(p.mVideo.value("width").toInt(), width);
        QCOMPARE(p.mVideo.value("height").toInt(), height);
        QCOMPARE(p.mVideo.value("nb_read_frames").toString().toInt(), frames);
        const double duration = seconds(p.mFormat, "duration");
        QVERIFY2(qAbs(duration - frames * 0.04) <= 0.1, qPrintable(QString::number(duration)));
        QCOMPARE(p.mAudio.value("codec_name").toString(), QStringLiteral("pcm_mulaw"));
        QCOMPARE(p.mAudio.value("sample_rate").toString(), QStringLiteral("8000"));
        // Audio lasts as long as the video: its samples counted in the container's own time base.
        QByteArray out;
        // The end of the sound is the largest start plus duration over all audio packets. This
        // does not depend on the container's stream header; for 50 frames it has to come out near
        // 2.0 s.
        QVERIFY(run(QStringLiteral("ffprobe"),
                    {"-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time,duration_time", "-of",
                     "csv=p=0", r.mstrPath},
                    &out));
        double audioEnd = 0;
        for (const QByteArray &line : out.split('\n')) {
            const QList<QByteArray> f = line.split(',');
            // Skips the empty piece behind the last newline, which has no second field.
            if (f.size() >= 2)
                audioEnd = qMax(audioEnd, f[0].toDouble() + f[1].toDouble());
        }
        QVERIFY2(qAbs(audioEnd - frames * 0.04) <= 0.1, qPrintable(QString::number(audioEnd)));
        QCOMPARE(decodeErrors(r.mstrPath), QByteArray());
    }

    void watermark_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("container");
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("top");
        QTest::addColumn<QString>("ext");
        QTest::newRow("h264 avi bottom right") << "h264" << 1 << false << false << ".avi";
        QTest::newRow("h264 mkv top left") << "h264" << 0 << true << true << ".mkv";
        // With a watermark the picture is coded anew as MPEG-4, so the rule that sends HEVC to MKV
        // no longer applies and AVI is kept.
        QTest::newRow("hevc honours avi") << "hevc" << 1 << false << true << ".avi";
        QTest::newRow("mjpeg mov") << "mjpeg" << 2 << true << false << ".mov";
    }

    void watermark()
    {
        QFETCH(QString, source);
        QFETCH(int, container);
        QFETCH(bool, left);
        QFETCH(bool, top);
        QFETCH(QString, ext);
        const QString strDir = mstrExports + QStringLiteral("/wmk ") + QTest::currentDataTag();
        const bool bH264 = source == "h264";
        // Thirty frames are enough to see whether the encoder gives back the frames it still holds
        // at the end, and they keep the re-encoding short.
        const QList<QByteArray> units = (bH264 ? mlH264 : source == "hevc" ? mlHevc : mlMjpeg).mid(0, 30);
        const AVCodecID id = bH264 ? AV_CODEC_ID_H264 : source == "hevc" ? AV_CODEC_ID_HEVC : AV_CODEC_ID_MJPEG;
        const int W = bH264 ? 1280 : 640, H = bH264 ? 720 : 360;

        tsResult r;
        tcClipExporter *w = newWriter(strDir, container, &r);
        // The watermark fields are read when the clip is set up, so they are filled in before the
        // first frame is fed.
        w->mbWatermark = true;
        w->mstrWatermarkFile = mstrWatermark;
        w->mbWmkLeft = left;
        w->mbWmkTop = top;
        w->miQuality = 3;
        feed(w, units, id, mabAudio.left(units.size() * 320));
        w->slot_endExport();
        delete w;
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
        QCOMPARE(r.mstrPath, strDir + QLatin1Char('/') + kStem + ext);
        const tsProbe p = probe(r.mstrPath);
        QCOMPARE(p.mVideo.value("codec_name").toString(), QStringLiteral("mpeg4"));
        QCOMPARE(p.mVideo.value("nb_read_frames").toString().toInt(), units.size()); // the last frames drained
        QCOMPARE(decodeErrors(r.mstrPath), QByteArray());

        // The first picture: the image 10 % of the height high, 10 pixels from the chosen corner.
        const QImage out = tnMediaFixture::ffmpegFirstPicture({QStringLiteral("-i"), r.mstrPath}, W, H);
        QVERIFY(!out.isNull());
        // For 1280x720 the mark is 72 high and 144 wide, and at the bottom right it begins at x
        // 1280 - 144 - 10 = 1126 and y 720 - 72 - 10 = 638. For 640x360 it is 36 by 72.
        const int h = H / 10, wd = h * 2;
        const int x0 = left ? 10 : W - wd - 10, y0 = top ? 10 : H - h - 10;
        // Wide limits instead of the exact colour, because the picture went through a lossy
        // encoder and a colour conversion.
        auto isMagenta = [&](int x, int y) {
            const QRgb c = out.pixel(x, y);
            return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) > 200;
        };
        // Samples a grid three pixels inside the edges, where block artefacts cannot blur the mark
        // with the picture.
        for (int y = y0 + 3; y < y0 + h - 3; y += 4)
            for (int x = x0 + 3; x < x0 + wd - 3; x += 8)
                QVERIFY2(isMagenta(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        // Looks at one row four pixels above the mark and one just below it, to catch a mark that
        // is too high or misplaced. Less than a quarter of the points may look magenta, which
        // leaves room for colour bleeding: at 720 lines that is fewer than 38 of 152.
        int nOutside = 0, nMagentaOutside = 0;
        for (int x = x0 - 4; x < x0 + wd + 4; x += 2) {
            for (int y : {y0 - 4, y0 + h + 3}) {
                ++nOutside;
                nMagentaOutside += isMagenta(x, y);
            }
        }
        QVERIFY2(nMagentaOutside * 4 < nOutside, qPrintable(QString::number(nMagentaOutside)));
    }

    // With the event loop running, the watermark is prepared and encoded on the worker while frames
    // keep coming, and the end mark finishes the clip once the worker has drained, then the writer goes.
    void watermarkWithEventLoop()
    {
        const QString strDir = mstrExports + QStringLiteral("/wmk loop");
        tsResult r;
        // A guarded pointer, since this writer is expected to delete itself after the end mark and
        // the test waits for exactly that.
        QPointer<tcClipExporter> w = newWriter(strDir, 0, &r);
        w->mbWatermark = true;
        w->mstrWatermarkFile = mstrWatermark;
        const QList<QByteArray> units = mlH264Small.mid(0, 60);
        for (int i = 0; i < units.size(); ++i) {
            w->slot_updateVideo(units.at(i), kBase + quint32(i) * 3600u, AV_CODEC_ID_H264, i * 40);
            w->slot_updateAudio(mabAudio.mid(i * 320, 320));
            // Lets results from the worker thread reach the writer between frames. Without this
            // the test would only cover the path in which everything is caught up at the end.
            QCoreApplication::processEvents();
        }
        w->slot_updateVideo(QByteArray(), 0, AV_CODEC_ID_NONE, 0); // the stream's end mark
        // Ended and finished are two states: the writer counts as ended with the mark, while the
        // completion is signalled later, after the encoder has drained.
        QVERIFY(w->isEnded());
        QTRY_VERIFY_WITH_TIMEOUT(r.mbCalled, 120000);
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 20000);
        const tsProbe p = probe(r.mstrPath);
        QCOMPARE(p.mVideo.value("codec_name").toString(), QStringLiteral("mpeg4"));
        QCOMPARE(p.mVideo.value("nb_read_frames").toString().toInt(), units.size());
        QCOMPARE(decodeErrors(r.mstrPath), QByteArray());
    }

    // Closing the client ends every running writer and returns once each clip is finished, also a
    // watermarked one, whose encoder drains on the worker after the end was asked for.
    void endAllFinishesEveryClip()
    {
        // This also checks the tests before it, since a writer they left running would be counted
        // here and be ended by endAll() below.
        QCOMPARE(tcClipExporter::activeExports(), 0); // every earlier writer has ended
        const QString strDir = mstrExports + QStringLiteral("/end all");
        tsResult rPlain, rMarked, rEmpty;
        // All three write to one folder, so each has its own site name to keep the final names
        // apart.
        QPointer<tcClipExporter> plain = newWriter(strDir, 1, &rPlain, QStringLiteral("A"));
        QPointer<tcClipExporter> marked = newWriter(strDir, 0, &rMarked, QStringLiteral("B"));
        QPointer<tcClipExporter> empty = newWriter(strDir, 1, &rEmpty, QStringLiteral("C"));
        marked->mbWatermark = true;
        marked->mstrWatermarkFile = mstrWatermark;
        const QList<QByteArray> units = mlH264Small.mid(0, 60);
        for (int i = 0; i < units.size(); ++i) {
            // The third writer is left without a single frame. It has to be ended and reported
            // like the others, though without a file.
            for (tcClipExporter *w : {plain.data(), marked.data()})
                w->slot_updateVideo(units.at(i), kBase + quint32(i) * 3600u, AV_CODEC_ID_H264, i * 40);
            QCoreApplication::processEvents();
        }
        // None may have finished by itself, or the call below would prove nothing.
        QVERIFY(!rPlain.mbCalled && !rMarked.mbCalled && !rEmpty.mbCalled);
        QCOMPARE(tcClipExporter::activeExports(), 3);

        QVERIFY(tcClipExporter::endAll(120000));
        QCOMPARE(tcClipExporter::activeExports(), 0);
        for (const tsResult *r : {&rPlain, &rMarked}) {
            QVERIFY2(r->mbSuccess, qPrintable(r->mstrReason));
            QCOMPARE(probe(r->mstrPath).mVideo.value("nb_read_frames").toString().toInt(), units.size());
        }
        QVERIFY(rEmpty.mbCalled && !rEmpty.mbSuccess); // nothing came: nothing is kept
        QCOMPARE(leftovers(strDir).size(), 2);
        // The pointers are guarded, so a writer that has already deleted itself reads as null here
        // and the delete does nothing.
        delete plain.data();
        delete marked.data();
        delete empty.data();
    }

    // A watermark that cannot be set up leaves the clip in the source coding (and the source's
    // container choice), playable throughout.
    void watermarkFailureKeepsSourceCoding()
    {
        const QString strDir = mstrExports + QStringLiteral("/wmk missing");
        for (bool hevc : {false, true}) {
            tsResult r;
            tcClipExporter *w = newWriter(strDir, 1, &r, hevc ? QStringLiteral("B") : QStringLiteral("A"));
            w->mbWatermark = true;
            w->mstrWatermarkFile = mDir.filePath(QStringLiteral("no-such.png"));
            // The warning has to be announced before the frame that causes it. Qt Test also fails
            // the test if an announced message does not come, so this checks that the set-up
            // really failed.
            QTest::ignoreMessage(QtWarningMsg, "tcClipExporter: error initializing watermarking");
            feed(w, (hevc ? mlHevc : mlH264Small).mid(0, 30), hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, QByteArray());
            w->slot_endExport();
            delete w;
            QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
            // Both ask for AVI. With no re-encoding the source's own rule is back in force, so
            // HEVC ends up in MKV, unlike in the watermark test.
            QVERIFY(r.mstrPath.endsWith(hevc ? ".mkv" : ".avi"));
            const tsProbe p = probe(r.mstrPath);
            QCOMPARE(p.mVideo.value("codec_name").toString(), hevc ? QStringLiteral("hevc") : QStringLiteral("h264"));
            QCOMPARE(p.mVideo.value("nb_read_frames").toString().toInt(), 30);
            // No sound was fed. The file may have no audio stream or an empty one, and either is
            // accepted.
            QVERIFY(p.mAudio.isEmpty() || p.mAudio.value("nb_read_frames").toString().toInt() == 0);
            QCOMPARE(decodeErrors(r.mstrPath), QByteArray());
        }
    }

    void nothingWritten_data()
    {
        QTest::addColumn<QList<QByteArray>>("units");
        QTest::addColumn<int>("codec");
        // The input has its key frames at 0 and 25, so frames 1 to 20 depend on a picture the
        // writer has not seen.
        QList<QByteArray> pFrames = mlH264Small.mid(1, 20); // between two key frames
        QTest::newRow("h264 without key frame") << pFrames << int(AV_CODEC_ID_H264);
        QTest::newRow("h264 AUD + P slice") << QList<QByteArray>{unit({9, 1}, false), unit({9, 1}, false)}
                                            << int(AV_CODEC_ID_H264);
        QTest::newRow("h264 SEI + P slice") << QList<QByteArray>{unit({6, 1}, false), unit({6, 1}, false)}
                                            << int(AV_CODEC_ID_H264);
        // Parameter sets in front of a slice do not make it a key frame. A check that looks at the
        // first NAL unit alone would start the clip here.
        QTest::newRow("h264 SPS PPS + P slice") << QList<QByteArray>{unit({7, 8, 1}, false)} << int(AV_CODEC_ID_H264);
        // The opposite case: the slice is a key picture, but no SPS or PPS has come, so a decoder
        // could do nothing with it.
        QTest::newRow("h264 IDR without parameter sets") << QList<QByteArray>{unit({9, 5}, false), unit({1}, false)}
                                                        << int(AV_CODEC_ID_H264);
        QTest::newRow("hevc CRA without parameter sets") << QList<QByteArray>{unit({21}, true), unit({1}, true)}
                                                         << int(AV_CODEC_ID_HEVC);
        // Type 35 is an access unit delimiter and 39 a prefix SEI. Both may precede any picture
        // and say nothing about its kind.
        QTest::newRow("hevc AUD + TRAIL_R") << QList<QByteArray>{unit({35, 1}, true), unit({39, 1}, true)}
                                            << int(AV_CODEC_ID_HEVC);
        QTest::newRow("hevc VPS SPS PPS + TRAIL") << QList<QByteArray>{unit({32, 33, 34, 0}, true)}
                                                  << int(AV_CODEC_ID_HEVC);
        QTest::newRow("mpeg4 source refused") << QList<QByteArray>{unit({1}, false), unit({1}, false)}
                                              << int(AV_CODEC_ID_MPEG4);
        QTest::newRow("empty first frame") << QList<QByteArray>{QByteArray()} << int(AV_CODEC_ID_H264);
    }

    // No key frame: no file, the reason says so, the writer releases itself after an end frame.
    void nothingWritten()
    {
        QFETCH(QList<QByteArray>, units);
        QFETCH(int, codec);
        const QString strDir = mstrExports + QStringLiteral("/none");
        tsResult r;
        QPointer<tcClipExporter> w = newWriter(strDir, 0, &r);
        // The warning comes once for each frame, so one message is announced for each unit that
        // will be fed.
        if (codec == AV_CODEC_ID_MPEG4)
            for (int i = 0; i < units.size(); ++i)
                QTest::ignoreMessage(QtWarningMsg, "tcClipExporter: Unsupported codec ID in slot_updateVideo; was "
                                                   "the codec changed after init?");
        feed(w, units, AVCodecID(codec), mabAudio.left(4000));
        // The writer may already be gone after feeding; otherwise the end mark has to finish it.
        if (w)
            w->slot_updateVideo(QByteArray(), 0, AV_CODEC_ID_NONE, 0); // the stream's end mark
        QVERIFY(r.mbCalled);
        QVERIFY(!r.mbSuccess);
        QCOMPARE(r.mstrReason, QStringLiteral("Never received frames to write"));
        QCOMPARE(r.mstrPath, QString());
        QCOMPARE(leftovers(strDir), QStringList());
        // No event loop runs here, so a deleteLater() stays pending until its event is sent by
        // hand. Only then can the pointer show whether the writer let go of itself.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
    }

    void failedInitialisation()
    {
        tsResult r;
        // Index 4 is outside the range 0 to 3 the other tests use, so no output format can be
        // found for it.
        QPointer<tcClipExporter> w = newWriter(mstrExports + QStringLiteral("/bad"), 4, &r);
        // Taken after the writer was made, so it already includes it. The failure has to bring the
        // count down by one without slot_endExport() being called.
        const int nActive = tcClipExporter::activeExports();
        QTest::ignoreMessage(QtWarningMsg, "tcClipExporter: Could not determine output format");
        QTest::ignoreMessage(QtWarningMsg, "tcClipExporter: failed to initialize");
        w->slot_updateVideo(mlH264Small.first(), 1, AV_CODEC_ID_H264, 0);
        QCOMPARE(r.mstrReason, QStringLiteral("Failed to initiate export"));
        QVERIFY(!r.mbSuccess);
        QCOMPARE(r.mstrPath, QString());
        QCOMPARE(tcClipExporter::activeExports(), nActive - 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());

        // Ended before any frame.
        tsResult r2;
        tcClipExporter *w2 = newWriter(mstrExports, 0, &r2);
        // A writer that never saw a frame was never set up, so the reason is the one for a failed
        // start. In nothingWritten frames did arrive, and the reason is that none could be
        // written.
        w2->slot_endExport();
        QCOMPARE(r2.mstrReason, QStringLiteral("Failed to initiate export"));
        w2->slot_updateVideo(mlH264Small.first(), 1, AV_CODEC_ID_H264, 0); // ignored once ended
        delete w2;
    }

    // Jumps back, zero-length and short frames: a valid clip of the real frames, time going on.
    void badTimestampsAndFrames()
    {
        const QString strDir = mstrExports + QStringLiteral("/timing");
        QList<QByteArray> units = mlH264Small;
        QList<quint32> times;
        // 90000 ticks are one second, so from frame 50 on the stamps lie 450000 ticks lower and
        // keep their 40 ms spacing.
        for (int i = 0; i < units.size(); ++i)
            times << kBase + quint32(i) * 3600u - (i >= 50 ? 90000u * 5 : 0u); // 5 s back at frame 50
        // A frame of nothing but zeros, and further down one of ten bytes. Each takes the stamp of
        // the frame it is put in front of, and both lists grow together because feed() pairs them
        // by index.
        units.insert(30, QByteArray(64, '\0'));
        times.insert(30, times.at(30));
        units.insert(60, QByteArray(10, '\0'));
        times.insert(60, times.at(60));
        tsResult r;
        tcClipExporter *w = newWriter(strDir, 2, &r);
        feed(w, units, AV_CODEC_ID_H264, QByteArray(), times);
        w->slot_endExport();
        delete w;
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
        const tsProbe p = probe(r.mstrPath);
        // 102 units went in. The two empty ones must not show up as frames.
        QCOMPARE(p.mVideo.value("nb_read_frames").toString().toInt(), 100);
        const double duration = seconds(p.mFormat, "duration");
        // 100 frames of 40 ms are 4.0 s. The step back may neither shorten the clip nor leave a
        // hole in it.
        QVERIFY2(duration > 3.9 && duration < 4.1, qPrintable(QString::number(duration)));
        QCOMPARE(decodeErrors(r.mstrPath), QByteArray());
    }

    // One key frame and the end: the clip is still written (the frame interval was never seen).
    void singleFrameClip()
    {
        tsResult r;
        tcClipExporter *w = newWriter(mstrExports + QStringLiteral("/single"), 2, &r);
        feed(w, mlH264Small.mid(0, 1), AV_CODEC_ID_H264, mabAudio.left(320));
        // feed() has already sent packets 0 and 1, so this goes on with 2 to 149. Together they
        // are 150 packets of 20 ms, 3 s of sound next to one picture.
        for (int i = 2; i < 150; ++i) // 3 s of audio and no second frame: the clip starts anyway
            w->slot_updateAudio(mabAudio.mid(i * 160, 160));
        w->slot_endExport();
        delete w;
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
        const tsProbe p = probe(r.mstrPath);
        QCOMPARE(p.mVideo.value("nb_read_frames").toString().toInt(), 1);
        QCOMPARE(p.mAudio.value("codec_name").toString(), QStringLiteral("pcm_mulaw"));
        QVERIFY2(seconds(p.mFormat, "duration") > 2.9, qPrintable(p.mFormat.value("duration").toString()));
        QCOMPARE(decodeErrors(r.mstrPath), QByteArray());
    }

    // An export's span ends the clip when the recorder sends more: video and sound up to its end,
    // counted from the first frame the stream delivered.
    void spanEndsTheClip_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("first"); // the first frame of the input fed
        QTest::addColumn<int>("spanMs");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("videoS");
        QTest::addColumn<double>("audioS");
        QTest::newRow("h264, 4 s sent for 2 s") << "h264" << 0 << 2000 << 50 << 2.0 << 2.0;
        // Frame 50 starts at 2000 ms, before the span ends at 2010, so it is kept and shows for
        // its full 40 ms: 51 frames, 2.04 s. Sound can be cut closer and stops at 2.01 s.
        QTest::newRow("h264, span ends between frames") << "h264" << 0 << 2010 << 51 << 2.04 << 2.01;
        // Feeding begins at frame 10 and the next key frame is frame 25, 15 frames or 0.6 s later.
        // The span counts from the first frame delivered, so 1.4 s of it are left: 35 frames.
        QTest::newRow("h264, first key frame after 0.6 s") << "h264" << 10 << 2000 << 35 << 1.4 << 1.4;
        QTest::newRow("mjpeg, 2 s sent for 1 s") << "mjpeg" << 0 << 1000 << 25 << 1.0 << 1.0;
    }

    void spanEndsTheClip()
    {
        QFETCH(QString, source);
        QFETCH(int, first);
        QFETCH(int, spanMs);
        QFETCH(int, frames);
        QFETCH(double, videoS);
        QFETCH(double, audioS);
        const bool bMjpeg = source == QLatin1String("mjpeg");
        const QList<QByteArray> units = (bMjpeg ? mlMjpeg : mlH264Small).mid(first);
        tsResult r;
        // The rows share a folder and a container, so the row's name serves as the site to keep
        // the files apart.
        tcClipExporter *w = newWriter(mstrExports + QStringLiteral("/span"), 0, &r, QTest::currentDataTag());
        // Set before the first frame, from which the span is counted.
        w->mlSpanMs = spanMs;
        // More picture and sound than the span allows is sent, and slot_endExport() is not called.
        // The writer has to stop by itself.
        feed(w, units, bMjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264, mabAudio);
        QVERIFY(w->isEnded()); // ended by the frame at the span's end, not by the stream
        delete w;
        QVERIFY(r.mbCalled);
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
        const tsProbe p = probe(r.mstrPath);
        QCOMPARE(p.mVideo.value("nb_read_frames").toString().toInt(), frames);
        const double video = packetSpan(r.mstrPath, "v").mdSeconds, audio = packetSpan(r.mstrPath, "a").mdSeconds;
        QVERIFY2(qAbs(video - videoS) < 0.002, qPrintable(QString::number(video)));
        QVERIFY2(qAbs(audio - audioS) < 0.002, qPrintable(QString::number(audio)));
        QVERIFY2(seconds(p.mFormat, "duration") <= videoS + 0.01, qPrintable(p.mFormat.value("duration").toString()));
        QCOMPARE(decodeErrors(r.mstrPath), QByteArray());
    }

    // A clip that cannot reach the export folder is kept where it was written, and the reason says where.
    void unwritableDestination()
    {
        tsResult r;
        // No folder can be made below /proc, not even by root, so the test works whichever user
        // runs it.
        tcClipExporter *w = newWriter(QStringLiteral("/proc/cq-no-such/exports"), 0, &r);
        feed(w, mlH264Small.mid(0, 10), AV_CODEC_ID_H264, QByteArray());
        w->slot_endExport();
        delete w;
        QVERIFY(!r.mbSuccess);
        const QString kept = keptPlace(r.mstrReason, QStringLiteral("Failed to access export directory."));
        QVERIFY2(!kept.isEmpty(), qPrintable(r.mstrReason));
        QCOMPARE(probe(kept).mVideo.value("nb_read_frames").toString().toInt(), 10);
        QFile::remove(kept);
    }

    void secondExportOfSameNameFails()
    {
        const QString strDir = mstrExports + QStringLiteral("/twice");
        tsResult r1, r2;
        tcClipExporter *w1 = newWriter(strDir, 0, &r1);
        // Both writers are open at the same time with the same final name, so they also must not
        // share a temporary file.
        tcClipExporter *w2 = newWriter(strDir, 0, &r2);
        feed(w1, mlH264Small.mid(0, 30), AV_CODEC_ID_H264, QByteArray());
        feed(w2, mlH264Small.mid(0, 10), AV_CODEC_ID_H264, QByteArray());
        w1->slot_endExport();
        // Measured before the second writer ends, to show later that its attempt left the first
        // clip alone.
        const qint64 nFirst = QFileInfo(r1.mstrPath).size();
        w2->slot_endExport();
        delete w1;
        delete w2;
        QVERIFY(r1.mbSuccess);
        QVERIFY(!r2.mbSuccess);
        const QString kept = keptPlace(r2.mstrReason, kNameTaken);
        QVERIFY2(!kept.isEmpty(), qPrintable(r2.mstrReason));
        QCOMPARE(QFileInfo(kept).absolutePath(), QFileInfo(r1.mstrPath).absolutePath());
        // On a refused move the path reported is still the name that was wanted; where the clip
        // really lies is told by the reason.
        QCOMPARE(r2.mstrPath, r1.mstrPath);
        QCOMPARE(QFileInfo(r1.mstrPath).size(), nFirst);
        QCOMPARE(probe(r1.mstrPath).mVideo.value("nb_read_frames").toString().toInt(), 30);
        QCOMPARE(probe(kept).mVideo.value("nb_read_frames").toString().toInt(), 10); // complete, not lost
        QFile::remove(kept);
    }

    // The final name is taken by something a look does not see (a link to nothing, like a name that
    // another writer moves into place just then): the move itself refuses it, the clip stays whole
    // under its temporary name, which the reason gives, and what holds the name is left as it was.
    void finalNameTakenUnseen()
    {
        const QString strDir = mstrExports + QStringLiteral("/unseen");
        QVERIFY(QDir().mkpath(strDir));
        const QString strFinal = strDir + QLatin1Char('/') + kStem + QStringLiteral(".mkv");
        const QString strGone = strDir + QStringLiteral("/gone");
        // A check for existence follows the link and finds nothing, yet the name is taken. Only
        // the move itself can notice this.
        QVERIFY(QFile::link(strGone, strFinal));
        tsResult r;
        tcClipExporter *w = newWriter(strDir, 0, &r);
        feed(w, mlH264Small.mid(0, 10), AV_CODEC_ID_H264, QByteArray());
        w->slot_endExport();
        delete w;
        QVERIFY(!r.mbSuccess);
        QCOMPARE(r.mstrPath, strFinal);
        const QString kept = keptPlace(r.mstrReason, kNameTaken);
        QVERIFY2(!kept.isEmpty(), qPrintable(r.mstrReason));
        QCOMPARE(probe(kept).mVideo.value("nb_read_frames").toString().toInt(), 10);
        QVERIFY(QFileInfo(strFinal).isSymLink());
        // Had the clip been written through the link, the file it points to would exist now.
        QVERIFY(!QFileInfo::exists(strGone));
        QCOMPARE(leftovers(strDir), QStringList{QFileInfo(kept).fileName()});
        QFile::remove(kept);
    }

    // Writers in several processes end clips of one name at the same moment, round after round: one
    // move succeeds, every other writer fails naming its kept file, and every file is byte for byte
    // the clip its writer made (AVI holds no time or random id, so equal input gives equal bytes).
    // Also on a file system with neither hard links nor the no-replace flag, where the clip is copied.
    // CQ_CLIP_RACE_ROUNDS sets the rounds of every row.
    void concurrentExportsOfOneName_data()
    {
        QTest::addColumn<int>("processes");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<bool>("plain");
        // Unset gives 0, which selects the defaults below: 60 rounds for two writers and 30 for
        // eight.
        const int n = qEnvironmentVariableIntValue("CQ_CLIP_RACE_ROUNDS");
        for (const bool plain : {false, true}) {
            const char *fs = plain ? ", plain file system" : "";
            QTest::addRow("two processes%s", fs) << 2 << (n > 0 ? n : 60) << plain;
            QTest::addRow("eight processes%s", fs) << 8 << (n > 0 ? n : 30) << plain;
        }
    }

    void concurrentExportsOfOneName()
    {
        QFETCH(int, processes);
        QFETCH(int, rounds);
        QFETCH(bool, plain);
        const QString strDir = mstrExports + QStringLiteral("/race ") + QTest::currentDataTag();
        QVERIFY(QDir().mkpath(strDir));
        // An unreadable file gives an empty hash, which differs from every reference and so counts
        // as a fault.
        const auto hashOf = [](const QString &astrPath) {
            QFile f(astrPath);
            return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1)
                                               : QByteArray();
        };
        // Writer k writes 10 + k frames.
        QList<QByteArray> clips;
        // Makes the reference clips one after the other without any contest. Each has another
        // number of frames, so a hash tells whose clip a file holds: writer 0 has 10 frames,
        // writer 7 has 17.
        for (int k = 0; k < processes; ++k) {
            tsResult r;
            tcClipExporter *w = newWriter(strDir + QStringLiteral("/ref"), 1, &r);
            feed(w, mlH264Small.mid(0, 10 + k), AV_CODEC_ID_H264, QByteArray());
            w->slot_endExport();
            delete w;
            QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
            clips << hashOf(r.mstrPath);
            QVERIFY(QFile::remove(r.mstrPath));
        }
        // rmdir only removes an empty folder, so this also proves that the reference writers left
        // no temporary files.
        QVERIFY(QDir().rmdir(strDir + QStringLiteral("/ref")));

        std::vector<std::unique_ptr<QProcess>> children;
        for (int k = 0; k < processes; ++k) {
            auto p = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("CQ_CLIP_CHILD", "race");
            env.insert("CQ_CLIP_DIR", strDir);
            env.insert("CQ_CLIP_INPUT", mDir.filePath(QStringLiteral("small.h264")));
            env.insert("CQ_CLIP_FRAMES", QString::number(10 + k));
            env.insert("CQ_CLIP_ROUNDS", QString::number(rounds));
            // Set for the children alone. The reference clips above were moved by this process
            // without the restriction.
            if (plain)
                env.insert("CQ_CLIP_PLAIN_FS", strDir);
            env.insert("QT_LOGGING_RULES", "*.debug=false");
            p->setProcessEnvironment(env);
            // The child's standard output carries the protocol lines and has to stay separate, so
            // its error output goes straight to that of the test.
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(p->waitForStarted(20000));
            children.push_back(std::move(p));
        }
        // Waits for a complete line, as a read may bring only part of one. A child that died or
        // hangs gives a null string, which fails the comparison at the caller.
        const auto readLine = [](QProcess &aProcess) {
            while (!aProcess.canReadLine())
                if (!aProcess.waitForReadyRead(120000))
                    return QString();
            return QString::fromUtf8(aProcess.readLine()).trimmed();
        };
        QStringList faults;
        QSet<int> faultRounds;
        int nRefused = 0, nPlaced = 0;
        for (int round = 0; round < rounds; ++round) {
            // A barrier in two steps: first every child has its clip ready, then all are told to
            // end. Releasing one before the last is ready would take the contest out of the round.
            for (auto &p : children)
                QCOMPARE(readLine(*p), QStringLiteral("ready"));
            for (auto &p : children)
                p->write("go\n");
            for (auto &p : children)
                QVERIFY(p->waitForBytesWritten(20000));
            // The children add the round to the start time, so each round fights for a new name:
            // round 5 for the one ending in 10-15-35.
            const QString strFinal = QDir::cleanPath(strDir + QLatin1Char('/') +
                                                     exportFileStem(QStringLiteral("Store-2-Lobby"), kStart.addSecs(round)) +
                                                     QStringLiteral(".avi"));
            int nSuccesses = 0;
            for (int k = 0; k < processes; ++k) {
                const QStringList result = readLine(*children.at(size_t(k))).split(QLatin1Char('|'));
                QCOMPARE(result.size(), 3);
                QCOMPARE(result.at(2), strFinal);
                // Faults are gathered instead of ending the test at the first one, so the summary
                // can say how many rounds were affected.
                const auto fault = [&](const QString &astrWhat) {
                    faults << QStringLiteral("round %1, writer %2: %3").arg(round).arg(k).arg(astrWhat);
                    faultRounds.insert(round);
                };
                if (result.at(0) == QLatin1String("true")) {
                    ++nSuccesses;
                    // More than one success or a mixed-up file would show here: the file in place
                    // must have the bytes of the very writer that reports success.
                    if (hashOf(strFinal) != clips.at(k))
                        fault(QStringLiteral("the clip in place is not its own"));
                    continue;
                }
                ++nRefused;
                const QString kept =
                    keptPlace(result.at(1), kNameTaken);
                if (kept.isEmpty())
                    fault(result.at(1));
                else if (hashOf(kept) != clips.at(k))
                    fault(QStringLiteral("the kept clip is not its own"));
            }
            nPlaced += nSuccesses;
            // No success would mean that every clip was refused, several that one replaced
            // another. Exactly one is right.
            if (nSuccesses != 1) {
                faults << QStringLiteral("round %1: %2 successes").arg(round).arg(nSuccesses);
                faultRounds.insert(round);
            }
        }
        for (auto &p : children) {
            QVERIFY(p->waitForFinished(60000));
            QCOMPARE(p->exitCode(), 0);
        }
        qInfo().noquote() << QStringLiteral("%1 rounds, %2 writers: %3 clips in place, %4 moves refused; %5 rounds "
                                            "with a fault")
                                 .arg(rounds)
                                 .arg(processes)
                                 .arg(nPlaced)
                                 .arg(nRefused)
                                 .arg(faultRounds.size());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 20).join(QLatin1Char('\n'))));
        // Nothing may get lost or be left over. Two writers over 60 rounds leave 120 files, 60
        // under final names and 60 kept under temporary ones.
        QCOMPARE(leftovers(strDir).size(), rounds * processes); // each round: its clip and the kept ones
    }

    // A clip file that cannot be made: the reason adds the system's own to "Failed to initiate export".
    // The folder is a read-only mount (in a mount namespace of the child's own), or one the child,
    // dropped to nobody when it starts as root, may enter but not write.
    void uncreatableClip_data()
    {
        QTest::addColumn<QString>("as");
        QTest::addColumn<QString>("cause");
        QTest::newRow("read-only folder") << "readonly" << "Read-only file system";
        QTest::newRow("permission denied") << "nobody" << "Permission denied";
    }

    void uncreatableClip()
    {
        QFETCH(QString, as);
        QFETCH(QString, cause);
        const QString strDir = mstrExports + QStringLiteral("/cannot ") + as;
        QVERIFY(QDir().mkpath(strDir));
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(mDir.path()).constData(), &st), 0);
        // Kept with its special bits, so the folder can be put back exactly as it was.
        const mode_t mode = st.st_mode & 07777;
        // Runs on every way out of the test, also when a check below returns early. The folder is
        // opened up a little for one row only, and the tests that follow use it too.
        const auto restore = qScopeGuard([&] { chmod(QFile::encodeName(mDir.path()).constData(), mode); });
        if (as == QLatin1String("nobody")) {
            // 0711 lets another user pass through the folder to a known path without listing it.
            // The temporary directory starts out closed to everyone but its owner.
            QCOMPARE(chmod(QFile::encodeName(mDir.path()).constData(), 0711), 0); // a way in for nobody
            // Takes the write permission from the owner as well, so the row also works when the
            // test is not run as root and the child stays the same user.
            QCOMPARE(chmod(QFile::encodeName(strDir).constData(), 0555), 0);
        }
        const tsChildRun run = runChild(QStringLiteral("create"), {{"CQ_CLIP_AS", as},
                                                                  {"CQ_CLIP_DIR", strDir},
                                                                  {"CQ_CLIP_INPUT", mDir.filePath(QStringLiteral("small.h264"))}});
        VERIFY_NAMESPACED_RUN(run);
        const QStringList result = run.mlResult;
        QCOMPARE(result.size(), 3);
        QCOMPARE(result.at(0), QStringLiteral("false"));
        // The writer names the folder and not its hidden temporary file, followed by the system's
        // text for the error.
        QCOMPARE(result.at(1), QStringLiteral("Failed to initiate export: %1: %2").arg(QDir::toNativeSeparators(strDir), cause));
        QCOMPARE(result.at(2), QString());
        QCOMPARE(leftovers(strDir), QStringList());
    }

    // A destination that could not be made at the start gets the clip written in a private folder; when
    // the destination can be made at the end and lies on another file system, the clip is copied in
    // beside its name first and then moved as any other. The destination is a tmpfs of the child's
    // own mount namespace.
    void clipWrittenAsideReachesItsFolder()
    {
        const QString strDir = mstrExports + QStringLiteral("/aside");
        const QString strTmp = mstrExports + QStringLiteral("/aside tmp");
        QVERIFY(QDir().mkpath(strDir));
        QVERIFY(QDir().mkpath(strTmp));
        const tsChildRun run = runChild(QStringLiteral("aside"),
                                        {{"CQ_CLIP_DIR", strDir},
                                         {"TMPDIR", strTmp},
                                         {"CQ_CLIP_INPUT", mDir.filePath(QStringLiteral("small.h264"))}});
        VERIFY_NAMESPACED_RUN(run);
        const QStringList result = run.mlResult;
        // The child has to report everything itself. Its mount is invisible from here, so this
        // process could neither probe the clip nor list the folder.
        QCOMPARE(result.size(), 5);
        QCOMPARE(result.at(0), QStringLiteral("true"));
        QCOMPARE(result.at(1), QString());
        const QString strFinal = kStem + QStringLiteral(".mkv");
        QCOMPARE(result.at(2), strDir + QStringLiteral("/x/clips/") + strFinal);
        QCOMPARE(result.at(3), QStringLiteral("10"));  // frames in the clip
        QCOMPARE(result.at(4), strFinal);              // all that is in its folder
        // Neither the clip written aside nor, checked below, the private folder around it may
        // remain in the temporary directory.
        QCOMPARE(leftovers(strTmp), QStringList());
        QCOMPARE(QDir(strTmp).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // On a file system with neither hard links nor the no-replace flag the clip is copied into its
    // name. A copy that fails (the disk fills: a tmpfs of the child's own with room for one clip; the
    // write-back fails) leaves nothing under that name, the clip stays whole, and the reason is named.
    void plainFileSystem_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("writeBackFails");
        QTest::addColumn<QString>("cause"); // empty: the clip reaches its name
        QTest::newRow("copied in") << false << false << "";
        QTest::newRow("no space left") << true << false << "No space left on device";
        QTest::newRow("write-back fails") << false << true << "Input/output error";
    }

    void plainFileSystem()
    {
        QFETCH(bool, full);
        QFETCH(bool, writeBackFails);
        QFETCH(QString, cause);
        const QString strDir = mstrExports + QStringLiteral("/plain ") + QTest::currentDataTag();
        QVERIFY(QDir().mkpath(strDir));
        // Enough frames to give a clip of many pages, so that a file system with room for one and
        // a half clips can be set up below.
        constexpr int kFrames = 50;
        QList<QPair<QString, QString>> vars{{"CQ_CLIP_DIR", strDir},
                                            {"CQ_CLIP_PLAIN_FS", strDir},
                                            {"CQ_CLIP_INPUT", mDir.filePath(QStringLiteral("in.h264"))},
                                            {"CQ_CLIP_FRAMES", QString::number(kFrames)}};
        if (writeBackFails)
            vars.append(qMakePair(QStringLiteral("CQ_CLIP_FSYNC_EIO"), QStringLiteral("1")));
        if (full) {
            // Room for the clip and half of it again (in pages, not enough for two).
            tsResult r;
            // A first clip is made only to learn its size; equal input gives an AVI of equal size
            // in the child.
            tcClipExporter *w = newWriter(strDir + QStringLiteral("/ref"), 1, &r);
            feed(w, mlH264.mid(0, kFrames), AV_CODEC_ID_H264, QByteArray());
            w->slot_endExport();
            delete w;
            QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
            const qint64 size = QFileInfo(r.mstrPath).size();
            // tmpfs hands out whole pages. With more than 16 of them the extra half is large
            // enough to hide rounding and still too small for a second clip.
            QVERIFY2(size > 16 * 4096, qPrintable(QString::number(size)));
            // A clip of 200000 bytes would get 300000: the temporary file fits, and its copy runs
            // out of space midway.
            vars.append(qMakePair(QStringLiteral("CQ_CLIP_TMPFS_SIZE"), QString::number(size + size / 2)));
            QVERIFY(QFile::remove(r.mstrPath) && QDir().rmdir(strDir + QStringLiteral("/ref")));
        }
        const tsChildRun run = runChild(QStringLiteral("plain"), vars);
        VERIFY_NAMESPACED_RUN(run);
        const QStringList result = run.mlResult;
        QCOMPARE(result.size(), 5);
        const QString strFinal = strDir + QLatin1Char('/') + kStem + QStringLiteral(".avi");
        const QString strPart = strDir + QStringLiteral("/.") + kStem + QStringLiteral(".avi.part");
        QCOMPARE(result.at(2), strFinal);
        // The child fills this field only if exactly one file is left, so a half-made copy beside
        // the clip shows up here as an empty value.
        QCOMPARE(result.at(3), QString::number(kFrames)); // frames in the clip where it ends up
        if (cause.isEmpty()) {
            QCOMPARE(result.at(0), QStringLiteral("true"));
            QCOMPARE(result.at(1), QString());
            QCOMPARE(result.at(4), QFileInfo(strFinal).fileName()); // all that is in the folder
            return;
        }
        QCOMPARE(result.at(0), QStringLiteral("false"));
        // The clip stays under its first temporary name, in the same folder, and the reason has to
        // give that path.
        QCOMPARE(result.at(1), QStringLiteral("Failed to move temporary file to export directory: %1.").arg(cause) +
                                   QStringLiteral(" The finished clip stays at ") + strPart);
        QCOMPARE(result.at(4), QFileInfo(strPart).fileName());
    }

    // A temporary name another writer holds is passed over for the next number, also when that writer
    // has moved its file away before anyone looks again (a dangling link: taken for the open, gone
    // for a look); what is there stays untouched.
    void takenTemporaryName_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("written");
        QTest::newRow("held") << QStringList{".part"} << QStringList() << ".1.part";
        QTest::newRow("held twice") << QStringList{".part", ".1.part"} << QStringList() << ".2.part";
        QTest::newRow("moved away meanwhile") << QStringList() << QStringList{".part"} << ".1.part";
    }

    void takenTemporaryName()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, links);
        QFETCH(QString, written);
        const QString strDir = mstrExports + QStringLiteral("/taken ") + QTest::currentDataTag();
        QVERIFY(QDir().mkpath(strDir));
        // The start of the hidden names. The writer tries this with ".part" first, then ".1.part",
        // ".2.part" and so on.
        const QString strHidden = strDir + QStringLiteral("/.") + kStem + QStringLiteral(".mkv");
        for (const QString &s : files) {
            QFile f(strHidden + s);
            // 12 is the length of the text, so a short write would fail here and not confuse the
            // comparison at the end.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("other writer") == 12);
        }
        for (const QString &s : links)
            QVERIFY(QFile::link(strDir + QStringLiteral("/gone"), strHidden + s));
        tsResult r;
        tcLogCapture log;
        tcClipExporter *w = newWriter(strDir, 0, &r);
        feed(w, mlH264Small.mid(0, 10), AV_CODEC_ID_H264, QByteArray());
        // The file is opened while the event loop runs, so the test waits for it. This has to come
        // before the end, because the move then takes the temporary name away again.
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(strHidden + written), qPrintable(log.lines().join(QLatin1Char('\n'))),
                                  60000);
        w->slot_endExport();
        delete w;
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason + QLatin1Char('\n') + log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(r.mstrPath, strDir + QLatin1Char('/') + kStem + QStringLiteral(".mkv"));
        QCOMPARE(probe(r.mstrPath).mVideo.value("nb_read_frames").toString().toInt(), 10);
        for (const QString &s : files) {
            QFile f(strHidden + s);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Another writer's file must be neither truncated nor appended to, which only its
            // contents can show.
            QCOMPARE(f.readAll(), QByteArray("other writer"));
        }
        for (const QString &s : links)
            QVERIFY(QFileInfo(strHidden + s).isSymLink());
        QVERIFY(!QFile::exists(strHidden + written));
    }

    // Device-supplied names cannot steer the file out of the export folder.
    void unsafeNamesStayInside_data()
    {
        QTest::addColumn<QString>("site");
        QTest::newRow("parent dirs") << QStringLiteral("../../x:1:../../y");
        // Both kinds of slash and a path from the root: none may act as a separator or replace the
        // export folder.
        QTest::newRow("slashes") << QStringLiteral("/etc/a\\b:2:c/d");
        QTest::newRow("leading dot, control") << QStringLiteral(".hidden\x01\x7f:3:\t");
        QTest::newRow("only dots") << QStringLiteral("..");
    }

    void unsafeNamesStayInside()
    {
        QFETCH(QString, site);
        const QString strDir = mstrExports + QStringLiteral("/names");
        tsResult r;
        tcClipExporter *w = newWriter(strDir, 1, &r, site);
        feed(w, mlH264Small.mid(0, 5), AV_CODEC_ID_H264, QByteArray());
        w->slot_endExport();
        delete w;
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
        const QFileInfo fi(r.mstrPath);
        // The file lies directly in the folder, so the name has not led upwards and has not made a
        // subfolder either.
        QCOMPARE(fi.absolutePath(), strDir);
        QVERIFY(!fi.fileName().startsWith(QLatin1Char('.')));
        QVERIFY(!fi.fileName().contains(QLatin1String("..")));
        for (const QChar c : fi.fileName())
            QVERIFY(c.unicode() >= 0x20 && c != QLatin1Char('\\'));
        QVERIFY(fi.exists());
        QFile::remove(r.mstrPath);
    }

    void liveCaptureGoesToCaptures()
    {
        // Rests on the documents folder initTestCase set up. If that had no effect, the test stops
        // here before it writes anywhere else.
        QVERIFY(tcClipExporter::exportDir().startsWith(mDir.filePath(QStringLiteral("Documents"))));
        QCOMPARE(tcClipExporter::exportDir(), QDir::cleanPath(mDir.filePath(QStringLiteral("Documents")) + "/" +
                                                               QCoreApplication::applicationName() + "/Exports"));
        tsResult r;
        tcClipExporter *w = newWriter(mstrExports + QStringLiteral("/ignored"), 3, &r);
        // Changed after newWriter and before the first frame. From then on the folder passed above
        // must be ignored.
        w->mbLiveCapture = true;
        feed(w, mlH264Small.mid(0, 10), AV_CODEC_ID_H264, QByteArray());
        w->slot_endExport();
        delete w;
        QVERIFY(r.mbSuccess);
        QCOMPARE(r.mstrPath, tcClipExporter::exportSubDir(true) + QLatin1Char('/') + kStem + ".avi");
        QCOMPARE(r.mlProgress, 0); // captures report no progress
        QVERIFY(!QDir(mstrExports + QStringLiteral("/ignored")).exists() ||
                leftovers(mstrExports + QStringLiteral("/ignored")).isEmpty());
    }

    // Frame sequences as streams and recorders deliver them: the clip lasts as long as the frames
    // really span (jumps and steps back made one interval), audio keeps to the video, and every
    // frame fed is either in the file or counted in the log.
    void frameSequences_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("container");
        QTest::addColumn<QList<quint32>>("stamps");
        // Where a frame belongs on an even time line. A lost frame leaves its number out, and a
        // jump does not move the numbers at all.
        QTest::addColumn<QList<int>>("places"); // each frame's place in the clip, in intervals
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("jumps");
        QTest::addColumn<int>("stepsBack");
        // 324000000 ticks. Added to stamps that already start close to the 32-bit limit, they
        // wrap, so the jump must be judged by the unsigned difference.
        const quint32 hour = 3600u * 90000u;
        // One way a stream can go wrong, described by functions of the frame number: whether it
        // comes, what stamp it has and where it belongs. The rows are worked out from these for
        // each container.
        struct tsSequence
        {
            const char *mpName;
            const char *mpSource;
            int mnInterval;
            std::function<bool(int)> mfKeep;          // frame i delivered at all
            std::function<quint32(int, quint32)> mfStamp; // frame i's stamp from its nominal one
            std::function<int(int)> mfSlot;
            int mnJumps, mnStepsBack;
        };
        // Leaving out frame 1 makes the first gap 7200 ticks, although the real interval is 3600.
        // A writer that took the first gap as its frame rate would be misled, and MJPEG declares
        // no rate to correct it. In the last sequence every gap is 7200 and that is the true
        // interval, whatever the stream declares.
        const QList<tsSequence> sequences{
            {"regular", "h264", 3600, [](int) { return true; }, [](int, quint32 s) { return s; }, [](int i) { return i; }, 0, 0},
            {"first gap doubled", "h264", 3600, [](int i) { return i != 1; }, [](int, quint32 s) { return s; },
             [](int i) { return i; }, 0, 0},
            {"first gap doubled, no declared rate", "mjpeg", 3600, [](int i) { return i != 1; },
             [](int, quint32 s) { return s; }, [](int i) { return i; }, 0, 0},
            {"one frame lost", "h264", 3600, [](int i) { return i != 40; }, [](int, quint32 s) { return s; },
             [](int i) { return i; }, 0, 0},
            {"an hour ahead", "h264", 3600, [](int) { return true; },
             [hour](int i, quint32 s) { return i >= 25 ? s + hour : s; }, [](int i) { return i; }, 1, 0},
            {"back 5 s", "h264", 3600, [](int) { return true; },
             [](int i, quint32 s) { return i >= 25 ? s - 5u * 90000u : s; }, [](int i) { return i; }, 0, 1},
            {"declared 25, delivered 12.5", "h264", 7200, [](int) { return true; },
             [](int i, quint32) { return kBase + quint32(i) * 7200u; }, [](int i) { return i; }, 0, 0},
        };
        const QList<QPair<const char *, int>> containers{{"avi", 1}, {"mkv", 0}, {"mov", 2}};
        for (const auto &c : containers) {
            for (const tsSequence &seq : sequences) {
                QList<quint32> stamps;
                QList<int> places;
                // A frame that is left out adds to neither list, so stamps and places stay in step
                // and have 49 entries instead of 50.
                for (int i = 0; i < 50; ++i) {
                    if (!seq.mfKeep(i))
                        continue;
                    stamps << seq.mfStamp(i, kBase + quint32(i) * 3600u);
                    places << seq.mfSlot(i);
                }
                QTest::addRow("%s %s", seq.mpName, c.first)
                    << QString::fromLatin1(seq.mpSource) << c.second << stamps << places << seq.mnInterval << seq.mnJumps
                    << seq.mnStepsBack;
            }
        }
    }

    void frameSequences()
    {
        QFETCH(QString, source);
        QFETCH(int, container);
        QFETCH(QList<quint32>, stamps);
        QFETCH(QList<int>, places);
        QFETCH(int, interval);
        QFETCH(int, jumps);
        QFETCH(int, stepsBack);
        const bool bMjpeg = source == QLatin1String("mjpeg");
        const QList<QByteArray> &all = bMjpeg ? mlMjpeg : mlH264Small;
        const AVCodecID id = bMjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264;
        // Bytes of sound in one interval: 8000 * 3600 / 90000 = 320, and 640 for frames 80 ms
        // apart.
        const int audioPerSlot = 8000 * interval / 90000;
        const QString strDir = mstrExports + QStringLiteral("/sequences");

        tsResult r;
        tcLogCapture log;
        {
            // All rows write to one folder, so the row's name becomes part of the site.
            QPointer<tcClipExporter> w = newWriter(strDir, container, &r, QStringLiteral("Seq:") + QTest::currentDataTag());
            int nAudio = 0;
            for (int i = 0; i < stamps.size() && w; ++i) {
                // The picture is picked by its place, so a lost frame is really missing and not
                // just a later stamp on the next one. One interval of 3600 ticks passes 40 ms as
                // the last argument.
                w->slot_updateVideo(all.at(places.at(i)), stamps.at(i), id, qlonglong(places.at(i)) * interval / 90);
                // Sound runs to the end of the frame's place. After a lost frame the next one
                // therefore brings two intervals of it, as a recorder that lost only a picture
                // would.
                const int nUntil = (places.at(i) + 1) * audioPerSlot;
                for (; w && nAudio < nUntil; nAudio += 160)
                    w->slot_updateAudio(mabAudio.mid(nAudio, 160));
            }
            QVERIFY(w);
            w->slot_endExport();
            delete w;
        }
        QVERIFY2(r.mbSuccess, qPrintable(r.mstrReason));
        const double dInterval = interval / 90000.0;
        // The last place plus one, in intervals. Fifty frames give 2.0 s at 3600 ticks and 4.0 s
        // at 7200, and the rows with a lost frame still expect 2.0 s.
        const double dExpected = (places.last() + 1) * dInterval;
        const tsSpan video = packetSpan(r.mstrPath, "v");
        const tsSpan audio = packetSpan(r.mstrPath, "a");
        QVERIFY2(qAbs(video.mdSeconds - dExpected) <= dInterval + 0.002,
                 qPrintable(QStringLiteral("video %1 s, frames span %2 s").arg(video.mdSeconds).arg(dExpected)));
        QVERIFY2(qAbs(audio.mdSeconds - video.mdSeconds) <= 0.1,
                 qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(audio.mdSeconds).arg(video.mdSeconds)));
        QCOMPARE(video.mnPackets, stamps.size());
        const QList<int> counts = summaryCounts(log.lines());
        // Checked first, because without a summary line the list is empty and the accesses below
        // would be out of range.
        QCOMPARE(counts.size(), 6);
        // The four counts have to account for every frame fed. The next line then demands that all
        // were written.
        QCOMPARE(counts.at(0) + counts.at(1) + counts.at(2) + counts.at(3), stamps.size());
        QCOMPARE(counts.at(0), stamps.size());
        QCOMPARE(counts.at(4), jumps);
        QCOMPARE(counts.at(5), stepsBack);
        QCOMPARE(decodeErrors(r.mstrPath), QByteArray());
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(r.mstrPath).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, userFileMode());
        QFile::remove(r.mstrPath);
    }

    // A file-size limit stops the writing: the clip ends at once with the cause, and what was written
    // stays under the clip's name.
    void writeFailure_data()
    {
        QTest::addColumn<int>("container");
        QTest::addColumn<QString>("ext");
        QTest::newRow("avi") << 1 << ".avi";
        QTest::newRow("mkv") << 0 << ".mkv";
        QTest::newRow("mov") << 2 << ".mov";
    }

    void writeFailure()
    {
        QFETCH(int, container);
        QFETCH(QString, ext);
        const QString strDir = mstrExports + QStringLiteral("/full ") + QTest::currentDataTag();
        // In bytes, and far less than the input of 250 frames needs, so the limit is hit while
        // frames are still coming.
        constexpr int kLimit = 200000;
        const tsChildRun run = runChild(QStringLiteral("limit"),
                                        {{"CQ_CLIP_DIR", strDir},
                                         {"CQ_CLIP_INPUT", mDir.filePath(QStringLiteral("in.h264"))},
                                         {"CQ_CLIP_CONTAINER", QString::number(container)},
                                         {"CQ_CLIP_FSIZE", QString::number(kLimit)}});
        QVERIFY2(run.miExit == 0, qPrintable(run.mstrErr));
        const QStringList result = run.mlResult;
        QCOMPARE(result.size(), 4);
        QCOMPARE(result.at(0), QStringLiteral("ended early")); // before the last frame came
        QCOMPARE(result.at(1), QStringLiteral("false"));
        QCOMPARE(result.at(2), QStringLiteral("Failed to write clip: File too large"));
        // Unlike a refused move, a failed write still puts the file under its final name, and the
        // path has to say so.
        QCOMPARE(result.at(3), strDir + QLatin1Char('/') + kStem + ext);
        const QFileInfo kept(result.at(3));
        QVERIFY(kept.exists());
        // More than half the limit shows that real data was kept, and the upper bound that the
        // limit was in force.
        QVERIFY2(kept.size() > kLimit / 2 && kept.size() <= kLimit, qPrintable(QString::number(kept.size())));
        QCOMPARE(leftovers(strDir), QStringList{kStem + ext});
        if (container != 2) // MOV has its index at the end
            QVERIFY(packetSpan(result.at(3), "v").mnPackets > 0);
    }

    // A capture killed while it runs leaves its hidden, named file, readable as far as written.
    void killedCaptureKeepsItsFile()
    {
        const QString strCaptures = tcClipExporter::exportSubDir(true);
        const QString strPart = strCaptures + QStringLiteral("/.") + QStringLiteral("Kill-1-Cam_2022-03-01T10-15-30.avi.part");
        // A file left by an earlier run would make the writer pass over this name for the next
        // number, and the wait below would look at the old one.
        QFile::remove(strPart);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CQ_CLIP_CHILD", "capture");
        env.insert("CQ_CLIP_INPUT", mDir.filePath(QStringLiteral("small.h264")));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(p.waitForStarted(20000));
        // Reads the file while the child still has it open. Eight seconds must be readable from
        // what has reached the disk so far, without any closing step.
        QTRY_VERIFY_WITH_TIMEOUT(packetSpan(strPart, "v").mdSeconds >= 8.0, 120000);
        p.kill(); // SIGKILL
        QVERIFY(p.waitForFinished(20000));
        // Ending by a signal counts as a crash. A child that had closed its clip and left normally
        // would spoil the test.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        const tsSpan video = packetSpan(strPart, "v");
        QVERIFY2(video.mdSeconds >= 8.0, qPrintable(QString::number(video.mdSeconds)));
        // 25 frames a second over eight seconds.
        QVERIFY(video.mnPackets >= 200);
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(strPart).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, userFileMode());
        QFile::remove(strPart);
    }

    void pathHelpers()
    {
        const QDateTime t(QDate(2022, 3, 1), QTime(10, 15, 30), Qt::LocalTime);
        QCOMPARE(exportFileStem(QStringLiteral("Store 1"), t), QStringLiteral("Store 1_2022-03-01T10-15-30"));
        QCOMPARE(exportFileStem(QStringLiteral("a/b"), t), QStringLiteral("a_b_2022-03-01T10-15-30"));
        QCOMPARE(exportFilePath(QStringLiteral("/e"), QStringLiteral("N"), t), QStringLiteral("/e/N_2022-03-01T10-15-30"));
        const QString strDir = mDir.filePath(QStringLiteral("unique"));
        QDir().mkpath(strDir);
        const QString p = exportFilePath(strDir, QStringLiteral("N"), t);
        QCOMPARE(uniqueExportPath(strDir, QStringLiteral("N"), t), p);
        // A folder now holds the name, so the next call has to give "(1)". The helper only looks
        // and makes nothing, which is why asking for a free name does not use it up.
        QDir().mkdir(p);
        QCOMPARE(uniqueExportPath(strDir, QStringLiteral("N"), t), p + "(1)");
        QFile f(p + "(1)");
        QVERIFY(f.open(QIODevice::WriteOnly)); // files count as taken too
        f.close();
        QCOMPARE(uniqueExportPath(strDir, QStringLiteral("N"), t), p + "(2)");
        QCOMPARE(tcClipExporter::exportSubDir(false), tcClipExporter::exportDir() + "/Recordings");
    }

    // Each take makes its own folder; a name that anything holds is passed over.
    void takeExportFolder_data()
    {
        QTest::addColumn<QStringList>("present"); // "d" folder or "f" file, at the name then at "(1)", ...
        QTest::addColumn<QStringList>("taken");   // suffixes of the two takes
        QTest::newRow("free") << QStringList() << QStringList{"", "(1)"};
        QTest::newRow("folder there") << QStringList{"d"} << QStringList{"(1)", "(2)"};
        // The name is a file and "(1)" a folder, so the first take makes "(2)". The second finds
        // that one in place and makes "(3)".
        QTest::newRow("file, then folder") << QStringList{"f", "d"} << QStringList{"(2)", "(3)"};
    }

    void takeExportFolder()
    {
        QFETCH(QStringList, present);
        QFETCH(QStringList, taken);
        const QDateTime t(QDate(2022, 3, 1), QTime(10, 15, 30), Qt::LocalTime);
        const QString strDir = mDir.filePath(QStringLiteral("take/") + QTest::currentDataTag());
        const QString p = exportFilePath(strDir, QStringLiteral("NVR"), t);
        QVERIFY(QDir().mkpath(strDir));
        for (int i = 0; i < present.size(); ++i) {
            // Entry 0 stands for the plain name and entry i for "(i)", the same numbering the
            // function uses.
            const QString at = i == 0 ? p : QStringLiteral("%1(%2)").arg(p).arg(i);
            QFile f(at);
            // The file is only created in the "f" case; for "d" the QFile object stays unopened.
            QVERIFY(present.at(i) == QLatin1String("d") ? QDir().mkdir(at) : f.open(QIODevice::WriteOnly));
        }
        for (const QString &suffix : taken) {
            QString error;
            // The leading :: is needed because this slot has the same name as the function under
            // test and would hide it.
            const QString got = ::takeExportFolder(strDir, QStringLiteral("NVR"), t, &error);
            QCOMPARE(got, p + suffix);
            QVERIFY(QFileInfo(got).isDir());
            QVERIFY(QDir(got).isEmpty());
            QCOMPARE(error, QString());
        }
        QFile f(strDir + QStringLiteral("/file"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QString error;
        // The parent here is a file, so no number could help. The function has to give up with an
        // empty path and the system's reason instead of trying on.
        QCOMPARE(::takeExportFolder(f.fileName(), QStringLiteral("NVR"), t, &error), QString());
        QCOMPARE(error, QStringLiteral("Not a directory"));
    }

    // A move to a name that anything holds is refused by the call, and both stay as they were.
    void moveToFreeName_data()
    {
        // rename: RENAME_NOREPLACE; link: link(2) and unlink(2), for file systems without that flag;
        // copy: a file system with neither, where the file is copied into a new one
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("target");
        for (const char *way : {"rename", "link", "copy"}) {
            QTest::addRow("%s, free", way) << way << "";
            QTest::addRow("%s, file there", way) << way << "file";
            QTest::addRow("%s, link to nothing there", way) << way << "dangling";
            QTest::addRow("%s, folder there", way) << way << "folder";
        }
    }

    void moveToFreeName()
    {
        QFETCH(QString, way);
        QFETCH(QString, target);
        const QString strDir = mDir.filePath(QStringLiteral("move/") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(strDir));
        // The link way is called directly, since moveToFreeName may succeed with its first way and
        // not reach it.
        const bool link = way == QLatin1String("link");
        if (way == QLatin1String("copy"))
            qputenv("CQ_CLIP_PLAIN_FS", QFile::encodeName(strDir));
        // Takes the variable away again on every way out, also after a failed check. It applies to
        // this whole process and would restrict later tests.
        const auto plain = qScopeGuard([] { qunsetenv("CQ_CLIP_PLAIN_FS"); });
        const QString from = strDir + QStringLiteral("/.clip.part"), to = strDir + QStringLiteral("/clip.avi");
        const auto write = [](const QString &astrPath, const QByteArray &aabData) {
            QFile f(astrPath);
            return f.open(QIODevice::WriteOnly) && f.write(aabData) == aabData.size();
        };
        const auto read = [](const QString &astrPath) {
            QFile f(astrPath);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QVERIFY(write(from, "mine"));
        if (target == QLatin1String("file"))
            QVERIFY(write(to, "theirs"));
        else if (target == QLatin1String("dangling"))
            QVERIFY(QFile::link(strDir + QStringLiteral("/gone"), to));
        else if (target == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(to));
        // The :: picks the free function over this slot of the same name. Both return 0 or an
        // errno value, which is compared below.
        const int err = link ? ::linkToFreeName(from, to) : ::moveToFreeName(from, to);
        if (target.isEmpty()) {
            QCOMPARE(err, 0);
            QCOMPARE(read(to), QByteArray("mine"));
            QVERIFY(!QFileInfo::exists(from));
            struct stat st;
            QCOMPARE(stat(QFile::encodeName(to).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, userFileMode());
            return;
        }
        QCOMPARE(err, EEXIST);
        // The System filter makes a link to nothing appear in the list. Exactly two entries also
        // mean that a refused copy left no partial file behind.
        QCOMPARE(QDir(strDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{".clip.part", "clip.avi"}));
        QCOMPARE(read(from), QByteArray("mine"));
        if (target == QLatin1String("file"))
            QCOMPARE(read(to), QByteArray("theirs"));
        else if (target == QLatin1String("dangling"))
            QVERIFY(QFileInfo(to).isSymLink() && !QFileInfo::exists(strDir + QStringLiteral("/gone")));
        else
            QVERIFY(QFileInfo(to).isDir());
    }

    // The stream worker creates this writer once it is registered.
    void workerCreatesClipWriter()
    {
        registerClipExporter();
        RtspStreamRecord rec;
        rec.host = QStringLiteral("127.0.0.1");
        rec.rtspPort = 1;
        auto node = tcFakeNetNode::make();
        tpRTSPStreamer worker = RTSPStreamer::create(rec, node, 1, true);
        // The worker knows only the sink interface; the cast below proves that the registered
        // maker supplied this class.
        QPointer<tcExportSink> sink = worker->beginExport(QStringLiteral("Store:2:Lobby"));
        auto *w = qobject_cast<tcClipExporter *>(sink.data());
        QVERIFY(w);
        QCOMPARE(w->siteName(), QStringLiteral("Store:2:Lobby"));
        QVERIFY(worker->isExporting());
        bool bCompleted = false;
        connect(w, &tcClipExporter::sig_exportComplete, this, [&](const QString &, bool, const QString &reason, const QString &) {
            bCompleted = reason == QLatin1String("Failed to initiate export");
        });
        // No frame has arrived, so ending the export must report a failed start, and must do so
        // within this call: bCompleted is read straight afterwards.
        worker->endExport();
        QVERIFY(bCompleted);
        QVERIFY(!worker->isExporting());
        worker.reset();
        // Sends the pending deletions now, while bCompleted still exists, because the handler
        // above holds a reference to it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Child processes of the tests above: "limit" writes a clip under a file-size limit and prints how
// it ended; "capture" writes a live capture without end until it is killed; "race" ends a clip of
// one name each round when the test says so; "create" writes into a folder it cannot create in;
// "aside" writes into a private folder and ends with its destination on another file system; "plain"
// writes into a folder whose file system only renames.
int clipChild(const QString &astrMode, int argc, char **argv)
{
    // Settings come through the environment and the result goes out as a printed line. The exit
    // codes tell the parent what happened: 2 for no input, 3 for a failed set-up, 4 for no mount
    // namespace and 5 for a closed standard input.
    const QString strAs = qEnvironmentVariable("CQ_CLIP_AS");
    const QString strDir = qEnvironmentVariable("CQ_CLIP_DIR");
    const bool bReadOnly = astrMode == QLatin1String("create") && strAs == QLatin1String("readonly");
    const QString strTmpfsSize = qEnvironmentVariable("CQ_CLIP_TMPFS_SIZE", QStringLiteral("16m"));
    if (bReadOnly || astrMode == QLatin1String("aside") ||
        (astrMode == QLatin1String("plain") && qEnvironmentVariableIsSet("CQ_CLIP_TMPFS_SIZE"))) {
        // Before any thread: a tmpfs on the folder, in this process's own mount namespace.
        if (unshare(CLONE_NEWNS) != 0) {
            // The parent puts this text into its skip message.
            printf("%s\n", strerror(errno));
            return 4;
        }
        // Mounts may be shared between namespaces. Making the whole tree private first keeps the
        // tmpfs from showing up in the parent's view of the folder.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", QFile::encodeName(strDir).constData(), "tmpfs", bReadOnly ? MS_RDONLY : 0,
                  QByteArray("size=" + strTmpfsSize.toLatin1()).constData()) != 0) {
            printf("mount: %s\n", strerror(errno));
            return 3;
        }
    }
    // Made after the mount, as Qt may start threads and unshare() affects just the calling one.
    QCoreApplication app(argc, argv);
    // Read before the "create" role gives up its rights, while the input is certain to be as
    // readable as it was for the parent.
    const QList<QByteArray> units = readUnits(qEnvironmentVariable("CQ_CLIP_INPUT"), "h264");
    if (units.isEmpty())
        return 2;
    // One 20 ms packet of silence: 0xFF is the mu-law code for zero.
    const QByteArray audio(160, char(0xFF));
    if (astrMode == QLatin1String("limit")) {
        // Writing past the limit raises this signal, which ends the process by default. Ignored,
        // it lets the write fail with EFBIG, the error the test wants to see reported.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(qEnvironmentVariableIntValue("CQ_CLIP_FSIZE"));
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        auto *w = new tcClipExporter(kSite);
        w->mstrExportDir = qEnvironmentVariable("CQ_CLIP_DIR");
        w->miContainer = qEnvironmentVariableIntValue("CQ_CLIP_CONTAINER");
        w->mdtStart = kStart;
        w->mbLiveCapture = false;
        QString strResult;
        // Shared with the handler below. While the loop runs it is smaller than the number of
        // units, so a completion signalled then reads as "ended early"; after the loop has used up
        // every frame it no longer is.
        int nFed = 0;
        QObject::connect(w, &tcClipExporter::sig_exportComplete,
                         [&](const QString &, bool ok, const QString &reason, const QString &path) {
                             strResult = QStringLiteral("%1|%2|%3|%4")
                                             .arg(nFed < units.size() ? "ended early" : "ended at the end")
                                             .arg(ok ? "true" : "false", reason, path);
                         });
        for (; nFed < units.size() && !w->isEnded(); ++nFed) {
            w->slot_updateVideo(units.at(nFed), kBase + quint32(nFed) * 3600u, AV_CODEC_ID_H264, nFed * 40);
            w->slot_updateAudio(audio);
            w->slot_updateAudio(audio);
            // The first key frame is probed on the writer's worker while a stream sends on.
            while (nFed == 10 && !w->hasStarted() && !w->isEnded()) {
                // Gives the worker's answer a chance to arrive. Without this pause after ten
                // frames the loop could hand over the whole input before a single byte had been
                // written, and the clip could not end early.
                QCoreApplication::processEvents();
                QThread::msleep(1);
            }
        }
        w->slot_endExport();
        delete w;
        printf("%s\n", qPrintable(strResult));
        return 0;
    }
    if (astrMode == QLatin1String("race")) {
        const int nFrames = qEnvironmentVariableIntValue("CQ_CLIP_FRAMES");
        const int nRounds = qEnvironmentVariableIntValue("CQ_CLIP_ROUNDS");
        for (int round = 0; round < nRounds; ++round) {
            auto *w = new tcClipExporter(kSite);
            w->mstrExportDir = qEnvironmentVariable("CQ_CLIP_DIR");
            w->miContainer = 1;
            // One second later each round, the same sum the parent uses to work out the expected
            // name.
            w->mdtStart = kStart.addSecs(round);
            w->mbLiveCapture = false;
            QString strResult;
            QObject::connect(w, &tcClipExporter::sig_exportComplete,
                             [&](const QString &, bool ok, const QString &reason, const QString &path) {
                                 strResult = QStringLiteral("%1|%2|%3").arg(ok ? "true" : "false", reason, path);
                             });
            for (int i = 0; i < nFrames; ++i)
                w->slot_updateVideo(units.at(i), kBase + quint32(i) * 3600u, AV_CODEC_ID_H264, i * 40);
            // The start of the clip is finished before the child reports in, so that little more
            // than closing and moving the file is left for the contest.
            while (!w->hasStarted() && !w->isEnded()) {
                QCoreApplication::processEvents();
                QThread::msleep(1);
            }
            // Every writer of the round ends at once: the test says when.
            printf("ready\n");
            // Output to a pipe is buffered in blocks. Unflushed, the line would stay here while
            // the parent waits for it and this process waits for the answer.
            fflush(stdout);
            char go[8];
            // Null when the parent has closed the pipe or is gone; the child then leaves and does
            // not wait for ever.
            if (!fgets(go, sizeof go, stdin))
                return 5;
            w->slot_endExport();
            delete w;
            printf("%s\n", qPrintable(strResult));
            fflush(stdout);
        }
        return 0;
    }
    // A clip of the first anFrames units into astrDir, ended once its start is written (after
    // afBeforeEnd); the line printed is what afResult makes of the completion.
    const auto writeClip = [&units](const QString &astrDir, int aiContainer, int anFrames,
                                    const std::function<QString(bool, const QString &, const QString &)> &afResult,
                                    const std::function<void()> &afBeforeEnd = {}) {
        // Has no parent, so it is deleted by hand below, after the completion has filled
        // strResult.
        auto *w = new tcClipExporter(kSite);
        w->mstrExportDir = astrDir;
        w->miContainer = aiContainer;
        w->mdtStart = kStart;
        w->mbLiveCapture = false;
        QString strResult;
        QObject::connect(w, &tcClipExporter::sig_exportComplete,
                         [&](const QString &, bool ok, const QString &reason, const QString &path) {
                             strResult = afResult(ok, reason, path);
                         });
        for (int i = 0; i < anFrames && !w->isEnded(); ++i)
            w->slot_updateVideo(units.at(i), kBase + quint32(i) * 3600u, AV_CODEC_ID_H264, i * 40);
        // Waits until the clip has been started or has failed. Ending earlier would test the path
        // for clips that never got going.
        while (!w->hasStarted() && !w->isEnded()) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        // A hook between start and end, so a role can change the surroundings while the clip is
        // open.
        if (afBeforeEnd)
            afBeforeEnd();
        w->slot_endExport();
        delete w;
        printf("%s\n", qPrintable(strResult));
        return 0;
    };
    const auto okText = [](bool ok) { return QString::fromLatin1(ok ? "true" : "false"); };
    if (astrMode == QLatin1String("plain")) {
        return writeClip(strDir, 1, qEnvironmentVariableIntValue("CQ_CLIP_FRAMES"),
                         [&](bool ok, const QString &reason, const QString &path) {
                             // Listed from within the child, because a tmpfs on this folder is
                             // visible only here. It runs during the completion signal, when the
                             // move has been decided.
                             const QStringList left =
                                 QDir(strDir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
                             // With two files in the folder there is no single clip to count, so
                             // the field stays empty and the parent's comparison fails.
                             const QString frames =
                                 left.size() == 1
                                     ? probe(strDir + QLatin1Char('/') + left.first()).mVideo.value("nb_read_frames").toString()
                                     : QString();
                             return QStringList{okText(ok), reason, path, frames, left.join(QLatin1Char(','))}.join('|');
                         });
    }
    if (astrMode == QLatin1String("aside")) {
        // A file where the destination's parent should be, until the clip ends.
        QFile blocker(strDir + QStringLiteral("/x"));
        if (!blocker.open(QIODevice::WriteOnly))
            return 3;
        blocker.close();
        return writeClip(
            strDir + QStringLiteral("/x/clips"), 0, 10,
            [&](bool ok, const QString &reason, const QString &path) {
                return QStringList{okText(ok), reason, path, probe(path).mVideo.value("nb_read_frames").toString(),
                                   QDir(QFileInfo(path).path())
                                       .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                                       .join(QLatin1Char(','))}
                    .join('|');
            },
            [&] { blocker.remove(); });
    }
    if (astrMode == QLatin1String("create")) {
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. A child not started as root skips this and relies on the folder's missing write
        // permission.
        if (strAs == QLatin1String("nobody") && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return 3;
        return writeClip(strDir, 0, 10, [&](bool ok, const QString &reason, const QString &path) {
            return QStringList{okText(ok), reason, path}.join('|');
        });
    }
    // Folder, container and the live flag are left at the writer's defaults.
    // killedCaptureKeepsItsFile expects an AVI in the captures folder from them.
    auto *w = new tcClipExporter(QStringLiteral("Kill:1:Cam"));
    w->mdtStart = kStart;
    // A minute of stream, then nothing more until the end comes.
    for (int i = 0; i < 25 * 60; ++i) {
        // The 100 input frames are repeated 15 times while the stamps run on, so the result is one
        // even minute. Each repeat begins with a key frame, which keeps the joins decodable.
        w->slot_updateVideo(units.at(i % units.size()), kBase + quint32(i) * 3600u, AV_CODEC_ID_H264, i * 40);
        w->slot_updateAudio(audio);
        w->slot_updateAudio(audio);
        // A short pause after each second of stream leaves the writer's worker time to keep up.
        if (i % 25 == 0)
            QThread::msleep(20);
    }
    // Stays alive with the clip open, so nothing closes or renames the file before the parent
    // kills the process.
    for (;;)
        QThread::sleep(1);
}

int main(int argc, char **argv)
{
    // Decided before any application object exists, because a child may need its own mount
    // namespace first and makes its application object itself.
    const QString child = qEnvironmentVariable("CQ_CLIP_CHILD");
    if (!child.isEmpty())
        return clipChild(child, argc, argv);
    QCoreApplication app(argc, argv);
    tst_ClipExporter t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "tst_clipexporter.moc"
