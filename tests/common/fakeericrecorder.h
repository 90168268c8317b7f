#pragma once
// A scriptable eric-family recorder on 127.0.0.1: the scripted RTSP peer with
// answers to the binary command records in GET_PARAMETER bodies; logs every request.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include "scriptedrtsppeer.h"

struct tsFakeEricRequest {
    QString mstrMethod;
    QString mstrUrl;
    int mnCode = -1;          // command code of a GET_PARAMETER record, -1 otherwise
    int mnVersion = 0;
    int mnChannel = 0;
    quint32 mnSessionNo = 0;  // unscrambled
    QByteArray mabPayload;    // unscrambled
    qint64 mlAtMs = 0;        // since the recorder started listening
};

class tcFakeEricRecorder : public QObject
{
    Q_OBJECT
public:
    explicit tcFakeEricRecorder(const QByteArray &abKey, QObject *apParent = nullptr);
    ~tcFakeEricRecorder() override;

    bool listen();
    quint16 port() const;
    QString url(const QString &astrPath = QStringLiteral("/live")) const { return mPeer.url(astrPath); }
    // The RTSP side: authentication, dribbling, garbage prefixes, closing.
    tcScriptedRtspPeer &peer() { return mPeer; }

    // Script
    QString mstrUser = QStringLiteral("admin");
    QString mstrPassword = QStringLiteral("secret");
    int mnChannels = 4;
    QMap<int, QString> mmNames;          // channel -> name; default "Camera N+1"
    bool mbRefuseMainStream = false;
    bool mbRefusePtz = false;
    qint64 mlDeviceClockSkew = 0;        // device clock minus local clock, seconds
    bool mbDst = false;
    int mnVideoStatus = 0;
    int mnReplyVersion = 2;
    QByteArray mabRecordDays = QByteArray::fromHex("0f000000");
    QByteArray mabRecordTimes = QByteArray::fromHex("01020304");
    // H.264 access units (Annex B) a backup sends as RTP, one each mnBackupUnitMs (25 per second
    // of the clip's time whatever the pace); the status then reports the backup done.
    QList<QByteArray> mlBackupUnits;
    int mnBackupUnitMs = 40;

    QList<tsFakeEricRequest> requests() const { return mlRequests; }
    // Command codes of the GET_PARAMETER records and the other methods by name, in order.
    QStringList trace() const;
    void clear() { mlRequests.clear(); }

    // Version-2 scrambling with the recorder's key (the same XOR both ways).
    QByteArray scrambled(const QByteArray &abData, int anKeyStart) const;

signals:
    void sig_request(int anIndex);

private:
    QByteArray handle(const tsRtspRequest &aRequest);
    QByteArray answerRecord(tsFakeEricRequest &asReq, const QByteArray &abBody, bool *apError) const;
    QByteArray record(int anCode, int anChannel, quint32 anSession, const QByteArray &abPayload) const;
    void sendNextUnit();

    QByteArray mabKey;
    tcScriptedRtspPeer mPeer;
    QList<tsFakeEricRequest> mlRequests;
    QElapsedTimer mTimer;
    QTimer mBackupTimer;
    int mnBackupNext = 0;
    bool mbBackupDone = false;
    quint16 mnRtpSeq = 1;
};
