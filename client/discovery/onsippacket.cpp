/*
 * Writes a record as a 48-byte header and reads a datagram into the record: the header first, then
 * a run of items, each a two-byte tag, a two-byte length and a value. Numbers are big-endian.
 * parse stores fields while it is still checking, so a false return can leave the record partly
 * changed, and it does not reset fields whose tags are absent.
 */
#include "onsippacket.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace {

const char kMagic[] = "iCanIPinstaller";
// The length without the terminating zero, which parse checks on its own at offset 15.
constexpr int kMagicSize = 15;

// Bytes past the end of the datagram read as 0.
quint8 byteAt(const QByteArray &a, int n)
{
    return n >= 0 && n < a.size() ? quint8(a.at(n)) : 0;
}

quint16 u16At(const QByteArray &a, int n)
{
    return quint16(byteAt(a, n) << 8 | byteAt(a, n + 1));
}

quint32 u32At(const QByteArray &a, int n)
{
    return quint32(u16At(a, n)) << 16 | u16At(a, n + 2);
}

void putU16(QByteArray &a, int n)
{
    a.append(char(n >> 8 & 0xff)).append(char(n & 0xff));
}

// Latin-1 text of at most anMax bytes, cut at the first NUL.
QString textAt(const QByteArray &a, int anAt, int anLength, int anMax)
{
    QByteArray ab = a.mid(anAt, std::min(anLength, anMax));
    const int nNul = ab.indexOf('\0');
    if (nNul >= 0)
        ab.truncate(nNul);
    return QString::fromLatin1(ab);
}

// The numbers of a "a<sep>b<sep>..." text, low byte of each, or nothing when the count is wrong.
QByteArray partsBytes(const QString &astrText, QChar aSep, int anParts, int anBase)
{
    const QStringList l = astrText.split(aSep, Qt::SkipEmptyParts);
    if (l.size() != anParts)
        return {};
    QByteArray ab;
    for (const QString &s : l)
        ab.append(char(s.toUInt(nullptr, anBase) & 0xff));
    return ab;
}

} // namespace

tcOnsipPacket::tcOnsipPacket()
    : mpRecord(new IpInstallerRecord)
{
}

QByteArray tcOnsipPacket::toDatagram() const
{
    const IpInstallerRecord &r = *mpRecord;
    QByteArray ab(kMagic, kMagicSize);
    ab.append('\0');
    putU16(ab, r.mnVersion);
    putU16(ab, r.mnHdr18);
    ab.append(char(kHeaderSize)).append(char(r.mnPacketType)).append(char(r.mnHdr22)).append(char(r.mnHdr23));
    // The total length equals the header length, as no tagged items are written.
    putU16(ab, kHeaderSize);
    QByteArray abMac = partsBytes(r.mstrMAC, QLatin1Char(':'), 6, 16);
    if (abMac.isEmpty()) {
        qDebug("bad MAC address, using 0");
        // Zeros of the same size keep the later fields in place: the IP address at 32 and the
        // padding at 36.
        abMac = QByteArray(6, '\0');
    }
    QByteArray abIp = partsBytes(r.mstrIP, QLatin1Char('.'), 4, 10);
    if (abIp.isEmpty()) {
        qDebug("bad IP address, using 0");
        abIp = QByteArray(4, '\0');
    }
    ab.append(abMac).append(abIp).append(QByteArray(12, '\0'));
    return ab;
}

bool tcOnsipPacket::parse(const QByteArray &aDatagram)
{
    IpInstallerRecord &r = *mpRecord;
    // The size test comes first so that the byte at offset 15 exists.
    if (aDatagram.size() <= kMagicSize || !aDatagram.startsWith(QByteArray::fromRawData(kMagic, kMagicSize))
        || aDatagram.at(kMagicSize) != '\0') {
        qDebug().noquote() << QStringLiteral("bad magic string: %1").arg(textAt(aDatagram, 0, kMagicSize, kMagicSize));
        return false;
    }
    r.mnVersion = u16At(aDatagram, 16);
    r.mnHdr18 = u16At(aDatagram, 18);
    if (r.mnVersion != 3) {
        qDebug().noquote() << QStringLiteral("bad version: %1").arg(r.mnVersion);
        return false;
    }
    if (byteAt(aDatagram, 20) != kHeaderSize) {
        qDebug().noquote() << QStringLiteral("bad header length: %1").arg(byteAt(aDatagram, 20));
        return false;
    }
    r.mnPacketType = byteAt(aDatagram, 21);
    r.mnHdr22 = byteAt(aDatagram, 22);
    r.mnHdr23 = byteAt(aDatagram, 23);
    const int nTotal = u16At(aDatagram, 24);
    r.mstrMAC = macText(aDatagram.mid(26, 6));
    r.mstrIP = ipText(aDatagram.mid(32, 4));
    // A datagram that ends within these twelve bytes yields fewer zeros and fails as well.
    if (aDatagram.size() < kHeaderSize || aDatagram.mid(36, 12).count('\0') != 12) {
        qDebug("bad mbz bytes");
        return false;
    }

    // A total beyond the datagram ends the walk at the datagram's end.
    const int nEnd = std::min(nTotal, int(aDatagram.size()));
    int p = kHeaderSize;
    // Goes on only while at least one byte follows the tag and length. An item at 48 with length 5
    // has its value at 52, and the next item starts at 57.
    while (p + 4 < nEnd) {
        const int nTag = u16At(aDatagram, p);
        const int nLength = u16At(aDatagram, p + 2);
        if (p + 4 + nLength > nEnd) {
            qDebug().noquote() << QStringLiteral("tag length is too long: total: %1, tag_index: %2 tag_length: %3")
                                      .arg(nEnd)
                                      .arg(p)
                                      .arg(nLength);
            // Skips just the tag and length and tries the bytes behind them as a new item. Both
            // paths move p by at least 4, so the walk ends.
            p += 4;
            continue;
        }
        readTag(aDatagram, nTag, p + 4, nLength);
        p += 4 + nLength;
    }
    return true;
}

void tcOnsipPacket::readTag(const QByteArray &a, int anTag, int anAt, int anLength)
{
    IpInstallerRecord &r = *mpRecord;
    // Looked up ahead of the switch because several cases store by it. The tags that index with it
    // there need a valid index from textIndex.
    const int nText = IpInstallerRecord::textIndex(anTag);
    switch (anTag) {
    case 1:
        r.mbHasAddrMode = true;
        r.mnAddrMode = int(u32At(a, anAt));
        return;
    case 2:
        r.mbHasDevName = true;
        r.mstrDevName = textAt(a, anAt, anLength, 80);
        return;
    case 3:
        r.mbHasHttpPort = r.mbHasPort2 = true;
        // Two ports share the value: 00 50 02 2A gives 80 and 554.
        r.mnHttpPort = u16At(a, anAt);
        r.mnPort2 = u16At(a, anAt + 2);
        return;
    case 14: case 21: case 15: case 22: case 23: case 24:
        r.mabHasText[nText] = true;
        // The limit is 80 bytes for tags 14 and 21, 40 for 15 and 22, and 16 for 23 and 24.
        r.mastrText[nText] = textAt(a, anAt, anLength, anTag == 14 || anTag == 21 ? 80 : anTag <= 22 ? 40 : 16);
        return;
    case 27:
        r.mabHasText[nText] = true;
        // If the datagram ends before six bytes, macText returns an empty text, while the flag
        // above is set all the same.
        r.mastrText[nText] = macText(a.mid(anAt, 6));
        return;
    case 28:
        r.mbHasRtspPort = true;
        r.mnRtspPort = u32At(a, anAt);
        return;
    case 29:
        r.mbHasTag29 = true;
        r.mstrTag29 = textAt(a, anAt, anLength, 80);
        return;
    case 30:
        r.mbHasTag30 = true;
        r.mnTag30 = u32At(a, anAt);
        return;
    case 38:
        r.mnTag38 = u32At(a, anAt);
        return;
    case 39:
        r.mstrModel = textAt(a, anAt, anLength, 80);
        // An empty model text also counts as another maker.
        r.mbOtherMaker = !r.mstrModel.contains(QLatin1String("tarvo"), Qt::CaseInsensitive);
        return;
    case 40:
        r.mstrTag40 = textAt(a, anAt, anLength, 80);
        return;
    // Listed so that these tags are passed over without the debug line for unhandled ones.
    case 25: case 41: case 43: case 44: case 49: case 57:
        return;
    default:
        break;
    }
    if (nText >= 0) { // the address groups, tags 4 to 13 and 16 to 20
        r.mabHasText[nText] = true;
        r.mastrText[nText] = ipText(a.mid(anAt, 4));
        return;
    }
    const QByteArray abValue = a.mid(anAt, anLength);
    QString strFirst;
    for (int n = 0; n < std::min(5, int(abValue.size())); ++n)
        strFirst += QStringLiteral(" %1").arg(quint8(abValue.at(n)), 2, 16);
    // The two texts go in through one arg call, so a "%4" inside the data is not taken for a
    // placeholder.
    qDebug().noquote() << QStringLiteral("unhandled tag: %1 data [len=%2] = %3 %4")
                              .arg(anTag)
                              .arg(anLength)
                              .arg(QString::fromLatin1(abValue), strFirst);
}

QString tcOnsipPacket::ipText(const QByteArray &aBytes)
{
    if (aBytes.size() != 4) {
        qDebug().noquote() << QStringLiteral("bad IP addres, not the right length: %1").arg(aBytes.size());
        return {};
    }
    // The casts make arg print numbers; a plain char would be inserted as a character.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(quint8(aBytes.at(0)))
        .arg(quint8(aBytes.at(1)))
        .arg(quint8(aBytes.at(2)))
        .arg(quint8(aBytes.at(3)));
}

QString tcOnsipPacket::macText(const QByteArray &aBytes)
{
    if (aBytes.size() != 6) {
        qDebug().noquote() << QStringLiteral("bad MAC address, not the right length: %1").arg(aBytes.size());
        return {};
    }
    // Lower-case pairs such as "0a:1b:2c:3d:4e:5f", a form that toDatagram can turn back into six
    // bytes.
    return QString::fromLatin1(aBytes.toHex(':'));
}
