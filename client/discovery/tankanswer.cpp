/*
 * Builds the search probe and turns an answer datagram into a site record by reading fields at
 * fixed offsets. parseAnswer tests length, signature, device type and MAC prefix in turn, and a
 * failed test gives a null pointer before a record is allocated. The length test comes first
 * because the later reads rely on it instead of checking their own bounds.
 */
#include "tankanswer.h"

#include <cstring>
#include <QStringList>

namespace tank_locate {

namespace {

constexpr int kNameAt = 12, kNameSize = 18;
constexpr int kMacAt = 32;
constexpr int kConfigPortAt = 38;
constexpr int kIpAt = 40, kMaskAt = 44, kGatewayAt = 48;
constexpr int kHttpPortAt = 60;
constexpr int kTypeAt = 64;
constexpr int kDns1At = 112, kDns2At = 116;
constexpr int kDhcpAt = 138;
constexpr int kModelAt = 196, kModelEnd = 212;
constexpr quint8 kTypeCamera = 2, kTypeHidden = 5;

quint8 byteAt(const QByteArray &a, int n)
{
    // Without the cast a byte above 0x7F would be negative where char is signed, and le16At would
    // combine it wrongly.
    return static_cast<quint8>(a.at(n));
}

quint16 le16At(const QByteArray &a, int n)
{
    // Low byte first: A0 5B reads as 0x5BA0, which is 23456.
    return static_cast<quint16>(byteAt(a, n) | (byteAt(a, n + 1) << 8));
}

template <size_t N> void copyBytes(quint8 (&aTarget)[N], const QByteArray &a, int n)
{
    // The target field's size sets the byte count.
    std::memcpy(aTarget, a.constData() + n, N);
}

} // namespace

QByteArray probe()
{
    QByteArray a(kProbeSize, '\0');
    std::memcpy(a.data(), "MHED", 4);
    a[4] = 8;
    a[6] = 1;
    a[8] = 1;
    return a;
}

tpSiteData parseAnswer(const QByteArray &aDatagram, bool abTankOnly)
{
    // 240 bytes cover the furthest read below, byte 211 at the end of the model.
    if (aDatagram.size() < kMinAnswerSize || !aDatagram.startsWith("MHED"))
        return {};
    const quint8 nType = byteAt(aDatagram, kTypeAt);
    if (nType == kTypeHidden || (nType == kTypeCamera && !abTankOnly))
        return {};

    QStringList lMac;
    for (int n = 0; n < 6; ++n)
        lMac << QStringLiteral("%1").arg(byteAt(aDatagram, kMacAt + n), 2, 16, QLatin1Char('0'));
    const QString strMac = lMac.join(QLatin1Char(':'));
    if (abTankOnly && !strMac.startsWith(QLatin1String("0E:4B:93:"), Qt::CaseInsensitive))
        return {};

    QString strModel;
    // Cameras keep the text as sent; other types skip one byte and keep only capitals, so xAB12
    // gives AB.
    for (int n = nType == kTypeCamera ? kModelAt : kModelAt + 1; n < kModelEnd; ++n) {
        const char c = aDatagram.at(n);
        if (c == '\0')
            break;
        if (nType == kTypeCamera || (c >= 'A' && c <= 'Z'))
            strModel += QLatin1Char(c);
    }

    const QByteArray abName = aDatagram.mid(kNameAt, kNameSize);
    // A name filling all 18 bytes has no terminator and is taken whole.
    const int nNul = abName.indexOf('\0');

    tpSiteData pData(new tsSiteData);
    pData->mstrName = QString::fromLatin1(nNul < 0 ? abName : abName.left(nNul));
    pData->msNodeType = nType == kTypeCamera ? QStringLiteral("IP Camera") : QStringLiteral("DVR / NVR");
    pData->msModelType = QStringLiteral("tank");
    pData->msModelName = strModel;
    pData->mstrMAC = strMac;
    pData->mstrIP = QStringLiteral("%1.%2.%3.%4")
                        .arg(byteAt(aDatagram, kIpAt))
                        .arg(byteAt(aDatagram, kIpAt + 1))
                        .arg(byteAt(aDatagram, kIpAt + 2))
                        .arg(byteAt(aDatagram, kIpAt + 3));
    pData->mnHttpPort = le16At(aDatagram, kHttpPortAt);
    pData->mnConfigPort = le16At(aDatagram, kConfigPortAt);
    copyBytes(pData->mabMAC, aDatagram, kMacAt);
    copyBytes(pData->mabIPv4, aDatagram, kIpAt);
    copyBytes(pData->mabMask, aDatagram, kMaskAt);
    copyBytes(pData->mabGateway, aDatagram, kGatewayAt);
    copyBytes(pData->mabDNS1, aDatagram, kDns1At);
    copyBytes(pData->mabDNS2, aDatagram, kDns2At);
    pData->mbDHCP = byteAt(aDatagram, kDhcpAt);
    return pData;
}

} // namespace tank_locate
