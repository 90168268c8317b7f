#pragma once
// The maker's-server stand-in of tests/peers run on its own, as the dome behind PTZ commands of
// the server ("ptzcontrol/...") and of an ONSIP camera ("ptz.cgi?..."): it keeps what each command
// did to the dome and closes on the first Stops it is told to drop without a reply byte.
#include "httpconnection.h"
#include "peerprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class tcDomePeer
{
public:
    // The first Stops it drops, each closed once that many further commands came.
    bool start(int anDropStops, int anHold)
    {
        QFile mode(mDir.filePath(QStringLiteral("mode")));
        const QByteArray text =
            "drop_stop=" + QByteArray::number(anDropStops) + "\ndrop_hold=" + QByteArray::number(anHold) + "\n";
        if (!mode.open(QIODevice::WriteOnly) || mode.write(text) < 0)
            return false;
        mode.close();
        if (!mProcess.start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py"), QStringLiteral("--state"),
                             mDir.path(), QStringLiteral("--port"), QStringLiteral("0")},
                            QStringLiteral("PORT ")))
            return false;
        mnPort = quint16(mProcess.readyText().trimmed().toUInt());
        return mnPort != 0;
    }
    quint16 port() const { return mnPort; }
    // The PTZ commands in the order the dome took them: "request", "dropped", "motion", "cut".
    QList<QJsonObject> commands() const
    {
        QList<QJsonObject> out;
        QFile f(mDir.filePath(QStringLiteral("ptz.log")));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    // The dome's axes after the last command carried out.
    QJsonObject motion() const
    {
        QJsonObject last;
        for (const QJsonObject &o : commands())
            if (o.contains(QStringLiteral("motion")))
                last = o.value(QStringLiteral("motion")).toObject();
        return last;
    }
    // No axis is moving (a go-to reaches its preset by itself).
    bool still() const
    {
        const QJsonObject m = motion();
        for (auto it = m.begin(); it != m.end(); ++it)
            if (it.value().toString() == QLatin1String("moving"))
                return false;
        return true;
    }

private:
    QTemporaryDir mDir;
    tcPeerProcess mProcess;
    quint16 mnPort = 0;
};

// How the button after a dropped Stop is let go of.
enum teRelease { eNoRelease = 0, eReleaseAtOnce, eReleaseLater };

// The commands of the button that come before the dropped Stop's close: its press, and its
// release when let go of before the close.
inline int droppedStopHold(int anCode, int anRelease)
{
    return (anCode >= 0 ? 1 : 0) + (anRelease == eReleaseAtOnce ? 1 : 0);
}

// A pan on channel 2 of site 1 and its Stop, which the dome drops once the commands of the button
// after it came (code -1: none; see droppedStopHold). A button is let go of before the close, or
// once the connection has settled, when the held axis must still be moving. The dome ends still,
// no Stop stops a go-to, and the pan's Stop goes once more, after the button's commands, when
// bAgain, else never. The button's press sends a command when bSends. Check
// QTest::currentTestFailed() after it.
inline void cqDroppedStopRun(HttpConnection &arConn, const tcDomePeer &aPeer, int anCode, int anRelease,
                             const QString &astrHeldAxis, bool abSends, bool abAgain)
{
    constexpr int kWaitMs = 30000;
    arConn.sendPtzCommand(1, 2, 0, ePTZ_Up, 100, 0);
    QTRY_COMPARE_WITH_TIMEOUT(aPeer.commands().size(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!arConn.isBusy(), kWaitMs);
    QCOMPARE(aPeer.motion().value(QStringLiteral("pan_tilt")).toString(), QStringLiteral("moving"));
    arConn.sendPtzCommand(1, 2, 0, ePTZ_Stop, 100, 0);
    // Each reaches the dome before the next is given.
    QTRY_VERIFY_WITH_TIMEOUT(aPeer.commands().size() >= 2, kWaitMs);
    if (anCode >= 0) {
        arConn.sendPtzCommand(1, 2, 0, ePTZCmd(anCode), 100, 3);
        QTRY_VERIFY_WITH_TIMEOUT(aPeer.commands().size() >= 3, kWaitMs);
    }
    if (anRelease == eReleaseAtOnce)
        arConn.sendPtzCommand(1, 2, 0, ePTZ_Stop, 100, 0);
    if (anRelease == eReleaseLater) {
        QTRY_VERIFY_WITH_TIMEOUT(aPeer.commands().size() >= 3 && !arConn.isBusy(), kWaitMs);
        // The old Stop did not end the held move.
        QCOMPARE(aPeer.motion().value(astrHeldAxis).toString(), QStringLiteral("moving"));
        arConn.sendPtzCommand(1, 2, 0, ePTZ_Stop, 100, 0);
    }
    const int given = 2 + (abSends ? 1 : 0) + (anRelease != eNoRelease ? 1 : 0);
    QTRY_VERIFY_WITH_TIMEOUT(aPeer.commands().size() >= given && !arConn.isBusy(), kWaitMs);
    const QList<QJsonObject> commands = aPeer.commands();
    QStringList requests;
    for (const QJsonObject &o : commands)
        requests << o.value(QStringLiteral("request")).toString();
    for (const QJsonObject &o : commands)
        QVERIFY2(o.value(QStringLiteral("cut")).toArray().isEmpty(), qPrintable(requests.join(' ')));
    QVERIFY2(aPeer.still(), qPrintable(requests.join(' ')));
    QVERIFY(commands.at(1).value(QStringLiteral("dropped")).toBool());
    QCOMPARE(commands.size(), given + (abAgain ? 1 : 0));
    // Once more, after the button's commands.
    if (abAgain)
        QCOMPARE(requests.last(), requests.at(1));
}
