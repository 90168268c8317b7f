// The tests' message log: installed more than once, it still hands each message on once.
#include "messagelog.h"

#include <QtTest>

namespace {
QStringList gPassedOn;
void outer(QtMsgType, const QMessageLogContext &, const QString &astrMessage)
{
    gPassedOn << astrMessage;
}
} // namespace

class tst_MessageLog : public QObject
{
    Q_OBJECT
private slots:
    void installedTwice();
};

void tst_MessageLog::installedTwice()
{
    qputenv("CQ_TEST_VERBOSE", "1");
    const QtMessageHandler original = qInstallMessageHandler(outer);
    tnMessageLog::install();
    tnMessageLog::install();
    qDebug("logged once");
    qInstallMessageHandler(original);
    QCOMPARE(tnMessageLog::count(QStringLiteral("logged once")), 1);
    QCOMPARE(gPassedOn, QStringList{QStringLiteral("logged once")});
}

QTEST_MAIN(tst_MessageLog)
#include "tst_messagelog.moc"
