#pragma once
// Small loopback stand-ins for connection tests: a host record of 127.0.0.1, a
// port that accepts and never answers, and a relay that counts sessions.
#include "noderecords.h"

#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// 127.0.0.1 on one port (web and RTSP), with a login.
tsHostInfo cqLoopbackHost(quint16 anPort, const QString &astrPassword = QStringLiteral("secret"),
                          const QString &astrUser = QStringLiteral("admin"));
// Stream "1" of a site's channel at 127.0.0.1 on the RTSP port.
RtspStreamRecord cqLoopbackStream(quint16 anRtspPort, int anSite, int anChannel);

// Accepts connections and never says a word.
class tcSilentServer : public QObject
{
public:
    bool listen();
    quint16 port() const { return mServer.serverPort(); }

private:
    QTcpServer mServer;
    QList<QTcpSocket *> mlSockets;
};

// Pipes each accepted connection to a backend: the n-th connection to the n-th of
// backends, or every one to the single backend when only one is given. Counts them.
class tcTcpRelay : public QObject
{
public:
    QList<quint16> backends;
    int accepted = 0;
    bool listen();
    quint16 port() const { return mServer.serverPort(); }

private:
    QTcpServer mServer;
};
