// Eric command records: layout, scrambling, payloads and reply handling.
#include "ericrecords.h"
#include "fuzzseed.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

namespace {

// Exercises the record code without a network: state is set on a tcEricCommands object, a request
// is built or a handmade reply is fed in, and the bytes, the next step and the emitted signals are
// compared. Requests are taken apart with unscrambledPayload, replies are made with reply, and
// statusPayload fills the status records. The value returned for a reply says what the session
// does next, while meGetState in the shared state says which sub-command that step concerns, so
// the reply tests check both. Tests that build scrambled records give the key to their own object,
// since keyFromEnvironment changes the program-wide one.
const QByteArray kKey = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f");

// Cuts off the 16-byte header and applies scramble a second time, which restores the plain bytes
// because XOR with the same key bytes undoes itself. The start position 4 must match the one used
// when building: the session number in the header takes key bytes 0 to 3 and the payload goes on
// from byte 4.
QByteArray unscrambledPayload(const QByteArray &abRecord)
{
    QByteArray ab = abRecord.mid(tnEric::kHeaderSize);
    tnEric::scramble(ab.data(), ab.size(), 4, kKey);
    return ab;
}

// A reply record as a recorder sends it.
QByteArray reply(quint8 anCode, const QByteArray &abPayload, quint8 anVersion = 2)
{
    QByteArray ab = tnEric::buildRecord(anCode, 0, 0, abPayload, kKey);
    ab[9] = static_cast<char>(anVersion);
    // Other versions carry a plain payload, so the scrambled bytes are cut off and the original
    // ones appended. The payload size is the same, so the length field written by buildRecord
    // still fits.
    if (anVersion != 2) {
        ab.truncate(tnEric::kHeaderSize);
        ab += abPayload;
    }
    return ab;
}

// Builds the 96-byte payload of a status record with the fields the tests vary: backup flag in
// byte 0, daylight saving in byte 1, device time in bytes 4 to 7 and video status in byte 8. The
// device time is an unsigned little-endian count of seconds, so values past 2^31 are legal.
QByteArray statusPayload(quint32 anDeviceSecs, bool abDst, quint8 anVideo, quint8 anBackup = 0)
{
    QByteArray ab(96, '\0');
    ab[0] = static_cast<char>(anBackup);
    ab[1] = abDst ? 1 : 0;
    qToLittleEndian<quint32>(anDeviceSecs, reinterpret_cast<uchar *>(ab.data()) + 4);
    ab[8] = static_cast<char>(anVideo);
    return ab;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot with a _data partner once
// per row of it.
class tst_EricRecords : public QObject
{
    Q_OBJECT
private slots:
    void keyFromHex_data();
    void keyFromHex();
    void keyFromEnvironment();
    void recordLayoutAndScrambling();
    void missingKeyBuildsNothing();
    void payloads_data();
    void payloads();
    void clockOffset_data();
    void clockOffset();
    void deviceClockFarAhead();
    void replies_data();
    void replies();
    void shortPayloads();
    void searchSequence();
    void statusRecord();
    void backupReplies();
    void playbackStart();
};

// Rows for what makes a key valid: exactly 15 bytes, none of them zero, in either letter case and
// with blanks allowed around the digits. XOR with a zero key byte would leave the data it meets
// unchanged.
void tst_EricRecords::keyFromHex_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("valid");
    QTest::newRow("15 bytes") << "0102030405060708090a0b0c0d0e0f" << true;
    QTest::newRow("surrounding blanks") << " 0102030405060708090A0B0C0D0E0F\n" << true;
    QTest::newRow("zero byte") << "0102030405060708090a0b0c0d0e00" << false;
    QTest::newRow("14 bytes") << "0102030405060708090a0b0c0d0e" << false;
    QTest::newRow("not hex") << "0102030405060708090a0b0c0d0e0g" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_EricRecords::keyFromHex()
{
    QFETCH(QString, hex);
    QFETCH(bool, valid);
    QCOMPARE(tnEric::isValidKey(tnEric::keyFromHex(hex)), valid);
}

// Walks through the sources of the key, and the steps depend on one another: no source, then the
// environment, then a key set by the program. The variable belongs to the whole process, so it is
// removed at the start, in case the caller has set it, and again at the end, so that later tests
// do not pick it up.
void tst_EricRecords::keyFromEnvironment()
{
    qunsetenv(tnEric::kKeyEnvVar);
    QVERIFY(tnEric::scrambleKey().isEmpty());
    QVERIFY(tcEricCommands().key().isEmpty());
    qputenv(tnEric::kKeyEnvVar, "0102030405060708090a0b0c0d0e0f");
    QCOMPARE(tnEric::scrambleKey(), kKey);
    QCOMPARE(tcEricCommands().key(), kKey);
    // a key set by the program wins over the environment
    tnEric::setScrambleKey(QByteArray(15, 'k'));
    QCOMPARE(tnEric::scrambleKey(), QByteArray(15, 'k'));
    // The variable still holds a valid key here, so the empty result shows that a wrong-sized key
    // from the program blocks the environment instead of falling back to it.
    tnEric::setScrambleKey(QByteArray(14, 'k')); // invalid: no key at all
    QVERIFY(tnEric::scrambleKey().isEmpty());
    qunsetenv(tnEric::kKeyEnvVar);
}

// Checks a login record byte by byte. kKey holds the values 1 to 15 in order, so key byte n is n +
// 1 and the expected XOR values can be read off directly.
void tst_EricRecords::recordLayoutAndScrambling()
{
    tcEricCommands e;
    e.setKey(kKey);
    auto &s = e.state();
    s.meGetState = eGetParam_Login;
    s.mnChannel = 0x105; // only the low byte goes out
    s.mnSessionNo = 0x11223344;
    s.mstrUserId = QStringLiteral("admin");
    // Longer than its field, and with a letter that takes two bytes in UTF-8, so the cut is seen
    // to count bytes rather than characters.
    s.mstrUserPw = QStringLiteral("p\u00e4ssword-that-is-far-too-long");
    QByteArray ab;
    QString strType;
    QVERIFY(e.buildGetParamBody(ab, strType));
    QCOMPARE(strType, QStringLiteral("text/parameters"));
    QCOMPARE(ab.size(), 56);
    QCOMPARE(ab.left(4), QByteArray("UMSC"));
    // The length field counts the header too: 16 + 20 for the user + 20 for the password = 56.
    QCOMPARE(qFromLittleEndian<quint32>(ab.constData() + 4), 56u);
    QCOMPARE(quint8(ab[8]), quint8(0x10));
    QCOMPARE(quint8(ab[9]), quint8(2));
    QCOMPARE(quint8(ab[10]), quint8(0x11));
    QCOMPARE(quint8(ab[11]), quint8(5));
    // session number: little-endian, XOR key bytes 0..3
    QCOMPARE(quint8(ab[12]), quint8(0x44 ^ 0x01));
    QCOMPARE(quint8(ab[15]), quint8(0x11 ^ 0x04));
    // payload byte 0 uses key byte 4; byte 11 wraps round to key byte 0
    QCOMPARE(quint8(ab[16]), quint8('a' ^ 0x05));
    // The user name has 5 letters, so payload byte 11 is zero padding and the bare key byte shows
    // through: (4 + 11) mod 15 = 0.
    QCOMPARE(quint8(ab[16 + 11]), quint8(0 ^ 0x01));
    const QByteArray abPay = unscrambledPayload(ab);
    QCOMPARE(abPay.left(20), QByteArray("admin").leftJustified(20, '\0'));
    // Of the 20 bytes, 19 hold text, so the field keeps a terminating zero even when the password
    // is cut.
    const QByteArray abPw = QStringLiteral("p\u00e4ssword-that-is-far-too-long").toUtf8().left(19);
    QCOMPARE(abPay.mid(20), abPw.leftJustified(20, '\0'));
}

// Two ways a build can fail, told apart by the error signal: without a key sig_error fires once
// and its text names the environment variable, while an unknown sub-command just returns false.
// The body stays empty in both cases, so a caller must go by the return value before sending
// anything.
void tst_EricRecords::missingKeyBuildsNothing()
{
    tcEricCommands e;
    e.setKey(QByteArray());
    e.state().meGetState = eGetParam_Query;
    QSignalSpy spyErr(&e, &tcEricCommands::sig_error);
    QByteArray ab;
    QString strType;
    QVERIFY(!e.buildGetParamBody(ab, strType));
    QVERIFY(ab.isEmpty());
    QCOMPARE(spyErr.count(), 1);
    QVERIFY(spyErr.at(0).at(0).toString().contains(QLatin1String(tnEric::kKeyEnvVar)));

    // an unknown sub-command builds nothing and reports no error signal
    e.setKey(kKey);
    e.state().meGetState = 18;
    QVERIFY(!e.buildGetParamBody(ab, strType));
    QVERIFY(ab.isEmpty());
    QCOMPARE(spyErr.count(), 1);
}

// Each row names a sub-command, the command code and the plain payload expected for it. The values
// come from the fixture that payloads sets, so a change there has to be repeated here.
void tst_EricRecords::payloads_data()
{
    QTest::addColumn<int>("getState");
    QTest::addColumn<int>("variant"); // speed for PBSpeed, PTZ command for PTZ, stream id otherwise
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("payload");

    // fixture: clip start 1700000000.999 s, clock offset 3600, mask 0x1_0000_0005,
    // base 1600000000 s, export end 1600000600 s, session 7, snapshot 1700000100 s on channel 3
    auto le = [](quint32 v) {
        QByteArray ab(4, '\0');
        qToLittleEndian<quint32>(v, reinterpret_cast<uchar *>(ab.data()));
        return ab;
    };
    const QByteArray z4(4, '\0');
    // The 20-byte playback payload: start time at 0, four zero bytes, mode at 8, three zero bytes,
    // channel mask at 12, four zero bytes. Of the mask 0x100000005 the low 32 bits go out, hence
    // the fixed 5.
    auto pb = [&](quint32 start, quint8 mode) { return le(start) + z4 + QByteArray(1, char(mode)) + QByteArray(3, '\0') + le(5) + z4; };

    QTest::newRow("Query") << int(eGetParam_Query) << 0 << 0x13 << QByteArray();
    QTest::newRow("KeepAlive") << int(eGetParam_KeepAlive) << 0 << 0x13 << QByteArray();
    QTest::newRow("ChannelName") << int(eGetParam_ChannelName) << 0 << 0x37 << QByteArray();
    QTest::newRow("StreamType main") << int(eGetParam_StreamType) << 1 << 0x41 << QByteArray::fromHex("01000000");
    QTest::newRow("StreamType sub") << int(eGetParam_StreamType) << 2 << 0x41 << z4;
    QTest::newRow("IFrameOnly") << int(eGetParam_IFrameOnly) << 0 << 0x45 << z4;
    QTest::newRow("StartVideo") << int(eGetParam_StartVideo) << 0 << 0x16 << QByteArray::fromHex("01000000");
    QTest::newRow("StopVideo") << int(eGetParam_StopVideo) << 0 << 0x16 << z4;
    QTest::newRow("StartAudio") << int(eGetParam_StartAudio) << 0 << 0x31 << QByteArray::fromHex("01000000");
    // The two record searches send the clip start as it stands, without the clock offset:
    // 1700000000, whereas PBStart below sends 1700000000 - 3600 = 1699996400.
    QTest::newRow("RecordDays") << int(eGetParam_RecordDays) << 0 << 0x21 << le(1700000000);
    QTest::newRow("RecordTimes") << int(eGetParam_RecordTimes) << 0 << 0x23 << le(1700000000);
    // The start of 1700000000999 ms loses its fraction, and the offset is subtracted to reach the
    // recorder's clock. The other playback commands carry a start of 0.
    QTest::newRow("PBStart") << int(eGetParam_PBStart) << 0 << 0x19 << pb(1700000000 - 3600, 1);
    QTest::newRow("PBStop") << int(eGetParam_PBStop) << 0 << 0x19 << pb(0, 0);
    QTest::newRow("PBPause") << int(eGetParam_PBPause) << 0 << 0x19 << pb(0, 16);
    QTest::newRow("resume") << int(eGetParam_PBResume) << 0 << 0x19 << pb(0, 1);
    // Pairs of requested speed and expected mode byte. The last three speeds, 3, 0 and -3, have no
    // mode of their own and come out as 1, the mode that PBStart and PBResume send.
    const int speeds[][2] = {{1, 1}, {2, 11}, {4, 12}, {8, 13}, {-1, 2}, {-2, 8}, {-4, 9}, {-8, 10},
                             {16, 15}, {-16, 14}, {3, 1}, {0, 1}, {-3, 1}};
    for (const auto &sp : speeds)
        QTest::addRow("PBSpeed %d", sp[0]) << int(eGetParam_PBSpeed) << sp[0] << 0x19 << pb(0, quint8(sp[1]));
    QTest::newRow("Backup") << int(eGetParam_Backup) << 0 << 0x27
                            << le(1600000000 - 3600) + le(1600000600 - 3600) + le(7) + QByteArray::fromHex("01000000");
    // Pairs of PTZ command and expected code byte. The second payload byte is the low byte of the
    // preset, so 0x109 is sent as 09.
    const int ptz[][2] = {{0, 14}, {1, 13}, {2, 28}, {3, 8}, {4, 7}, {5, 26}, {6, 25}, {7, 5}, {8, 6},
                          {9, 3}, {10, 4}, {11, 1}, {12, 2}, {13, 0}, {14, 29}, {15, 30}, {16, 31}, {17, 32}, {18, 0xFF}};
    // fromHex takes two digits for a byte, so a one-digit code is padded: command 3 has code 8,
    // which becomes 08 and the payload 08090000.
    for (const auto &p : ptz)
        QTest::addRow("PTZ %d", p[0]) << int(eGetParam_PTZ) << p[0] << 0x25 << QByteArray::fromHex(QByteArray::number(p[1], 16).rightJustified(2, '0') + "090000");
    // The snapshot time of 1700000100500 ms is cut to seconds and moved by the offset, giving
    // 1699996500; the channel number follows.
    QTest::newRow("GetKeyFrame") << int(eGetParam_GetKeyFrame) << 0 << 0x43 << le(1700000100 - 3600) + QByteArray::fromHex("03000000");
}

// Sets the whole fixture for each row and puts variant into the stream id, the speed and the PTZ
// command at once, so the rows need no setup of their own. The length field and the real size are
// checked separately, as either could be wrong alone.
void tst_EricRecords::payloads()
{
    QFETCH(int, getState);
    QFETCH(int, variant);
    QFETCH(int, code);
    QFETCH(QByteArray, payload);

    tcEricCommands e;
    e.setKey(kKey);
    auto &s = e.state();
    s.meGetState = getState;
    s.mnSessionNo = 7;
    s.mstrStreamId = QString::number(variant);
    s.mnRequestedSpeed = variant;
    s.meGetCmdPtz = variant;
    s.mnPtzPreset = 0x109;
    s.mlClipStartMs = 1700000000999LL;
    s.mnClockOffset = 3600;
    s.mnChannelMask = 0x100000005ULL;
    s.mlPlaybackBaseMs = 1600000000000LL;
    s.mlExportEndMs = 1600000600000LL;
    s.mbExportPending = true;
    s.mlSnapshotMs = 1700000100500LL;
    s.mnSnapshotChannel = 3;

    QByteArray ab;
    QString strType;
    QVERIFY(e.buildGetParamBody(ab, strType));
    QCOMPARE(int(quint8(ab[8])), code);
    QCOMPARE(int(qFromLittleEndian<quint32>(ab.constData() + 4)), 16 + payload.size());
    QCOMPARE(ab.size(), 16 + payload.size());
    QCOMPARE(unscrambledPayload(ab).toHex(), payload.toHex());
}

// localAhead is our time minus the device time, in seconds. The offset is that difference rounded
// to quarter hours of 900 s, plus 3600 when the recorder reports daylight saving; what rounding
// adds is the drift. In the first row 11280 = 12 * 900 + 480, and 480 is past the half of 450, so
// the offset is 13 * 900 = 11700 and the drift 11700 - 11280 = 420.
void tst_EricRecords::clockOffset_data()
{
    QTest::addColumn<qint64>("localAhead");
    QTest::addColumn<bool>("dst");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("drift"); // the recorder's clock ahead of its zone's time, as read
    QTest::newRow("remainder 480 rounds up") << qint64(11280) << false << 11700 << 420;
    // Exactly half a step goes down: 11250 = 12 * 900 + 450 gives 10800, and the drift is 10800 -
    // 11250 = -450.
    QTest::newRow("remainder 450 rounds down") << qint64(11250) << false << 10800 << -450;
    QTest::newRow("480 with dst") << qint64(11280) << true << 15300 << 420;
    QTest::newRow("450 with dst") << qint64(11250) << true << 14400 << -450;
    // Negative differences go to the nearest step as well: -600 lies 300 from -900 but 600 from 0.
    // In the next row -400 is nearer to 0.
    QTest::newRow("device 600 ahead") << qint64(-600) << false << -900 << -300;
    QTest::newRow("device 400 ahead") << qint64(-400) << false << 0 << 400;
    QTest::newRow("equal") << qint64(0) << false << 0 << 0;
    QTest::newRow("five minutes behind, zone +1 h") << qint64(-3300) << false << -3600 << -300;
}

void tst_EricRecords::clockOffset()
{
    QFETCH(qint64, localAhead);
    QFETCH(bool, dst);
    QFETCH(int, offset);
    QFETCH(int, drift);
    const quint32 nDevice = 3000000000u; // past 2^31: the device clock is unsigned
    const qint64 now = qint64(nDevice) + localAhead;
    QCOMPARE(tnEric::clockOffset(now, nDevice, dst), offset);

    // the same through a status record, which also tells the recorder's clock
    tcEricCommands e;
    e.setKey(kKey);
    // Replaces the system clock, so the result does not depend on when the test runs. The lambda
    // refers to the local variable, which must outlive the calls.
    e.mfnNowSecs = [&] { return now; };
    QSignalSpy clock(&e, &tcEricCommands::sig_deviceClock);
    const QByteArray abPay = statusPayload(nDevice, dst, 0);
    e.processKeepAlive(abPay.constData(), abPay.size());
    QCOMPARE(e.state().mnClockOffset, offset);
    QCOMPARE(clock.count(), 1);
    // The signal carries milliseconds: first the recorder's time moved into our zone, then our own
    // time. For 11280 the first is now - 11280 + 11700 = now + 420. The daylight saving hour is
    // left out of it, so the row with dst expects 420 too.
    QCOMPARE(clock.at(0).at(0).toLongLong(), (now + drift) * 1000);
    QCOMPARE(clock.at(0).at(1).toLongLong(), now * 1000);
}

// A device clock far from ours: requests carry times on the device's own 32-bit clock.
void tst_EricRecords::deviceClockFarAhead()
{
    const qint64 now = 1700000000;
    // A whole number of quarter hours, 2100000600 s, so rounding changes nothing. The offset still
    // fits a signed 32-bit value, while now + ahead = 3800000600 needs an unsigned one.
    const qint64 ahead = 900 * Q_INT64_C(2333334); // in 2090
    tcEricCommands e;
    e.setKey(kKey);
    e.mfnNowSecs = [&] { return now; };
    const QByteArray abPay = statusPayload(quint32(now + ahead), false, 0);
    e.processKeepAlive(abPay.constData(), abPay.size());
    QCOMPARE(qint64(e.state().mnClockOffset), -ahead);
    e.state().meGetState = eGetParam_PBStart;
    e.state().mlClipStartMs = now * 1000;
    QByteArray ab;
    QString strType;
    QVERIFY(e.buildGetParamBody(ab, strType));
    // Subtracting the negative offset gives the device's own time back, which lies above 2^31 and
    // must not pass through a signed 32-bit value on the way.
    QCOMPARE(qFromLittleEndian<quint32>(unscrambledPayload(ab).constData()), quint32(now + ahead));
}

// Each row gives the sub-command that was sent, the record that comes back, the step returned, the
// sub-command left in meGetState and the error, where an empty text means no signal. meGetState
// may stay as it was, for example when login goes on to PLAY.
void tst_EricRecords::replies_data()
{
    QTest::addColumn<int>("getState");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<int>("flags"); // 1 playback, 2 export session, 4 snapshots pending, 8 not eric
    QTest::addColumn<QByteArray>("rx");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("nextGet");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("errorCode");

    using namespace tnEric;
    // The first payload byte is the status: 0 for success, while err puts a code there instead.
    const QByteArray ok = QByteArray(32, '\0');
    auto err = [](quint8 c) { return QByteArray(1, char(c)) + QByteArray(31, '\0'); };

    QTest::newRow("login ok") << int(eGetParam_Login) << "1" << 0 << reply(0x10, ok) << int(eNextGetParam) << int(eGetParam_ChannelName) << "" << 0;
    // Sessions for an export or with snapshots pending go straight from login to PLAY, without
    // asking for the channel name.
    QTest::newRow("login ok, export") << int(eGetParam_Login) << "1" << 2 << reply(0x10, ok) << int(eNextPlay) << int(eGetParam_Login) << "" << 0;
    QTest::newRow("login ok, snapshots") << int(eGetParam_Login) << "1" << 4 << reply(0x10, ok) << int(eNextPlay) << int(eGetParam_Login) << "" << 0;
    // Seven login codes have texts of their own; 200 has none and is reported by its number. The
    // error code is 401 for each of them.
    const int loginErrors[] = {249, 250, 251, 252, 253, 254, 255, 200};
    const char *loginTexts[] = {"Client access off", "Remote priority user access", "Local priority user access",
                                "Max client connection", "Password error", "ID error", "No permission-Unauthorized ID",
                                "unknown login error code 200"};
    for (int i = 0; i < 8; ++i)
        QTest::addRow("login refused %d", loginErrors[i]) << int(eGetParam_Login) << "1" << 0 << reply(0x10, err(quint8(loginErrors[i])))
                                                          << int(eNextTeardown) << int(eGetParam_Login) << loginTexts[i] << 401;
    // The name starts with byte 0xc3, whose top bit would count as a failure in a stream type
    // reply. Names have to be exempt from that check, or a name like this would end the session.
    QTest::newRow("channel name, top bit set") << int(eGetParam_ChannelName) << "1" << 0 << reply(0x37, QByteArray("\xc3\xa9t\xc3\xa9", 5))
                                               << int(eNextGetParam) << int(eGetParam_Query) << "" << 0;
    QTest::newRow("query live") << int(eGetParam_Query) << "1" << 0 << reply(0x13, ok) << int(eNextGetParam) << int(eGetParam_StreamType) << "" << 0;
    QTest::newRow("query playback") << int(eGetParam_Query) << "1" << 1 << reply(0x13, ok) << int(eNextKeepAlive) << int(eGetParam_Query) << "" << 0;
    QTest::newRow("query snapshots") << int(eGetParam_Query) << "1" << 5 << reply(0x13, ok) << int(eNextGetParam) << int(eGetParam_GetKeyFrame) << "" << 0;
    // A refused main stream is no error yet: the same sub-command is asked again, and replies
    // checks that the stream id has become 2. A refused sub stream has nothing left to fall back
    // on and ends with code 400.
    QTest::newRow("main stream refused") << int(eGetParam_StreamType) << "1" << 0 << reply(0x41, err(0x80)) << int(eNextGetParam) << int(eGetParam_StreamType) << "" << 0;
    QTest::newRow("sub stream refused") << int(eGetParam_StreamType) << "2" << 0 << reply(0x41, err(0x80)) << int(eNextTeardown) << int(eGetParam_StreamType) << "command failed" << 400;
    QTest::newRow("stream type ok") << int(eGetParam_StreamType) << "1" << 0 << reply(0x41, ok) << int(eNextGetParam) << int(eGetParam_IFrameOnly) << "" << 0;
    QTest::newRow("iframe only") << int(eGetParam_IFrameOnly) << "1" << 0 << reply(0x45, ok) << int(eNextPlay) << int(eGetParam_IFrameOnly) << "" << 0;
    // A refused PTZ command leaves the session idle without an error, unlike the Query reply with
    // 0x81 in the last row, which ends it.
    QTest::newRow("ptz refused") << int(eGetParam_PTZ) << "1" << 0 << reply(0x25, err(0xff)) << int(eNextKeepAlive) << int(eGetParam_PTZ) << "" << 0;
    QTest::newRow("start video") << int(eGetParam_StartVideo) << "1" << 0 << reply(0x16, ok) << int(eNextKeepAlive) << int(eGetParam_StartVideo) << "" << 0;
    QTest::newRow("pb speed") << int(eGetParam_PBSpeed) << "1" << 1 << reply(0x19, ok) << int(eNextKeepAlive) << int(eGetParam_PBSpeed) << "" << 0;
    // The code in the record decides here, not the sub-command that was sent: 20 is a status reply
    // and turns meGetState into KeepAlive.
    QTest::newRow("status reply to start video") << int(eGetParam_StartVideo) << "1" << 0 << reply(20, ok) << int(eNextKeepAlive) << int(eGetParam_KeepAlive) << "" << 0;
    // Unscrambling this plain payload would turn 253 into 253 xor 5 = 248 and so lose the password
    // error.
    QTest::newRow("unscrambled version 1") << int(eGetParam_Login) << "1" << 0 << reply(0x10, err(253), 1) << int(eNextTeardown) << int(eGetParam_Login) << "Password error" << 401;
    // A record without a status byte, or too short for a header, tears the session down without an
    // error signal.
    QTest::newRow("header only") << int(eGetParam_Login) << "1" << 0 << reply(0x10, QByteArray()) << int(eNextTeardown) << int(eGetParam_Login) << "" << 0;
    QTest::newRow("truncated header") << int(eGetParam_Login) << "1" << 0 << QByteArray("UMSC") << int(eNextTeardown) << int(eGetParam_Login) << "" << 0;
    QTest::newRow("other family") << int(eGetParam_Login) << "1" << 8 << QByteArray() << int(eNextPlay) << int(eGetParam_Login) << "" << 0;
    QTest::newRow("no sub-command") << int(eGetParam_None) << "1" << 0 << reply(0x13, ok) << int(eNextTeardown) << int(eGetParam_None) << "" << 0;
    QTest::newRow("other command failed") << int(eGetParam_Query) << "1" << 0 << reply(0x13, err(0x81)) << int(eNextTeardown) << int(eGetParam_Query) << "command failed" << 400;
}

// Feeds one reply into a fresh object and reads the outcome from the return value, the state and
// the signals. The variable s is a reference, so the checks after the call see what
// processGetParamRsp has changed.
void tst_EricRecords::replies()
{
    QFETCH(int, getState);
    QFETCH(QString, streamId);
    QFETCH(int, flags);
    QFETCH(QByteArray, rx);
    QFETCH(int, next);
    QFETCH(int, nextGet);
    QFETCH(QString, error);
    QFETCH(int, errorCode);
    // The row as a fuzzing seed: flags (16: sub stream), then one step (sub-command, length, reply).
    const char abStep[] = {char(flags | (streamId == QLatin1String("2") ? 16 : 0)), char(getState),
                           char(rx.size() >> 8), char(rx.size())};
    // The length takes two bytes, high byte first, so a 48-byte record gives 00 30. The call comes
    // before the checks, so a failing row has handed over its seed as well.
    writeFuzzSeed("eric", QByteArray(abStep, sizeof abStep) + rx);

    tcEricCommands e;
    e.setKey(kKey);
    auto &s = e.state();
    s.meGetState = getState;
    s.mstrStreamId = streamId;
    // Unpacks the flags: 5, for instance, sets playback and snapshots pending. The value 8 works
    // the other way round, so rows with 0 belong to the Eric series.
    s.mbPlayback = flags & 1;
    s.mbExportSession = flags & 2;
    s.mbSnapshotsPending = flags & 4;
    s.mbEricSeries = !(flags & 8);
    QSignalSpy spyErr(&e, &tcEricCommands::sig_error);
    QSignalSpy spyName(&e, &tcEricCommands::sig_channelName);

    QCOMPARE(e.processGetParamRsp(rx), next);
    QCOMPARE(s.meGetState, nextGet);
    QCOMPARE(spyErr.count(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
        QCOMPARE(spyErr.at(0).at(0).toString(), error);
        QCOMPARE(spyErr.at(0).at(1).toInt(), errorCode);
    }
    if (QByteArray(QTest::currentDataTag()) == "main stream refused")
        QCOMPARE(s.mstrStreamId, QStringLiteral("2"));
    if (getState == eGetParam_ChannelName)
        QCOMPARE(spyName.at(0).at(1).toString(), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
}

// Calls the payload handlers directly with lengths around their limits. They have to go by the
// length given, as the data need not end in a zero.
void tst_EricRecords::shortPayloads()
{
    tcEricCommands e;
    e.setKey(kKey);
    QSignalSpy spyMax(&e, &tcEricCommands::sig_maxChannels);
    QSignalSpy spyName(&e, &tcEricCommands::sig_channelName);
    // The count has its low byte last: 00 00 00 10 reads as 16. Two bytes are too few for it and
    // yield 0.
    e.processEricLogin("\x00\x00\x00\x10", 4);
    e.processEricLogin("\x00\x00", 2);
    QCOMPARE(spyMax.at(0).at(0).toInt(), 16);
    QCOMPARE(spyMax.at(1).at(0).toInt(), 0);

    e.state().mnChannel = 4;
    e.processChannelName("Door", 4);          // no terminating zero
    // A zero within the given length ends the name, so the four bytes after it are dropped.
    e.processChannelName("Gate\0junk", 9);
    QCOMPARE(spyName.at(0).at(0).toInt(), 4);
    QCOMPARE(spyName.at(0).at(1).toString(), QStringLiteral("Door"));
    QCOMPARE(spyName.at(1).at(1).toString(), QStringLiteral("Gate"));
}

// Follows a record search through its replies: the Query reply picks up the pending search and
// asks for RecordDays, whose reply leads on to RecordTimes. The steps share one object, so their
// order matters.
void tst_EricRecords::searchSequence()
{
    tcEricCommands e;
    e.setKey(kKey);
    auto &s = e.state();
    s.mnChannel = 2;
    // Set beforehand so that the check after the Query reply can see the search clear it.
    s.mbPlaySent = true;
    const QDate day(2024, 3, 10);
    int nAsked = -1;
    // Plays the owner that knows which day is wanted: it returns true with a date and notes the
    // channel. A value of -1 left in nAsked would mean it was not called.
    e.mfnPendingSearch = [&](int ch, QDate *d) { nAsked = ch; *d = day; return true; };
    QSignalSpy spyRes(&e, &tcEricCommands::sig_searchResult);

    s.meGetState = eGetParam_Query;
    QByteArray rx = reply(0x13, QByteArray(96, '\0'));
    QCOMPARE(e.processGetParamRsp(rx), int(tnEric::eNextGetParam));
    QCOMPARE(nAsked, 2);
    QCOMPARE(s.meGetState, int(eGetParam_RecordDays));
    QVERIFY(!s.mbPlaySent);
    QCOMPARE(s.mlClipStartMs, QDateTime(day, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch());

    const QByteArray abDays = QByteArray::fromHex("7f00ff00");
    rx = reply(0x21, abDays);
    QCOMPARE(e.processGetParamRsp(rx), int(tnEric::eNextGetParam));
    QCOMPARE(s.meGetState, int(eGetParam_RecordTimes));
    QCOMPARE(spyRes.count(), 1);
    QCOMPARE(spyRes.at(0).at(0).toInt(), 2);
    // The signal hands on the whole record, so the day data starts after the 16 header bytes.
    QCOMPARE(spyRes.at(0).at(1).toByteArray().mid(16), abDays); // payload handed on unscrambled
    QCOMPARE(spyRes.at(0).at(1).toByteArray().left(4), QByteArray("UMSC"));

    // RecordTimes: live without PLAY goes on to the stream type, with PLAY idles, playback plays
    struct Case { bool playSent; bool playback; int next; int get; };
    const Case cases[] = {{false, false, tnEric::eNextGetParam, eGetParam_StreamType},
                          {true, false, tnEric::eNextKeepAlive, eGetParam_RecordTimes},
                          {false, true, tnEric::eNextPlay, eGetParam_RecordTimes}};
    for (const Case &c : cases) {
        s.meGetState = eGetParam_RecordTimes;
        s.mbPlaySent = c.playSent;
        s.mbPlayback = c.playback;
        rx = reply(0x23, QByteArray(8, '\0'));
        QCOMPARE(e.processGetParamRsp(rx), c.next);
        QCOMPARE(s.meGetState, c.get);
    }

    // a search started from the idle state uses midnight UTC; a busy session asks for a retry
    QSignalSpy spyCmd(&e, &tcEricCommands::sig_sendCommand);
    // startSearch goes ahead when the session is idle, that is in eNextKeepAlive. In the busy
    // state here it returns false and emits no command.
    s.meRtspState = tnEric::eNextGetParam;
    QVERIFY(!e.startSearch(day));
    QCOMPARE(spyCmd.count(), 0);
    s.meRtspState = tnEric::eNextKeepAlive;
    QVERIFY(e.startSearch(day));
    QCOMPARE(s.mlClipStartMs, QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    QCOMPARE(spyCmd.at(0).at(0).toInt(), int(tnEric::eNextGetParam));
    QCOMPARE(spyCmd.at(0).at(1).toInt(), int(eGetParam_RecordDays));
}

// Feeds status payloads straight to processKeepAlive, then a whole status record through the reply
// path. The real clock will do here, because a few seconds of run time vanish in the rounding to
// 900 s.
void tst_EricRecords::statusRecord()
{
    tcEricCommands e;
    e.setKey(kKey);
    e.state().mnChannel = 1;
    QSignalSpy spyVid(&e, &tcEricCommands::sig_videoStatus);
    QSignalSpy spyCmd(&e, &tcEricCommands::sig_sendCommand);
    const qint64 now = QDateTime::currentSecsSinceEpoch();

    QByteArray ab = statusPayload(quint32(now), false, 0);
    e.processKeepAlive(ab.constData(), ab.size());
    e.processKeepAlive(ab.constData(), ab.size()); // same status: reported once
    ab = statusPayload(quint32(now), false, 3, 1);
    e.processKeepAlive(ab.constData(), ab.size());
    // Three records give two signals: 0 is reported the first time although it is zero, the repeat
    // is dropped, and 3 is a change.
    QCOMPARE(spyVid.count(), 2);
    QCOMPARE(spyVid.at(0), (QList<QVariant>{1, 0}));
    QCOMPARE(spyVid.at(1), (QList<QVariant>{1, 3}));
    QCOMPARE(spyCmd.count(), 1); // backup trigger
    QCOMPARE(spyCmd.at(0), (QList<QVariant>{int(tnEric::eNextGetParam), int(eGetParam_Backup)}));
    QCOMPARE(e.state().mnVideoStatus, 3);

    // a status reply in answer to another command counts as a keep-alive
    e.state().meGetState = eGetParam_PTZ;
    QByteArray rx = reply(20, statusPayload(quint32(now), true, 3));
    QCOMPARE(e.processGetParamRsp(rx), int(tnEric::eNextKeepAlive));
    // The device time equals ours, so the rounded difference is 0 and the daylight saving flag
    // alone makes 3600.
    QCOMPARE(e.state().mnClockOffset, 3600);
}

// mbExportPending tells two equal replies apart: the first finds it set, clears it and stays
// silent, and the next finds it cleared and emits sig_exportComplete.
void tst_EricRecords::backupReplies()
{
    tcEricCommands e;
    e.setKey(kKey);
    e.state().meGetState = eGetParam_Backup;
    e.state().mbExportPending = true;
    QSignalSpy spyEnd(&e, &tcEricCommands::sig_exportComplete);
    QByteArray rx = reply(0x27, QByteArray(4, '\0'));
    QCOMPARE(e.processGetParamRsp(rx), int(tnEric::eNextKeepAlive));
    QVERIFY(!e.state().mbExportPending);
    QCOMPARE(spyEnd.count(), 0);
    rx = reply(0x27, QByteArray(4, '\0'));
    QCOMPARE(e.processGetParamRsp(rx), int(tnEric::eNextKeepAlive));
    QCOMPARE(spyEnd.count(), 1);

    QSignalSpy spyKey(&e, &tcEricCommands::sig_keyFrame);
    e.state().meGetState = eGetParam_GetKeyFrame;
    rx = reply(0x43, QByteArray::fromHex("80010203"));
    QCOMPARE(e.processGetParamRsp(rx), int(tnEric::eNextKeepAlive)); // top bit is no error here
    QCOMPARE(spyKey.at(0).at(0).toByteArray(), QByteArray::fromHex("80010203"));
}

// startPlaybackEric stores the mask and emits a command but builds no record, so no key is needed
// here.
void tst_EricRecords::playbackStart()
{
    tcEricCommands e;
    QSignalSpy spyCmd(&e, &tcEricCommands::sig_sendCommand);
    auto &s = e.state();
    QVERIFY(e.startPlaybackEric(0b1011));
    QCOMPARE(s.mnChannelMask, quint64(0b1011));
    QCOMPARE(spyCmd.at(0), (QList<QVariant>{int(tnEric::eNextGetParam), int(eGetParam_PBStart)}));
    s.mnChannel = 1;
    QVERIFY(!e.startPlaybackEric(1)); // only channel 0 drives playback
    s.mnChannel = 0;
    s.mbExportSession = true;
    QVERIFY(!e.startPlaybackEric(1));
    QCOMPARE(spyCmd.count(), 1);
    // The mask of 1 comes from the refused calls: false means that no command went out, not that
    // the state is untouched.
    QCOMPARE(s.mnChannelMask, quint64(1));
}

QTEST_GUILESS_MAIN(tst_EricRecords)
#include "tst_ericrecords.moc"
