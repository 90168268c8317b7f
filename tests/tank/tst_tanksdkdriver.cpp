// The device-library stand-in driven through its C calls alone, as a recorder would be:
// one account table behind logins and user management, refusals with a code and a
// text, and plays that end with their login and with the library.
#include "dvrnetsdk.h"
#include "sdkstandin.h"

#include <QtTest>
#include <cstring>

using namespace tnSdkStandIn;

namespace {
// Every login names this one address and init() gives its recorder the same one, so a refused
// login is down to the user name or password and never to an unknown host.
const QString kHost = QStringLiteral("10.9.8.7");

// Joins the last error's code and text so that one comparison checks both. A null text becomes an
// empty string, so code 0 without text reads "0 " with its trailing space, which the accepted user
// row expects. Call it straight after the library call in question, as command() does.
QString errorText()
{
    uint32_t code = 0;
    const char *text = NET_SDK_GetErrorMsg(&code);
    return QStringLiteral("%1 %2").arg(code).arg(text ? QString::fromLocal8Bit(text) : QString());
}

// Returns the login's handle, or -1 when it is refused. Zero counts as a good handle, hence the
// ">= 0" checks in the tests. The device info lands in a local and is dropped.
int32_t loginAs(const char *apUser, const char *apPassword)
{
    tsSdkDeviceInfo device;
    return NET_SDK_Login(kHost.toLatin1().constData(), 6036, apUser, apPassword, &device);
}

// Sends a command; its reply, or "refused <code> <text>" when the library refuses it.
QString command(int32_t anLogin, const char *apCommand, const QString &astrRequest)
{
    QByteArray reply(NET_SDK_REPLY_SIZE, '\0');
    uint32_t length = 0;
    // The temporary byte array from toUtf8() lives until the whole condition has been evaluated,
    // so its pointer holds for the call but must not be kept.
    if (!NET_SDK_TransparentConfig(anLogin, astrRequest.toUtf8().constData(), apCommand, reply.data(),
                                   NET_SDK_REPLY_SIZE, &length))
        return QStringLiteral("refused ") + errorText();
    // Only the length the library reported counts as reply; the rest of the buffer is still the
    // zero fill.
    return QString::fromUtf8(reply.left(int(length)));
}

// Leaves the request element open, so each text built on it has to append the closing tag itself.
const QString kHead = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><request version=\"1.0\" systemType=\"NVMS-9000\" clientType=\"WEB\">");

// Builds a one-item list in which only the main stream varies: with 1920x1080, 25, 2048 and h265
// the ae element gets res, fps and QoI, while the encoding goes into enct of the separate main
// element. The sub stream stays fixed, so a refusal can be traced to an argument.
QString encodeRequest(const QString &astrChannel, const QString &astrMainRes, int anFps, int anBitrate,
                      const QString &astrEncoding)
{
    // The arg() calls bind to the literal before the plus does, so the head is never searched for
    // place markers. Channel and resolution go in through one call, which keeps a percent sign in
    // the first from being taken as a marker for the second.
    return kHead + QStringLiteral("<content type=\"list\" total=\"1\"><item id=\"%1\"><ae res=\"%2\" fps=\"%3\" "
                                  "QoI=\"%4\" audio=\"ON\" type=\"main\" bitType=\"CBR\" level=\"highest\"></ae>"
                                  "<main enct=\"%5\" aGOP=\"50\" ></main><sub res=\"352x288\" fps=\"10\" QoI=\"256\" "
                                  "bitType=\"VBR\" level=\"medium\" enct=\"h264\" GOP=\"20\"></sub></item></content>"
                                  "</request>")
                       .arg(astrChannel, astrMainRes)
                       .arg(anFps)
                       .arg(anBitrate)
                       .arg(astrEncoding);
}

// A line-crossing edit with the fields given (an empty value leaves the element out).
QString tripwireRequest(const QString &astrChannel, const QString &astrHold, const QString &astrSense,
                        const QString &astrDirection)
{
    // An empty value yields no element at all, while "0" yields an element holding 0. The rows
    // rely on this to tell a missing field (code 6) from one out of range (code 12).
    auto el = [](const char *apName, const QString &astrValue) {
        return astrValue.isEmpty() ? QString() : QStringLiteral("<%1>%2</%1>").arg(QLatin1String(apName), astrValue);
    };
    QString filter;
    // All three targets get the same sensitivity, so a bad value is wrong in each of them; the
    // expected refusals name car, the first one written.
    for (const char *t : {"car", "person", "motor"})
        filter += QStringLiteral("<%1><switch>true</switch>%2</%1>").arg(QLatin1String(t), el("sensitivity", astrSense));
    return kHead + QStringLiteral("<content><chl id=\"%1\"><param><switch>true</switch>").arg(astrChannel) +
           el("alarmHoldTime", astrHold) + QStringLiteral("<objectFilter>") + filter +
           QStringLiteral("</objectFilter><line type=\"list\"><item>") + el("direction", astrDirection) +
           QStringLiteral("<startPoint><X>1</X><Y>2</Y></startPoint><endPoint><X>3</X><Y>4</Y></endPoint></item></line>"
                          "</param><trigger><sysRec/><alarmOut/><preset/></trigger></chl></content></request>");
}

// Gives NET_SDK_LivePlay a real function to call; the play test looks at the count of open plays,
// not at frames.
void silentCallback(int32_t, const tsSdkFrameInfo *, const uint8_t *, void *) {}
} // namespace

// Qt Test runs each private slot as a test, apart from init() and cleanup(), which wrap every test
// and every data row, and the _data() slots, which supply the rows for the test of the same name.
// No row sees what an earlier one changed.
class tst_TankSdkDriver : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oneAccountTable();
    void userManageRefusals_data();
    void userManageRefusals();
    void encodeRefusals_data();
    void encodeRefusals();
    void analyticsEditRefusals_data();
    void analyticsEditRefusals();
    void playsEndWithLoginAndLibrary();
    void readsShareNothing();
};

void tst_TankSdkDriver::init()
{
    reset();
    tsRecorder r;
    r.host = kHost;
    r.password = QStringLiteral("first");
    tsChannel ch;
    ch.id = QStringLiteral("{C1}");
    // Differs from every resolution the encode rows send, so finding it unchanged shows that a
    // refused edit stored nothing, and finding it replaced shows that an accepted one did.
    ch.main.res = QStringLiteral("1280x720");
    r.channels << ch;
    addRecorder(r);
    // Takes the one hold on the library that cleanup() gives back; a test that calls NET_SDK_Init
    // or NET_SDK_Cleanup itself must leave the two in balance.
    QVERIFY(NET_SDK_Init());
}

// Runs after a failed test too, so a check that returns early leaves no plays or logins to the
// next one. The library is released before its store is emptied.
void tst_TankSdkDriver::cleanup()
{
    NET_SDK_Cleanup();
    reset();
}

// Logins are checked against the users the library edits.
void tst_TankSdkDriver::oneAccountTable()
{
    const int32_t admin = loginAs("admin", "first");
    QVERIFY2(admin >= 0, qPrintable(errorText()));
    // The null argument leaves the user name as it is; only the password changes. The handle
    // opened with the old password stays usable and carries the later calls.
    QVERIFY(NET_SDK_UserManage(admin, NET_SDK_USER_MODIFY, "admin", 1, "second", "", 0, nullptr, 0));
    QCOMPARE(loginAs("admin", "first"), -1);
    QCOMPARE(NET_SDK_GetLastError(), uint32_t(NET_SDK_ERR_PASSWORD));
    QVERIFY(loginAs("admin", "second") >= 0);

    const QString group = recorder(0).groups.value(2).id;
    // Creates the user through the XML command rather than NET_SDK_UserManage, then logs in as
    // that user, which shows both ways of editing reach the table logins are checked against.
    const QString created = command(admin, "createUser",
                                    kHead + QStringLiteral("<content><userName>eve</userName><password>pw3</password>"
                                                           "<email/><authGroupId>%1</authGroupId></content></request>")
                                                .arg(group));
    QVERIFY2(created.contains("<status>success</status>"), qPrintable(created));
    QVERIFY(loginAs("eve", "pw3") >= 0);

    // Here the argument that was null carries a new name. The password stays "second", so the
    // refusal of "admin" that follows can only come from the name.
    QVERIFY(NET_SDK_UserManage(admin, NET_SDK_USER_MODIFY, "admin", 1, "second", "", 0, "boss", 0));
    QCOMPARE(loginAs("admin", "second"), -1);
    QVERIFY(loginAs("boss", "second") >= 0);
}

// The expected column is what errorText() returns, and "0 " doubles as the mark of an accepted
// row.
void tst_TankSdkDriver::userManageRefusals_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty password") << "" << 4 << "6 Invalid parameter: empty password";
    QTest::newRow("rights level 3") << "pw" << 3 << "12 Value out of range: rights level 3";
    QTest::newRow("rights level 0") << "pw" << 0 << "12 Value out of range: rights level 0";
    QTest::newRow("accepted") << "pw" << 2 << "0 ";
}

void tst_TankSdkDriver::userManageRefusals()
{
    QFETCH(QString, password);
    QFETCH(int, level);
    QFETCH(QString, expected);
    const int32_t admin = loginAs("admin", "first");
    const bool ok = NET_SDK_UserManage(admin, NET_SDK_USER_MODIFY, "admin", level, password.toUtf8().constData(),
                                       "", 0, nullptr, 0) != 0;
    QCOMPARE(ok, expected == QLatin1String("0 "));
    QCOMPARE(errorText(), expected);
    // A refused change must leave "first" in place, even when the password itself was fine and
    // only the level was wrong.
    QCOMPARE(recorder(0).users.first().password, ok ? password : QStringLiteral("first"));
}

// Each refused row has a single bad field, the others being values the library takes, so the text
// expected has to name that field. A frame rate of 0, for instance, falls just below 1..30 while
// size, bit rate and encoding are good.
void tst_TankSdkDriver::encodeRefusals_data()
{
    QTest::addColumn<QString>("res");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("0x0") << "0x0" << 25 << 2048 << "h264" << "11 Not supported by the device: main resolution \"0x0\" not offered";
    QTest::newRow("unknown size") << "1000x1000" << 25 << 2048 << "h264"
                                  << "11 Not supported by the device: main resolution \"1000x1000\" not offered";
    QTest::newRow("0 fps") << "1920x1080" << 0 << 2048 << "h264"
                           << "11 Not supported by the device: main frame rate 0 outside 1..30";
    QTest::newRow("bit rate 0") << "1920x1080" << 25 << 0 << "h264"
                                << "11 Not supported by the device: main bit rate 0 outside 32..16384";
    QTest::newRow("mpeg4") << "1920x1080" << 25 << 2048 << "mpeg4"
                           << "11 Not supported by the device: main encoding \"mpeg4\" not offered";
    QTest::newRow("within") << "1920x1080" << 25 << 2048 << "h265" << "";
}

void tst_TankSdkDriver::encodeRefusals()
{
    QFETCH(QString, res);
    QFETCH(int, fps);
    QFETCH(int, bitrate);
    QFETCH(QString, encoding);
    QFETCH(QString, refusal);
    const int32_t admin = loginAs("admin", "first");
    const QString reply = command(admin, "editNodeEncodeInfo", encodeRequest("{C1}", res, fps, bitrate, encoding));
    // The reply alone does not settle it: both branches also read the stored resolution, which
    // must be the new one after success and the one from init() after a refusal.
    if (refusal.isEmpty()) {
        QVERIFY2(reply.contains("<status>success</status>"), qPrintable(reply));
        QCOMPARE(recorder(0).channels[0].main.res, res);
    } else {
        QCOMPARE(reply, QStringLiteral("refused ") + refusal);
        QCOMPARE(recorder(0).channels[0].main.res, QStringLiteral("1280x720"));
    }
}

void tst_TankSdkDriver::analyticsEditRefusals_data()
{
    QTest::addColumn<QString>("hold");
    QTest::addColumn<QString>("sense");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("whole") << "30" << "50" << "rightortop" << "";
    QTest::newRow("hold time 0") << "0" << "50" << "none"
                                 << "12 Value out of range: alarmHoldTime \"0\" outside 1..3600";
    QTest::newRow("no hold time") << "" << "50" << "none" << "6 Invalid parameter: alarmHoldTime missing";
    QTest::newRow("sensitivity 0") << "30" << "0" << "none"
                                   << "12 Value out of range: objectFilter/car/sensitivity \"0\" outside 1..100";
    QTest::newRow("no sensitivity") << "30" << "" << "none"
                                    << "6 Invalid parameter: objectFilter/car/sensitivity missing";
    QTest::newRow("unknown direction") << "30" << "50" << "sideways"
                                       << "12 Value out of range: direction \"sideways\" unknown";
}

// An edit with missing or out-of-range fields is refused and changes nothing.
void tst_TankSdkDriver::analyticsEditRefusals()
{
    QFETCH(QString, hold);
    QFETCH(QString, sense);
    QFETCH(QString, direction);
    QFETCH(QString, refusal);
    const int32_t admin = loginAs("admin", "first");
    const QString reply = command(admin, "editTripwire", tripwireRequest("{C1}", hold, sense, direction));
    // The edit is stored under the name of the query that reads it back. value() gives an empty
    // string when there is no entry, which is how the refused rows see that nothing was written.
    const QString stored = recorder(0).channels[0].analytics.value("queryTripwire");
    if (refusal.isEmpty()) {
        QVERIFY2(reply.contains("<status>success</status>"), qPrintable(reply));
        // Can name 30 outright because the only accepted row sends that hold time.
        QVERIFY(stored.contains("<alarmHoldTime>30</alarmHoldTime>"));
    } else {
        QCOMPARE(reply, QStringLiteral("refused ") + refusal);
        QVERIFY(stored.isEmpty());
    }
}

void tst_TankSdkDriver::playsEndWithLoginAndLibrary()
{
    tsFaults f;
    f.silentMedia = true;
    setFaults(f);
    // Two logins of the same user get separate handles, with two plays opened on the first and one
    // on the second, so the counts show whose plays a logout ends.
    const int32_t first = loginAs("admin", "first");
    const int32_t second = loginAs("admin", "first");
    tsSdkLivePlay play;
    // Clears the fields this test does not set, so it has to come before the assignment below.
    std::memset(&play, 0, sizeof(play));
    play.one = 1;
    // A play handle is above 0 and a refusal is 0, unlike logins, where 0 is good and -1 is the
    // refusal.
    QVERIFY(NET_SDK_LivePlay(first, &play, silentCallback, nullptr) > 0);
    QVERIFY(NET_SDK_LivePlay(first, &play, silentCallback, nullptr) > 0);
    QVERIFY(NET_SDK_LivePlay(second, &play, silentCallback, nullptr) > 0);
    QCOMPARE(counters().openPlays, 3);
    // Ends the two plays of this login and leaves the other's: 3 - 2 = 1.
    QVERIFY(NET_SDK_Logout(first));
    QCOMPARE(counters().openPlays, 1);
    QCOMPARE(NET_SDK_LivePlay(first, &play, silentCallback, nullptr), 0); // the login is gone
    // Raises the holds on the library from one to two. The first NET_SDK_Cleanup brings them back
    // to one and the play goes on; the second reaches zero and ends it.
    QVERIFY(NET_SDK_Init());
    NET_SDK_Cleanup(); // another user of the library is still there
    QCOMPARE(counters().openPlays, 1);
    NET_SDK_Cleanup();
    QCOMPARE(counters().openPlays, 0);
    QVERIFY(NET_SDK_Init()); // for cleanup()
}

// What the control API hands out shares no data with the store, which the library's calls change
// in place on their own threads (a login's channel query) while a test reads its copy.
void tst_TankSdkDriver::readsShareNothing()
{
    // Puts entries into containers that init() leaves empty, since an empty Qt container may sit
    // on common static data and tell nothing about sharing with the store.
    editRecorder(0, [](tsRecorder &r) {
        r.schedules << QStringLiteral("{S1}\\Week");
        r.channels[0].analytics.insert(QStringLiteral("queryTripwire"), QStringLiteral("<param/>"));
        r.channels[0].presets << QStringLiteral("1\\Door");
    });
    tsFaults f;
    // Names a command this test does not send, so the list has content without making the user
    // query below fail.
    f.failCommands = {QStringLiteral("queryPlateList")};
    setFaults(f);
    const int32_t admin = loginAs("admin", "first");
    QVERIFY2(admin >= 0, qPrintable(errorText()));
    // Leaves one request and one count in the store for the checks that follow.
    QVERIFY(command(admin, "queryUserList", kHead + QStringLiteral("</request>")).contains("success"));

    // Const, and read through at() and constFind(), because a non-const access would detach the
    // data and hide the very sharing looked for.
    const tsRecorder r = recorder(0);
    const tsChannel &ch = r.channels.at(0);
    const tsUser &user = r.users.at(0);
    const QList<tsLoginCall> calls = loginCalls();
    // The names of the values still shared with the store.
    QStringList shared;
    // isDetached() is true when no one else holds the same data. The stored request is therefore
    // tested in place through constFind(); a copy taken with value() would itself add a holder.
    const QList<QPair<const char *, bool>> detached{
        {"channels", r.channels.isDetached()},
        {"users", r.users.isDetached()},
        {"groups", r.groups.isDetached()},
        {"schedules", r.schedules.isDetached()},
        {"lastRequests", r.lastRequests.isDetached()},
        {"commandCounts", r.commandCounts.isDetached()},
        {"a request", r.lastRequests.constFind(QStringLiteral("queryUserList")).value().isDetached()},
        {"host", r.host.isDetached()},
        {"channel id", ch.id.isDetached()},
        {"resolution", ch.main.res.isDetached()},
        {"resolutions offered", ch.mainCaps.resolutions.isDetached()},
        {"analytics", ch.analytics.isDetached()},
        {"presets", ch.presets.isDetached()},
        {"user name", user.name.isDetached()},
        {"lastRequest()", lastRequest(0, QStringLiteral("queryUserList")).isDetached()},
        {"failed commands", faults().failCommands.isDetached()},
        {"login calls", calls.isDetached()},
        {"login call host", calls.at(0).host.isDetached()}};
    // Collects the names first, so that one failure reports every shared value instead of stopping
    // at the first.
    for (const auto &d : detached)
        if (!d.second)
            shared << QLatin1String(d.first);
    QCOMPARE(shared, QStringList());
    QCOMPARE(commandCount(0, QStringLiteral("queryUserList")), 1);
    QVERIFY(lastRequest(0, QStringLiteral("queryUserList")).startsWith(kHead));
    // A command never sent gives a null string, and a recorder index that was never added, such as
    // 5 below, gives an empty one.
    QVERIFY(lastRequest(0, QStringLiteral("delUser")).isNull());
    QCOMPARE(lastRequest(5, QStringLiteral("queryUserList")), QString());
}

// Runs on QCoreApplication, so no display is needed. The moc include below is required because the
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_TankSdkDriver)
#include "tst_tanksdkdriver.moc"
