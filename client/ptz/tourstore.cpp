/*
 * Turns flat rows, one per step, into tours grouped by site name, site key and channel, and turns
 * them back into rows. Loading creates a channel's entry and a tour when their first row turns up,
 * then places the step by its order index. The loop flag has no column of its own: it travels as a
 * negative dwell on the last step, so loading and saving must agree on that coding. Saving does
 * nothing until a put or a rename has set the dirty flag.
 */
#include "tourstore.h"

#include "appglobals.h"
#include "cqldb.h"

#include <QDebug>
#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {
const QString kSiteName = QStringLiteral("SiteName");
const QString kSiteKey = QStringLiteral("SiteFKey");
const QString kChannel = QStringLiteral("ChannelIndex");
const QString kTourName = QStringLiteral("TourName");
const QString kOrder = QStringLiteral("OrderIndex");
const QString kPreset = QStringLiteral("Preset");
const QString kDwell = QStringLiteral("Dwell");
const QString kSpeed = QStringLiteral("Speed");

// An integral number member, 0 when missing or not one; held to the int range.
qint64 readNumber(const QJsonObject &aRow, const QString &astrKey)
{
    const QJsonValue v = aRow.value(astrKey);
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // A fraction such as 2.5 is not cut down to 2 but read as 0.
    if (!std::isfinite(d) || std::floor(d) != d)
        return 0;
    // The limits are applied while the value is still a double, since converting one that does not
    // fit the integer type is undefined.
    if (d > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (d < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return qint64(d);
}

int readInt(const QJsonObject &aRow, const QString &astrKey)
{
    return int(readNumber(aRow, astrKey));
}

QString shortName(const QString &astrName)
{
    return astrName.size() > 64 ? astrName.left(64) + QStringLiteral("...") : astrName;
}
} // namespace

tcTourStore::tcTourStore(const QList<QJsonObject> &alRows) : mlRows(alRows)
{
    for (const QJsonObject &row : alRows)
        loadRow(row);
}

QString tcTourStore::key(const QString &astrSiteName, int anSiteId, int anChannel)
{
    return QStringLiteral("%1:%2:%3").arg(astrSiteName).arg(anSiteId).arg(anChannel);
}

tpSiteTours tcTourStore::get(const QString &astrSiteName, int anSiteId, int anChannel) const
{
    return mhSites.value(key(astrSiteName, anSiteId, anChannel));
}

void tcTourStore::put(const tpSiteTours &apSiteTours)
{
    if (!apSiteTours)
        return;
    mhSites.insert(key(apSiteTours->siteName(), apSiteTours->siteId(), apSiteTours->channel()), apSiteTours);
    mbDirty = true;
}

bool tcTourStore::renameSite(const QString &astrOld, const QString &astrNew)
{
    if (astrOld == astrNew)
        return false;
    bool moved = false;
    // Works on a copy of the values, because the loop removes from and inserts into the hash.
    const QList<tpSiteTours> sites = mhSites.values();
    for (const tpSiteTours &site : sites) {
        if (site->siteName() != astrOld)
            continue;
        mhSites.remove(key(astrOld, site->siteId(), site->channel()));
        const QString k = key(astrNew, site->siteId(), site->channel());
        // This must come before the insert below, which replaces the entry at the new key and
        // would lose its tours.
        if (const tpSiteTours left = mhSites.value(k))
            for (const tpTour &tour : left->tours())
                if (!site->findTour(tour->name))
                    site->addTour(tour);
        site->setSiteName(astrNew);
        mhSites.insert(k, site);
        moved = true;
    }
    mbDirty = mbDirty || moved;
    return moved;
}

bool tcTourStore::stopSite(const QString &astrSiteName)
{
    bool stopped = false;
    for (const tpSiteTours &site : qAsConst(mhSites)) {
        if (site->siteName() != astrSiteName || !site->isRunning())
            continue;
        site->stopTour();
        stopped = true;
    }
    return stopped;
}

void tcTourStore::loadRow(const QJsonObject &aRow)
{
    const QString site = aRow.value(kSiteName).toString();
    const QString tourName = aRow.value(kTourName).toString();
    const qint64 order = readNumber(aRow, kOrder);
    // Such a row was never written; a huge index would grow the step list that long.
    if (order < 0 || order > kMaxOrderIndex) {
        qWarning() << "tcTourStore: row of tour" << shortName(tourName) << "skipped: OrderIndex" << order
                   << "out of range";
        return;
    }
    const int siteId = readInt(aRow, kSiteKey);
    const int channel = readInt(aRow, kChannel);
    const QString k = key(site, siteId, channel);
    tpSiteTours tours = mhSites.value(k);
    if (!tours) {
        tours.reset(new tcSiteTours(site, siteId, channel));
        // Goes straight into the hash and not through put, so loading does not mark the store
        // dirty.
        mhSites.insert(k, tours);
    }
    tpTour tour = tours->findTour(tourName);
    if (!tour) {
        tour.reset(new tsTour);
        tour->name = tourName;
        tours->addTour(tour);
    }
    const qint64 d = readNumber(aRow, kDwell);
    qint64 dwell = d;
    // A dwell of -30 loads as 30 seconds with the loop on. Since 0 cannot carry a sign, -86401,
    // one beyond the longest dwell, stands for 0 with the loop on.
    if (d < 0) {
        tour->loop = true;
        dwell = d <= kLoopZeroDwell ? 0 : -d;
    } else if (d > 86400) {
        dwell = 86400;
    }
    tour->setStep(int(order), readInt(aRow, kPreset), int(dwell), readInt(aRow, kSpeed));
}

bool tcTourStore::save()
{
    if (!mbDirty)
        return true;
    mlRows.clear();
    for (const tpSiteTours &site : qAsConst(mhSites)) {
        for (const tpTour &tour : site->tours()) {
            // Rows exist only for steps, so a tour without any would be gone after the next load;
            // it gets one step to keep its name.
            if (tour->steps.isEmpty())
                tour->resize(1);
            const int last = tour->steps.size() - 1;
            for (int j = 0; j <= last; ++j) {
                const tsTourStep &s = tour->steps.at(j);
                int dwell = s.dwell;
                // Only the last step carries the mark: a looped tour with dwells 10 and 20 is
                // written as 10 and -20.
                if (j == last && tour->loop)
                    dwell = s.dwell == 0 ? kLoopZeroDwell : -s.dwell;
                mlRows << QJsonObject{{kSiteName, site->siteName()}, {kSiteKey, site->siteId()},
                                      {kChannel, site->channel()},   {kTourName, tour->name},
                                      {kOrder, j},                   {kPreset, s.preset},
                                      {kDwell, dwell},               {kSpeed, s.speed}};
            }
        }
    }
    // On failure the dirty flag stays set, so the next save tries again.
    if (!gpSettingsDb || !gpSettingsDb->setTours(mlRows)) {
        qWarning() << "tcTourStore: tours not saved";
        return false;
    }
    mbDirty = false;
    return true;
}
