// Recording searches, the device time and snapshots of a tank connection.
#include "tankconnection.h"
#include "tanksegments.h"

#include "logging.h"
#include "tanksdk.h"
#include "timehelpers.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QXmlStreamReader>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {
// <name type="string"><![CDATA[value]]></name>
QString stringElement(const QString &astrName, const QString &astrValue)
{
    return QStringLiteral("<%1 type=\"string\">").arg(astrName) + tnTank::cdata(astrValue) +
           QStringLiteral("</%1>").arg(astrName);
}

// A moment as the recorder's clock shows it.
QString recorderTimeText(const tpNetNode &apNode, qint64 alUtcMs, const QString &astrFormat)
{
    return apNode ? apNode->toRecorderTime(alUtcMs).toString(astrFormat)
                  : QDateTime::fromMSecsSinceEpoch(alUtcMs).toString(astrFormat);
}

// The date and time fields of a recorder's time text, whatever the client's zone makes of them
// (a recorder's hour may not exist on the client's clock).
bool readWallTime(const QString &astrText, const QString &astrFormat, QDate &arDate, QTime &arTime)
{
    const QChar blank(QLatin1Char(' '));
    arDate = QDate::fromString(astrText.section(blank, 0, 0), astrFormat.section(blank, 0, 0));
    arTime = QTime::fromString(astrText.section(blank, 1), astrFormat.section(blank, 1));
    return arDate.isValid() && arTime.isValid();
}

// A daylight name followed by no rule keeps the C library's default rule (the US one).
const QString kDefaultZoneRule = QStringLiteral("M3.2.0,M11.1.0");
// A rule the C library cannot read from its first character leaves both changes at midnight
// starting the year: daylight time all year but for the hours between them.
const QString kStartOfYearRule = QStringLiteral("0/0,0/0");

// The rule after a daylight name and offset as the C library reads it: the text left after them,
// then the zone's first comma and what follows, one comma before it passed over.
QString daylightRule(const QString &astrRest, bool abComma, const QString &astrAfterComma)
{
    QString text = astrRest;
    if (abComma)
        text += QLatin1Char(',') + astrAfterComma;
    if (text.startsWith(QLatin1Char(',')))
        text.remove(0, 1);
    if (text.isEmpty())
        return kDefaultZoneRule;
    const ushort first = text.at(0).unicode();
    if (first != 'J' && first != 'M' && !(first >= '0' && first <= '9'))
        return kStartOfYearRule;
    return text;
}

// The recorder's own words in a failure document (<response><status>failed</status>...
// <errorDesc>...</errorDesc></response>), else the text given.
QString refusalText(const QByteArray &aabReply, const QString &astrOtherwise)
{
    QXmlStreamReader reader(aabReply);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            tnTank::isNamed(reader, QStringLiteral("errorDesc"))) {
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            return text.isEmpty() ? astrOtherwise : text;
        }
    }
    return astrOtherwise;
}
} // namespace

// ---------------------------------------------------------------- searches

void TankConnection::startSearch(tpSearchReq apSearch)
{
    if (!apSearch)
        return;
    LOG_CONN << "startSearch" << apSearch->toString();
    if (!isActive()) {
        holdSearch(apSearch);
        tryConnect(false);
        return;
    }
    if (mpSDK) {
        mpSDK->startSearch(apSearch, mpNode);
        return;
    }
    QByteArray body;
    if ((apSearch->mode & RecordingSearch::eRecordingDays) && mpNode &&
        mpNode->recordingDays(apSearch->month).value(apSearch->key(), 0) != 0) {
        // The client's day, from its first moment to the last second before the next day's, on the
        // recorder's clock.
        const QString start = recorderTimeText(mpNode, localDayStartMs(apSearch->date), mstrTimeFormat);
        const QString end = recorderTimeText(mpNode, localDayEndMs(apSearch->date) - 1000, mstrTimeFormat);
        body = (tnTank::xmlHeader() + QStringLiteral("<config version=\"1.0\"><search>") +
                stringElement(QStringLiteral("starttime"), start) + stringElement(QStringLiteral("endtime"), end) +
                QStringLiteral("</search></config>"))
                   .toUtf8();
        apSearch->path =
            QStringLiteral("SearchByTime/%1").arg(apSearch->channel ? apSearch->channel->channelNumber() : 0);
        apSearch->mode = RecordingSearch::eRecordTimes;
    }
    post(apSearch->path, body, apSearch);
}

void TankConnection::slot_searchStepComplete(tpSearchReq apSearchReq, tpNetNode, QString astrError)
{
    if (!apSearchReq || !apSearchReq->listener)
        return;
    if (astrError.isEmpty())
        apSearchReq->listener->onSearchComplete(apSearchReq->node.toStrongRef(), apSearchReq->channel);
    else
        apSearchReq->listener->onSearchError(apSearchReq->node.toStrongRef(), apSearchReq->channel, astrError);
}

bool TankConnection::parseTimeInfoResponse(QNetworkReply *apReply) { return parseTimeInfo(apReply->readAll()); }

bool TankConnection::parseTimeInfo(const QByteArray &aabReply)
{
    ScopeTracer trace(this, QStringLiteral("parseTimeInfoResponse"));
    qint64 offset = utcOffsetSeconds();
    bool bDst = true;
    qint64 dstOffset = 0;
    bool bZone = false;
    QString rule;
    qint64 daylight = 0;
    QXmlStreamReader reader(aabReply);
    while (reader.readNextStartElement()) {
        if (tnTank::isNamed(reader, mstrDaylightSwitch)) {
            bDst = tnTank::isTrueText(reader.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (tnTank::isNamed(reader, mstrTimeZone)) {
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
            const QString zone = text.section(QLatin1Char(','), 0, 0);
            const QStringList parts = splitAtNumber(zone);
            // An offset out of bounds makes the zone unreadable: the client's clock stays.
            bool bRead = false;
            const qint64 standard = parseUtcOffset(parts.value(1), &bRead);
            if (bRead) {
                offset = standard;
                bZone = true;
            }
            // The daylight name and its offset as the C library reads them ("EDT+4", "<-02>+2"); text
            // without such a name keeps the number after it.
            const tsDaylightPart dst = splitDaylightPart(parts.value(2) + parts.value(3));
            const QString dstText = dst.name.isEmpty() ? parts.value(3) : dst.offset;
            if (!dstText.isEmpty()) {
                dstOffset = parseUtcOffset(dstText);
                if (dstOffset == 0)
                    dstOffset = 3600;
            }
            // Daylight time: the offset written after the daylight name ("0" too: UTC), else an hour
            // ahead (the C library's reading; a daylight time behind standard time stays so).
            bool bDaylight = false;
            daylight = parseUtcOffset(dstText, &bDaylight);
            if (!bDaylight)
                daylight = offset + 3600;
            rule = text.section(QLatin1Char(','), 1);
            if (!dst.name.isEmpty() && (bDaylight || dstText.isEmpty()))
                rule = daylightRule(dst.rest, text.contains(QLatin1Char(',')), rule);
        }
    }
    if (mpNode) {
        tsRecorderZone zone;
        zone.gmtOffset = offset;
        zone.dstShift = dstOffset;
        zone.dst = bDst;
        zone.rule = bZone && !rule.trimmed().isEmpty() ? rule : QString();
        zone.dstOffset = daylight;
        // Without a zone of its own the recorder keeps the client's clock, daylight time included.
        zone.local = !bZone;
        zone.known = true;
        mpNode->setZone(zone);
    }
    return true;
}

bool TankConnection::parseSearchReply(tpSearchReq apSearch, QNetworkReply *apReply)
{
    return parseSearchBody(apSearch, apReply->readAll());
}

bool TankConnection::parseSearchBody(const tpSearchReq &apSearch, const QByteArray &aabReply)
{
    ScopeTracer trace(this, QStringLiteral("parseSearchReply"));
    if (!apSearch || !mpNode)
        return true;
    const int nZero = aabReply.indexOf('\0');
    const QByteArray body = nZero < 0 ? aabReply : aabReply.left(nZero);
    const QString text = QString::fromLatin1(body);
    QByteArray bar(6000, '\0');
    const int key = apSearch->key();
    const int shown = apSearch->channel ? (apSearch->channel->siteId() >= 1 ? apSearch->channel->siteId()
                                                                            : apSearch->channel->channelNumber())
                                        : 0;
    if (apSearch->mode == RecordingSearch::eRecordTimes) {
        QString error;
        const QList<RecordingSegmentRecord> segments = parseSearchRspTank(text, &error, apSearch->date);
        // No list (a failure document): the day keeps what it held, the listener hears why.
        if (!error.isEmpty()) {
            failSearch(apSearch, refusalText(body, error));
            return false;
        }
        LOG_CONN << "parseSearchReply"
                 << QStringLiteral("Got %1 clips for channel %2").arg(segments.size()).arg(shown);
        if (!segments.isEmpty())
            addPlaybackDays(bar, segments, QDateTime(apSearch->date, QTime(0, 0, 0)));
        mpNode->setRecordings(segments, bar, apSearch->month, apSearch->date.day(), key);
        mpNode->noteDaySearch(*apSearch);
        return true;
    }

    // Not a calendar: the month stays as it was.
    QXmlStreamReader root(text);
    if (!root.readNextStartElement() || !tnTank::isNamed(root, mstrConfig)) {
        const QString why = refusalText(body, QStringLiteral("bad XML response format (missing config)"));
        qWarning() << "Error:" << this << "parseSearchReply" << why;
        failSearch(apSearch, why);
        return false;
    }
    static const QRegularExpression reLines(QStringLiteral("[\\r\\n?]+"));
    const QStringList pieces = text.split(reLines, Qt::SkipEmptyParts);
    LOG_CONN << "parseSearchReply" << QStringLiteral("Got %1 item/dates for channel %2").arg(pieces.size()).arg(shown);
    int month = 0;
    int bits = 0;
    const tcWallClock clock = mpNode->clock();
    for (const QString &raw : pieces) {
        const QString piece = raw.trimmed();
        // Every item of the piece counts: a reply may put all its dates on one line.
        int from = 0;
        for (;;) {
            const int a = piece.indexOf(QLatin1String("<item>"), from);
            const int b = a < 0 ? -1 : piece.indexOf(QLatin1String("</item>"), a);
            if (b < 0)
                break;
            from = b + 7;
            const QDate recorderDay = QDate::fromString(piece.mid(a + 6, b - a - 6), QStringLiteral("yyyy-M-d"));
            if (!recorderDay.isValid())
                continue;
            // The client's days that the recorder's day overlaps.
            const QDate first = QDateTime::fromMSecsSinceEpoch(clock.dayStartMs(recorderDay)).date();
            const QDate last = QDateTime::fromMSecsSinceEpoch(clock.dayEndMs(recorderDay) - 1).date();
            for (QDate day = first; day.isValid() && day <= last; day = day.addDays(1)) {
                const int dayMonth = monthKey(day);
                if (dayMonth != month) {
                    if (month != 0)
                        mpNode->addRecordingDays(bits, month, key);
                    month = dayMonth;
                    bits = 0;
                }
                bits |= 1 << (day.day() - 1);
            }
        }
    }
    if (month != 0)
        mpNode->addRecordingDays(bits, month, key);
    mpNode->addRecordingDays(0, apSearch->month, key);
    // The recorder lists every day it holds.
    mpNode->noteCalendarRead(key, 0, apSearch->askedMs);
    apSearch->mode = RecordingSearch::eRecordTimes;
    startSearch(apSearch);
    return false;
}

QList<RecordingSegmentRecord> TankConnection::parseSearchRspTank(const QString &astrText, QString *apError,
                                                                const QDate &aDay)
{
    ScopeTracer trace(this, QStringLiteral("parseSearchRspTank"));
    QList<RecordingSegmentRecord> result;
    const auto noList = [&](const QString &astrWhy) {
        qWarning() << "Error:" << this << "parseSearchRspTank" << astrWhy;
        if (apError)
            *apError = astrWhy;
        return result;
    };
    QXmlStreamReader reader(astrText);
    if (!reader.readNextStartElement() || !tnTank::isNamed(reader, mstrConfig))
        return noList(QStringLiteral("bad XML response format (missing config)"));
    if (!reader.readNextStartElement() || !tnTank::isNamed(reader, mstrTimeSectionList))
        return noList(QStringLiteral("bad XML response format (missing time section)"));
    int previous = -1;
    // The recorder's wall clock in the list's order, within the client's day asked.
    tcWallList wall(mpNode ? mpNode->clock() : tcWallClock(), aDay.isValid() ? localDayStartMs(aDay) : 0,
                    aDay.isValid() ? localDayEndMs(aDay) : 0);
    while (reader.readNextStartElement()) {
        if (!tnTank::isNamed(reader, mstrItem)) {
            qWarning() << "Error:" << this << "parseSearchRspTank" << "bad XML response format (missing item)";
            break;
        }
        while (reader.readNextStartElement()) {
            if (!tnTank::isNamed(reader, mstrStartTime)) {
                reader.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes attrs = reader.attributes();
            const QString seconds = attrs.value(mstrSeconds).toString();
            const QString recType = attrs.value(mstrRecType).toString();
            const QString start = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (seconds.isEmpty() || recType.isEmpty() || start.isEmpty() || seconds.toInt() < 1)
                continue;
            RecordingSegmentRecord seg;
            // The recorder's wall clock, as the same moment on the client's.
            QDate date;
            QTime time;
            if (!readWallTime(start, mstrTimeFormat, date, time))
                continue;
            seg.start = wall.next(date, time, seconds.toInt());
            if (!seg.start.isValid())
                continue;
            seg.len = seconds.toInt();
            seg.stream = 2;
            seg.type = recType.compare(QLatin1String("schedule"), Qt::CaseInsensitive) == 0 ? 1
                       : recType.compare(QLatin1String("motion"), Qt::CaseInsensitive) == 0 ? 2
                                                                                              : 3;
            tnTank::appendSegment(result, previous, seg);
        }
    }
    return result;
}

// ---------------------------------------------------------------- snapshots

void TankConnection::requestSnapshot(tsSnapshotRequest aRequest)
{
    const int ch = aRequest.mpNode ? aRequest.mpNode->channelNumber() : 0;
    if (!mmapChannels.contains(ch)) {
        qDebug().noquote() << QStringLiteral("Tank: tried to send snapshot command to non-existent channel: %1").arg(ch);
        return;
    }
    if (mpSDK) {
        connect(mpSDK, &tcTankSDK::sig_rspSnapshot, this, &HttpConnection::sig_gotSnapshot, Qt::UniqueConnection);
        mpSDK->requestSnapshot(aRequest, ch);
        return;
    }
    const QString path = QStringLiteral("GetSnapshotByTime/%1").arg(ch);
    const QByteArray body = (tnTank::xmlHeader() + QStringLiteral("<config version=\"1.0\"><search>") +
                             stringElement(QStringLiteral("time"), recorderTimeText(mpNode, aRequest.mdtSnapshot.toMSecsSinceEpoch(), mstrTimeFormat)) +
                             QStringLiteral("<length type=\"uint16\">10</length>") + QStringLiteral("</search></config>"))
                                .toUtf8();
    post(path, body, queueSnapshot(aRequest, ch, path));
}

void TankConnection::onSnapshotReply(tpSearchReq apSearch, QIODevice *apReply, bool abOk)
{
    QImage picture;
    if (abOk && apReply) {
        const QNetworkReply *reply = qobject_cast<QNetworkReply *>(apReply);
        const QString type = reply ? QString::fromLatin1(reply->rawHeader("Content-Type")) : QString();
        picture = decodeSnapshot(apReply->readAll(), type);
    }
    answerSnapshot(apSearch, picture);
}

QImage TankConnection::decodeSnapshot(const QByteArray &aabBody, const QString &astrContentType)
{
    int codec = 0;
    if (astrContentType.contains(QLatin1String("264")))
        codec = AV_CODEC_ID_H264;
    else if (astrContentType.contains(QLatin1String("265")))
        codec = AV_CODEC_ID_HEVC;
    if (!codec || aabBody.isEmpty())
        return QImage();
    return decodeFrame(codec, aabBody.constData(), aabBody.size());
}
