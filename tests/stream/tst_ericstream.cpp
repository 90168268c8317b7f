// The RTSP session of an eric-family node against the fake eric recorder.
#include "ericrecords.h"
#include "fakeericrecorder.h"
#include "fakenetnode.h"
#include "rtspstream.h"

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

namespace {

// Shared by both ends: the fake recorder is built with it and start() hands it to the client by
// default. A test that wants the two to disagree passes another key to start().
const QByteArray kKey = QByteArray::fromHex("5b2e8c71d4a3f09612e7bc4d58a1f3");

// One recorder, node and session per test. Members are destroyed in reverse order of declaration,
// so the spies go first, then the stream, then the node and the recorder it talks to; keep new
// members in that order of dependence.
struct tsEricStream
{
    tcFakeEricRecorder rec{kKey};
    QSharedPointer<tcFakeNetNode> node;
    QScopedPointer<tcRTSPStream> stream;
    QScopedPointer<QSignalSpy> errors, results;

    // Runs before any member is destroyed, so stream and node are both still there. The node is
    // null if start() was not called or could not listen.
    ~tsEricStream()
    {
        // A search request holds its node: the connection drops them at disconnect, and so do we.
        if (node)
            node->removeSearchRequest(-1);
    }

    // Brings the session up to slot_startup() and returns; the handshake then runs from the event
    // loop, so callers have to wait on the trace. False means only that the recorder could not
    // listen; a bad password or key shows up later in errors.
    bool start(const QString &astrPassword, int aiPlayback = 0, const QDate &aSearchDay = QDate(),
               const QByteArray &abKey = kKey)
    {
        // Has to come first, because the node's URL and the record's port are both read from the
        // listening recorder.
        if (!rec.listen())
            return false;
        // The key is not held by the fixture and outlives it, so each start sets it again;
        // otherwise a test would run with the key left by the one before.
        tnEric::setScrambleKey(abKey);
        node = tcFakeNetNode::make(QStringLiteral("eric"), QStringLiteral("DVR / NVR"), rec.url());
        // The default QDate is invalid, which means no search. A valid day is filed before startup
        // so that a playback session finds it waiting when it reaches its search step.
        if (aSearchDay.isValid())
            node->buildDaySearch(tpVideoNode(), aSearchDay, nullptr); // filed under channel 0
        RtspStreamRecord r;
        r.host = QStringLiteral("127.0.0.1");
        r.rtspPort = rec.port();
        r.userId = QStringLiteral("admin");
        r.userPw = astrPassword;
        r.channel = 0;
        r.streamId = QStringLiteral("1");
        stream.reset(new tcRTSPStream(r, node, aiPlayback, false));
        // The spies are attached before slot_startup(), so an error or result raised early in the
        // session is not missed.
        errors.reset(new QSignalSpy(stream.data(), &tcRTSPStream::sig_error));
        results.reset(new QSignalSpy(stream.data(), &tcRTSPStream::sig_searchResult));
        stream->slot_startup();
        return true;
    }

    // The requests from the given one on, without the keep-alives of the idle session.
    QList<tsFakeEricRequest> requestsAfter(int anFrom) const
    {
        // Drops a request only if it is 0x13 with an empty payload; a 0x13 that carries data stays
        // in the list. Indexes into the result therefore don't match those of rec.requests().
        QList<tsFakeEricRequest> l;
        for (const auto &r : rec.requests().mid(anFrom))
            if (r.mnCode != 0x13 || !r.mabPayload.isEmpty())
                l << r;
        return l;
    }
};

} // namespace

// Every test slot builds its own tsEricStream, so apart from the scramble key no state passes from
// one to the next. Qt Test pairs a slot with its rows by the _data suffix.
class tst_EricStream : public QObject
{
    Q_OBJECT
private slots:
    void liveSequence_data();
    void liveSequence();
    void keepAliveEveryThreeSeconds();
    void recorderClockFromStatus_data();
    void recorderClockFromStatus();
    void ptzCommand();
    void playbackSessionSearchesThenPlays();
    void searchFromIdleLiveSession();
    void missingKeyEndsTheSession();
};

void tst_EricStream::liveSequence_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refuseMain");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<QString>("error");

    // The common start of every row. The login record 0x10 goes out even with a wrong password,
    // and it is the answer to it that splits the rows: 0x37 follows on success, TEARDOWN on
    // refusal.
    const QStringList lHead{"OPTIONS", "DESCRIBE", "SETUP", "0x10"};
    QTest::newRow("live") << "secret" << false << lHead + QStringList{"0x37", "0x13", "0x41", "0x45", "PLAY", "0x16"} << "";
    // Differs from the plain live row by a second 0x41, the retry after the refusal.
    QTest::newRow("main stream refused")
        << "secret" << true << lHead + QStringList{"0x37", "0x13", "0x41", "0x41", "0x45", "PLAY", "0x16"} << "";
    QTest::newRow("wrong password") << "wrong" << false << lHead + QStringList{"TEARDOWN"} << "Password error|401";
}

void tst_EricStream::liveSequence()
{
    QFETCH(QString, password);
    QFETCH(bool, refuseMain);
    QFETCH(QStringList, trace);
    QFETCH(QString, error);

    tsEricStream s;
    s.rec.mbRefuseMainStream = refuseMain;
    QVERIFY(s.start(password));
    QTRY_VERIFY2_WITH_TIMEOUT(s.rec.trace().size() >= trace.size(), qPrintable(s.rec.trace().join(' ')), 20000);
    // Leaves time for a late error to arrive, since the error list is compared in full below. The
    // trace is cut to the expected length because further records may follow it.
    QTest::qWait(300);
    QCOMPARE(s.rec.trace().mid(0, trace.size()).join(QLatin1Char(' ')), trace.join(QLatin1Char(' ')));
    QStringList lErrors;
    // Each error becomes text and code joined by a bar, so "Password error|401" matches one
    // signal, and a row with an empty expectation demands that none was sent.
    for (const auto &args : *s.errors)
        lErrors << QStringLiteral("%1|%2").arg(args.at(0).toString()).arg(args.at(1).toInt());
    QCOMPARE(lErrors.join(';'), error);
    const auto reqs = s.rec.requests();
    for (const auto &r : reqs) {
        // RTSP requests have a negative code and are left out; every record, the login included,
        // must carry the session number.
        if (r.mnCode >= 0)
            QCOMPARE(r.mnSessionNo, 42424242u);
    }
    // Counting from 0, the two 0x41 records are requests 6 and 7 of this row's trace. The first
    // payload byte goes from 1 in the refused request to 0 in the retry.
    if (refuseMain) {
        QCOMPARE(reqs.at(6).mabPayload.at(0), char(1));
        QCOMPARE(reqs.at(7).mabPayload.at(0), char(0));
    }
}

void tst_EricStream::keepAliveEveryThreeSeconds()
{
    tsEricStream s;
    QVERIFY(s.start(QStringLiteral("secret")));
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.trace().contains(QStringLiteral("0x16")), 20000);
    // Taken once 0x16 has been seen, so the request at nBase - 1 is the last of the start sequence
    // and the first gap is measured from it.
    const int nBase = s.rec.requests().size();
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.requests().size() >= nBase + 2, 30000);
    const auto all = s.rec.requests();
    qint64 lPrev = all.at(nBase - 1).mlAtMs;
    for (int i = nBase; i < nBase + 2; ++i) {
        QCOMPARE(all.at(i).mnCode, 0x13);
        QVERIFY(all.at(i).mabPayload.isEmpty());
        // Only the lower bound is strict, with 100 ms of slack on three seconds. A slow machine
        // may stretch the gaps, limited only by the 30 s wait above.
        const qint64 lGap = all.at(i).mlAtMs - lPrev;
        QVERIFY2(lGap >= 2900, qPrintable(QString::number(lGap))); // never sooner than the rhythm
        lPrev = all.at(i).mlAtMs;
    }
    QCOMPARE(s.errors->count(), 0);
}

void tst_EricStream::recorderClockFromStatus_data()
{
    QTest::addColumn<qint64>("skew");  // the device's clock minus ours, seconds
    QTest::addColumn<qint64>("ahead"); // the recorder's clock ahead of its zone's time
    QTest::newRow("on time, our zone") << qint64(0) << qint64(0);
    QTest::newRow("five minutes behind") << qint64(-300) << qint64(-300);
    QTest::newRow("zone +1 h, 20 s ahead") << qint64(3620) << qint64(20);
    // The expected value is what remains after the zone offset is taken off: -12660 = -12600
    // (-3:30 h) - 60, just as 3620 = 3600 + 20 in the row above.
    QTest::newRow("zone -3:30, a minute behind") << qint64(-12660) << qint64(-60);
}

void tst_EricStream::recorderClockFromStatus()
{
    // The recorder's clock is read from its status records, the node's for every search rule.
    QFETCH(qint64, skew);
    QFETCH(qint64, ahead);
    tsEricStream s;
    s.rec.mlDeviceClockSkew = skew;
    QVERIFY(s.start(QStringLiteral("secret")));
    // The trace shows that the request arrived, not that its answer was read, so the clock itself
    // is polled as well.
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.trace().contains(QStringLiteral("0x13")), 20000);
    // Whole seconds on both sides, read within a second or two of each other.
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(s.node->clockAheadMs(0) - ahead * 1000) <= 2500,
                              qPrintable(QString::number(s.node->clockAheadMs(0))), 20000);
}

void tst_EricStream::ptzCommand()
{
    tsEricStream s;
    QVERIFY(s.start(QStringLiteral("secret")));
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.trace().contains(QStringLiteral("0x16")), 20000);
    s.rec.mbRefusePtz = true; // a refused PTZ command is only logged
    s.stream->slot_sendCmdPTZ(ePTZ_Left, 0, 3);
    // The refusal must stay on until the first command has arrived, or that command would be
    // accepted and the refused case never tried.
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.trace().contains(QStringLiteral("0x25")), 20000);
    s.rec.mbRefusePtz = false;
    s.stream->slot_sendCmdPTZ(ePTZ_GoToPreset, 0, 7);
    QTRY_COMPARE_WITH_TIMEOUT(s.rec.trace().count(QStringLiteral("0x25")), 2, 20000);
    QList<QByteArray> lPtz;
    for (const auto &r : s.rec.requests())
        if (r.mnCode == 0x25)
            lPtz << r.mabPayload.toHex();
    // The second payload byte is the last argument of each call, 3 and then 7. Both commands being
    // there also shows that the refusal did not block the next one.
    QCOMPARE(lPtz, (QList<QByteArray>{"01030000", "0e070000"}));
    QCOMPARE(s.errors->count(), 0);
    // A keep-alive may be on its way: the session returns to idle once it is answered.
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 20000);
}

void tst_EricStream::playbackSessionSearchesThenPlays()
{
    const QDate day(2024, 5, 17);
    tsEricStream s;
    // Set before start(), because the recorder answers the search during the start sequence.
    s.rec.mabRecordDays = QByteArray::fromHex("10203040");
    QVERIFY(s.start(QStringLiteral("secret"), 1, day));
    const QStringList lTrace{"OPTIONS", "DESCRIBE", "SETUP", "0x10", "0x37", "0x13", "0x21", "0x23", "PLAY"};
    QTRY_VERIFY2_WITH_TIMEOUT(s.rec.trace().size() >= lTrace.size(), qPrintable(s.rec.trace().join(' ')), 20000);
    QCOMPARE(s.rec.trace().mid(0, lTrace.size()), lTrace);
    const auto reqs = s.rec.requests();
    // Midnight is taken in local time here, whereas searchFromIdleLiveSession() expects the UTC
    // midnight of its day.
    const quint32 nMidnight = quint32(QDateTime(day, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch());
    QCOMPARE(qFromLittleEndian<quint32>(reqs.at(6).mabPayload.constData()), nMidnight);
    QCOMPARE(reqs.at(7).mabPayload, reqs.at(6).mabPayload);
    QCOMPARE(s.results->count(), 2);
    // The first result answers 0x21 and the second 0x23. The recorder's data starts after 16
    // leading bytes of the signal's second argument.
    QCOMPARE(s.results->at(0).at(1).toByteArray().mid(16), QByteArray::fromHex("10203040"));
    QCOMPARE(s.results->at(1).at(1).toByteArray().mid(16), s.rec.mabRecordTimes);

    // playback start on channel 0 with a channel mask
    s.stream->startPlaybackEric(0b101);
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.trace().contains(QStringLiteral("0x19")), 20000);
    // The nine requests of lTrace have indexes 0 to 8, so this begins behind PLAY; with idle
    // keep-alives filtered out, the last entry is the playback start.
    const auto started = s.requestsAfter(9);
    QVERIFY(!started.isEmpty());
    QCOMPARE(started.last().mnCode, 0x19);
    const QByteArray p = started.last().mabPayload;
    QCOMPARE(p.size(), 20);
    QCOMPARE(int(p.at(8)), 1);
    // The mask 0b101 is 5, bits 0 and 2, and sits little-endian in bytes 12 to 15 of the 20-byte
    // payload.
    QCOMPARE(qFromLittleEndian<quint32>(p.constData() + 12), 5u);
    QCOMPARE(s.errors->count(), 0);
}

void tst_EricStream::searchFromIdleLiveSession()
{
    tsEricStream s;
    QVERIFY(s.start(QStringLiteral("secret")));
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.trace().contains(QStringLiteral("0x16")), 20000);
    // The session must be idle before the search is filed, so that slot_search() is what sets it
    // off and not the start sequence.
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 20000);
    const QDate day(2024, 1, 2);
    s.node->buildDaySearch(tpVideoNode(), day, nullptr);
    const int nBase = s.rec.requests().size();
    s.stream->slot_search();
    // Waits on the filtered list, since a keep-alive falling in between would otherwise count as
    // one of the two search records.
    QTRY_VERIFY_WITH_TIMEOUT(s.requestsAfter(nBase).size() >= 2, 20000);
    const auto reqs = s.requestsAfter(nBase);
    QCOMPARE(reqs.at(0).mnCode, 0x21);
    QCOMPARE(reqs.at(1).mnCode, 0x23);
    QCOMPARE(qFromLittleEndian<quint32>(reqs.at(0).mabPayload.constData()),
             quint32(QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch()));
    QTRY_COMPARE_WITH_TIMEOUT(s.results->count(), 2, 20000);
    QTest::qWait(200); // PLAY was sent already: the session idles again
    QCOMPARE(s.requestsAfter(nBase).size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(s.stream->state(), int(eRtspKeepAlive), 20000);
}

void tst_EricStream::missingKeyEndsTheSession()
{
    tsEricStream s;
    // Only the client lacks the key; the recorder keeps kKey. start() still succeeds, as the
    // failure is reported through sig_error.
    QVERIFY(s.start(QStringLiteral("secret"), 0, QDate(), QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(!s.errors->isEmpty(), 20000);
    QVERIFY(s.errors->at(0).at(0).toString().contains(QLatin1String(tnEric::kKeyEnvVar)));
    // The checks below are about things that must not happen, so late requests get time to show up
    // first.
    QTest::qWait(300);
    for (const auto &r : s.rec.requests())
        QCOMPARE(r.mnCode, -1); // no record went out
    QVERIFY2(!s.rec.trace().contains(QStringLiteral("PLAY")), qPrintable(s.rec.trace().join(' ')));
}

QTEST_MAIN(tst_EricStream)
#include "tst_ericstream.moc"
