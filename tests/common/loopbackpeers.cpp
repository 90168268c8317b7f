#include "loopbackpeers.h"

#include <QTcpSocket>

tsHostInfo cqLoopbackHost(quint16 anPort, const QString &astrPassword, const QString &astrUser)
{
    tsHostInfo h;
    h.userId = astrUser;
    h.userPw = astrPassword;
    h.ipAddr = QStringLiteral("127.0.0.1");
    h.hostType = 0;
    h.portId = anPort;
    h.rtspPort = anPort;
    return h;
}

RtspStreamRecord cqLoopbackStream(quint16 anRtspPort, int anSite, int anChannel)
{
    RtspStreamRecord rec;
    rec.host = QStringLiteral("127.0.0.1");
    rec.rtspPort = anRtspPort;
    rec.siteId = anSite;
    rec.channel = anChannel;
    rec.streamId = QStringLiteral("1");
    return rec;
}

bool tcSilentServer::listen()
{
    connect(&mServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = mServer.nextPendingConnection())
            mlSockets.append(s);
    });
    return mServer.listen(QHostAddress::LocalHost, 0);
}

bool tcTcpRelay::listen()
{
    connect(&mServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *in = mServer.nextPendingConnection()) {
            // With two backends the first connection (accepted is 0) takes the first port; past
            // the end of the list value() gives port 0.
            const quint16 backend = backends.size() == 1 ? backends.first() : backends.value(accepted);
            ++accepted;
            auto *out = new QTcpSocket(this);
            out->connectToHost(QHostAddress::LocalHost, backend);
            connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
            connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            // disconnectFromHost() first sends what is still buffered, so the last bytes of one
            // side reach the other before the close.
            connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
            connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        }
    });
    return mServer.listen(QHostAddress::LocalHost, 0);
}
