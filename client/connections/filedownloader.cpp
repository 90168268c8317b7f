/*
 * Starts the GET as soon as the object is built, keeps whatever bytes the reply brought, failed or
 * not, and then signals its listeners once.
 */
#include "filedownloader.h"

#include <QNetworkReply>
#include <QNetworkRequest>

FileDownloader::FileDownloader(const QUrl &aUrl, QObject *apParent) : QObject(apParent)
{
    connect(&mNetManager, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
    mNetManager.get(QNetworkRequest(aUrl));
}

FileDownloader::~FileDownloader() = default;

void FileDownloader::fileDownloaded(QNetworkReply *apReply)
{
    mabData = apReply->readAll();
    apReply->deleteLater();
    emit sig_fileLoaded(this);
}
