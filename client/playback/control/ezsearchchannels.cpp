/*
 * Turns the video nodes of a layout into the numbered entries of the thumbnail search. Searchable
 * nodes are first put in a map under their sort key, which orders them, and each entry's text is
 * then built from owner, site and channel names. The site data comes through a lookup function;
 * settingsSite() is the one that reads the settings database.
 */
#include "ezsearchchannels.h"

#include "appglobals.h"
#include "cqldb.h"
#include "cqserver.h"

namespace tnEzChannels {

// The leading zeros make text order match number order: channel 2 becomes "002" and sorts before
// "010".
QString sortKey(const tpVideoNode &apNode)
{
    return QStringLiteral("%1:%2:%3")
        .arg(apNode->nodeName())
        .arg(apNode->siteId(), 6, 10, QLatin1Char('0'))
        .arg(apNode->channelNumber(), 3, 10, QLatin1Char('0'));
}

QList<tsEntry> entries(const QMap<QString, tpVideoNode> &amNodes, const tfSiteLookup &afSite)
{
    QMap<QString, tpVideoNode> byKey;
    for (const tpVideoNode &node : amNodes)
        if (node && node->isSearchable())
            byKey.insert(sortKey(node), node);
    QList<tsEntry> out;
    int number = 0;
    for (const tpVideoNode &node : qAsConst(byKey)) {
        tsEntry e;
        e.node = node;
        e.owner = node->nodeName();
        e.siteId = node->siteId();
        e.text = QStringLiteral("%1) %2").arg(++number, 2).arg(e.owner);
        int shown = node->channelNumber();
        QString compared = e.owner;
        const tsSiteInfo site = afSite ? afSite(e.owner, e.siteId) : tsSiteInfo();
        if (site.found) {
            e.text += QStringLiteral(" : ") + site.name;
            // A server's site with one channel is shown without a number; its channel name is
            // added only if it differs from the site name, ignoring case.
            shown = site.channels > 1 ? node->channelNumber() : 0;
            compared = site.name;
        }
        const QString own = node->channelName();
        if (shown == 0) {
            if (compared.compare(own, Qt::CaseInsensitive) != 0)
                e.text += QStringLiteral(" : ") + own;
        } else {
            e.text += QStringLiteral(" : %1-%2").arg(shown, 2).arg(own);
        }
        e.shownChannel = shown;
        out.append(e);
    }
    return out;
}

tsSiteInfo settingsSite(const QString &astrOwner, int anSiteId)
{
    tsSiteInfo info;
    const tpCQServer server = gpSettingsDb ? gpSettingsDb->findServer(astrOwner) : tpCQServer();
    const tpCQSite site = server ? server->site(anSiteId) : tpCQSite();
    if (!site)
        return info;
    info.found = true;
    info.name = site->channelName();
    info.channels = site->channelCount();
    return info;
}

} // namespace tnEzChannels
