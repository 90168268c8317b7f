#pragma once
// The fake tank recorder of tests/peers/tank_peer.py, optionally behind lighttpd's
// Digest or Basic authentication (lighttpd proxies to the peer).
#include "peerprocess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

struct tsTankRequest
{
    QString method;
    QString path;           // without the leading "/"
    QByteArray body;
    QString contentType;
    QString authorization;  // as the peer received it (after lighttpd)
    double time = 0;        // when it arrived, seconds since the epoch
};

// One line of lighttpd's access log.
struct tsTankAccess
{
    QString method;
    QString path;
    int status = 0;
};

class tcFakeTankServer
{
public:
    enum teAuth { eNoAuth, eDigest, eBasic };

    // Starts the peer, and lighttpd in front of it unless eNoAuth.
    bool start(teAuth aeAuth = eNoAuth, const QString &astrUser = QStringLiteral("admin"),
               const QString &astrPassword = QStringLiteral("secret"));
    void stop();
    static bool available(teAuth aeAuth) { return missing(aeAuth).isEmpty(); }
    // The program or file the peer lacks (python3, the script, lighttpd unless eNoAuth), or empty.
    static QString missing(teAuth aeAuth);
    // The port clients use (lighttpd's when it is in front).
    quint16 port() const { return mnPort; }

    // Reply of a request path ("GetDeviceInfo") or of a whole path ("PtzControl/2/Up").
    void setRoute(const QString &astrPath, int anStatus, const QByteArray &aabBody,
                  const QString &astrContentType = QStringLiteral("text/xml"));
    // A route with more keys (hang, body_file, content_length, and the misbehaving replies
    // cut_after, stall_after, drip_ms, flood_bytes, hold_until: see tests/peers/tank_peer.py).
    void setRoute(const QString &astrPath, const QJsonObject &aRoute);
    void removeRoute(const QString &astrPath);
    // A file a route's "hold_until" names: that reply waits until open() makes the file.
    QString gate(const QString &astrName) const { return mDir.filePath(astrName); }
    void open(const QString &astrName) const;
    // A top-level key of the peer's configuration: "recordings" (the seeded table per
    // channel), "recording_since", "time_zone", "daylight", "wall_offset" (the recorder's clock),
    // "date_ahead" (its Date off that clock), "snapshot_size" (see tests/peers/tank_peer.py).
    void setConfigValue(const QString &astrKey, const QJsonValue &aValue);

    // Requests that reached the peer, in order.
    QList<tsTankRequest> requests() const;
    // Requests as lighttpd answered them (401s included); empty without lighttpd.
    QList<tsTankAccess> accessLog() const;
    void clearLogs();
    // A UTC recorder without daylight saving whose channels C1..Cn are served at anRtspPort with
    // aRecordings; the logs cleared.
    void serveChannels(int anChannels, int anRtspPort, const QJsonObject &aRecordings);
    QString dir() const { return mDir.path(); }

    // Replies of a recorder with the given channel names (1-based).
    static QByteArray deviceInfo(int anChannels);
    static QByteArray portConfig(int anRtspPort, int anNetPort);
    static QByteArray channelList(const QStringList &alNames);
    // Settings replies of one channel: both streams (item ids "0" main, "1" sub).
    static QByteArray streamCaps();
    static QByteArray videoStreamConfig(int anMainBitrate);
    static QByteArray imageConfig(int anBright);

private:
    void writeConfig();
    QTemporaryDir mDir;
    QJsonObject mRoutes;
    QJsonObject mExtra;
    tcPeerProcess mPeer;
    tcPeerProcess mLighttpd;
    quint16 mnPort = 0;
    bool mbLighttpd = false;
};
