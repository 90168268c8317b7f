// What the player opens: start times from clip names, the command line, the style-sheet text and
// master files read without being changed.
#include "fuzzseed.h"
#include "playeropening.h"
#include "recordingmasterfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tnPlayerOpening;

namespace {
// The fields are taken as wall-clock time in the machine's zone, for clip names whose numbers
// carry no zone.
QDateTime local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}
// For names that give UTC. QDateTime compares instants, so these expectations hold in whatever
// zone the tests run.
QDateTime utcToLocal(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toLocalTime();
}

// Writes a master file with the given sessions; returns false when writing fails.
bool writeMaster(const QString &astrPath, const QList<tcRecordingSession> &alSessions)
{
    tcRecordingMasterFile master(astrPath);
    // The header goes in first and the sessions follow in list order, so the first element of
    // alSessions becomes the first block that readers meet.
    if (!master.writeHeader())
        return false;
    for (const tcRecordingSession &session : alSessions)
        if (!master.appendSession(session))
            return false;
    return true;
}

// An entry must hold at least three strings, in the order device, source, path; a shorter list
// would be indexed past its end.
tcRecordingSession session(const QDateTime &adtTime, const QList<QStringList> &alEntries)
{
    tcRecordingSession s;
    s.mdtTime = adtTime;
    for (const QStringList &e : alEntries) {
        tcRecordingEntry entry;
        entry.mstrDevice = e[0];
        entry.mstrSource = e[1];
        entry.mstrPath = e[2];
        s.mlEntries << entry;
    }
    return s;
}
} // namespace

// Qt Test runs a slot ending in _data first and then the slot of the same name once per row. The
// other slots build their own temporary folder, so no test depends on one that ran before it.
class tst_PlayerOpening : public QObject
{
    Q_OBJECT
private slots:
    void startTimes_data();
    void startTimes();
    void commonStart_data();
    void commonStart();
    void commandLine_data();
    void commandLine();
    void styleSheetUpToNul();
    void masterFileFirstSession();
    void masterFileNotReadable();
    void masterFileEntryFirst();
    void masterFileTilesCapped();
};

void tst_PlayerOpening::startTimes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QDateTime>("expected"); // invalid: no start time
    // A whole second, so the 499 and 500 added below are exactly the milliseconds that get
    // rounded.
    const qint64 base = QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30), Qt::UTC).toMSecsSinceEpoch();
    // Six more dash pieces; with the number in front the name has seven, which is the shape of the
    // epoch names.
    const QString ep = QStringLiteral("-a-b-c-d-e-f.mkv");
    QTest::newRow("channel suffix") << "/x/Front-Door-20240305-101530-ch01.avi" << local(2024, 3, 5, 10, 15, 30);
    QTest::newRow("channel suffix, capitals") << "a-b-20240305-101530-CH2.mkv" << local(2024, 3, 5, 10, 15, 30);
    // Split at every dash this gives seven pieces, two of them empty. The expected time is that of
    // the five-piece channel form, so empty pieces must not count.
    QTest::newRow("channel suffix, empty pieces") << "a--b-20240305-101530--ch1.avi" << local(2024, 3, 5, 10, 15, 30);
    QTest::newRow("epoch 499 rounds down") << QString::number(base + 499) + ep
                                           << QDateTime::fromMSecsSinceEpoch(base, Qt::LocalTime);
    // Half a second goes up: base + 500 becomes base + 1000, the next full second.
    QTest::newRow("epoch 500 rounds up") << QString::number(base + 500) + ep
                                         << QDateTime::fromMSecsSinceEpoch(base + 1000, Qt::LocalTime);
    // A first piece that is no number counts as 0, so the result is a valid time, the start of
    // 1970 in UTC, and not "no start time".
    QTest::newRow("epoch not a number") << "x-a-b-c-d-e-f.mkv" << QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime);
    // The largest qint64. Its last three digits, 807, would round up beyond the range of the type,
    // so the row expects no time.
    QTest::newRow("epoch past any time") << "9223372036854775807-a-b-c-d-e-f.mkv" << QDateTime();
    // Names of this form are in UTC, while the channel names above are in local time.
    QTest::newRow("date time 499") << "20240305-101530.499.avi" << utcToLocal(2024, 3, 5, 10, 15, 30);
    QTest::newRow("date time 500 adds a second") << "20240305-101530.500.avi" << utcToLocal(2024, 3, 5, 10, 15, 31);
    // 59.900 rounds up to the next second, and the carry runs through minute, hour, day and month
    // into the new year.
    QTest::newRow("date time at midnight's edge") << "20241231-235959.900.mov" << utcToLocal(2025, 1, 1, 0, 0, 0);
    // The milliseconds belong to the form: the same date and time without them give no start time.
    QTest::newRow("date time, two sub-pieces") << "20240305-101530.avi" << QDateTime();
    QTest::newRow("one piece") << "clip.avi" << QDateTime();
    QTest::newRow("three pieces") << "a-b-c.avi" << QDateTime();
    // One piece short of the channel form, although date, time and ch1 are all there.
    QTest::newRow("four pieces") << "a-20240305-101530-ch1.avi" << QDateTime();
    QTest::newRow("five without ch") << "a-b-20240305-101530-x1.avi" << QDateTime();
    QTest::newRow("six without ch") << "a-b-c-20240305-101530-x1.avi" << QDateTime();
    // Month 13: the shape fits but the date does not exist, so there is no time.
    QTest::newRow("channel suffix, bad date") << "a-b-20241305-101530-ch1.avi" << QDateTime();
    // Split at dashes this name also has seven pieces, and "Store" is no number. Read as an epoch
    // name it would start in 1970, so the date behind the underscore has to win.
    QTest::newRow("client name") << "/e/Store-2-Lobby_2026-12-13T02-30-00.mkv" << local(2026, 12, 13, 2, 30, 0);
    QTest::newRow("client name, taken") << "Store-2-Lobby_2026-12-13T02-30-00(3).avi" << local(2026, 12, 13, 2, 30, 0);
    QTest::newRow("client name, UTC") << "Cam_2026-12-13T02-30-00Z.mov" << utcToLocal(2026, 12, 13, 2, 30, 0);
    // The offset is taken off to get UTC: 02:30 minus 01:30 is 01:00.
    QTest::newRow("client name, offset") << "a-b-c-d_2026-12-13T02-30-00+01-30.mkv" << utcToLocal(2026, 12, 13, 1, 0, 0);
    // Month 13 in a seven-piece name: it must end as "no time" and not fall through to the epoch
    // form, which would give 1970.
    QTest::newRow("client name, bad time") << "Store-2-Lobby_2026-13-13T02-30-00.mkv" << QDateTime();
}

void tst_PlayerOpening::startTimes()
{
    QFETCH(QString, path);
    QFETCH(QDateTime, expected);
    const tsNameTime start = startTimeFromName(path);
    // Validity is compared for every row, the time itself just where one is expected, so an
    // invalid result may hold anything in mdtTime.
    QCOMPARE(start.mbValid, expected.isValid());
    if (expected.isValid())
        QCOMPARE(start.mdtTime, expected);
}

void tst_PlayerOpening::commonStart_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("same channel time") << QStringList{"a-b-20240305-101530-ch1.avi", "c-d-20240305-101530-ch2.avi"}
                                       << local(2024, 3, 5, 10, 15, 30);
    // Times must agree exactly; a single second of difference leaves no common start.
    QTest::newRow("one second apart") << QStringList{"a-b-20240305-101530-ch1.avi", "c-d-20240305-101531-ch2.avi"}
                                      << QDateTime();
    // Clips without a time neither set nor spoil the common start, whether they stand before or
    // after the named one.
    QTest::newRow("unnamed skipped") << QStringList{"plain.avi", "a-b-20240305-101530-ch1.avi", "x.mkv"}
                                     << local(2024, 3, 5, 10, 15, 30);
    QTest::newRow("none named") << QStringList{"plain.avi", "other.mkv"} << QDateTime();
    // The times are compared after rounding: 30.400 goes down to 10:15:30 and 29.600 goes up to
    // the same second.
    QTest::newRow("same instant, two patterns")
        << QStringList{"20240305-101530.400.avi", "20240305-101529.600.avi"} << utcToLocal(2024, 3, 5, 10, 15, 30);
}

void tst_PlayerOpening::commonStart()
{
    QFETCH(QStringList, files);
    QFETCH(QDateTime, expected);
    QCOMPARE(commonStartTime(files), expected);
}

void tst_PlayerOpening::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("master");
    QTest::newRow("none") << QStringList{} << QStringList{} << false;
    // With nothing behind it, -m names no file and is dropped.
    QTest::newRow("-m last") << QStringList{"-m"} << QStringList{} << false;
    QTest::newRow("-m x.mst y.avi") << QStringList{"-m", "x.mst", "y.avi"} << QStringList{"x.mst", "y.avi"} << true;
    // The first plain argument ends the options: the later -m stays in the list as if it were a
    // file. The list begins with a clip, so it is no master file list even though x.mst is in it.
    QTest::newRow("y.avi -m x.mst") << QStringList{"y.avi", "-m", "x.mst"} << QStringList{"y.avi", "-m", "x.mst"}
                                    << false;
    // The second -m replaces the file of the first, so a.mst is gone from the result.
    QTest::newRow("two -m") << QStringList{"-m", "a.mst", "-m", "b.mst"} << QStringList{"b.mst"} << true;
    QTest::newRow("-m then clips") << QStringList{"-m", "a.avi", "b.avi", "c.avi"}
                                   << QStringList{"a.avi", "b.avi", "c.avi"} << false;
    // An unknown option is dropped without taking a value; a.avi is then the first file, and the
    // -m behind it is kept as one too.
    QTest::newRow("-x a.avi -m b.avi") << QStringList{"-x", "a.avi", "-m", "b.avi"}
                                       << QStringList{"a.avi", "-m", "b.avi"} << false;
    // Here -master does the same as -m, with the next argument as its file.
    QTest::newRow("longer -m option") << QStringList{"-master", "e.mst"} << QStringList{"e.mst"} << true;
    QTest::newRow("dash alone ignored") << QStringList{"-", "a.avi"} << QStringList{"a.avi"} << false;
    QTest::newRow("empty argument is a file") << QStringList{""} << QStringList{""} << false;
    QTest::newRow("capital MST is a clip") << QStringList{"X.MST"} << QStringList{"X.MST"} << false;
}

void tst_PlayerOpening::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, files);
    QFETCH(bool, master);
    QCOMPARE(scanCommandLine(args), files);
    // Checked on the expected list; the line above has already ended the test if the scan gave
    // anything else.
    QCOMPARE(isMasterFileList(files), master);
}

void tst_PlayerOpening::styleSheetUpToNul()
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("s.qss")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The length must be given, because a QByteArray made from the bare literal would end at the
    // NUL: 23 characters, the NUL and 24 more make 48.
    f.write(QByteArray("QWidget { color: red; }\0QWidget { color: blue; }", 48));
    f.close();
    QCOMPARE(readStyleSheet(f.fileName()), QStringLiteral("QWidget { color: red; }"));
    // A missing file gives an empty text and no error; the comparison does not tell a null string
    // from an empty one.
    QCOMPARE(readStyleSheet(dir.filePath(QStringLiteral("missing.qss"))), QString());
}

// The first session block gives the start time and the tiles; stored paths into other folders are
// looked for next to the master file; later blocks are not used.
void tst_PlayerOpening::masterFileFirstSession()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.mst"));
    const QDateTime t1 = local(2024, 3, 5, 10, 0, 0);
    // One stored path uses slashes, the other a drive letter and backslashes; both must come down
    // to their bare file name.
    QVERIFY(writeMaster(path, {session(t1, {{"Front", "Cam 1", "/elsewhere/export/front.mkv"},
                                            {"Back", "Cam 2", "C:\\exports\\back.mkv"}}),
                               session(t1.addDays(1), {{"Side", "Cam 3", "side.mkv"}})}));
    writeFuzzSeedFile("master", path);
    QFile(path).setPermissions(QFileDevice::ReadOwner); // exports on read-only media open as well
    tsMasterFilePlan plan;
    QVERIFY(readMasterFile(path, nullptr, &plan));
    QVERIFY(plan.mbHasSession);
    // The second block is a day later, so reading the wrong one would show here.
    QCOMPARE(plan.mdtStart, t1);
    // QCOMPARE leaves the test on a mismatch, which keeps the indexing below within the list.
    QCOMPARE(plan.mlTiles.size(), 2);
    // No clip was made in this folder; the tile is planned all the same, from the folder of the
    // master file and the stored file name.
    QCOMPARE(plan.mlTiles[0].mstrPath, dir.filePath(QStringLiteral("front.mkv")));
    QCOMPARE(plan.mlTiles[0].mstrLabel, QStringLiteral("Front:Cam 1"));
    QCOMPARE(plan.mlTiles[1].mstrPath, dir.filePath(QStringLiteral("back.mkv")));
    QCOMPARE(plan.mlTiles[1].mstrLabel, QStringLiteral("Back:Cam 2"));
}

// Missing, empty and foreign files fail to read and are left as they were (a missing one is not made).
void tst_PlayerOpening::masterFileNotReadable()
{
    QTemporaryDir dir;
    tsMasterFilePlan plan;
    const QString missing = dir.filePath(QStringLiteral("missing.mst"));
    QVERIFY(!readMasterFile(missing, nullptr, &plan));
    QVERIFY(!QFile::exists(missing));

    const QString empty = dir.filePath(QStringLiteral("empty.mst"));
    // Opening for writing creates the file, and the temporary QFile closes it again at the end of
    // the statement, leaving zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    QVERIFY(!readMasterFile(empty, nullptr, &plan));

    const QString foreign = dir.filePath(QStringLiteral("foreign.mst"));
    // A complete master file comes first, so that the four bytes changed below are all that is
    // wrong with it.
    QVERIFY(writeMaster(foreign, {session(local(2024, 3, 5, 10, 0, 0), {{"A", "B", "a.mkv"}})}));
    QFile f(foreign);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const QByteArray before = f.readAll();
    // readAll left the position at the end; without going back the bytes would be appended and the
    // start would stay valid.
    f.seek(0);
    f.write("\xde\xad\xbe\xef", 4); // wrong magic
    f.close();
    QVERIFY(!readMasterFile(foreign, nullptr, &plan));
    // Overwriting in place kept the length, so another size here would mean that the reader had
    // written to the file.
    QCOMPARE(QFileInfo(foreign).size(), qint64(before.size()));
}

// A clip that a master file beside it names starts at that session's time, whatever its name says;
// clips it does not name keep their name's time.
void tst_PlayerOpening::masterFileEntryFirst()
{
    QTemporaryDir dir;
    const QString listed = dir.filePath(QStringLiteral("Store-2-Lobby_2026-12-13T02-30-00.mkv"));
    const QString other = dir.filePath(QStringLiteral("Store-2-Door_2026-12-13T02-30-00.mkv"));
    // Eight and a half hours before the 02:30 in the names, so each result shows whether the
    // master file or the name supplied it.
    const QDateTime range = local(2026, 12, 12, 18, 0, 0);
    // The entry stores a folder of another machine; the clip is matched by its file name.
    QVERIFY(writeMaster(dir.filePath(QStringLiteral("Store-2_2026-12-13T02-30-00.mst")),
                        {session(range, {{"Store-2", "Lobby", "C:\\exports\\Store-2-Lobby_2026-12-13T02-30-00.mkv"}})}));
    writeFuzzSeedFile("master", dir.filePath(QStringLiteral("Store-2_2026-12-13T02-30-00.mst")));
    QCOMPARE(startTimeFromMasterFiles(listed), range);
    QVERIFY(!startTimeFromMasterFiles(other).isValid());
    QCOMPARE(commonStartTime({listed}), range);
    QCOMPARE(commonStartTime({other}), local(2026, 12, 13, 2, 30, 0));
    // The names agree, but the starts are 18:00 on the 12th and 02:30 on the 13th, so the two
    // clips have no common start.
    QVERIFY(!commonStartTime({listed, other}).isValid());
}

// No more tiles than the largest layout holds; the rest is counted.
void tst_PlayerOpening::masterFileTilesCapped()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.mst"));
    QList<QStringList> entries;
    for (int i = 0; i < 300; ++i)
        entries << QStringList{QStringLiteral("Site"), QStringLiteral("Cam %1").arg(i), QStringLiteral("c%1.mkv").arg(i)};
    QVERIFY(writeMaster(path, {session(local(2024, 3, 5, 10, 0, 0), entries)}));
    writeFuzzSeedFile("master", path);
    tsMasterFilePlan plan;
    QVERIFY(readMasterFile(path, nullptr, &plan));
    QCOMPARE(plan.mlTiles.size(), kMaxTiles);
    QCOMPARE(plan.mnLeftOut, 300 - kMaxTiles);
    // Entries are kept from the front: numbering starts at 0, so Cam 63 is the 64th and last tile.
    QCOMPARE(plan.mlTiles.last().mstrLabel, QStringLiteral("Site:Cam 63"));
    // 300 entries less 64 tiles leaves 236. The literal pins the limit, which the comparisons with
    // kMaxTiles alone would not.
    QVERIFY(leftOutMessage(plan.mnLeftOut).contains(QStringLiteral("236")));
}

QTEST_GUILESS_MAIN(tst_PlayerOpening)
#include "tst_playeropening.moc"
