/*
 * Converts sequences and their steps to and from their stored JSON rows and bounds the values used
 * in playing. Reading always yields a sequence: missing or mistyped fields fall back to defaults,
 * and out-of-range numbers stay in the record until runDwell and runGridDim bound them at the time
 * of use.
 */
#include "sequence.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace {

// Fractions are refused, not rounded: 5.5 gives the default, while 1e12 gives 2147483647.
int intOr(const QJsonObject &aJson, const QString &astrKey, int aiDefault)
{
    const QJsonValue v = aJson.value(astrKey);
    if (!v.isDouble())
        return aiDefault;
    // Out-of-range numbers saturate instead of overflowing the cast.
    const double d = qBound<double>(std::numeric_limits<int>::min(), v.toDouble(), std::numeric_limits<int>::max());
    return d == std::floor(d) ? int(d) : aiDefault;
}

QString textOr(const QJsonObject &aJson, const QString &astrKey)
{
    const QJsonValue v = aJson.value(astrKey);
    return v.isString() ? v.toString() : QString();
}

} // namespace

tpSequenceStep tsSequenceStep::layoutStep(const QString &astrName)
{
    auto step = tpSequenceStep::create();
    step->isLayout = true;
    step->idName = astrName;
    step->dispName = astrName;
    return step;
}

QJsonObject tsSequenceStep::toJson() const
{
    return QJsonObject{{QStringLiteral("isLayout"), isLayout},
                       {QStringLiteral("idName"), idName},
                       {QStringLiteral("siteId"), siteId},
                       {QStringLiteral("chanId"), chanId},
                       {QStringLiteral("dispName"), dispName}};
}

tpSequenceStep tsSequenceStep::fromJson(const QJsonObject &aJson)
{
    auto step = tpSequenceStep::create();
    const QJsonValue layout = aJson.value(QStringLiteral("isLayout"));
    // Only a JSON true counts; a 1 or a text makes it a channel step.
    step->isLayout = layout.isBool() && layout.toBool();
    step->idName = textOr(aJson, QStringLiteral("idName"));
    // A missing id is read as 0, unlike the -1 of a newly made step.
    step->siteId = intOr(aJson, QStringLiteral("siteId"), 0);
    step->chanId = intOr(aJson, QStringLiteral("chanId"), 0);
    step->dispName = textOr(aJson, QStringLiteral("dispName"));
    return step;
}

// A dwell of 0 would reload the wall as fast as the event loop turns, and
// dwell x 1000 must stay inside the timer's int.
int tsSequence::runDwell() const
{
    // A missing dwell is read as 0 and so runs as 5 seconds; 100000 runs as 86400.
    if (dwell < 1)
        return kDefaultDwell;
    return qMin(dwell, kMaxDwell);
}

// One-digit standard layout names only; a larger grid would make a stored layout of its own.
int tsSequence::runGridDim() const
{
    // A missing size, read as 0, runs as 1, and 9 runs as 6.
    return qBound(1, gridDim, kMaxGridDim);
}

QJsonObject tsSequence::toJson() const
{
    QJsonArray list;
    // Null steps are left out of the row.
    for (const tpSequenceStep &step : steps)
        if (step)
            list.append(step->toJson());
    return QJsonObject{{QStringLiteral("seqName"), name},
                       {QStringLiteral("dwell"), dwell},
                       {QStringLiteral("gridDim"), gridDim},
                       {QStringLiteral("steps"), list}};
}

tpSequence tsSequence::fromJson(const QJsonObject &aJson)
{
    auto seq = tpSequence::create();
    seq->name = textOr(aJson, QStringLiteral("seqName"));
    seq->dwell = intOr(aJson, QStringLiteral("dwell"), 0);
    seq->gridDim = intOr(aJson, QStringLiteral("gridDim"), 0);
    const QJsonValue steps = aJson.value(QStringLiteral("steps"));
    // An entry that is not an object still becomes a step, with empty names and zero ids, so the
    // step count matches the array.
    if (steps.isArray())
        for (const QJsonValue &v : steps.toArray())
            seq->steps << tsSequenceStep::fromJson(v.toObject());
    return seq;
}
