/*
 * Keeps one process-wide document that loadLocal fills from disk or resources and a download may
 * later replace. startDownload hands the transfer to a FileDownloader, whose signal brings the
 * bytes to slot_deviceInfoLoaded for checking. Only that slot emits sig_updated; loadLocal and
 * setDocument change the document silently.
 */
#include "deviceinfo.h"

#include "appglobals.h"
#include "cqldb.h"
#include "filedownloader.h"

#include <QFile>
#include <QUrl>

const QString tcDeviceInfo::kUpdateServerKey = QStringLiteral("update_server");
const QString tcDeviceInfo::kProductPageKey = QStringLiteral("product_page");
const QString tcDeviceInfo::kDocumentName = QStringLiteral("device_info.txt");
const QString tcDeviceInfo::kDownloadName = QStringLiteral("device_info.php");

namespace {
QByteArray &current()
{
    static QByteArray doc;
    return doc;
}
} // namespace

tcDeviceInfo::tcDeviceInfo(QObject *apParent) : QObject(apParent) {}

QByteArray tcDeviceInfo::document()
{
    return current();
}

void tcDeviceInfo::setDocument(const QByteArray &aabDocument)
{
    current() = aabDocument;
}

bool tcDeviceInfo::loadLocal(const QString &astrLocalPath)
{
    QFile file(astrLocalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        // The failed open leaves the QFile closed, so the same object can be pointed at the
        // resource.
        file.setFileName(QStringLiteral(":/CQClient/resources/") + kDocumentName);
        if (!file.open(QIODevice::ReadOnly))
            return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty())
        return false;
    setDocument(bytes);
    return true;
}

bool tcDeviceInfo::isUsable(const QByteArray &aabBytes)
{
    // A plain byte search, not a parse: it turns away an empty reply or an error page without that
    // key.
    return aabBytes.contains("\"recorders\":");
}

QString tcDeviceInfo::downloadUrl()
{
    const QString base = gpSettingsDb ? gpSettingsDb->value(kUpdateServerKey).toString().trimmed() : QString();
    if (base.isEmpty())
        return QString();
    return QStringLiteral("%1/%2").arg(base, kDownloadName);
}

bool tcDeviceInfo::startDownload()
{
    const QString url = downloadUrl();
    if (url.isEmpty())
        return false;
    auto *downloader = new FileDownloader(QUrl(url), this);
    connect(downloader, &FileDownloader::sig_fileLoaded, this, &tcDeviceInfo::slot_deviceInfoLoaded);
    // True means a download was begun, not that it will bring a usable document.
    return true;
}

void tcDeviceInfo::slot_deviceInfoLoaded(FileDownloader *apDownloader)
{
    if (!apDownloader)
        return;
    const QByteArray bytes = apDownloader->downloadedData();
    // The downloader is the sender of the signal being handled, so it is deleted later from the
    // event loop. Its data has been fetched by then.
    apDownloader->deleteLater();
    if (!isUsable(bytes))
        return;
    setDocument(bytes);
    emit sig_updated();
}
