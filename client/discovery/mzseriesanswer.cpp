/*
 * Builds the fixed 24-byte query and reads an answer whose texts and numbers stand at set offsets.
 * parseAnswer checks the length, two marker numbers and the start of the hardware address before
 * it creates a record, and its other reads rely on that length check.
 */
#include "mzseriesanswer.h"

namespace mzseries_locate {

namespace {

constexpr int kIpAt = 16, kMacAt = 36, kRtspPortAt = 56, kNameAt = 64;
constexpr int kModelFrom = 65, kModelEnd = 84;
constexpr int kMarkerAAt = 934, kMarkerBAt = 938;

quint32 le32At(const QByteArray &a, int n)
{
    const auto *p = reinterpret_cast<const quint8 *>(a.constData() + n);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Latin-1 text from n to its first NUL, at the latest to the end of the answer.
QString textAt(const QByteArray &a, int n)
{
    const int nNul = a.indexOf('\0', n);
    const int nEnd = nNul < 0 || nNul > kAnswerSize ? kAnswerSize : nNul;
    return QString::fromLatin1(a.constData() + n, nEnd - n);
}

} // namespace

QByteArray query()
{
    static const char abQuery[] = {0x0A, char(0xA0), 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                   8,    0,          0, 0, 1, 0, 0, 0, 16, 0, 0, 0};
    // The size is passed because the query contains zeros, at which a plain C string would end.
    return QByteArray(abQuery, sizeof abQuery);
}

const QStringList &modelSeries()
{
    static const QStringList lCodes{
        QStringLiteral("QRXA"), QStringLiteral("TVLD"), QStringLiteral("KPSX"), QStringLiteral("WRN"),
        QStringLiteral("HLQ"),  QStringLiteral("ZBV"),  QStringLiteral("DKT"),  QStringLiteral("VXE"),
        QStringLiteral("QR"),   QStringLiteral("XA"),   QStringLiteral("TV"),   QStringLiteral("LD"),
        QStringLiteral("KP"),   QStringLiteral("SX"),   QStringLiteral("WR"),   QStringLiteral("HL"),
        QStringLiteral("BV"),   QStringLiteral("DK"),   QStringLiteral("VX"),   QStringLiteral("NZ"),
        QStringLiteral("JP")};
    return lCodes;
}

tpSiteData parseAnswer(const QByteArray &aDatagram, const QStringList &alModelSeries)
{
    // The size test must come first, since le32At checks no bounds; the second marker ends at 938
    // + 4 = 942, exactly kAnswerSize.
    if (aDatagram.size() < kAnswerSize || le32At(aDatagram, kMarkerAAt) != 1 || le32At(aDatagram, kMarkerBAt) != 16)
        return {};
    const QString strMac = textAt(aDatagram, kMacAt);
    if (!strMac.startsWith(QLatin1String("0E:4B:93:"), Qt::CaseInsensitive))
        return {};

    const QString strName = textAt(aDatagram, kNameAt);
    QString strModel;
    // Gathers the capitals after the name's first character as a fallback model: "NWRN-216B" gives
    // "WRNB".
    for (int n = kModelFrom; n < kModelEnd; ++n) {
        const char c = aDatagram.at(n);
        if (c == '\0')
            break;
        if (c >= 'A' && c <= 'Z')
            strModel += QLatin1Char(c);
    }
    // A known code in the name replaces the fallback, here with "WRN". The first hit wins, so a
    // list with "QR" before "QRXA" would hide the longer code.
    for (const QString &strCode : alModelSeries) {
        if (strName.contains(strCode)) {
            strModel = strCode;
            break;
        }
    }

    tpSiteData pData(new tsSiteData);
    pData->mstrName = strName;
    pData->mstrIP = textAt(aDatagram, kIpAt);
    pData->mstrMAC = strMac;
    // Low byte first: 2A 02 is 0x022A = 554.
    pData->mnRtspPort = quint8(aDatagram.at(kRtspPortAt)) | quint8(aDatagram.at(kRtspPortAt + 1)) << 8;
    pData->msModelType = QStringLiteral("eric");
    pData->msNodeType = QStringLiteral("DVR / NVR");
    pData->msModelName = strModel;
    pData->mbShowRtspPort = true;
    return pData;
}

} // namespace mzseries_locate
