#pragma once
// Fetches one file with a GET and hands its bytes to whoever listens.
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

class QNetworkReply;

class FileDownloader : public QObject
{
    Q_OBJECT
public:
    explicit FileDownloader(const QUrl &aUrl, QObject *apParent = nullptr);
    ~FileDownloader() override;

    // The bytes received; empty before sig_fileLoaded and when the reply carried nothing.
    QByteArray downloadedData() const { return mabData; }

signals:
    void sig_fileLoaded(FileDownloader *apDownloader);

private slots:
    void fileDownloaded(QNetworkReply *apReply);

private:
    QNetworkAccessManager mNetManager;
    QByteArray mabData;
};
