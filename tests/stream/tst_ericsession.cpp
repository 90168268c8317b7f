// Eric command records against the fake recorder, driven by a minimal RTSP
// session that calls the record unit the way the stream does.
#include "ericrecords.h"
#include "fakeericrecorder.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

namespace {

// Runs the record code over a local TCP connection: a small RTSP client talks to the fake
// recorder, and the tests compare the requests the recorder has seen with the expected ones.
// tcTestEricSession has one request outstanding at a time and queues those dispatched meanwhile.
// Replies pass through readReplies to onReply, where processGetParamRsp decides whether another
// record, PLAY, idling or a teardown follows. Client and recorder get the same key, as the
// payloads are scrambled with it. Everything runs on the event loop, so the tests have to wait
// through waitFor or qWait for anything to happen.
const QByteArray kKey = QByteArray::fromHex("3a5c7e91b2d4f60819abcdef123456");

// OPTIONS, DESCRIBE, SETUP, then GET_PARAMETER records as the reply handling asks.
class tcTestEricSession : public QObject
{
    Q_OBJECT
public:
    tcTestEricSession(quint16 anPort, const QString &astrUser, const QString &astrPw, bool abPlayback)
        : mnPort(anPort)
    {
        mEric.setKey(kKey);
        auto &s = mEric.state();
        s.mstrUserId = astrUser;
        s.mstrUserPw = astrPw;
        s.mstrStreamId = QStringLiteral("1");
        s.mbPlayback = abPlayback;
        connect(&mSocket, &QTcpSocket::connected, this, [this] { send(QStringLiteral("OPTIONS"), QStringLiteral("rtsp://127.0.0.1")); });
        connect(&mSocket, &QTcpSocket::readyRead, this, &tcTestEricSession::readReplies);
        // Queued, because the signal can be emitted while a reply is still being processed. A
        // direct call would change meGetState and meRtspState under the running handler. The price
        // is that a command goes out only after control returns to the event loop.
        connect(&mEric, &tcEricCommands::sig_sendCommand, this, &tcTestEricSession::dispatch, Qt::QueuedConnection);
        // Looks ten times a second whether the session is idle, has nothing outstanding and sent
        // its last request at least 3000 ms ago.
        connect(&mTick, &QTimer::timeout, this, [this] {
            if (mEric.state().meRtspState == tnEric::eNextKeepAlive && mnPending.isEmpty() && mLast.elapsed() >= 3000)
                dispatch(tnEric::eNextGetParam, eGetParam_KeepAlive);
        });
        mTick.start(100);
    }

    void start() { mSocket.connectToHost(QStringLiteral("127.0.0.1"), mnPort); }
    // No keep-alives: a stalled test machine cannot slip one in between the requests under test.
    void stopKeepAlives() { mTick.stop(); }
    tcEricCommands &eric() { return mEric; }
    bool closed() const { return mbClosed; }

    // A request from outside (PTZ, playback control); sent once the session is idle.
    void dispatch(int aiRtsp, int aiGet)
    {
        // The state must stay as it is while a reply is due, since meGetState tells
        // processGetParamRsp which sub-command is being answered.
        if (!mnPending.isEmpty()) {
            mlQueue << qMakePair(aiRtsp, aiGet);
            return;
        }
        mEric.state().meRtspState = aiRtsp;
        mEric.state().meGetState = aiGet;
        sendGetParam();
    }

private:
    QString baseUrl() const { return QStringLiteral("rtsp://127.0.0.1:%1/ch1").arg(mnPort); }

    // Sends one request and notes its method in mnPending, by which onReply later knows what was
    // answered. The time since the last request starts anew here, so other traffic also puts off
    // the next keep-alive.
    void send(const QString &astrMethod, const QString &astrUrl, const QByteArray &abExtra = QByteArray())
    {
        mnPending = astrMethod;
        QByteArray ab = QStringLiteral("%1 %2 RTSP/1.0\r\nCSeq: %3\r\nUser-Agent: RTSPClient\r\n")
                            .arg(astrMethod, astrUrl).arg(++mnCSeq).toUtf8();
        ab += abExtra;
        // Extra text with a Content-Length already holds the blank line and the body; another line
        // end would land behind the body and upset the reading of the next request.
        if (!abExtra.contains("Content-Length"))
            ab += "\r\n";
        mSocket.write(ab);
        mLast.start();
    }

    // Builds the record for the sub-command in meGetState and wraps it in a GET_PARAMETER request.
    // If no record can be built, the session is closed.
    void sendGetParam()
    {
        QByteArray abBody;
        QString strType;
        if (!mEric.buildGetParamBody(abBody, strType)) {
            close();
            return;
        }
        const QByteArray abHead = QStringLiteral("Session: %1\r\nContent-Type: %2\r\nContent-Length: %3\r\n\r\n")
                                      .arg(mEric.state().mnSessionNo).arg(strType).arg(abBody.size()).toUtf8();
        // Marks the session as busy, so startSearch and the keep-alive timer hold back until the
        // reply has set the next state.
        mEric.state().meRtspState = tnEric::eNextGetParam;
        send(QStringLiteral("GET_PARAMETER"), baseUrl(), abHead + abBody);
    }

    void close()
    {
        send(QStringLiteral("TEARDOWN"), baseUrl());
        mbClosed = true;
        mTick.stop();
    }

    // TCP may deliver half a reply or several at once, so the data is collected and whole replies
    // are taken off the front. An incomplete one stays in the buffer until more data arrives.
    void readReplies()
    {
        mabRx += mSocket.readAll();
        for (;;) {
            const int nEnd = mabRx.indexOf("\r\n\r\n");
            if (nEnd < 0)
                return;
            QMap<QByteArray, QByteArray> mHeaders;
            const QList<QByteArray> lLines = mabRx.left(nEnd).split('\n');
            for (const QByteArray &line : lLines) {
                const int n = line.indexOf(':');
                if (n > 0)
                    mHeaders.insert(line.left(n).trimmed().toLower(), line.mid(n + 1).trimmed());
            }
            // A reply without this header gives 0, that is, no body. The length alone marks the
            // end of the body, which is binary and may contain line ends.
            const int nLength = mHeaders.value("content-length").toInt();
            if (mabRx.size() < nEnd + 4 + nLength)
                return;
            QByteArray abBody = mabRx.mid(nEnd + 4, nLength);
            mabRx.remove(0, nEnd + 4 + nLength);
            // The status is the second word of the first line, for example 200 in RTSP/1.0 200 OK.
            onReply(lLines.value(0).split(' ').value(1).toInt(), mHeaders, abBody);
        }
    }

    void onReply(int anStatus, const QMap<QByteArray, QByteArray> &amHeaders, QByteArray &abBody)
    {
        const QString strAnswered = mnPending;
        // Has to be cleared before the branches below: dispatch would otherwise put its request
        // into the queue, and no further reply would come to release it.
        mnPending.clear();
        auto &s = mEric.state();
        if (mbClosed)
            return;
        if (anStatus != 200) {
            emit mEric.sig_error(QStringLiteral("Network response error %1 - disconnecting...").arg(anStatus), 0);
            mbClosed = true;
            return;
        }
        if (strAnswered == QLatin1String("OPTIONS")) {
            send(QStringLiteral("DESCRIBE"), baseUrl(), "Accept: application/sdp\r\n");
        } else if (strAnswered == QLatin1String("DESCRIBE")) {
            send(QStringLiteral("SETUP"), baseUrl() + QStringLiteral("/video"),
                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        } else if (strAnswered == QLatin1String("SETUP")) {
            // The header may carry parameters after a semicolon; the number before it goes into
            // the records that follow.
            s.mnSessionNo = amHeaders.value("session").split(';').value(0).toUInt();
            dispatch(tnEric::eNextGetParam, eGetParam_Login);
        } else if (strAnswered == QLatin1String("PLAY")) {
            s.mbPlaySent = true;
            if (s.mbPlayback)
                s.meRtspState = tnEric::eNextKeepAlive;
            else
                dispatch(tnEric::eNextGetParam, eGetParam_StartVideo);
        } else if (strAnswered == QLatin1String("GET_PARAMETER")) {
            const int nNext = mEric.processGetParamRsp(abBody);
            // For eNextKeepAlive no branch below applies: storing the state is enough for the
            // timer to take over. For eNextGetParam the handler has already put the next
            // sub-command into meGetState.
            s.meRtspState = nNext;
            if (nNext == tnEric::eNextGetParam)
                sendGetParam();
            else if (nNext == tnEric::eNextPlay) {
                s.meRtspState = nNext;
                send(QStringLiteral("PLAY"), baseUrl(), "Range: npt=0.000-\r\n");
            } else if (nNext == tnEric::eNextTeardown)
                close();
        }
        // One waiting request is released if the reply has not led to a new one; the rest wait for
        // the replies after it.
        if (mnPending.isEmpty() && !mlQueue.isEmpty()) {
            const auto next = mlQueue.takeFirst();
            dispatch(next.first, next.second);
        }
    }

    quint16 mnPort;
    tcEricCommands mEric;
    QTcpSocket mSocket;
    QTimer mTick;
    QElapsedTimer mLast;
    QByteArray mabRx;
    // Method of the request awaiting its reply; empty when the next one may be sent.
    QString mnPending;
    QList<QPair<int, int>> mlQueue;
    int mnCSeq = 100;
    bool mbClosed = false;
};

// Polls the condition every 20 ms, and qWait keeps the event loop running meanwhile. The condition
// is evaluated once more at the end, so a success during the last wait still counts.
bool waitFor(const std::function<bool()> &afnDone, int anMs)
{
    QElapsedTimer t;
    t.start();
    while (!afnDone() && t.elapsed() < anMs)
        QTest::qWait(20);
    return afnDone();
}

} // namespace

class tst_EricSession : public QObject
{
    Q_OBJECT
private slots:
    void liveSession_data();
    void liveSession();
    void playbackAndPtz();
};

// A trace lists RTSP methods by name and records by command code. The wrong password shows in the
// reply to 0x10, so a teardown comes next; a refused main stream makes 0x41 appear twice.
void tst_EricSession::liveSession_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refuseMain");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("keepAlives");

    const QStringList lHead{"OPTIONS", "DESCRIBE", "SETUP", "0x10"};
    const QStringList lRest{"0x37", "0x13", "0x41", "0x45", "PLAY", "0x16"};
    QTest::newRow("live") << "secret" << false << lHead + lRest << "" << 2;
    QTest::newRow("main stream refused") << "secret" << true
                                         << lHead + QStringList{"0x37", "0x13", "0x41", "0x41", "0x45", "PLAY", "0x16"} << "" << 0;
    QTest::newRow("wrong password") << "wrong" << false << lHead + QStringList{"TEARDOWN"} << "Password error" << 0;
}

void tst_EricSession::liveSession()
{
    QFETCH(QString, password);
    QFETCH(bool, refuseMain);
    QFETCH(QStringList, trace);
    QFETCH(QString, error);
    QFETCH(int, keepAlives);

    tcFakeEricRecorder rec(kKey);
    rec.mbRefuseMainStream = refuseMain;
    rec.mmNames.insert(0, QStringLiteral("Entrance"));
    // The recorder is 7300 s behind, and 7300 = 8 * 900 + 100 rounds down to the offset of 7200
    // expected below.
    rec.mlDeviceClockSkew = -7200 - 100; // device two hours behind
    QVERIFY(rec.listen());
    tcTestEricSession sess(rec.port(), QStringLiteral("admin"), password, false);
    QSignalSpy spyErr(&sess.eric(), &tcEricCommands::sig_error);
    QSignalSpy spyMax(&sess.eric(), &tcEricCommands::sig_maxChannels);
    QSignalSpy spyName(&sess.eric(), &tcEricCommands::sig_channelName);
    sess.start();

    QVERIFY2(waitFor([&] { return rec.trace().size() >= trace.size(); }, 20000), qPrintable(rec.trace().join(' ')));
    // Gives a surplus request time to show up, which the comparison after it would catch.
    QTest::qWait(200);
    // Nothing more than the sequence, but the keep-alives of an idle session.
    QCOMPARE(rec.trace().mid(0, trace.size()), trace);
    for (const QString &extra : rec.trace().mid(trace.size()))
        QCOMPARE(extra, QStringLiteral("0x13"));
    if (!error.isEmpty()) {
        QCOMPARE(spyErr.count(), 1);
        QCOMPARE(spyErr.at(0).at(0).toString(), error);
        QCOMPARE(spyErr.at(0).at(1).toInt(), 401);
        QVERIFY(sess.closed());
        return;
    }
    QCOMPARE(spyErr.count(), 0);
    QCOMPARE(spyMax.at(0).at(0).toInt(), 4);
    QCOMPARE(spyName.at(0).at(1).toString(), QStringLiteral("Entrance"));
    QCOMPARE(sess.eric().state().mnClockOffset, 7200);

    const auto reqs = rec.requests();
    for (const auto &r : reqs) {
        if (r.mnCode >= 0)
            QCOMPARE(r.mnSessionNo, 42424242u);
    }
    const QByteArray abLogin = reqs.at(3).mabPayload;
    QCOMPARE(abLogin.left(6), QByteArray("admin\0", 6));
    QCOMPARE(reqs.last().mabPayload.at(0), char(1)); // start video
    if (refuseMain) {
        // Requests 0 to 5 are the three RTSP methods, login, name and query, so 6 and 7 are the
        // two stream type records: first 1 for the main stream, then 0 for the sub stream.
        QCOMPARE(reqs.at(6).mabPayload.at(0), char(1));
        QCOMPARE(reqs.at(7).mabPayload.at(0), char(0));
        QCOMPARE(sess.eric().state().mstrStreamId, QStringLiteral("2"));
    }

    if (keepAlives > 0) {
        const int nBase = rec.requests().size();
        QVERIFY(waitFor([&] { return rec.requests().size() >= nBase + keepAlives; }, 10000 * keepAlives));
        const auto all = rec.requests();
        qint64 lPrev = all.at(nBase - 1).mlAtMs;
        for (int i = nBase; i < nBase + keepAlives; ++i) {
            QCOMPARE(all.at(i).mnCode, 0x13);
            QVERIFY(all.at(i).mabPayload.isEmpty());
            const qint64 lGap = all.at(i).mlAtMs - lPrev;
            // The gap is measured where the requests arrive, so 100 ms below the 3000 ms are
            // allowed for uneven delivery.
            QVERIFY2(lGap >= 2900, qPrintable(QString::number(lGap))); // never sooner than the rhythm
            lPrev = all.at(i).mlAtMs;
        }
    }
}

// Brings a playback session to its idle state, then steers it from outside and checks the records
// that result. The trace grows by one entry per command, which the waits count.
void tst_EricSession::playbackAndPtz()
{
    tcFakeEricRecorder rec(kKey);
    rec.mlDeviceClockSkew = 900;
    QVERIFY(rec.listen());
    tcTestEricSession sess(rec.port(), QStringLiteral("admin"), QStringLiteral("secret"), true);
    sess.stopKeepAlives();
    sess.start();
    QVERIFY(waitFor([&] { return rec.trace().size() >= 6; }, 20000));
    QTest::qWait(100);
    QCOMPARE(rec.trace(), (QStringList{"OPTIONS", "DESCRIBE", "SETUP", "0x10", "0x37", "0x13"})); // then idle
    QCOMPARE(sess.eric().state().mnClockOffset, -900);

    auto &s = sess.eric().state();
    s.mlClipStartMs = 1700000000000LL;
    QVERIFY(sess.eric().startPlaybackEric(0b101));
    // Lets the queued signal reach dispatch first; without this wait the pause would go out before
    // the start.
    QTest::qWait(50);
    sess.dispatch(tnEric::eNextGetParam, eGetParam_PBPause);
    s.mnRequestedSpeed = 8; // read when the record is built
    sess.dispatch(tnEric::eNextGetParam, eGetParam_PBSpeed);
    QVERIFY(waitFor([&] { return rec.trace().size() >= 9; }, 15000));
    // Changed only after the record for speed 8 has arrived. That one may have sat in the queue,
    // and it would have been built with -16 instead.
    s.mnRequestedSpeed = -16;
    sess.dispatch(tnEric::eNextGetParam, eGetParam_PBSpeed);
    QVERIFY(waitFor([&] { return rec.trace().size() >= 10; }, 15000));
    sess.dispatch(tnEric::eNextGetParam, eGetParam_PBResume);
    QVERIFY(waitFor([&] { return rec.trace().size() >= 11; }, 15000));
    s.meGetCmdPtz = 11; // left
    s.mnPtzPreset = 3;
    sess.dispatch(tnEric::eNextGetParam, eGetParam_PTZ);
    QVERIFY(waitFor([&] { return rec.trace().size() >= 12; }, 15000));
    s.meGetCmdPtz = 0; // go to preset
    sess.dispatch(tnEric::eNextGetParam, eGetParam_PTZ);
    QVERIFY(waitFor([&] { return rec.trace().size() >= 13; }, 15000));

    const auto reqs = rec.requests();
    struct Expect { int code; int mode; };
    // Code and mode byte of the five playback commands in the order sent: start, pause, speed 8,
    // speed -16 and resume.
    const Expect ex[] = {{0x19, 1}, {0x19, 16}, {0x19, 13}, {0x19, 14}, {0x19, 1}};
    for (int i = 0; i < 5; ++i) {
        const QByteArray p = reqs.at(6 + i).mabPayload;
        QCOMPARE(reqs.at(6 + i).mnCode, ex[i].code);
        QCOMPARE(p.size(), 20);
        QCOMPARE(int(quint8(p.at(8))), ex[i].mode);
        QCOMPARE(qFromLittleEndian<quint32>(p.constData() + 12), 5u);
        const quint32 nStart = qFromLittleEndian<quint32>(p.constData());
        // Only the start command carries a time. The offset is -900, so 1700000000 becomes
        // 1700000900 on the recorder's clock.
        QCOMPARE(nStart, i == 0 ? quint32(1700000000 + 900) : 0u);
    }
    QCOMPARE(reqs.at(11).mnCode, 0x25);
    // PTZ command 11 has code 01 and command 0 has code 0e; the preset 3 follows in both records.
    QCOMPARE(reqs.at(11).mabPayload.toHex(), QByteArray("01030000"));
    QCOMPARE(reqs.at(12).mabPayload.toHex(), QByteArray("0e030000"));
    QVERIFY(!sess.closed());
}

QTEST_GUILESS_MAIN(tst_EricSession)
#include "tst_ericsession.moc"
