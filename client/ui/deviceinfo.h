#pragma once
// The device-information document: recorder families and their model series,
// read from a local file or the compiled-in copy, then refreshed from the
// maker's update server when one is configured.
#include <QByteArray>
#include <QObject>
#include <QString>

class FileDownloader;

class tcDeviceInfo : public QObject
{
    Q_OBJECT
public:
    // Settings keys (empty by default: nothing is fetched or opened until set).
    static const QString kUpdateServerKey; // base address of the update server
    static const QString kProductPageKey;  // the product web page
    static const QString kDocumentName;    // "device_info.txt"
    static const QString kDownloadName;    // "device_info.php"

    explicit tcDeviceInfo(QObject *apParent = nullptr);

    // The process-wide document (what the site editor offers).
    static QByteArray document();
    static void setDocument(const QByteArray &aabDocument);

    // Reads the local file (relative to the working folder), else the compiled-in
    // copy; a non-empty content becomes the document. Returns whether it did.
    static bool loadLocal(const QString &astrLocalPath = kDocumentName);
    // Whether downloaded bytes may replace the document.
    static bool isUsable(const QByteArray &aabBytes);
    // "%1/device_info.php" of the configured update server; empty when none is set.
    static QString downloadUrl();

    // Starts the download; false (nothing sent) without a configured server.
    bool startDownload();

public slots:
    void slot_deviceInfoLoaded(FileDownloader *apDownloader);

signals:
    void sig_updated();
};
