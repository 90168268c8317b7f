#pragma once
// The tours of every channel, built from and written back to the settings
// database's "ToursTable" rows (one row per step). Not the runner (ptztour.h).
#include "ptztour.h"

#include <QHash>
#include <QJsonObject>
#include <QList>

class tcTourStore
{
public:
    explicit tcTourStore(const QList<QJsonObject> &alRows);

    static QString key(const QString &astrSiteName, int anSiteId, int anChannel);
    tpSiteTours get(const QString &astrSiteName, int anSiteId, int anChannel) const;
    void put(const tpSiteTours &apSiteTours);
    // A renamed device's tours go under its new name; tours a removed device left under that
    // name stay beside them unless a tour of the same name replaces one. True when any moved.
    bool renameSite(const QString &astrOld, const QString &astrNew);
    // Ends the running tours of a device's channels (deleted, or renamed away); true when one ran.
    bool stopSite(const QString &astrSiteName);
    // Writes every tour when something was put since the last save; false when the write failed.
    bool save();

    bool isDirty() const { return mbDirty; }
    QList<QJsonObject> rows() const { return mlRows; }
    int siteCount() const { return mhSites.size(); }

    // Rows whose "OrderIndex" lies outside 0 to this are skipped when read.
    static constexpr int kMaxOrderIndex = 9999;
    // The "Dwell" that marks a looped tour whose last dwell is 0.
    static constexpr int kLoopZeroDwell = -86401;

private:
    void loadRow(const QJsonObject &aRow);

    QHash<QString, tpSiteTours> mhSites;
    QList<QJsonObject> mlRows;
    bool mbDirty = false;
};
