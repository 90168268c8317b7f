// The tests' shared peer start: a peer still starting is waited for as long as a loaded machine
// needs, one that has exited fails at once and leaves what it said.
#include "peerprocess.h"

#include <QtTest>

class tst_PeerProcess : public QObject
{
    Q_OBJECT

private slots:
    void exitedPeerFails_data();
    void exitedPeerFails();
    void slowPeerIsWaitedFor();
};

void tst_PeerProcess::exitedPeerFails_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("port"); // waits for a port instead of a ready line
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("error before its ready line")
        << "/bin/sh" << "echo starting; echo 'cannot bind' >&2; exit 3" << false << QByteArray("cannot bind");
    QTest::newRow("error before listening") << "/bin/sh" << "echo 'bad config' >&2; exit 1" << true
                                            << QByteArray("bad config");
    QTest::newRow("program missing") << "/nonexistent/peer" << "" << false << QByteArray();
}

// Were it waited for, the watchdog would end the function long before the peer's time-out.
void tst_PeerProcess::exitedPeerFails()
{
    QFETCH(QString, program);
    QFETCH(QString, script);
    QFETCH(bool, port);
    QFETCH(QByteArray, said);
    tcPeerProcess peer;
    const QStringList args = script.isEmpty() ? QStringList() : QStringList{"-c", script};
    if (port) {
        QVERIFY(peer.start(program, args));
        QVERIFY(!peer.waitForPort(cqFreeLoopbackPort()));
    } else {
        QVERIFY(!peer.start(program, args, QStringLiteral("PORT")));
    }
    QVERIFY(!peer.isRunning());
    QVERIFY2(peer.output().contains(said), peer.output().constData());
}

// Longer than the fixed 15 s this start used to wait, as a peer may take on a loaded machine.
void tst_PeerProcess::slowPeerIsWaitedFor()
{
    tcPeerProcess peer;
    QVERIFY2(peer.start(QStringLiteral("/bin/sh"), {"-c", "sleep 16; echo 'PORT 4242'; exec sleep 600"},
                        QStringLiteral("PORT")),
             peer.output().constData());
    QCOMPARE(peer.readyText(), QStringLiteral("4242"));
    QVERIFY(peer.isRunning());
}

QTEST_GUILESS_MAIN(tst_PeerProcess)
#include "tst_peerprocess.moc"
