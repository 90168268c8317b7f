/*
 * Builds the service question and turns an answer message into site records. parseResponses checks
 * the header, reads the records one after another into a vector, indexes them by owner and type,
 * and then joins those that describe the same instance. Each record's data is read from a copy of
 * its own bytes, while compressed names in it refer back to the whole message, so the message is
 * passed along everywhere. One unreadable record drops the whole message; an instance that lacks a
 * partner record is skipped alone.
 */
#include "mdnsanswer.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

constexpr int kHeaderSize = 12;
constexpr int kMinRecordSize = 11;

// The fewest data bytes a record of a type that is read can hold: an address's four bytes, a
// name's closing zero, an SRV's three numbers and a name. Others are not read.
int minimumDataSize(quint16 anType)
{
    switch (anType) {
    case 1:
        return 4;
    case 12:
        return 1;
    case 33:
        return 7;
    // TXT (16) comes here too: empty data passes the check and reads as an empty text.
    default:
        return 0;
    }
}

// Gathers the labels of one name and keeps it within its bounds.
struct tsNameBuilder
{
    // Held by reference, so a builder must not outlive the message.
    const QByteArray &mabMessage;
    QString mstrName;
    int mnWireBytes = 1; // the closing zero
    int mnLabels = 0;
    int mnPointers = 0;
    bool mbOk = true;

    bool addLabel(int anLength, QByteArray aLabel)
    {
        // Counts the length byte and the announced length, before the text is cut at a NUL.
        // "_tarvo._tcp.local" comes to 1 + 7 + 5 + 6 = 19.
        mnWireBytes += 1 + anLength;
        if (mnWireBytes > MdnsAnswerRecord::kMaxNameBytes)
            return mbOk = false;
        const int nNul = aLabel.indexOf('\0');
        if (nNul >= 0)
            aLabel.truncate(nNul);
        // Counting labels, not testing mstrName for emptiness, keeps the dot after a first label
        // that the NUL cut left empty.
        if (mnLabels++ > 0)
            mstrName += QLatin1Char('.');
        mstrName += QString::fromUtf8(aLabel);
        return true;
    }

    // Follows a compression pointer and reads the rest of the name from the message.
    void follow(int anOffset)
    {
        int nAt = anOffset;
        for (;;) {
            // One turn per pointer. The limit is also what ends a loop: a pointer at offset 12
            // that points to 12 is read 64 times, and the 65th turn clears mbOk.
            if (++mnPointers > MdnsAnswerRecord::kMaxPointers || nAt >= mabMessage.size()) {
                mbOk = false;
                return;
            }
            for (;;) {
                // Running off the message's end closes the name like a zero byte: the labels
                // gathered so far stand and mbOk stays true.
                if (nAt >= mabMessage.size())
                    return;
                const quint8 nByte = quint8(mabMessage.at(nAt++));
                if (nByte == 0)
                    return;
                if (nByte >= 0xC0) {
                    const quint8 nLow = nAt < mabMessage.size() ? quint8(mabMessage.at(nAt)) : 0;
                    // The low 14 bits of the two bytes are an offset from the message's start: C1
                    // 2C gives 0x012C = 300.
                    nAt = (nByte & 0x3F) << 8 | nLow;
                    break;
                }
                if (!addLabel(nByte, mabMessage.mid(nAt, nByte)))
                    return;
                nAt += nByte;
            }
        }
    }
};

QByteArray readBytes(QDataStream &aStream, int anCount)
{
    QByteArray ab(anCount, '\0');
    const int nRead = aStream.readRawData(ab.data(), anCount);
    // readRawData returns -1 on an error, which gives an empty array here. A result shorter than
    // anCount is how read notices data cut off by the message's end.
    ab.truncate(std::max(0, nRead));
    return ab;
}

void reject(const char *apLine)
{
    qDebug("tcSiteLocateONSIPM: %s", apLine);
}

} // namespace

QString MdnsAnswerRecord::readName(const QByteArray &aMessage, QDataStream &aStream, bool *apOk)
{
    tsNameBuilder name{aMessage};
    for (;;) {
        // At the stream's end this reads 0, so a cut name ends the loop as a closing zero does.
        quint8 nByte = 0;
        aStream >> nByte;
        if (nByte == 0)
            break;
        if (nByte >= 0xC0) {
            quint8 nLow = 0;
            aStream >> nLow;
            // A pointer is the last part of a name. follow walks the message by offset and does
            // not move the stream, which stays behind the pointer's two bytes, where the next
            // field begins.
            name.follow((nByte & 0x3F) << 8 | nLow);
            break;
        }
        if (!name.addLabel(nByte, readBytes(aStream, nByte)))
            break;
    }
    // After a failed label the stream may still stand inside the name, so a caller cannot go on
    // reading from it.
    if (apOk)
        *apOk = name.mbOk;
    return name.mstrName;
}

QString MdnsAnswerRecord::readIPv4(QDataStream &aStream)
{
    quint8 a = 0, b = 0, c = 0, d = 0;
    aStream >> a >> b >> c >> d;
    return QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

// Takes the first length-prefixed string of the data, up to a NUL; strings after it are not read.
QString MdnsAnswerRecord::readText(QDataStream &aStream)
{
    quint8 nLength = 0;
    aStream >> nLength;
    QByteArray ab = readBytes(aStream, nLength);
    const int nNul = ab.indexOf('\0');
    if (nNul >= 0)
        ab.truncate(nNul);
    return QString::fromLatin1(ab);
}

bool MdnsAnswerRecord::readSrv(const QByteArray &aMessage, QDataStream &aStream)
{
    bool bOk = true;
    aStream >> mnPriority >> mnWeight >> mnPort;
    mstrTarget = readName(aMessage, aStream, &bOk);
    return bOk;
}

bool MdnsAnswerRecord::read(const QByteArray &aMessage, QDataStream &aStream)
{
    bool bOk = true;
    mstrOwner = readName(aMessage, aStream, &bOk);
    // QDataStream is big-endian unless told otherwise, which is the byte order of the message.
    aStream >> mnType >> mnClass >> mnTtl >> mnRdLength;
    // Taking the data as one block leaves the stream at the next record for every type, including
    // those not read below.
    const QByteArray abData = readBytes(aStream, mnRdLength);
    if (!bOk)
        return false;
    // Data cut short, by its length or by the message's end, would give made-up values.
    mbDataShort = abData.size() < minimumDataSize(mnType);
    if (mbDataShort)
        return false;
    QDataStream data(abData);
    switch (mnType) {
    case 1:
        mstrIPv4 = readIPv4(data);
        mnIPv4 = quint32(quint8(abData.at(0))) << 24 | quint32(quint8(abData.at(1))) << 16
                 | quint32(quint8(abData.at(2))) << 8 | quint8(abData.at(3));
        break;
    case 12: {
        bool bNameOk = true;
        // Labels come from the data's own stream, but pointers count from the message's start and
        // so need aMessage.
        mstrPtrName = readName(aMessage, data, &bNameOk);
        bOk = bOk && bNameOk;
        break;
    }
    case 16:
        mstrText = readText(data);
        break;
    case 33:
        bOk = readSrv(aMessage, data) && bOk;
        break;
    default:
        break;
    }
    return bOk;
}

namespace mdns_locate {

QByteArray query()
{
    QByteArray ab(12, '\0');
    ab[5] = 1; // one question
    // The length is given as 18 (7 + 5 + 6, each label with its length byte) and the closing zero
    // is appended apart. The whole query has 12 + 18 + 1 + 4 = 35 bytes.
    ab.append("\x06_tarvo\x04_tcp\x05local", 18).append('\0');
    ab.append(QByteArray::fromHex("000c0001")); // PTR, IN, unicast-response bit clear
    return ab;
}

namespace {

// Of a host's A records: the one the answer came from, else one on the receiving interface's
// subnet, else the first.
const MdnsAnswerRecord *chooseAddress(const QVector<const MdnsAnswerRecord *> &alRecords, const tsOrigin &aOrigin)
{
    if (alRecords.isEmpty())
        return nullptr;
    if (aOrigin.mnSender != 0)
        for (const MdnsAnswerRecord *p : alRecords)
            if (p->mnIPv4 == aOrigin.mnSender)
                return p;
    for (const MdnsAnswerRecord *p : alRecords)
        for (const auto &subnet : aOrigin.mlSubnets)
            if (subnet.second != 0 && ((p->mnIPv4 ^ subnet.first) & subnet.second) == 0)
                return p;
    return alRecords.first();
}

} // namespace

QList<tpSiteData> parseResponses(const QByteArray &aMessage, const tsSiteData &aBlank, const tsOrigin &aOrigin)
{
    QDataStream s(aMessage);
    quint16 nId = 0, nFlags = 0, nQuestions = 0, nAnswers = 0, nAuthorities = 0, nAdditionals = 0;
    s >> nId >> nFlags;
    // Wants the response and authoritative bits set and an opcode of 0; the low ten bits are
    // ignored. Questions, such as the one query() builds with flags 0, leave here without a debug
    // line.
    if ((nFlags & 0xFC00) != 0x8400)
        return {};
    s >> nQuestions >> nAnswers >> nAuthorities >> nAdditionals;
    // Every record takes at least a one-byte name and ten fixed bytes.
    const int nRecords = nAnswers + nAuthorities + nAdditionals;
    // Bounds the allocation below by what the message can hold: 100 bytes allow (100 - 12) / 11 =
    // 8 records. A message without a full header fails here too.
    if (nQuestions != 0 || nRecords == 0 || nRecords > (aMessage.size() - kHeaderSize) / kMinRecordSize) {
        reject("Unexpected response: ignore");
        return {};
    }
    // The records of every section, and where each owner name's records are.
    QVector<MdnsAnswerRecord> lRecords(nRecords);
    QHash<QString, QVector<int>> hByOwner;
    for (int n = 0; n < nRecords; ++n) {
        if (!lRecords[n].read(aMessage, s)) {
            reject(lRecords.at(n).mbDataShort ? "Record data too short, ignore" : "Bad domain name, ignore");
            return {};
        }
        hByOwner[lRecords.at(n).mstrOwner.toLower()] << n;
    }
    QVector<const MdnsAnswerRecord *> lPtrs;
    QSet<QString> lInstances;
    QHash<quint16, QVector<const MdnsAnswerRecord *>> hByType;
    // The lists keep pointers into lRecords, so from here on it must neither grow nor detach;
    // qAsConst keeps the loop from detaching it.
    for (const MdnsAnswerRecord &r : qAsConst(lRecords)) {
        hByType[r.mnType] << &r;
        if (r.mnType == 12 && r.mstrOwner == QLatin1String(kService) && !lInstances.contains(r.mstrPtrName.toLower())) {
            lInstances.insert(r.mstrPtrName.toLower());
            lPtrs << &r;
        }
    }
    if (lPtrs.isEmpty()) {
        reject("Answer is not for our question, ignore it");
        return {};
    }
    // The records of a type owned by a name (names compare without regard to case). A message
    // about one instance with a single record of the type takes that record whatever its owner,
    // as the one-answer, three-additional shape always did.
    auto owned = [&](const QString &astrOwner, quint16 anType) {
        QVector<const MdnsAnswerRecord *> l;
        for (int n : hByOwner.value(astrOwner.toLower()))
            if (lRecords.at(n).mnType == anType)
                l << &lRecords.at(n);
        const QVector<const MdnsAnswerRecord *> lOfType = hByType.value(anType);
        // With two instances a lone record could belong to the other one, so the fallback needs a
        // single PTR.
        if (l.isEmpty() && lPtrs.size() == 1 && lOfType.size() == 1)
            l = lOfType;
        return l;
    };
    auto first = [](const QVector<const MdnsAnswerRecord *> &l) { return l.isEmpty() ? nullptr : l.first(); };

    QList<tpSiteData> lSites;
    for (const MdnsAnswerRecord *pPtr : qAsConst(lPtrs)) {
        const MdnsAnswerRecord &ptr = *pPtr;
        const MdnsAnswerRecord *pSrv = first(owned(ptr.mstrPtrName, 33));
        const MdnsAnswerRecord *pTxt = first(owned(ptr.mstrPtrName, 16));
        const MdnsAnswerRecord *pA = pSrv ? chooseAddress(owned(pSrv->mstrTarget, 1), aOrigin) : nullptr;
        if (!pSrv || !pTxt || !pA) {
            reject("Unexpected additional record types, ignore");
            continue;
        }
        // The first label must split into three parts, as in "Tarvo_C200_0a1b2c3d4e5f"; a model
        // with an underscore of its own makes four and is refused.
        const QStringList lParts = ptr.mstrPtrName.section(QLatin1Char('.'), 0, 0).split(QLatin1Char('_'));
        if (lParts.size() != 3 || lParts.at(0).compare(QLatin1String("TARVO"), Qt::CaseInsensitive) != 0
            || lParts.at(2).size() != 12) {
            reject("Unexpected domain name format, ignore");
            continue;
        }

        tpSiteData pData(new tsSiteData(aBlank));
        tsSiteData &d = *pData;
        d.msModelName = lParts.at(1);
        QStringList lPairs;
        // Pairs the twelve characters: "0a1b2c3d4e5f" becomes "0a:1b:2c:3d:4e:5f".
        for (int n = 0; n < 12; n += 2)
            lPairs << lParts.at(2).mid(n, 2);
        d.mstrMAC = lPairs.join(QLatin1Char(':'));
        d.mstrIP = pA->mstrIPv4;
        d.mstrName = pSrv->mstrTarget.section(QLatin1Char('.'), 0, 0);
        d.mnHttpPort = pSrv->mnPort;
        const QString &strText = pTxt->mstrText;
        const int i = strText.indexOf(QLatin1String("RTSPPort:"), 0, Qt::CaseInsensitive);
        const int j = strText.indexOf(QLatin1Char(','), std::max(i, 0));
        // The key is 9 characters long: in "RTSPPort:554,x" i is 0 and j is 12, so the 3
        // characters from 9 are taken. Without the key or a comma after it, the port stays as in
        // aBlank.
        if (i >= 0 && j > i)
            d.mnRtspPort = strText.mid(i + 9, j - i - 9).toInt();
        d.msNodeType = QStringLiteral("IP Camera");
        lSites << pData;
    }
    return lSites;
}

bool parseResponse(const QByteArray &aMessage, const tpSiteData &apData, const tsOrigin &aOrigin)
{
    // The caller's record is also the blank, so fields the message does not set keep their values,
    // and on false nothing in it has changed. apData must not be null.
    const QList<tpSiteData> l = parseResponses(aMessage, *apData, aOrigin);
    if (l.isEmpty())
        return false;
    *apData = *l.first();
    return true;
}

} // namespace mdns_locate
