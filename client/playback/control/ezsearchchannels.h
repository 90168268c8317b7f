#pragma once
// The channel list of the thumbnail search: which sources of a layout are listed,
// their order and their entry texts. No widgets; the server lookup is passed in.
#include "videonode.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>

namespace tnEzChannels {

// A site of a maker's server by owner name and site id: its name and channel count.
struct tsSiteInfo {
    bool found = false;
    QString name;
    int channels = 0;
};
using tfSiteLookup = std::function<tsSiteInfo(const QString &astrOwner, int anSiteId)>;

struct tsEntry {
    QString text;
    QString owner;
    int siteId = 0;
    int shownChannel = 0; // 0 for a single-channel site of a server
    tpVideoNode node;
};

// "owner:site id (6 digits):channel (3 digits)"
QString sortKey(const tpVideoNode &apNode);
// The listed entries of those sources, in list order.
QList<tsEntry> entries(const QMap<QString, tpVideoNode> &amNodes, const tfSiteLookup &afSite);
// The lookup through the settings database's servers.
tsSiteInfo settingsSite(const QString &astrOwner, int anSiteId);

} // namespace tnEzChannels
