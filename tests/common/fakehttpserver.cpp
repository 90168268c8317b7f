#include "fakehttpserver.h"

#include <QTcpSocket>
#include <memory>

tcFakeHttpServer::tcFakeHttpServer(QObject *apParent) : QObject(apParent)
{
    connect(&mServer, &QTcpServer::newConnection, this, &tcFakeHttpServer::slot_newConnection);
}

bool tcFakeHttpServer::listen()
{
    return mServer.listen(QHostAddress::LocalHost, 0);
}

QByteArray tcFakeHttpServer::response(int anStatus, const QList<QByteArray> &alHeaders, const QByteArray &aabBody)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(anStatus) + (anStatus == 200 ? " OK" : " Status") + "\r\n";
    for (const QByteArray &h : alHeaders)
        out += h + "\r\n";
    out += "Content-Length: " + QByteArray::number(aabBody.size()) + "\r\nConnection: close\r\n\r\n" + aabBody;
    return out;
}

void tcFakeHttpServer::slot_newConnection()
{
    while (QTcpSocket *pSocket = mServer.nextPendingConnection()) {
        connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
        auto pBuf = std::make_shared<QByteArray>();
        connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket, pBuf]() {
            QByteArray &buf = *pBuf;
            buf += pSocket->readAll();
            const int nEnd = buf.indexOf("\r\n\r\n");
            if (nEnd < 0)
                return;
            tsHttpRequest req;
            const QList<QByteArray> lLines = buf.left(nEnd).split('\n');
            const QList<QByteArray> lFirst = lLines.value(0).trimmed().split(' ');
            req.method = lFirst.value(0);
            req.target = lFirst.value(1);
            for (const QByteArray &l : lLines)
                if (l.toLower().startsWith("host:"))
                    req.host = l.mid(5).trimmed();
            buf.clear();
            requests << req;
            const QByteArray out = mfHandler ? mfHandler(req) : response(404);
            pSocket->write(out);
            pSocket->disconnectFromHost();
        });
    }
}
