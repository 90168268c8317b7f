#pragma once
// Hand-made RTP packets and captured packet files for the media path tests.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>

namespace tnRtpTest {

inline QByteArray hex(const char *apHex)
{
    return QByteArray::fromHex(apHex);
}

inline QByteArray rtp(const QByteArray &aabPayload, bool abMarker = true, quint8 auPt = 96, quint16 auSeq = 1,
                      quint32 auTs = 1000, quint8 auFirstByte = 0x80)
{
    QByteArray p(12, '\0');
    p[0] = char(auFirstByte);
    p[1] = char((abMarker ? 0x80 : 0) | auPt);
    qToBigEndian<quint16>(auSeq, p.data() + 2);
    qToBigEndian<quint32>(auTs, p.data() + 4);
    qToBigEndian<quint32>(0x11223344, p.data() + 8);
    return p + aabPayload;
}

// Packet files written by capture_rtp.py: 16-bit big-endian length, then the RTP packet.
inline QList<QByteArray> readPackets(const QString &astrPath)
{
    QList<QByteArray> list;
    QFile f(astrPath);
    if (!f.open(QIODevice::ReadOnly))
        return list;
    const QByteArray all = f.readAll();
    int pos = 0;
    while (pos + 2 <= all.size()) {
        const int len = qFromBigEndian<quint16>(all.constData() + pos);
        if (pos + 2 + len > all.size())
            break;
        list << all.mid(pos + 2, len);
        pos += 2 + len;
    }
    return list;
}

} // namespace tnRtpTest
