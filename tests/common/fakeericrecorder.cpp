/*
 * Plays a recorder for tests on top of a scripted RTSP peer. GET_PARAMETER bodies carry binary
 * command records, which answerRecord decodes and answers from the settings in the members; other
 * methods get the peer's default reply. handle sees each request, may start the timed backup, then
 * logs the request and signals its index. The backup timer sends stored H.264 units as RTP over
 * the same peer. listen starts the clock that the logged times are measured from.
 */
#include "fakeericrecorder.h"

#include <QDateTime>
#include <QtEndian>

namespace {

// Record header: "UMSC", total length at 4, command code at 8, version at 9, channel at 11 and
// session number at 12. Numbers are little-endian and the payload follows.
constexpr int kHeader = 16;
constexpr quint32 kSessionId = 42424242;

// Does no bounds check: four bytes must follow the offset.
quint32 le32(const QByteArray &ab, int anOffset)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(ab.constData()) + anOffset);
}

// Reads a fixed-width text field up to its first zero byte, or in full when there is none. A field
// past the end of the data comes back empty or shortened.
QByteArray field(const QByteArray &ab, int anOffset, int anSize)
{
    QByteArray f = ab.mid(anOffset, anSize);
    const int nZero = f.indexOf('\0');
    return nZero >= 0 ? f.left(nZero) : f;
}

} // namespace

tcFakeEricRecorder::tcFakeEricRecorder(const QByteArray &abKey, QObject *apParent) : QObject(apParent), mabKey(abKey)
{
    mPeer.msdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=eric\r\nt=0 0\r\n"
                 "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:video\r\n";
    mPeer.mstrSession = QString::number(kSessionId) + QStringLiteral(";timeout=60");
    mPeer.setHandler([this](const tsRtspRequest &aRequest) { return handle(aRequest); });
    connect(&mBackupTimer, &QTimer::timeout, this, &tcFakeEricRecorder::sendNextUnit);
}

tcFakeEricRecorder::~tcFakeEricRecorder() = default;

bool tcFakeEricRecorder::listen()
{
    mTimer.start();
    return mPeer.listen();
}

quint16 tcFakeEricRecorder::port() const
{
    return mPeer.port();
}

QStringList tcFakeEricRecorder::trace() const
{
    QStringList l;
    // A request with a command code is listed by it, such as "0x10", and one with a negative code
    // by its RTSP method.
    for (const auto &r : mlRequests)
        l << (r.mnCode >= 0 ? QStringLiteral("0x%1").arg(r.mnCode, 2, 16, QLatin1Char('0')) : r.mstrMethod);
    return l;
}

// XOR with the repeating key, so the same call scrambles and unscrambles. anKeyStart says where in
// the key the data begins: with 4, byte 11 uses key byte (4 + 11) % 15 = 0. A key that is not 15
// bytes long leaves the data unchanged.
QByteArray tcFakeEricRecorder::scrambled(const QByteArray &abData, int anKeyStart) const
{
    QByteArray ab = abData;
    if (mabKey.size() != 15)
        return ab;
    for (int i = 0; i < ab.size(); ++i)
        ab[i] = static_cast<char>(ab[i] ^ mabKey[(anKeyStart + i) % 15]);
    return ab;
}

QByteArray tcFakeEricRecorder::handle(const tsRtspRequest &aRequest)
{
    tsFakeEricRequest r;
    r.mstrMethod = aRequest.method;
    r.mstrUrl = aRequest.url;
    r.mlAtMs = mTimer.elapsed();
    QByteArray abOut;
    if (aRequest.method == QLatin1String("GET_PARAMETER")) {
        // command records travel without Authorization
        bool bError = false;
        const QByteArray abRecord = answerRecord(r, aRequest.body, &bError);
        abOut = bError ? tcScriptedRtspPeer::reply(400, aRequest.cseq())
                       : tcScriptedRtspPeer::reply(200, aRequest.cseq(),
                                                   {QStringLiteral("Session: ") + mPeer.mstrSession,
                                                    QStringLiteral("Content-Type: text/parameters")},
                                                   abRecord);
    } else {
        abOut = mPeer.defaultReply(aRequest);
    }
    // Command 0x27 with 1 in payload byte 12 starts the backup. The size test guards the access to
    // that byte, and a backup already running is not restarted.
    if (r.mnCode == 0x27 && r.mabPayload.size() > 12 && r.mabPayload.at(12) == 1 && !mlBackupUnits.isEmpty() && !mBackupTimer.isActive()) {
        mnBackupNext = 0;
        mbBackupDone = false;
        mBackupTimer.start(mnBackupUnitMs); // after this reply
    }
    // Appended before the signal, so the index is valid for whoever receives it.
    mlRequests << r;
    emit sig_request(mlRequests.size() - 1);
    return abOut;
}

// One access unit as RTP on interleaved channel 0: single NAL units, FU-A above 1400 bytes.
void tcFakeEricRecorder::sendNextUnit()
{
    // The end is noticed one tick after the last unit: with three units, the fourth tick stops the
    // timer and sets the flag that the 0x13 status reports.
    if (mnBackupNext >= mlBackupUnits.size()) {
        mBackupTimer.stop();
        mbBackupDone = true;
        return;
    }
    const QByteArray unit = mlBackupUnits.at(mnBackupNext);
    // 3600 ticks of the 90 kHz clock are 40 ms, so unit 2 is stamped 7200 whatever the timer
    // interval is.
    const quint32 stamp = quint32(mnBackupNext++) * 3600u;
    QList<QByteArray> nals;
    int start = -1;
    // Splits the unit at its 00 00 01 start codes. A zero just before a start code is taken as
    // part of a four-byte one and cut from the previous NAL unit. Data without any start code
    // sends nothing.
    for (int i = 0; i + 2 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            if (start >= 0)
                nals << unit.mid(start, (i > 0 && unit[i - 1] == 0 ? i - 1 : i) - start);
            start = i + 3;
            i += 2;
        }
    }
    if (start >= 0)
        nals << unit.mid(start);
    QList<QByteArray> payloads;
    for (const QByteArray &nal : nals) {
        if (nal.isEmpty())
            continue;
        if (nal.size() <= 1400) {
            payloads << nal;
            continue;
        }
        // The indicator keeps the top three bits of the NAL header and the fragment header its
        // type, so the original byte is left out and pos starts at 1. A 3000-byte unit gives
        // pieces of 1400, 1400 and 199 bytes; for NAL header 0x65 the fragment headers are 0x85,
        // 0x05 and 0x45.
        const char indicator = char((nal[0] & 0xE0) | 28);
        for (int pos = 1; pos < nal.size(); pos += 1400) {
            char header = char(nal[0] & 0x1F);
            if (pos == 1)
                header = char(header | 0x80);
            if (pos + 1400 >= nal.size())
                header = char(header | 0x40);
            payloads << QByteArray(1, indicator) + QByteArray(1, header) + nal.mid(pos, 1400);
        }
    }
    for (int i = 0; i < payloads.size(); ++i) {
        QByteArray rtp(12, '\0');
        rtp[0] = char(0x80);
        // Payload type 96 matches the SDP; the marker bit goes on the last packet of the access
        // unit.
        rtp[1] = char(96 | (i + 1 == payloads.size() ? 0x80 : 0));
        qToBigEndian<quint16>(mnRtpSeq++, reinterpret_cast<uchar *>(rtp.data()) + 2);
        qToBigEndian<quint32>(stamp, reinterpret_cast<uchar *>(rtp.data()) + 4);
        qToBigEndian<quint32>(mPeer.muSsrc, reinterpret_cast<uchar *>(rtp.data()) + 8);
        mPeer.sendInterleaved(0, rtp + payloads.at(i));
    }
}

// Builds a reply whose length field counts header and payload. The session number is written
// unscrambled; the payload is scrambled for reply version 2 alone.
QByteArray tcFakeEricRecorder::record(int anCode, int anChannel, quint32 anSession, const QByteArray &abPayload) const
{
    QByteArray ab(kHeader, '\0');
    ab.replace(0, 4, "UMSC");
    qToLittleEndian<quint32>(quint32(kHeader + abPayload.size()), reinterpret_cast<uchar *>(ab.data()) + 4);
    ab[8] = static_cast<char>(anCode);
    ab[9] = static_cast<char>(mnReplyVersion);
    ab[10] = 0x11;
    ab[11] = static_cast<char>(anChannel);
    qToLittleEndian<quint32>(anSession, reinterpret_cast<uchar *>(ab.data()) + 12);
    return ab + (mnReplyVersion == 2 ? scrambled(abPayload, 4) : abPayload);
}

QByteArray tcFakeEricRecorder::answerRecord(tsFakeEricRequest &asReq, const QByteArray &abBody, bool *apError) const
{
    *apError = false;
    // The stated length must equal the body size exactly; otherwise handle answers 400 and the
    // request keeps no command code.
    if (abBody.size() < kHeader || !abBody.startsWith("UMSC") || int(le32(abBody, 4)) != abBody.size()) {
        *apError = true;
        return {};
    }
    asReq.mnCode = quint8(abBody[8]);
    asReq.mnVersion = quint8(abBody[9]);
    asReq.mnChannel = quint8(abBody[11]);
    // The session number uses the key from position 0 and the payload from 4, as if both were one
    // scrambled run.
    asReq.mnSessionNo = le32(scrambled(abBody.mid(12, 4), 0), 0);
    asReq.mabPayload = scrambled(abBody.mid(kHeader), 4);
    const QByteArray &p = asReq.mabPayload;

    QByteArray abOk(4, '\0');
    // Status block: backup finished at byte 0, daylight saving at 1, the skewed clock in seconds
    // at 4 and the video status at 8.
    auto status = [this] {
        QByteArray ab(96, '\0');
        ab[1] = mbDst ? 1 : 0;
        const quint32 nClock = quint32(QDateTime::currentSecsSinceEpoch() + mlDeviceClockSkew);
        qToLittleEndian<quint32>(nClock, reinterpret_cast<uchar *>(ab.data()) + 4);
        ab[8] = static_cast<char>(mnVideoStatus);
        ab[0] = mbBackupDone ? 1 : 0;
        return ab;
    };
    auto refused = [](quint8 anCode) { return QByteArray(1, char(anCode)) + QByteArray(31, '\0'); };

    QByteArray abPayload;
    switch (asReq.mnCode) {
    case 0x10: { // login
        const QString strUser = QString::fromUtf8(field(p, 0, 20));
        const QString strPw = QString::fromUtf8(field(p, 20, 20));
        // The user is checked first, so a login with both user and password wrong is refused with
        // 254, not 253.
        if (strUser != mstrUser)
            abPayload = refused(254);
        else if (strPw != mstrPassword)
            abPayload = refused(253);
        else {
            abPayload = QByteArray(32, '\0');
            abPayload[3] = static_cast<char>(mnChannels);
        }
        break;
    }
    case 0x37: // channel name
        // Unnamed channels count from 1: channel 0 is "Camera 1".
        abPayload = mmNames.value(asReq.mnChannel, QStringLiteral("Camera %1").arg(asReq.mnChannel + 1)).toUtf8() +
                    QByteArray(1, '\0');
        break;
    case 0x13: abPayload = status(); break; // query and keep-alive
    // Refused just when the first payload byte is 1; other requests get four zero bytes.
    case 0x41: abPayload = (mbRefuseMainStream && !p.isEmpty() && p.at(0) == 1) ? refused(0x80) : abOk; break;
    case 0x25: abPayload = mbRefusePtz ? refused(0xff) : abOk; break;
    case 0x21: abPayload = mabRecordDays; break;
    case 0x23: abPayload = mabRecordTimes; break;
    default: abPayload = abOk; break;
    }
    // Code, channel and unscrambled session number are echoed from the request.
    return record(asReq.mnCode, asReq.mnChannel, asReq.mnSessionNo, abPayload);
}
