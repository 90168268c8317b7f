#pragma once
// lighttpd on 127.0.0.1 with its real Digest or Basic authentication (and TLS
// where asked), handing every request to one CGI peer script of tests/peers.
#include "peerprocess.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

class tcLighttpdPeer
{
public:
    enum teAuth { eAuthNone, eAuthBasic, eAuthDigest };

    // lighttpd with its CGI and TLS modules is installed.
    static bool available() { return missing().isEmpty(); }
    // The first file of them that is missing (python3 runs the scripts), or empty.
    static QString missing();

    // Adds a listener (before start); an empty PEM file gives plain HTTP. Returns its port.
    quint16 addListener(teAuth aeAuth, const QString &astrPemFile = QString());
    // The one account the peer knows (realm "cq realm").
    void setUser(const QString &astrUser, const QString &astrPassword);
    // A further account, and a path prefix only that account may reach (both before start).
    void addUser(const QString &astrUser, const QString &astrPassword);
    void requireUser(const QString &astrPathPrefix, const QString &astrUser);
    // Serves the script (a file of tests/peers) for every path: PATH_INFO is the request
    // path, QUERY_STRING its query. The script's folder of state is stateDir().
    bool start(const QString &astrPeerScript);
    void stop() { mProcess.stop(); }
    QString stateDir() const { return mDir.path(); }
    // Writes a file into stateDir() (the scripts read their modes and data from there).
    bool writeState(const QString &astrName, const QByteArray &aabData) const;
    // Lines the script appended to requests.log ("path?query" per request).
    QStringList requestLog() const;
    void clearRequestLog() const;
    QByteArray output() { return mProcess.output(); }

    // A self-signed certificate and key for 127.0.0.1 (bExpired: valid until five days ago)
    // written as one PEM file; empty on failure.
    static QString makeCertificate(const QString &astrDir, bool abExpired);

private:
    struct tsListener
    {
        teAuth auth;
        QString pem;
        quint16 port;
    };
    QList<tsListener> mlListeners;
    quint16 mnMainPort = 0;
    QString mstrUser = QStringLiteral("admin");
    QString mstrPassword = QStringLiteral("secret");
    QList<QPair<QString, QString>> mlMoreUsers;
    QList<QPair<QString, QString>> mlPathUsers;
    QTemporaryDir mDir;
    tcPeerProcess mProcess;
};
