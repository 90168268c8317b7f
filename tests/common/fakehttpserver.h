#pragma once
// A minimal HTTP/1.1 server (or forward proxy target) on 127.0.0.1 for tests:
// records each request and answers it through a handler.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

struct tsHttpRequest
{
    QByteArray method;
    QByteArray target; // as in the request line: a path, or an absolute URL when used as a proxy
    QByteArray host;   // Host header
};

class tcFakeHttpServer : public QObject
{
    Q_OBJECT
public:
    // Returns the whole response; the connection is closed after it.
    using tfHandler = std::function<QByteArray(const tsHttpRequest &)>;

    explicit tcFakeHttpServer(QObject *apParent = nullptr);
    bool listen();
    quint16 port() const { return mServer.serverPort(); }
    void setHandler(const tfHandler &afHandler) { mfHandler = afHandler; }

    static QByteArray response(int anStatus, const QList<QByteArray> &alHeaders = {}, const QByteArray &aabBody = {});

    QList<tsHttpRequest> requests;

private slots:
    void slot_newConnection();

private:
    QTcpServer mServer;
    tfHandler mfHandler;
};
