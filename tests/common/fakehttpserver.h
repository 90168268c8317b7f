#pragma once
// A minimal HTTP/1.1 server (or forward proxy target) on 127.0.0.1 for tests:
// records each request and answers it through a handler, whole or in one of the
// broken ways of real devices (cut, stalled, dripped, flooded, closed unannounced).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <functional>

struct tsHttpRequest
{
    QByteArray method;
    QByteArray target; // as in the request line: a path, or an absolute URL when used as a proxy
    QByteArray host;   // Host header
    QByteArray body;   // as many bytes as Content-Length says
    QList<QByteArray> headers; // header lines in order, as received
    int connection = 0; // number of the TCP connection it came on (1 = first)
};

class tcFakeHttpServer : public QObject
{
    Q_OBJECT
public:
    // Returns the whole response; the connection is closed after it.
    using tfHandler = std::function<QByteArray(const tsHttpRequest &)>;

    // How the handler's response reaches the client.
    enum teDelivery {
        eWhole,          // all at once, then close
        eCutBody,        // the headers and mnCutBytes of the body, then close
        eStall,          // the headers and mnCutBytes of the body, then nothing; the socket stays open
        eDrip,           // the headers, then one body byte every mnDripMs, then close
        eCloseUnannounced, // all at once without "Connection: close"; closed mnCloseDelayMs later,
                         // unread requests that came meanwhile are dropped
        eFlood           // the headers, then body bytes without end until the client goes
    };

    explicit tcFakeHttpServer(QObject *apParent = nullptr);
    bool listen();
    quint16 port() const { return mServer.serverPort(); }
    void setHandler(const tfHandler &afHandler) { mfHandler = afHandler; }
    void setDelivery(teDelivery aeDelivery) { meDelivery = aeDelivery; }
    // Requests whose target begins with the prefix are delivered so (the others as setDelivery says).
    void setDeliveryFor(const QByteArray &aabTargetPrefix, teDelivery aeDelivery)
    {
        mlDeliveries.append({aabTargetPrefix, aeDelivery});
    }

    static QByteArray response(int anStatus, const QList<QByteArray> &alHeaders = {}, const QByteArray &aabBody = {});
    // A 200 with an HTML page, as an embedded web server answers an unknown path.
    static QByteArray htmlPage();
    // A 200 whose body is not valid UTF-8 although its type says so.
    static QByteArray invalidBytes();

    QList<tsHttpRequest> requests;
    int mnCutBytes = 10;
    int mnDripMs = 200;
    int mnCloseDelayMs = 2;
    int connections() const { return mnConnections; }
    // Bytes written by eFlood so far.
    qint64 flooded() const { return mlFlooded; }

private slots:
    void slot_newConnection();

private:
    void deliver(class QTcpSocket *apSocket, const QByteArray &aabOut, teDelivery aeDelivery);

    QTcpServer mServer;
    tfHandler mfHandler;
    teDelivery meDelivery = eWhole;
    QList<QPair<QByteArray, teDelivery>> mlDeliveries;
    int mnConnections = 0;
    qint64 mlFlooded = 0;
};
