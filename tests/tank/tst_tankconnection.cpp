// The family factory makes the tank family's connection once the tank library registered it.
#include "connectionnodetypes.h"
#include "constants.h"
#include "dvconnection.h"
#include "fakenetnode.h"
#include "tankconnection.h"
#include "tanknodetypes.h"

#include <QtTest>

class tst_TankConnection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        registerConnectionNodeTypes();
        registerTankNodeTypes();
    }
    void factory_data();
    void factory();
};

void tst_TankConnection::factory_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<QByteArray>("className");
    QTest::newRow("tank") << "tank" << QByteArray("TankConnection");
    QTest::newRow("duke") << "duke" << QByteArray("DukeConnection");
    QTest::newRow("Tank") << "Tank" << QByteArray();
}

void tst_TankConnection::factory()
{
    QFETCH(QString, series);
    QFETCH(QByteArray, className);
    const tpNetNode node = tcFakeNetNode::make(series, QStringLiteral("DVR / NVR"));
    const tpDVConnection made = DVConnection::create(node);
    QCOMPARE(made.isNull(), className.isEmpty());
    if (made) {
        QCOMPARE(made->metaObject()->className(), className.constData());
        QCOMPARE(made->node(), node);
        QCOMPARE(made->state(), eHttpDisconnected);
    }
}

QTEST_GUILESS_MAIN(tst_TankConnection)
#include "tst_tankconnection.moc"
