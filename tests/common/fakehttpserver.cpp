/*
 * Listens on a loopback port and answers one request on each TCP connection. slot_newConnection
 * gathers a connection's bytes until headers and body are complete, stores the parsed request in
 * requests, chooses a delivery and passes the handler's bytes to deliver, which writes them in
 * that manner. Signals and timers drive all of it, so the thread owning the server must run its
 * event loop. Each connection's buffer and answered flag live in shared pointers held by its
 * readyRead lambda.
 */
#include "fakehttpserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

tcFakeHttpServer::tcFakeHttpServer(QObject *apParent) : QObject(apParent)
{
    connect(&mServer, &QTcpServer::newConnection, this, &tcFakeHttpServer::slot_newConnection);
}

bool tcFakeHttpServer::listen()
{
    // Port 0 lets the system pick a free port, so port() is useful only after this has returned
    // true.
    return mServer.listen(QHostAddress::LocalHost, 0);
}

QByteArray tcFakeHttpServer::response(int anStatus, const QList<QByteArray> &alHeaders, const QByteArray &aabBody)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(anStatus) + (anStatus == 200 ? " OK" : " Status") + "\r\n";
    for (const QByteArray &h : alHeaders)
        out += h + "\r\n";
    // deliver() strips "Connection: close" by this exact spelling, so a handler that builds its
    // own bytes must write it the same way for eCloseUnannounced and eFlood.
    out += "Content-Length: " + QByteArray::number(aabBody.size()) + "\r\nConnection: close\r\n\r\n" + aabBody;
    return out;
}

QByteArray tcFakeHttpServer::htmlPage()
{
    return response(200, {"Content-Type: text/html"},
                    "<!DOCTYPE html>\n<html><head><title>Login</title></head><body><form action=\"/login\">"
                    "<input name=\"user\"></form></body></html>\n");
}

QByteArray tcFakeHttpServer::invalidBytes()
{
    // 0xff and 0xfe never occur in UTF-8, and 0xc3 needs a continuation byte, which "(" is not.
    return response(200, {"Content-Type: text/xml; charset=UTF-8"},
                    QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xff\xfe\xc3(</a>"));
}

void tcFakeHttpServer::deliver(QTcpSocket *apSocket, const QByteArray &aabOut, teDelivery aeDelivery)
{
    // Output without a blank line counts as head only: the body is empty and mnCutBytes cuts
    // nothing.
    const int headEnd = aabOut.indexOf("\r\n\r\n");
    const QByteArray head = headEnd < 0 ? aabOut : aabOut.left(headEnd + 4);
    const QByteArray body = headEnd < 0 ? QByteArray() : aabOut.mid(headEnd + 4);
    // The socket deletes itself after disconnecting; the QPointer then turns null, which the
    // lambdas below test before writing.
    QPointer<QTcpSocket> socket(apSocket);
    switch (aeDelivery) {
    case eWhole:
        apSocket->write(aabOut);
        apSocket->disconnectFromHost();
        break;
    case eCutBody:
        // With mnCutBytes 10 and a 50-byte body the client gets 10 bytes while Content-Length
        // still announces 50. A body of 10 bytes or fewer goes out whole.
        apSocket->write(head + body.left(mnCutBytes));
        apSocket->flush();
        apSocket->disconnectFromHost();
        break;
    case eStall:
        apSocket->write(head + body.left(mnCutBytes));
        apSocket->flush();
        break;
    case eDrip: {
        apSocket->write(head);
        // The position is shared so that it lasts from one timeout to the next. A 3-byte body at
        // 200 ms is sent at about 200, 400 and 600 ms, and the close follows at 800.
        auto pos = std::make_shared<int>(0);
        auto *timer = new QTimer(apSocket);
        connect(timer, &QTimer::timeout, apSocket, [socket, timer, pos, body] {
            if (!socket)
                return;
            if (*pos >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*pos)++, 1));
        });
        timer->start(mnDripMs);
        break;
    }
    case eCloseUnannounced: {
        QByteArray out = aabOut;
        out.replace("Connection: close\r\n", "");
        apSocket->write(out);
        apSocket->flush();
        QTimer::singleShot(mnCloseDelayMs, apSocket, [socket] {
            if (socket)
                socket->abort();
        });
        break;
    }
    case eFlood: {
        QByteArray open = head;
        open.replace("Connection: close\r\n", "");
        // Searching a lower-case copy finds the header in any spelling, at the same offset as in
        // the original. Without a length the client cannot tell where the body ends.
        const int lengthAt = open.toLower().indexOf("content-length:");
        if (lengthAt >= 0)
            open.remove(lengthAt, open.indexOf("\r\n", lengthAt) + 2 - lengthAt);
        apSocket->write(open);
        const QByteArray chunk(64 * 1024, 'x');
        auto pump = [this, socket, chunk] {
            // Queues chunks only while fewer than 256 KiB (4 x 64 KiB) wait, so a slow client does
            // not make memory grow; bytesWritten calls the pump again as the queue drains.
            while (socket && socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 4 * chunk.size()) {
                socket->write(chunk);
                mlFlooded += chunk.size();
            }
        };
        connect(apSocket, &QTcpSocket::bytesWritten, this, pump);
        pump();
        break;
    }
    }
}

void tcFakeHttpServer::slot_newConnection()
{
    // One signal may stand for several waiting connections, hence the loop.
    while (QTcpSocket *pSocket = mServer.nextPendingConnection()) {
        const int number = ++mnConnections;
        connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
        auto pBuf = std::make_shared<QByteArray>();
        auto pAnswered = std::make_shared<bool>(false);
        connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket, pBuf, pAnswered, number]() {
            QByteArray &buf = *pBuf;
            buf += pSocket->readAll();
            // One request per connection: what comes after it is never read.
            if (*pAnswered)
                return;
            const int nEnd = buf.indexOf("\r\n\r\n");
            if (nEnd < 0)
                return;
            tsHttpRequest req;
            req.connection = number;
            const QList<QByteArray> lLines = buf.left(nEnd).split('\n');
            const QList<QByteArray> lFirst = lLines.value(0).trimmed().split(' ');
            req.method = lFirst.value(0);
            req.target = lFirst.value(1);
            int length = 0;
            for (int i = 1; i < lLines.size(); ++i) {
                // Splitting at "\n" leaves a "\r" at the end of the line, which trimmed() removes.
                const QByteArray l = lLines.at(i).trimmed();
                req.headers << l;
                if (l.toLower().startsWith("host:"))
                    req.host = l.mid(5).trimmed();
                else if (l.toLower().startsWith("content-length:"))
                    length = l.mid(15).trimmed().toInt();
            }
            if (buf.size() < nEnd + 4 + length)
                return;
            req.body = buf.mid(nEnd + 4, length);
            buf.clear();
            *pAnswered = true;
            requests << req;
            teDelivery delivery = meDelivery;
            // No break: the last matching prefix wins, so a later setDeliveryFor() overrides an
            // earlier one.
            for (const auto &d : qAsConst(mlDeliveries))
                if (req.target.startsWith(d.first))
                    delivery = d.second;
            deliver(pSocket, mfHandler ? mfHandler(req) : response(404), delivery);
        });
    }
}
