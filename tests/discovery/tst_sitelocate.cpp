// The located-site record and the front object that creates, starts, feeds and stops the locators.
#include <QtTest>

#include "sitelocate.h"
#include "sitelocatemzseries.h"
#include "sitelocateonsip.h"
#include "sitelocateonsipm.h"
#include "sitelocatetank.h"

namespace {

// Records every call; only a locator that declares it takes datagrams should see sends and stops.
class tcCountingLocator : public tcSpecificLocator
{
public:
    // The place is kept so that a test can tell, from the locator alone, which slot it was created
    // for. The last argument fixes what takesDatagrams() answers for the locator's whole life.
    tcCountingLocator(tcSiteLocate *apParent, int anPlace, bool abTakes)
        : tcSpecificLocator(apParent), mnPlace(anPlace), mbTakes(abTakes)
    {
    }
    void startLocate(int anTries, int anPeriodMs) override { mlStarts << qMakePair(anTries, anPeriodMs); }
    // Empty datagrams are recorded like the others, so the list keeps the exact number and order
    // of the sends.
    void sendDatagram(const QByteArray &a) override { mlSent << a; }
    void stopLocate() override { ++mnStops; }
    bool takesDatagrams() const override { return mbTakes; }

    int mnPlace;
    bool mbTakes;
    QList<QPair<int, int>> mlStarts;
    QList<QByteArray> mlSent;
    int mnStops = 0;
};

// A Qt message handler is a plain function pointer and cannot capture the test object, so the
// collected lines live at file scope. cleanup() empties them between tests.
QStringList gLogLines;
// Takes messages of every type and passes none on, so nothing is printed while it is installed.
// The tests filter the lines by text afterwards.
void collectLog(QtMsgType, const QMessageLogContext &, const QString &astrText)
{
    gLogLines << astrText;
}

} // namespace

class tst_SiteLocate : public QObject
{
    Q_OBJECT
private:
    QList<int> mlCreated;
    // Puts a counting creator in every place. The creators are static state of tcSiteLocate and
    // capture this test object, so they must be taken out again after the test, which cleanup()
    // does.
    void installCountingLocators()
    {
        for (int n = 0; n < tcSiteLocate::ePlaceCount; ++n)
            tcSiteLocate::setCreator(static_cast<tcSiteLocate::teLocatorPlace>(n),
                                     [this, n](tcSiteLocate *apParent, bool) {
                                         // Noted at the moment of the call, so mlCreated shows the
                                         // order of creation independently of the order in which
                                         // locators() later lists the objects.
                                         mlCreated << n;
                                         return new tcCountingLocator(apParent, n, n == tcSiteLocate::ePlaceTank);
                                     });
    }

private slots:
    // Qt Test runs this after every test function and every data row, also after a failed one.
    // Without it, builtInLocators() could meet counting creators left by an earlier test, and
    // mlCreated would still hold the places of the previous row.
    void cleanup()
    {
        // An empty function takes the place of each creator. builtInLocators() relies on the real
        // locator classes being made when no creator is set.
        for (int n = 0; n < tcSiteLocate::ePlaceCount; ++n)
            tcSiteLocate::setCreator(static_cast<tcSiteLocate::teLocatorPlace>(n), {});
        mlCreated.clear();
        gLogLines.clear();
    }

    void recordDefaults()
    {
        const tsSiteData d;
        QCOMPARE(d.mnVersion, 4);
        QCOMPARE(int(d.meFeatures), 0);
        QVERIFY(d.mbEnabled);
        QCOMPARE(d.mnSiteId, 0);
        QCOMPARE(d.mnNumChannels, 1);
        QCOMPARE(d.mlProfiles, QList<qint32>{1});
        QCOMPARE(d.mnProfileIndex, 0);
        QCOMPARE(d.msPortName, QStringLiteral("Port"));
        QCOMPARE(d.mnPostRecordSec, 1);
        QCOMPARE(d.mnPreTriggerSec, 0);
        QVERIFY(d.mbUseDst);
        QVERIFY(d.mbHasAudio);
        QVERIFY(!d.mbUseAudio && !d.mbRecAudio && !d.mbHas2Ports && !d.mbUseNS && !d.mbShowRtspPort);
        QCOMPARE(int(d.meCapabilities), 1);
        QCOMPARE(d.mnHttpPort + d.mnRtspPort + d.mnConfigPort + d.mnDebugLevel, 0);
        for (const QString *p : {&d.mstrName, &d.msNodeType, &d.msModelType, &d.msModelName, &d.mstrDDNSServer,
                                 &d.mstrDDNSName, &d.mstrMAC, &d.mstrIP, &d.mstrUser, &d.mstrPW, &d.msDomeControl,
                                 &d.msSettingsFile, &d.msTimezone, &d.mstrServicePath, &d.msSMSKeyword,
                                 &d.msJsonSettings})
            QVERIFY(p->isEmpty());
    }

    void variantRoundTrip_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("tank") << "tank";
        QTest::newRow("eric") << "eric";
    }
    void variantRoundTrip()
    {
        QFETCH(QString, family);
        registerSiteDataType();
        QVERIFY(QMetaType::type("tpSiteData") != QMetaType::UnknownType);
        tpSiteData p(new tsSiteData);
        p->msModelType = family;
        if (family == QLatin1String("tank"))
            p->mabMAC[5] = 0x42;
        const QVariant v = QVariant::fromValue(p);
        QVERIFY(v.canConvert<tpSiteData>());
        // The variant carries the shared pointer, not a copy of the record: the pointer that comes
        // back must hold the same address as the one put in, so a change made through one is seen
        // through the other.
        const tpSiteData pBack = v.value<tpSiteData>();
        QCOMPARE(pBack.data(), p.data());
        QCOMPARE(pBack->msModelType, family);
    }

    void builtInLocators()
    {
        // Both front objects are children of this local and are deleted with it, also when a
        // failed check returns early.
        QObject owner;
        auto *pTankOnly = new tcSiteLocate(&owner, true);
        QCOMPARE(pTankOnly->locators().size(), 1);
        QVERIFY(qobject_cast<tcSiteLocateTank *>(pTankOnly->locators().at(0)));

        auto *pAll = new tcSiteLocate(&owner, false);
        const auto &l = pAll->locators();
        // The enum values double as indexes into locators(), so the list must have one entry per
        // place before at() is used on it below.
        QCOMPARE(l.size(), int(tcSiteLocate::ePlaceCount));
        QVERIFY(qobject_cast<tcSiteLocateTank *>(l.at(tcSiteLocate::ePlaceTank)));
        QVERIFY(qobject_cast<tcSiteLocateMzSeries *>(l.at(tcSiteLocate::ePlaceMzSeries)));
        QVERIFY(qobject_cast<tcSiteLocateONSIP *>(l.at(tcSiteLocate::ePlaceONSIP)));
        QVERIFY(qobject_cast<tcSiteLocateONSIPM *>(l.at(tcSiteLocate::ePlaceONSIPM)));
        for (tcSpecificLocator *p : l) {
            QCOMPARE(p->parent(), pAll);
            // Only the tank locator may answer true. Sends and stops are routed by this answer, so
            // a second true would change who receives them.
            QCOMPARE(p->takesDatagrams(), p == l.at(tcSiteLocate::ePlaceTank));
        }
    }

    void creationOrder_data()
    {
        QTest::addColumn<bool>("tankOnly");
        QTest::addColumn<QList<int>>("created");
        // The numbers are the places in enum order. The tank locator is place 0, which is why the
        // second row expects it alone.
        QTest::newRow("locate") << false << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("tank only") << true << QList<int>{0};
    }
    void creationOrder()
    {
        QFETCH(bool, tankOnly);
        QFETCH(QList<int>, created);
        installCountingLocators();
        tcSiteLocate locate(nullptr, tankOnly);
        QCOMPARE(mlCreated, created);
        QList<int> lPlaces;
        // The cast holds because installCountingLocators() has replaced the creator of every
        // place, so each object in the list is a tcCountingLocator.
        for (tcSpecificLocator *p : locate.locators())
            lPlaces << static_cast<tcCountingLocator *>(p)->mnPlace;
        QCOMPARE(lPlaces, created);
        // Building the front object must not start a search; the locators stay idle until
        // locateFrom() is called.
        for (tcSpecificLocator *p : locate.locators())
            QVERIFY(static_cast<tcCountingLocator *>(p)->mlStarts.isEmpty());
    }

    // Sends and stops reach only the locator that takes datagrams; starts reach every one.
    void startsSendsAndStops()
    {
        installCountingLocators();
        tcSiteLocate locate(nullptr, false);
        locate.locateFrom(QHostAddress(QStringLiteral("0.0.0.0")));
        locate.sendDatagram(QByteArray("upd"));
        // An empty datagram has to be forwarded as well, not dropped as nothing to send. The
        // network-settings tool sends empty ones as probes.
        locate.sendDatagram(QByteArray());
        locate.stopAll();
        for (tcSpecificLocator *p : locate.locators()) {
            auto *pCounting = static_cast<tcCountingLocator *>(p);
            // One call of locateFrom() gives each locator exactly one start, with 4 tries and a
            // period of 1000 ms.
            QCOMPARE(pCounting->mlStarts, (QList<QPair<int, int>>{qMakePair(4, 1000)}));
            if (pCounting->mnPlace == tcSiteLocate::ePlaceTank) {
                QCOMPARE(pCounting->mlSent, (QList<QByteArray>{"upd", QByteArray()}));
                QCOMPARE(pCounting->mnStops, 1);
            } else {
                QVERIFY(pCounting->mlSent.isEmpty());
                QCOMPARE(pCounting->mnStops, 0);
            }
        }
    }

    void addressChangeLoggedOnce()
    {
        installCountingLocators();
        tcSiteLocate locate(nullptr, true);
        // Installed only after the front object exists, so that lines logged during construction
        // are not collected.
        const QtMessageHandler fPrevious = qInstallMessageHandler(collectLog);
        locate.locateFrom(QHostAddress(QStringLiteral("0.0.0.0")));
        locate.locateFrom(QHostAddress(QStringLiteral("0.0.0.0")));
        locate.locateFrom(QHostAddress(QStringLiteral("127.0.0.1")));
        // Put back before the first check, because a failing QCOMPARE returns from the function at
        // once and would leave collectLog() installed for the tests that follow.
        qInstallMessageHandler(fPrevious);
        const QStringList lChanges = gLogLines.filter(QStringLiteral("Overriding local address "));
        QCOMPARE(lChanges.size(), 2);
        QVERIFY2(lChanges.at(0).startsWith(QLatin1String("Overriding local address ")), qPrintable(lChanges.at(0)));
        QVERIFY2(lChanges.at(0).contains(QLatin1String("->")) && lChanges.at(0).contains(QLatin1String("0.0.0.0")),
                 qPrintable(lChanges.at(0)));
        QVERIFY2(lChanges.at(1).contains(QLatin1String("127.0.0.1")), qPrintable(lChanges.at(1)));
        // The repeated address suppresses only the log line. Each of the three calls still starts
        // the locator.
        QCOMPARE(static_cast<tcCountingLocator *>(locate.locators().at(0))->mlStarts.size(), 3);
    }
};

// No widgets are used here, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(tst_SiteLocate)
#include "tst_sitelocate.moc"
