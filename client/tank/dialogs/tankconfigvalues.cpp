/*
 * Pure functions that turn recorder records into what the dialogs show or send. They keep no
 * state, so they can be called in any order.
 */
#include "tankconfigvalues.h"

#include <QMap>

namespace tnTankCfg {

QString channelId(int anChannel, const QList<tnTank::tsChannelInfo> &alChannels)
{
    // Channel numbers start at 1 and list indexes at 0, so channel 3 reads entry 2. A number
    // outside the list or an entry with an empty id falls through to the built id.
    if (anChannel >= 1 && alChannels.size() >= anChannel) {
        const QString id = alChannels.at(anChannel - 1).id;
        if (!id.isEmpty())
            return id;
    }
    // Eight digits: numbers above 255 keep the id's form.
    return QStringLiteral("{%1-0000-0000-0000-000000000000}").arg(anChannel, 8, 16, QLatin1Char('0'));
}

QPair<int, int> rangeWith(int anLo, int anHi, int anValue, bool abKnownOnly, int anFallbackLo, int anFallbackHi)
{
    // Limits 100 and 0 with value 120 are sorted to 0 and 100, then widened to 0 and 120. Limits 0
    // and 0 with abKnownOnly and value 130 first become the fallback, by default 0 to 100, then 0
    // to 130.
    int lo = qMin(anLo, anHi);
    int hi = qMax(anLo, anHi);
    if (abKnownOnly && lo == hi) {
        lo = anFallbackLo;
        hi = anFallbackHi;
    }
    return qMakePair(qMin(lo, anValue), qMax(hi, anValue));
}

QString groupDisplayName(const tnTank::tsUserData &aUser, const QHash<QString, tnTank::tsUserGroup> &ahshGroups)
{
    // A user without a group id is never matched to a group without one.
    const auto it = aUser.authGroupId.isEmpty() ? ahshGroups.constEnd() : ahshGroups.constFind(aUser.authGroupId);
    // Also reached when the id is set but its group is not in the hash.
    if (it == ahshGroups.constEnd())
        return aUser.authGroup;
    if (it->isDefault && it->name.compare(QLatin1String("Ordinary"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Common");
    return it->name;
}

QList<QPair<QString, QString>> groupEntries(const QHash<QString, tnTank::tsUserGroup> &ahshGroups)
{
    QMap<QString, QString> byName; // QMap orders by plain case-sensitive comparison
    for (auto it = ahshGroups.constBegin(); it != ahshGroups.constEnd(); ++it)
        byName.insert(it->name, it->id);
    QList<QPair<QString, QString>> out;
    for (auto it = byName.constBegin(); it != byName.constEnd(); ++it)
        out.append(qMakePair(it.key(), it.value()));
    return out;
}

int levelOfGroup(const QString &astrGroup)
{
    if (astrGroup.compare(QLatin1String("Administrator"), Qt::CaseInsensitive) == 0)
        return 1;
    return astrGroup.compare(QLatin1String("Advanced"), Qt::CaseInsensitive) == 0 ? 2 : 4;
}

} // namespace tnTankCfg
