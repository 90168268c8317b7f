// The export's master file: bytes checked by an independent reader, round trip, refusals.
#include "fuzzseed.h"
#include "recordingmasterfile.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Writes master files into a temporary directory, through tcRecordingMasterFile or directly with
// QDataStream, and checks what is read back. The class's own output goes both to a Python script
// and to a fresh reader object, so a mistake shared by its writing and reading halves still shows.
// Files with chosen faults are put together from raw headers and block(), which can spoil a magic
// or a length. A file is a header followed by session blocks, each made of magic, body length and
// body. A bad header fails the whole read, while a bad block costs only itself.
class tst_MasterFile : public QObject
{
    Q_OBJECT

private:
    // Shared by all test methods and removed with its contents when the test object is destroyed.
    // Methods therefore use their own file names or overwrite a file before reading it.
    QTemporaryDir mDir;

    static tcRecordingSession threeEntries()
    {
        tcRecordingSession s;
        s.mdtTime = QDateTime(QDate(2022, 3, 1), QTime(10, 15, 30), Qt::LocalTime);
        s.mstrInfo = QStringLiteral("Some useful information");
        // The last device name holds two-byte UTF-8 characters, so the round trip also covers text
        // outside ASCII. The escapes need fromUtf8() below to become single characters.
        const char *const names[3][3] = {{"Store", "2:Lobby", "/x/Store-2-Lobby_2022-03-01T10-15-30.avi"},
                                         {"Store", "3:Yard", "/x/Store-3-Yard_2022-03-01T10-15-30.avi"},
                                         {"Kiosk \xc3\xa9t\xc3\xa9", "1:Caisse", "/x/Kiosk.mkv"}};
        for (const auto &n : names) {
            tcRecordingEntry e;
            e.mstrDevice = QString::fromUtf8(n[0]);
            e.mstrSource = QString::fromUtf8(n[1]);
            e.mstrPath = QString::fromUtf8(n[2]);
            s.mlEntries.append(e);
        }
        return s;
    }

    // Returns an empty object if the script cannot be started, runs longer than 30 seconds, exits
    // with an error or prints something other than a JSON object. Callers must test for isEmpty()
    // before they look at values.
    QJsonObject pythonRead(const QString &astrPath)
    {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(CQ_SOURCE_DIR "/tests/playback/mst_reader.py"), astrPath});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return QJsonObject();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    // Header bytes followed by the given raw blocks.
    QString writeRaw(const QString &astrName, quint32 auiVersion, const QList<QByteArray> &alBlocks)
    {
        const QString strPath = mDir.filePath(astrName);
        QFile f(strPath);
        // Truncate lets a caller reuse one name, as the truncation loop does, without bytes left
        // over from a longer file.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QDataStream s(&f);
        // The stream version decides how date, time and text are encoded, so it is set before the
        // first write and is the same wherever this test builds bytes.
        s.setVersion(QDataStream::Qt_4_6);
        s << tnMasterFile::kHeaderMagic << auiVersion << QDateTime::currentDateTimeUtc()
          << QStringLiteral("Sample master file information");
        // QDataStream keeps no write buffer of its own, so the raw blocks land right behind the
        // header. Streaming them with << would put a length before each one.
        for (const QByteArray &b : alBlocks)
            f.write(b);
        return strPath;
    }

    // Builds one session block in memory. anLengthError is added to the stored length only and
    // auiMagic replaces the block's magic; the body stays well formed in both cases.
    static QByteArray block(const tcRecordingSession &aSession, int anLengthError = 0,
                            quint32 auiMagic = tnMasterFile::kSessionMagic)
    {
        // The body is built first because its size has to be written in front of it.
        QByteArray body;
        {
            QDataStream s(&body, QIODevice::WriteOnly);
            s.setVersion(QDataStream::Qt_4_6);
            s << aSession.mdtTime << aSession.mstrInfo << quint32(aSession.mlEntries.size());
            for (const tcRecordingEntry &e : aSession.mlEntries)
                s << e;
        }
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_4_6);
        // The length counts the body alone, without the eight bytes of magic and length.
        s << auiMagic << quint32(body.size() + anLengthError);
        // Appended as plain bytes, since << on a QByteArray would insert a second length field.
        out += body;
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(mDir.isValid()); }

    void writtenBytesMatchIndependentReader()
    {
        const QString strPath = mDir.filePath(QStringLiteral("export.mst"));
        const tcRecordingSession session = threeEntries();
        {
            tcRecordingMasterFile mst(strPath);
            QVERIFY(mst.writeHeader());
            QVERIFY(mst.appendSession(session));
            QCOMPARE(mst.sessions().size(), 1);
            // A file that already holds data is never written over.
            tcRecordingMasterFile again(strPath);
            QVERIFY(!again.writeHeader());
        }
        writeFuzzSeedFile("master", strPath);
        const QJsonObject js = pythonRead(strPath);
        QVERIFY2(!js.isEmpty(), "python reader failed");
        const QJsonObject h = js.value("header").toObject();
        // The value is above the range of int, for which toInt() would give its default. A double
        // holds any 32-bit number exactly.
        QCOMPARE(quint32(h.value("magic").toDouble()), 0xab5ab5abu);
        QCOMPARE(h.value("version").toInt(), 1);
        QCOMPARE(h.value("info").toString(), QStringLiteral("Sample master file information"));
        QCOMPARE(h.value("created").toArray().at(2).toInt(), 2); // UTC
        const QJsonArray sessions = js.value("sessions").toArray();
        QCOMPARE(sessions.size(), 1);
        const QJsonObject s = sessions.at(0).toObject();
        QCOMPARE(quint32(s.value("magic").toDouble()), 0xcadcadcau);
        // The stored length has to agree with the script's own measured figure, and further down
        // with the length the C++ reader reports.
        QCOMPARE(s.value("length").toInt(), s.value("measured").toInt());
        const QJsonArray time = s.value("time").toArray();
        QCOMPARE(qint64(time.at(0).toDouble()), session.mdtTime.date().toJulianDay());
        // Milliseconds since midnight: 36000000 + 900000 + 30000 = 36930000 for 10:15:30.
        QCOMPARE(time.at(1).toInt(), 10 * 3600000 + 15 * 60000 + 30000);
        QCOMPARE(time.at(2).toInt(), -1); // local time
        QCOMPARE(s.value("info").toString(), QStringLiteral("Some useful information"));
        const QJsonArray entries = s.value("entries").toArray();
        QCOMPARE(entries.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject e = entries.at(i).toObject();
            QCOMPARE(quint32(e.value("magic").toDouble()), 0xf005ba11u);
            QCOMPARE(e.value("device").toString(), session.mlEntries[i].mstrDevice);
            QCOMPARE(e.value("source").toString(), session.mlEntries[i].mstrSource);
            QCOMPARE(e.value("path").toString(), session.mlEntries[i].mstrPath);
        }

        // A new object is used so that everything compared below comes from the file and not from
        // the writer's memory.
        tcRecordingMasterFile reader(strPath);
        QVERIFY(reader.read());
        QCOMPARE(reader.header().muiVersion, 1u);
        QCOMPARE(reader.header().mdtCreated.timeSpec(), Qt::UTC);
        QCOMPARE(reader.sessions().size(), 1);
        const tsRecordSession &r = reader.sessions().first();
        QCOMPARE(r.mdtTime, session.mdtTime);
        QCOMPARE(r.mstrInfo, session.mstrInfo);
        QCOMPARE(r.muiLength, quint32(s.value("length").toInt()));
        QCOMPARE(r.mlEntries.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(r.mlEntries[i].mstrDevice, session.mlEntries[i].mstrDevice);
            QCOMPARE(r.mlEntries[i].mstrSource, session.mlEntries[i].mstrSource);
            QCOMPARE(r.mlEntries[i].mstrPath, session.mlEntries[i].mstrPath);
        }
    }

    void emptySessionAndNullText()
    {
        const QString strPath = mDir.filePath(QStringLiteral("empty.mst"));
        tcRecordingSession s; // null time, null text, no entries
        {
            tcRecordingMasterFile mst(strPath);
            QVERIFY(mst.writeHeader());
            QVERIFY(mst.appendSession(s));
            // time (4 + 4 + 1) + null text (4) + count (4)
            QCOMPARE(mst.sessions().first().muiLength, 17u);
        }
        writeFuzzSeedFile("master", strPath);
        QFile f(strPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        // With no entries the count is the last thing in the file. A null QString is stored as
        // length ffffffff, which keeps it apart from an empty one, stored as length 0.
        QCOMPARE(all.right(4 + 4), QByteArray::fromHex("ffffffff00000000")); // null text, count 0

        // A header with nothing behind it is a complete file: read() succeeds and the session list
        // is empty.
        tcRecordingMasterFile headerOnly(mDir.filePath(QStringLiteral("headeronly.mst")));
        QVERIFY(headerOnly.writeHeader());
        tcRecordingMasterFile r(mDir.filePath(QStringLiteral("headeronly.mst")));
        QVERIFY(r.read());
        QVERIFY(r.sessions().isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<quint32>("magic");
        QTest::addColumn<quint32>("version");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        // The control row: it takes the same path as the others, so their failures can only come
        // from the changed magic or version.
        QTest::newRow("good") << tnMasterFile::kHeaderMagic << 1u << true << QString();
        // An empty message means that no particular debug text is expected for this row.
        QTest::newRow("wrong magic") << 0xab5ab5acu << 1u << false << QString();
        QTest::newRow("version 2") << tnMasterFile::kHeaderMagic << 2u << false
                                   << QStringLiteral("No support exists for reading from different masterfile "
                                                     "format versions.");
    }

    void refusals()
    {
        QFETCH(quint32, magic);
        QFETCH(quint32, version);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        const QString strPath = mDir.filePath(QStringLiteral("hdr.mst"));
        QFile::remove(strPath);
        {
            QFile f(strPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QDataStream s(&f);
            s.setVersion(QDataStream::Qt_4_6);
            s << magic << version << QDateTime::currentDateTimeUtc() << QString();
            // A good block follows even a bad header, so a reader that carried on after refusing
            // the header would be caught by the session count.
            f.write(block(threeEntries()));
        }
        writeFuzzSeedFile("master", strPath);
        // Must be set up before read(). It also makes the text mandatory: Qt Test fails the row if
        // the announced message never arrives.
        if (!message.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
        tcRecordingMasterFile mst(strPath);
        QCOMPARE(mst.read(), ok);
        QCOMPARE(mst.sessions().size(), ok ? 1 : 0);
    }

    void damagedBlocksAreDroppedAndReadingGoesOn_data()
    {
        QTest::addColumn<int>("lengthError");
        QTest::addColumn<quint32>("magic");
        QTest::addColumn<bool>("lengthMessage");
        // Both length rows leave the body intact, so only the comparison of stated and actual
        // length can reject the block.
        QTest::newRow("length one byte too large") << 1 << tnMasterFile::kSessionMagic << true;
        QTest::newRow("length one byte too small") << -1 << tnMasterFile::kSessionMagic << true;
        // The length is right here and only the magic is wrong, so no length message is announced.
        QTest::newRow("bad block magic") << 0 << 0xcadcadcbu << false;
    }

    void damagedBlocksAreDroppedAndReadingGoesOn()
    {
        QFETCH(int, lengthError);
        QFETCH(quint32, magic);
        QFETCH(bool, lengthMessage);
        tcRecordingSession first = threeEntries();
        tcRecordingSession second = threeEntries();
        // The sessions differ only in this text, which shows below which of the two survived.
        second.mstrInfo = QStringLiteral("second");
        const QString strPath =
            writeRaw(QStringLiteral("damaged.mst"), 1, {block(first, lengthError, magic), block(second)});
        writeFuzzSeedFile("master", strPath);
        if (lengthMessage)
            QTest::ignoreMessage(QtDebugMsg, "Invalid record session block length.");
        tcRecordingMasterFile mst(strPath);
        // A dropped block is not a failed read; the result stays true as long as the header is
        // accepted.
        QVERIFY(mst.read());
        // The second block must be found although the first one's length is off. Skipping by the
        // stated length alone would start one byte inside the second block for +1, or on the last
        // byte of the first body for -1.
        QCOMPARE(mst.sessions().size(), 1);
        QCOMPARE(mst.sessions().first().mstrInfo, QStringLiteral("second"));
    }

    void badEntryMagicAndTruncation()
    {
        tcRecordingSession s = threeEntries();
        // Only the middle entry is spoiled and the block length stays correct. The whole session
        // must still go, including its two good entries.
        s.mlEntries[1].muiMagic = 0xf005ba12u;
        QByteArray bad = block(s);
        const QString strBad = writeRaw(QStringLiteral("entry.mst"), 1, {bad});
        writeFuzzSeedFile("master", strBad);
        tcRecordingMasterFile mst(strBad);
        QVERIFY(mst.read());
        QVERIFY(mst.sessions().isEmpty());

        // Cut at every byte: no crash, never more sessions than were whole.
        const QByteArray whole = block(threeEntries());
        // Cuts fall at 0, 3, 6 and so on, always short of the full size, so the block is never
        // whole. At 0 only the header remains.
        for (int cut = 0; cut < whole.size(); cut += 3) {
            const QString strPath = writeRaw(QStringLiteral("cut.mst"), 1, {whole.left(cut)});
            tcRecordingMasterFile r(strPath);
            // The header is complete at every cut, so reading succeeds and the partial block is
            // simply left out.
            QVERIFY(r.read());
            QVERIFY(r.sessions().isEmpty());
        }
    }

    void unopenableFileFails()
    {
        // The parent directories are never created, and opening a file for writing does not create
        // them, so all three operations have to report failure.
        const QString strPath = mDir.filePath(QStringLiteral("missing/dir/export.mst"));
        tcRecordingMasterFile mst(strPath);
        QVERIFY(!mst.writeHeader());
        QVERIFY(!mst.appendSession(threeEntries()));
        QVERIFY(!mst.read());
        // The directory exists this time, but no header was ever written under this name. Unlike
        // the header-only file, this must fail.
        tcRecordingMasterFile emptyFile(mDir.filePath(QStringLiteral("new.mst")));
        QVERIFY(!emptyFile.read());
    }
};

QTEST_GUILESS_MAIN(tst_MasterFile)
#include "tst_masterfile.moc"
