#include "ddnsresolver.h"

#include "constants.h"
#include "logging.h"
#include "mutexlocker.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// The limit is inclusive: an entry stored at second 1000 is still served at 1899 and is stale at
// 1900.
constexpr qint64 kCacheLifetimeSecs = 899;
constexpr int kMaxBodyChars = 64 * 1024;

QMutex gCacheMutex;
QHash<QString, QString> gCache;

// Guards the service domain, the proxy and the clock pointer below.
QMutex gSettingsMutex;
// Starts as the shared constant (read on first use, after static set-up).
QString &serviceDomainRef()
{
    // Callers hold gSettingsMutex for as long as they use the returned reference.
    static QString s_strDomain = tnConst::kDdnsHost;
    return s_strDomain;
}
QNetworkProxy gServiceProxy(QNetworkProxy::DefaultProxy);
qint64 (*gpClock)() = nullptr;

qint64 nowSecs()
{
    // The installed clock runs with gSettingsMutex held, so it must not call a function that takes
    // this mutex, such as serviceDomain, or it would deadlock.
    tcMutexLocker lock(&gSettingsMutex);
    return gpClock ? gpClock() : QDateTime::currentSecsSinceEpoch();
}

// Label and domain of a name: three or more parts ask for the name itself,
// shorter names are labels under the service domain.
void splitName(const QString &astrName, QString *apLabel, QString *apDomain)
{
    // "cam.a.b" gives label "cam" and domain "a.b", while "cam" and "cam.a" stay whole as labels.
    // Empty parts are skipped, and the domain is cut from where the first part is found, so a
    // leading dot does no harm.
    const QStringList lParts = astrName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (lParts.size() > 2) {
        *apLabel = lParts.first();
        *apDomain = astrName.mid(astrName.indexOf(lParts.first()) + lParts.first().size() + 1);
    } else {
        *apLabel = astrName;
        *apDomain = tcDDNSResolver::serviceDomain();
    }
}

QString keyOf(const QString &astrDomain, const QString &astrLabel)
{
    return (astrLabel + QLatin1Char('.') + astrDomain).toLower();
}

} // namespace

tcDDNSResolver::tcDDNSResolver(QObject *apParent) : QObject(apParent), mNam(this) {}

tcDDNSResolver::~tcDDNSResolver()
{
    dropReply();
}

void tcDDNSResolver::dropReply()
{
    if (!mpReply)
        return;
    // abort() emits finished at once. Clearing the pointer and disconnecting beforehand keeps a
    // cancelled lookup from being reported as a result.
    QNetworkReply *pReply = mpReply;
    mpReply = nullptr;
    pReply->disconnect(this);
    pReply->abort();
    pReply->deleteLater();
}

QString tcDDNSResolver::cacheKey(const QString &astrName)
{
    QString strLabel, strDomain;
    splitName(astrName, &strLabel, &strDomain);
    return keyOf(strDomain, strLabel);
}

void tcDDNSResolver::setServiceDomain(const QString &astrDomain)
{
    tcMutexLocker lock(&gSettingsMutex);
    serviceDomainRef() = astrDomain;
}

QString tcDDNSResolver::serviceDomain()
{
    tcMutexLocker lock(&gSettingsMutex);
    return serviceDomainRef();
}

void tcDDNSResolver::setServiceProxy(const QNetworkProxy &aProxy)
{
    tcMutexLocker lock(&gSettingsMutex);
    gServiceProxy = aProxy;
}

void tcDDNSResolver::setClock(qint64 (*apClock)())
{
    tcMutexLocker lock(&gSettingsMutex);
    gpClock = apClock;
}

void tcDDNSResolver::clearCache()
{
    tcMutexLocker lock(&gCacheMutex);
    gCache.clear();
}

void tcDDNSResolver::resolve(const QString &astrName)
{
    QString strLabel, strDomain;
    splitName(astrName, &strLabel, &strDomain);
    resolveDDNS(strDomain, strLabel);
}

void tcDDNSResolver::resolveDDNS(const QString &astrDomain, const QString &astrLabel)
{
    const QString strKey = keyOf(astrDomain, astrLabel);
    QString strEntry;
    bool bHit = false;
    {
        // The entry is copied and the lock released before anything is emitted, so a receiver can
        // use the cache again from its slot.
        tcMutexLocker lock(&gCacheMutex);
        const auto it = gCache.constFind(strKey);
        if (it != gCache.constEnd()) {
            strEntry = it.value();
            bHit = true;
        }
    }
    if (bHit) {
        const QStringList lParts = strEntry.split(QLatin1Char(':'));
        const QString strAddr = lParts.value(0);
        const QString strPort = lParts.size() > 1 && !lParts.at(1).isEmpty() ? lParts.at(1) : QStringLiteral("80");
        const qint64 lStored = lParts.size() > 2 ? lParts.at(2).toLongLong() : 0;
        // A stale entry falls through to a new request and stays in the cache until a new answer
        // replaces it or the cache is cleared.
        if (nowSecs() <= lStored + kCacheLifetimeSecs) {
            mstrStatus.clear();
            LOG_SIG << this << "resolveDDNS" << "sig_DDNS_resolved" << strEntry;
            emit sig_DDNS_resolved(QString(), strAddr, strPort);
            return;
        }
    }

    // One lookup at a time: a new one replaces a pending one.
    dropReply();
    // Kept for slot_finished_DDNS, which stores the answer under this key.
    mstrKey = strKey;
    // The label goes in front: domain "a.b" and label "cam" give the host cam.a.b.
    QString strUrl = QStringLiteral("http://%2.%1").arg(astrDomain, astrLabel);
    if (mbVideo)
        strUrl += QStringLiteral("/?type=video");
    mstrStatus.clear();
    mstrBody.clear();

    QNetworkRequest request{QUrl(strUrl)};
    request.setRawHeader("Connection", "close");
    // The redirect target is the answer itself. Following it would contact the device, and
    // slot_finished_DDNS would not see the 302.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    {
        tcMutexLocker lock(&gSettingsMutex);
        // The proxy is copied for each request, so a changed setting takes effect with the next
        // lookup.
        mNam.setProxy(gServiceProxy);
    }
    LOG_HTTP << this << "resolveDDNS" << strUrl;
    mpReply = mNam.get(request);
    connect(mpReply, &QNetworkReply::finished, this, &tcDDNSResolver::slot_finished_DDNS);
    connect(mpReply, &QNetworkReply::readyRead, this, &tcDDNSResolver::slot_readyRead_DDNS);
}

bool tcDDNSResolver::cachedAddress(const QString &astrName, QString *apHost, int *apPort, bool *apVideo)
{
    const QString strKey = cacheKey(astrName);
    QString strEntry;
    {
        tcMutexLocker lock(&gCacheMutex);
        const auto it = gCache.constFind(strKey);
        if (it == gCache.constEnd())
            return false;
        strEntry = it.value();
    }
    const QStringList lParts = strEntry.split(QLatin1Char(':'));
    // The :video mark is what makes a fourth part, so the number of parts is enough to tell an
    // RTSP entry.
    if (apVideo)
        *apVideo = lParts.size() > 3;
    if (apHost)
        *apHost = lParts.value(0);
    if (apPort)
        *apPort = lParts.size() >= 2 ? lParts.at(1).toInt() : 80;
    return lParts.size() > 2 && lParts.at(2).toLongLong() + kCacheLifetimeSecs >= nowSecs();
}

void tcDDNSResolver::slot_readyRead_DDNS()
{
    if (!mpReply)
        return;
    // Data is read even when the body is already full, so that it does not pile up in the reply.
    const QByteArray abData = mpReply->readAll();
    if (mstrBody.size() >= kMaxBodyChars)
        return;
    const int nZero = abData.indexOf('\0');
    // Adds no more than the room left: with 65000 characters kept, 536 more fit.
    mstrBody += QString::fromLatin1(nZero >= 0 ? abData.left(nZero) : abData).left(kMaxBodyChars - mstrBody.size());
}

void tcDDNSResolver::slot_finished_DDNS()
{
    QNetworkReply *pReply = mpReply;
    // Ignores a signal that does not come from the current reply.
    if (!pReply || sender() != pReply)
        return;
    // Cleared before any signal goes out, so a receiver sees no pending lookup and can start the
    // next one. The reply is still read below, hence deleteLater.
    mpReply = nullptr;
    pReply->disconnect(this);
    pReply->deleteLater();

    mstrStatus.clear();
    // Without an HTTP answer, as after a failed connection, the attribute is invalid and the code
    // becomes 0, which ends in the last branch.
    const int nCode = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString strAddr, strPort;
    if (nCode == 302) {
        QString strTarget = QString::fromLatin1(pReply->rawHeader("Location"));
        if (strTarget.isEmpty())
            strTarget = pReply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().toString();
        if (parseRedirect(strTarget, &strAddr, &strPort)) {
            const bool bRtsp = strTarget.startsWith(QLatin1String("rtsp"), Qt::CaseInsensitive);
            // A web target's port is no use for video, so the address is reported with an empty
            // port.
            if (mbVideo && !bRtsp)
                strPort.clear();
            QString strEntry = QStringLiteral("%1:%2:%3").arg(strAddr, strPort).arg(nowSecs());
            if (mbVideo && bRtsp)
                strEntry += QStringLiteral(":video");
            tcMutexLocker lock(&gCacheMutex);
            gCache.insert(mstrKey, strEntry);
        } else {
            // The status may be empty here too, so receivers have to check the address to detect a
            // failure.
            strAddr.clear();
            strPort.clear();
        }
        LOG_SIG << this << "slot_finished_DDNS" << "sig_DDNS_resolved" << strAddr;
        emit sig_DDNS_resolved(mstrStatus, strAddr, strPort);
    } else if (nCode == 404) {
        mstrStatus = tr("DVR Not Found.");
        emit sig_DDNS_resolved(mstrStatus, QString(), QString());
    } else {
        mstrStatus = tr("Unexpected Error Code from Tarvo DDNS Server. HTTP Return Code is %1.").arg(nCode);
        emit sig_DDNS_resolved(mstrStatus, QString(), QString());
    }
}

bool tcDDNSResolver::parseRedirect(const QString &astrLocation, QString *apHost, QString *apPort)
{
    if (astrLocation.contains(QLatin1String("404.asp"), Qt::CaseInsensitive)) {
        mstrStatus = tr("DVR Not Found.");
        return false;
    }
    const int nScheme = astrLocation.indexOf(QLatin1String("://"));
    if (!(astrLocation.startsWith(QLatin1String("http")) || astrLocation.startsWith(QLatin1String("rtsp"))) ||
        nScheme < 0)
        return false;
    // The address part ends at the first "/" (the target's closing one).
    QString strRest = astrLocation.mid(nScheme + 3);
    const int nSlash = strRest.indexOf(QLatin1Char('/'));
    if (nSlash >= 0)
        strRest.truncate(nSlash);
    const int nColon = strRest.indexOf(QLatin1Char(':'));
    if (nColon < 0) {
        *apHost = strRest;
        *apPort = QStringLiteral("80");
    } else {
        *apHost = strRest.left(nColon);
        *apPort = strRest.mid(nColon + 1);
    }
    return true;
}
