/*
 * Converts the node model's small records to and from JSON and compares them. Writing copies a
 * prepared object that already has its keys and fills in the values. Reading goes through tolerant
 * helpers that put a default in place of an unusable value, mostly with a warning, so a damaged
 * entry still yields a record. Stream lists are built from stream refs, and each direction
 * remembers its last conversion per thread, which needs no lock.
 */
#include "noderecords.h"

#include <QCborMap>
#include <QCborValue>
#include <QDebug>
#include <QJsonValue>
#include <cmath>

// Compares every field of the struct; a field added there must be added here too, or a change to
// it goes unnoticed.
bool tsHostInfo::operator==(const tsHostInfo &o) const
{
    return userId == o.userId && userPw == o.userPw && ipAddr == o.ipAddr && ddnsn == o.ddnsn && qrCode == o.qrCode &&
           hostType == o.hostType && portId == o.portId && rtspPort == o.rtspPort;
}

QJsonObject tsStreamRef::toJson() const
{
    static const QJsonObject keys = tnNodeJson::keyTemplate({QStringLiteral("streamDisp"), QStringLiteral("streamId")});
    // The copy shares the template's data until the first assignment detaches it, so the static
    // template keeps its null values.
    QJsonObject json = keys;
    json[QStringLiteral("streamDisp")] = streamDisp;
    json[QStringLiteral("streamId")] = streamId;
    return json;
}

tsStreamRef tsStreamRef::fromJson(const QJsonObject &aJson)
{
    return tsStreamRef(tnNodeJson::text(aJson, QStringLiteral("streamDisp")),
                       tnNodeJson::text(aJson, QStringLiteral("streamId")));
}

// The two tests differ: a high label without an id is dropped, while a low label without an id is
// kept. lowOrHigh() then passes over that low pair unless it is forced.
tsStreamList::tsStreamList(const QString &astrHiDisp, const QString &astrHiId, const QString &astrLoDisp,
                           const QString &astrLoId)
{
    if (!astrHiId.isEmpty())
        streamHi = tsStreamRef(astrHiDisp, astrHiId);
    if (!astrLoDisp.isEmpty())
        streamLo = tsStreamRef(astrLoDisp, astrLoId);
}

tsStreamRef tsStreamList::lowOrHigh(bool abForceLow) const
{
    if (!streamLo.streamId.isEmpty() || abForceLow)
        return streamLo;
    return streamHi;
}

QJsonObject tsStreamList::toJson() const
{
    // Every channel of a device carries the same list: the last object is reused.
    thread_local tsStreamList last;
    thread_local QJsonObject lastJson;
    // The isEmpty() test matters on a thread's first call: a default list equals the default
    // "last", and without the test it would be written as an object with no keys.
    if (!lastJson.isEmpty() && *this == last)
        return lastJson;
    static const QJsonObject keys = tnNodeJson::keyTemplate({QStringLiteral("streamHi"), QStringLiteral("streamLo")});
    QJsonObject json = keys;
    json[QStringLiteral("streamHi")] = streamHi.toJson();
    json[QStringLiteral("streamLo")] = streamLo.toJson();
    last = *this;
    lastJson = json;
    return json;
}

// True when both pairs of a stream-list object hold both texts (nothing to warn about).
static bool isPlainStreamList(const QCborMap &aList)
{
    for (const QLatin1String pair : {QLatin1String("streamHi"), QLatin1String("streamLo")}) {
        // A missing or wrongly typed pair becomes an empty map, whose lookups are not strings, so
        // the list does not count as plain.
        const QCborMap ref = aList.value(pair).toMap();
        if (!ref.value(QLatin1String("streamDisp")).isString() || !ref.value(QLatin1String("streamId")).isString())
            return false;
    }
    return true;
}

tsStreamList tsStreamList::fromJson(const QJsonObject &aJson)
{
    // Every channel of a device carries the same list: an object equal to the
    // last plain one read gives the same list without reading it again.
    thread_local QCborMap lastJson;
    thread_local tsStreamList last;
    const QCborMap json = QCborMap::fromJsonObject(aJson); // shares the object's data
    if (!lastJson.isEmpty() && json == lastJson)
        return last;
    const tsStreamList list(tsStreamRef::fromJson(aJson.value(QStringLiteral("streamHi")).toObject()),
                            tsStreamRef::fromJson(aJson.value(QStringLiteral("streamLo")).toObject()));
    // Other lists are not remembered, so a text of the wrong type is logged each time it is read
    // and not just the first time.
    if (isPlainStreamList(json)) {
        lastJson = json;
        last = list;
    }
    return list;
}

QJsonObject tsChInfo::toJson() const
{
    static const QJsonObject keys =
        tnNodeJson::keyTemplate({QStringLiteral("channel"), QStringLiteral("name"), QStringLiteral("ptzDome")});
    QJsonObject json = keys;
    json[QStringLiteral("channel")] = channel;
    json[QStringLiteral("name")] = name;
    json[QStringLiteral("ptzDome")] = ptzDome;
    return json;
}

tsChInfo tsChInfo::fromJson(const QJsonObject &aJson, bool *apChannelOk)
{
    tsChInfo info;
    bool ok = true;
    const QJsonValue ch = aJson.value(QStringLiteral("channel"));
    // An absent channel keeps 0 and counts as good. A JSON null is present, so it is reported as
    // bad.
    if (!ch.isUndefined()) {
        const double d = ch.toDouble(std::nan(""));
        // 12 is taken as 12; 3.5 fails the floor() test and 256 the range test, and both leave
        // channel at 0 with ok cleared.
        if (ch.isDouble() && std::floor(d) == d && isValidChannel(qint64(d))) {
            info.channel = int(d);
        } else {
            ok = false;
            qWarning() << "Error: tsChInfo::fromJson bad channel number" << ch << "- using 0";
        }
    }
    info.name = tnNodeJson::text(aJson, QStringLiteral("name"));

    info.ptzDome = ptzDomeFlag(aJson.value(QStringLiteral("ptzDome")), -1);
    if (apChannelOk)
        *apChannelOk = ok;
    return info;
}

int tsChInfo::ptzDomeFlag(const QJsonValue &aValue, int anOther)
{
    if (aValue.isBool())
        return aValue.toBool() ? 1 : 0;
    // The comparison is case-sensitive, so "True" reads as 0.
    if (aValue.isString())
        return aValue.toString() == QLatin1String("true") ? 1 : 0;
    if (aValue.isDouble()) {
        // The writer stores the flag as a number: take it by value.
        const double d = aValue.toDouble();
        // The range is tested before the cast because converting a double that does not fit an int
        // is undefined. 2.0 gives 2, while 0.5 falls through to anOther.
        if (std::floor(d) == d && d >= INT_MIN && d <= INT_MAX)
            return int(d);
    }
    return anOther;
}

bool RtspStreamRecord::operator==(const RtspStreamRecord &o) const
{
    // The label counts as well: two records that differ only in streamDisp are unequal.
    return host == o.host && rtspPort == o.rtspPort && userId == o.userId && userPw == o.userPw &&
           siteId == o.siteId && channel == o.channel && streamDisp == o.streamDisp && streamId == o.streamId &&
           highRes == o.highRes;
}

namespace {
// Type errors name the type found, never the value: a key may hold a secret.
const char *typeName(const QJsonValue &aValue)
{
    switch (aValue.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "a boolean";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "a text";
    case QJsonValue::Array:
        return "a list";
    case QJsonValue::Object:
        return "an object";
    default:
        return "undefined";
    }
}
} // namespace

namespace tnNodeJson {

QJsonObject keyTemplate(std::initializer_list<QString> alKeys)
{
    return keyTemplate(QJsonObject(), alKeys);
}

QJsonObject keyTemplate(const QJsonObject &aBase, std::initializer_list<QString> alKeys)
{
    QJsonObject json = aBase;
    // A key that aBase already holds is reset to null; aBase itself is left unchanged.
    for (const QString &key : alKeys)
        json.insert(key, QJsonValue());
    return json;
}

QString text(const QJsonObject &aJson, const QString &astrKey, const QString &astrDefault)
{
    const QJsonValue v = aJson.value(astrKey);
    if (v.isString())
        return v.toString();
    // A missing key and a JSON null both give the default silently; only a value of another type
    // is logged.
    if (!v.isUndefined() && !v.isNull())
        qWarning() << "Error: node JSON" << astrKey << "is not a text:" << typeName(v);
    return astrDefault;
}

// Strict about the type: the number 1 or the text "true" gives the default and a warning, unlike
// in ptzDomeFlag().
bool boolean(const QJsonObject &aJson, const QString &astrKey, bool abDefault)
{
    const QJsonValue v = aJson.value(astrKey);
    if (v.isBool())
        return v.toBool();
    if (!v.isUndefined() && !v.isNull())
        qWarning() << "Error: node JSON" << astrKey << "is not a boolean:" << typeName(v);
    return abDefault;
}

int integer(const QJsonObject &aJson, const QString &astrKey, int anDefault, int anMin, int anMax)
{
    const QJsonValue v = aJson.value(astrKey);
    // Only an absent key is silent here. A JSON null goes on to the warning, unlike in text() and
    // boolean().
    if (v.isUndefined())
        return anDefault;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers within the limits pass. With limits 0 and 65535, 8080.0 gives 8080, while
        // 80.5 and 70000 give the default and a warning that says "a number".
        if (std::floor(d) == d && d >= anMin && d <= anMax)
            return int(d);
    }
    qWarning() << "Error: node JSON" << astrKey << "is not a usable integer:" << typeName(v) << "- using"
               << anDefault;
    return anDefault;
}

int port(const QJsonObject &aJson, const QString &astrKey, int anDefault)
{
    const QJsonValue v = aJson.value(astrKey);
    // -1 must be taken before integer() is called, whose lower limit of 0 would replace it with
    // the default. The text "80" is not a number and also ends in the default.
    if (v.isDouble() && v.toDouble() == -1.0)
        return -1;
    return integer(aJson, astrKey, anDefault, 0, 65535);
}

} // namespace tnNodeJson
