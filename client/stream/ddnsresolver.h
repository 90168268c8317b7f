#pragma once
// Resolves a device's DDNS name to address and port through the maker's DDNS
// web service (an HTTP redirect whose target carries them), with one
// process-wide cache of answers kept for 899 seconds.
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

class QNetworkReply;

class tcDDNSResolver : public QObject
{
    Q_OBJECT
public:
    explicit tcDDNSResolver(QObject *apParent = nullptr);
    ~tcDDNSResolver() override;

    // Starts a lookup; a cache answer is emitted before this returns.
    void resolve(const QString &astrName);
    void resolveDDNS(const QString &astrDomain, const QString &astrLabel);

    // True when the cache holds a fresh entry for the name; the outputs are
    // written whenever an entry exists.
    static bool cachedAddress(const QString &astrName, QString *apHost, int *apPort, bool *apVideo);

    // Cache key of a name: the host name the service is asked for, in lower case.
    static QString cacheKey(const QString &astrName);

    // Host of the DDNS service the short names belong to (a setting; empty by default).
    static void setServiceDomain(const QString &astrDomain);
    static QString serviceDomain();
    // Proxy used for service requests (default: the application's proxy).
    static void setServiceProxy(const QNetworkProxy &aProxy);
    // Clock in seconds since the epoch; null restores the system clock.
    static void setClock(qint64 (*apClock)());
    static void clearCache();

    QString statusText() const { return mstrStatus; }
    bool isPending() const { return mpReply != nullptr; }

    // Ask for the video (RTSP) endpoint of the device.
    bool mbVideo = false;

signals:
    void sig_DDNS_resolved(QString status, QString strIP, QString strPort);

private slots:
    void slot_readyRead_DDNS();
    void slot_finished_DDNS();

private:
    bool parseRedirect(const QString &astrLocation, QString *apHost, QString *apPort);
    void dropReply();

    QNetworkAccessManager mNam;
    QNetworkReply *mpReply = nullptr;
    QString mstrStatus;
    QString mstrKey;
    QString mstrBody;
};
