/*
 * Builds square layouts from the channels of a recorder or server and stores them through a
 * tcDeviceLayoutTarget. make() picks the builder by node type; the builders collect sources, split
 * them into groups of at most 16 and choose the names. makeOne() then runs the fixed sequence of
 * create, fetch, list, fill and save for each group. The builders also note a layout name in the
 * device's mstrLayout, which callers can use to open it.
 */
#include "devicelayouts.h"

#include "constants.h"
#include "cqldb.h"
#include "cqserver.h"
#include "dvrecorder.h"
#include "netnode.h"

#include <QtDebug>
#include <cmath>

// The database is held by reference and must outlive this target. The callback may be empty;
// addLayoutItem() then does nothing.
tcDbLayoutTarget::tcDbLayoutTarget(CqlDb &arDb, std::function<void(const tpLayoutRecord &)> afAddItem)
    : mrDb(arDb), mfAddItem(std::move(afAddItem))
{
}

bool tcDbLayoutTarget::createLayout(const QString &astrName, int anSize)
{
    // Checked first so that a layout already stored under this name is not replaced.
    if (mrDb.findLayout(astrName))
        return false;
    return mrDb.addLayout(LayoutRecord(anSize, anSize, 1, astrName));
}

tpLayoutRecord tcDbLayoutTarget::layoutByName(const QString &astrName) const
{
    return mrDb.findLayout(astrName);
}

void tcDbLayoutTarget::addLayoutItem(const tpLayoutRecord &apLayout)
{
    if (mfAddItem)
        mfAddItem(apLayout);
}

bool tcDbLayoutTarget::saveLayout(const tpLayoutRecord &apLayout)
{
    return mrDb.saveLayout(apLayout);
}

namespace tnDeviceLayouts {

// Counts up until the square is large enough: 5 sources give 3, since 2 * 2 is too small and 3 * 3
// holds them; 16 give 4. Starting at 1 keeps an empty list from yielding a grid of size 0.
int gridSize(int anCount)
{
    int n = 1;
    while (n * n < anCount)
        ++n;
    return n;
}

namespace {

// Creates, fills and stores one layout; false when the name was already stored.
bool makeOne(tcDeviceLayoutTarget &arTarget, const QString &astrName, const QList<tpVideoNode> &alSources)
{
    // A taken name ends the work here, so an existing layout keeps its contents when the device is
    // added again.
    if (!arTarget.createLayout(astrName, gridSize(alSources.size())))
        return false;
    // createLayout() reports just success, so the record to fill is fetched by name.
    const tpLayoutRecord layout = arTarget.layoutByName(astrName);
    if (!layout)
        return false;
    arTarget.addLayoutItem(layout);
    for (int i = 0; i < alSources.size(); ++i)
        layout->setSource(layout->grid, i, alSources.at(i));
    // Saved after the loop, so that the stored layout includes the sources just set.
    arTarget.saveLayout(layout);
    return true;
}

// Groups of up to 16 sources; the name of each group from its first and last position (from 1).
bool makeGroups(tcDeviceLayoutTarget &arTarget, const QList<tpVideoNode> &alSources,
                const std::function<QString(int, int)> &afName, const std::function<void(const QString &, int)> &afMade)
{
    const int n = alSources.size();
    bool any = false;
    // With 20 sources, g = 0 covers 1 to 16 and g = 1 covers 17 to 20; g = 2 would start at 33 and
    // ends the loop. With no sources the first test already fails and nothing is made.
    for (int g = 0; kGroupSize * g + 1 <= n; ++g) {
        const int first = kGroupSize * g + 1;
        const int last = qMin(kGroupSize * g + kGroupSize, n);
        const QString name = afName(first, last);
        if (makeOne(arTarget, name, alSources.mid(first - 1, last - first + 1))) {
            any = true;
            afMade(name, g);
        }
    }
    return any;
}

} // namespace

// The casts may yield null when the type name and the object disagree; the builders check for that
// and return false.
bool make(tcDeviceLayoutTarget &arTarget, const QSharedPointer<NetNode> &apNode)
{
    if (!apNode)
        return false;
    const QString type = apNode->typeName();
    if (type == tnConst::kTypeCQServer)
        return makeServerLayouts(arTarget, qSharedPointerDynamicCast<CQServer>(apNode));
    if (type == tnConst::kTypeDVRecorder)
        return makeRecorderLayouts(arTarget, qSharedPointerDynamicCast<DVRecorder>(apNode));
    qWarning() << "Error:" << &arTarget << "make"
               << "don't know how to make layout for" << apNode->name();
    return false;
}

bool makeRecorderLayouts(tcDeviceLayoutTarget &arTarget, const QSharedPointer<DVRecorder> &apRecorder)
{
    if (!apRecorder)
        return false;
    QList<tpVideoNode> sources;
    const auto channels = apRecorder->channelMap(false);
    for (auto it = channels.cbegin(); it != channels.cend(); ++it)
        sources << it.value().staticCast<VideoNode>();
    const QString device = apRecorder->name();
    const int n = sources.size();
    return makeGroups(
        arTarget, sources,
        [&](int first, int last) {
            // Ranges appear in the name only when there is more than one group: 16 channels of
            // "Lobby" make "Lobby", 20 make "Lobby 1-16" and "Lobby 17-20".
            return n > kGroupSize ? QStringLiteral("%1 %2-%3").arg(device).arg(first).arg(last) : device;
        },
        [&](const QString &name, int g) {
            // Only the first group is noted; if its name was taken, mstrLayout stays as it was
            // even when later groups are made.
            if (g == 0)
                apRecorder->mstrLayout = name;
        });
}

bool makeSiteLayouts(tcDeviceLayoutTarget &arTarget, const QSharedPointer<CQServer> &apServer,
                     const QSharedPointer<CQSite> &apSite)
{
    if (!apServer || !apSite)
        return false;
    QList<tpVideoNode> sources;
    for (auto it = apSite->mmChannels.cbegin(); it != apSite->mmChannels.cend(); ++it)
        sources << it.value().staticCast<VideoNode>();
    const QString base = QStringLiteral("%1: %2").arg(apServer->name(), apSite->channelName());
    const int n = sources.size();
    return makeGroups(
        arTarget, sources,
        [&](int first, int last) {
            return n > kGroupSize ? base + QStringLiteral(" %1-%2").arg(first).arg(last) : base;
        },
        [&](const QString &name, int) {
            // Shared by all sites of the server, so the first name noted stays and later sites do
            // not overwrite it.
            if (apServer->mstrLayout.isEmpty())
                apServer->mstrLayout = name;
        });
}

// Sites declaring two or more channels get layouts of their own; the others are gathered as single
// cameras into shared layouts. With 20 single cameras the first flush comes at c = 16 and is named
// "Cam 1-16"; m moves to 17, and the last site flushes the remaining four as "Cam 17-20".
bool makeServerLayouts(tcDeviceLayoutTarget &arTarget, const QSharedPointer<CQServer> &apServer)
{
    if (!apServer)
        return false;
    const QString server = apServer->name();
    const tmSites sites = apServer->sites();
    const int s = sites.size();
    // Sorted by key, so values() hands over the gathered cameras in the order of their ids.
    QMap<int, tpVideoNode> collected;
    int c = 0;
    int m = 1;
    int v = 0;
    bool any = false;
    const auto flush = [&]() {
        const QString name = c == 1 ? QStringLiteral("%1: Cam %2").arg(server).arg(m)
                                    : QStringLiteral("%1: Cam %2-%3").arg(server).arg(m).arg(m + c - 1);
        if (makeOne(arTarget, name, collected.values())) {
            any = true;
            if (apServer->mstrLayout.isEmpty())
                apServer->mstrLayout = server;
        }
        m += kGroupSize;
        collected.clear();
        c = 0;
    };
    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        const QSharedPointer<CQSite> site = it.value();
        ++v;
        if (!site)
            continue;
        const int channels = site->mnDeclaredChannels;
        if (channels >= 2) {
            // The call stands left of the ||, since with any first a true value would skip making
            // this site's layouts.
            any = makeSiteLayouts(arTarget, apServer, site) || any;
            // When the last site has its own layout, cameras gathered earlier would otherwise
            // never be flushed.
            if (v == s && c > 0)
                flush();
        } else {
            // The site id is the sort key when it is at least 1; otherwise the channel number
            // takes its place.
            collected.insert(site->siteId() >= 1 ? site->siteId() : site->channelNumber(), site.staticCast<VideoNode>());
            ++c;
            if (c == kGroupSize || v == s)
                flush();
        }
    }
    return any;
}

} // namespace tnDeviceLayouts
