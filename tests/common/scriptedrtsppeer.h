#pragma once
// A scriptable RTSP server on 127.0.0.1 for tests: answers like a plain
// camera by default, and lets a test replace any reply, split replies at
// every byte, put garbage before them, or push interleaved frames.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

struct tsRtspRequest
{
    QString method;
    QString url;
    QMap<QString, QString> headers; // names in lower case
    QByteArray body;
    QByteArray raw;     // request line, headers and body as received
    int connection = 0; // 1 for the first accepted connection
    int cseq() const { return headers.value(QStringLiteral("cseq")).toInt(); }
};

class tcScriptedRtspPeer : public QObject
{
    Q_OBJECT
public:
    // Returns the bytes to send for a request; an empty array sends nothing.
    using tfHandler = std::function<QByteArray(const tsRtspRequest &)>;

    explicit tcScriptedRtspPeer(QObject *apParent = nullptr);
    ~tcScriptedRtspPeer() override;

    bool listen();
    bool isListening() const { return mServer.isListening(); }
    void close() { mServer.close(); }
    quint16 port() const { return mServer.serverPort(); }
    QString url(const QString &astrPath = QStringLiteral("/live")) const;

    // Replaces the default behaviour; the handler may call defaultReply().
    void setHandler(const tfHandler &afHandler) { mfHandler = afHandler; }
    QByteArray defaultReply(const tsRtspRequest &aRequest);

    // Builds a reply: status line, CSeq (when >= 0), the given header lines
    // ("Name: value"), Content-Length when a body is given, and the body.
    static QByteArray reply(int anStatus, int anCSeq, const QStringList &alHeaders = {},
                            const QByteArray &aabBody = QByteArray(), const QString &astrReason = QString());

    // Challenge requests without valid credentials: "digest", "basic" or empty.
    void setAuth(const QString &astrScheme, const QString &astrUser, const QString &astrPassword,
                 const QString &astrExtraChallenge = QString());
    // Write every reply one byte per event-loop pass.
    void setDribble(bool abOn) { mbDribble = abOn; }
    // Bytes written before every reply.
    void setPrefix(const QByteArray &aabPrefix) { mabPrefix = aabPrefix; }

    // The session description served by DESCRIBE.
    QByteArray msdp;
    QString mstrSession = QStringLiteral("47112344;timeout=60");
    quint32 muSsrc = 0x1234ABCD;
    int mnRtpSeq = 100;

    void send(const QByteArray &aabData);
    // One '$' frame on the current connection.
    void sendInterleaved(quint8 anChannel, const QByteArray &aabPayload);
    void closeClient();
    void abortClient();

    QList<tsRtspRequest> requests;
    // '$' frames the client sent (RTCP reports): channel and payload.
    QList<QPair<quint8, QByteArray>> interleavedIn;
    int connectionCount() const { return mnConnections; }
    bool hasClient() const { return mpClient && mpClient->state() == QAbstractSocket::ConnectedState; }
    QStringList methods() const;

    static QByteArray standardSdp(bool abAudio = true, const QString &astrVideoControl = QStringLiteral("trackID=1"));

signals:
    void requestReceived(int aiIndex);
    void interleavedReceived(int aiIndex);
    void clientGone();

private slots:
    void slot_newConnection();
    void slot_readyRead();
    void slot_dribble();

private:
    bool authorized(const tsRtspRequest &aRequest) const;
    void writeOut(const QByteArray &aabData);

    QTcpServer mServer;
    QPointer<QTcpSocket> mpClient;
    QByteArray mabIn;
    tfHandler mfHandler;
    QString mstrAuthScheme, mstrAuthUser, mstrAuthPassword, mstrExtraChallenge;
    QString mstrNonce;
    bool mbDribble = false;
    QByteArray mabPrefix;
    QByteArray mabDribble;
    QTimer mDribbleTimer;
    int mnConnections = 0;
};
