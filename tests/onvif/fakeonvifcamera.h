#pragma once
// The fake ONVIF camera of tests/peers as a process with its scenario and request log in a
// folder of its own.
#include "peerprocess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

// A fake camera process with its scenario and request log in a folder of its own.
class tcFakeCamera
{
public:
    QString path(const QString &astrName) const { return mDir.filePath(astrName); }
    bool start(const QJsonObject &aScenario, quint16 anPort = 0)
    {
        if (!setScenario(aScenario))
            return false;
        if (!mProcess.start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(CQ_SOURCE_DIR "/tests/peers/onvif_camera_peer.py"), QStringLiteral("--state"),
                             mDir.path(), QStringLiteral("--port"), QString::number(anPort)},
                            QStringLiteral("PORT ")))
            return false;
        mnPort = quint16(mProcess.readyText().trimmed().toUInt());
        return mnPort != 0;
    }
    void stop() { mProcess.stop(); }
    bool setScenario(const QJsonObject &aScenario) const
    {
        QFile f(mDir.filePath(QStringLiteral("scenario.json")));
        return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(aScenario).toJson()) > 0;
    }
    QList<QJsonObject> requests() const { return readLog(mDir.filePath(QStringLiteral("requests.log"))); }
    static QList<QJsonObject> readLog(const QString &astrFile)
    {
        QList<QJsonObject> out;
        QFile f(astrFile);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    out.append(QJsonDocument::fromJson(line).object());
        return out;
    }
    static QStringList ops(const QList<QJsonObject> &alLog)
    {
        QStringList out;
        for (const QJsonObject &o : alLog)
            out << o.value(QStringLiteral("op")).toString();
        return out;
    }
    quint16 port() const { return mnPort; }

private:
    QTemporaryDir mDir;
    tcPeerProcess mProcess;
    quint16 mnPort = 0;
};

