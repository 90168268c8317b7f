/*
 * Reads recording segments from JSON and describes search requests as text. A request holds its
 * node weakly, so the description takes a strong reference first and writes "null" when the node
 * is gone.
 */
#include "recordingsearch.h"

#include "netnode.h"
#include "videonode.h"

RecordingSegmentRecord RecordingSegmentRecord::fromJson(const QJsonObject &aJson)
{
    RecordingSegmentRecord rec;
    if (aJson.isEmpty())
        return rec;
    rec.start = QDateTime::fromString(aJson.value(QStringLiteral("start")).toString(), Qt::ISODate);
    rec.len = aJson.value(QStringLiteral("len")).toInt(0);
    rec.stream = aJson.value(QStringLiteral("stream")).toInt(2);
    // The case is ignored, and a missing or unknown type becomes 3; type 0 is left for an empty
    // object.
    const QString type = aJson.value(QStringLiteral("type")).toString();
    if (type.compare(QLatin1String("schedule"), Qt::CaseInsensitive) == 0)
        rec.type = 1;
    else if (type.compare(QLatin1String("motion"), Qt::CaseInsensitive) == 0)
        rec.type = 2;
    else
        rec.type = 3;
    return rec;
}

QString RecordingSearch::modeName() const
{
    // The two-bit tests must come first: 0x20001 also contains 0x20000 and would otherwise be
    // named "Recordings/Days".
    if ((mode & 0x20001) == 0x20001)
        return QStringLiteral("RecordTimes");
    if (mode & 0x20000)
        return QStringLiteral("Recordings/Days");
    if ((mode & 0x10001) == 0x10001)
        return QStringLiteral("Time/DST");
    if (mode & 0x10000)
        return QStringLiteral("TimeInfo");
    return QStringLiteral("null");
}

QString RecordingSearch::toString() const
{
    const tpNetNode pNode = node.toStrongRef();
    const QString host = pNode ? pNode->name() : QStringLiteral("null");
    QString ch = QStringLiteral("null");
    // A site id of 1 or more is shown in place of the channel number.
    if (channel)
        ch = QString::number(channel->siteId() >= 1 ? channel->siteId() : channel->channelNumber());
    return QStringLiteral("host:%1; ch:%2; date:%3; url:%4; mode:%5")
        .arg(host, ch, date.toString(), path, modeName());
}

int RecordingSearch::key() const
{
    return channel ? channel->channelKey() : 0;
}
