// The device-library login object against the library stand-in: logins and their
// counters, the XML command channel with its damaged replies, users and groups,
// channel status records and the stream-settings request.
#include "appglobals.h"
#include "cqldb.h"
#include "sdkstandin.h"
#include "tankrecorder.h"
#include "tanksdk.h"
#include "tanksdkrequests.h"
#include "tanksdkxml.h"

#include <QtTest>
#include <cstring>

using namespace tnSdkStandIn;
using tmUsers = QHash<QString, tnTank::tsUserData>;
using tmGroups = QHash<QString, tnTank::tsUserGroup>;

namespace {
const QString kNat = QStringLiteral("nat.example.test");
const QString kQr = QStringLiteral("QR-7F3A9C21");

// The recorder that init() registers. Its address, port 6036, QR id and password match what
// recorderNode() dials by default, so a plain recorderNode() can log in. Its four channels are the
// count that login() expects.
tsRecorder standInRecorder()
{
    tsRecorder r;
    r.host = QStringLiteral("10.1.2.3");
    r.port = 6036;
    r.qrId = kQr;
    r.password = QStringLiteral("pw");
    // The list position decides the channel number, counted from 1: "Gate" is channel 1 and "Yard"
    // is channel 4. Other tests rely on "Gate" being first.
    for (const char *name : {"Gate", "", "ipcamera", "Yard"}) {
        tsChannel ch;
        ch.name = QString::fromLatin1(name);
        r.channels.append(ch);
    }
    // Index 1 is channel 2. channelStatusThroughLibrary() looks for exactly this channel as the
    // offline one.
    r.channels[1].online = false;
    return r;
}

// Builds the client side of a recorder. Host type 2 takes the QR login through the NAT host, type
// 0 the direct address login. The caller must let the pointer go before the test function returns,
// because cleanup() counts the login objects still alive.
QSharedPointer<TankRecorder> recorderNode(bool abQr, const QString &astrPassword = QStringLiteral("pw"),
                                          const QString &astrQr = kQr)
{
    tsHostInfo host;
    host.hostType = abQr ? 2 : 0;
    host.qrCode = astrQr;
    host.ipAddr = QStringLiteral("10.1.2.3");
    host.userId = QStringLiteral("admin");
    host.userPw = astrPassword;
    return QSharedPointer<TankRecorder>(new TankRecorder(QStringLiteral("R"), host));
}

// One status record of the library's buffer.
void putStatus(QByteArray &arBuffer, int anSlot, int anIndex, bool abOnline, quint32 anStatus, const QByteArray &aName)
{
    // The record is zeroed first, so a name shorter than the field ends in NUL and the unset
    // members read as 0. The slot says where the record lies and the index which channel it
    // describes; tests set them apart on purpose.
    tsSdkChannelStatus r;
    std::memset(&r, 0, sizeof(r));
    r.channel = quint16(anIndex);
    r.online = abOnline ? 1 : 0;
    r.status = anStatus;
    // The copy is bounded by the field. A name as long as the field fills it entirely and leaves
    // no terminator, the case the "names without NUL" row needs.
    std::memcpy(r.name, aName.constData(), qMin<size_t>(size_t(aName.size()), sizeof(r.name)));
    // Old and new lengths are equal, so the records after this slot keep their place. The buffer
    // must already reach past the slot.
    arBuffer.replace(anSlot * int(sizeof(r)), int(sizeof(r)), reinterpret_cast<const char *>(&r), int(sizeof(r)));
}
} // namespace

// Qt Test calls init() and cleanup() around each data row as well as around each plain test, so
// the rows do not see each other's recorders, faults or counters. Tests compare exact counter
// values and depend on that.
class tst_TankSdk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void initOncePerProcess();
    void seedDocument();
    void login_data();
    void login();
    void secondLoginAndLogout();
    void replies_data();
    void replies();
    void repliesThatDoNotFit_data();
    void repliesThatDoNotFit();
    void users();
    void badRequestsAndManyUsers();
    void userRequestsGolden();
    void modifyUser();
    void channelStatusRecords_data();
    void channelStatusRecords();
    void channelStatusThroughLibrary();
    void encodeRequest();
    void encodeResult();
    void unreadValuesLeftOut_data();
    void unreadValuesLeftOut();
    void requestChannelsClearsCaches();

private:
    // Owned by the running test: made in init(), deleted in cleanup(). login() writes to it to
    // change the NAT host for one row.
    CqlDb *mpDb = nullptr;
    // Whatever gpSettingsDb pointed to before the test. It is only put back, not deleted here.
    CqlDb *mpSavedDb = nullptr;
};

// QSignalSpy stores signal arguments as QVariant and finds their types by the name in the signal
// signature. Without these registrations the spies could not record the hashes and lists. The
// names are written without blanks after the comma, as Qt normalises signatures.
void tst_TankSdk::initTestCase()
{
    qRegisterMetaType<tmUsers>("QHash<QString,tnTank::tsUserData>");
    qRegisterMetaType<tmGroups>("QHash<QString,tnTank::tsUserGroup>");
    qRegisterMetaType<QVector<tnTank::tsChannelStatus>>("QVector<tnTank::tsChannelStatus>");
    qRegisterMetaType<QList<tnTank::tsChannelInfo>>("QList<tnTank::tsChannelInfo>");
}

void tst_TankSdk::init()
{
    reset();
    addRecorder(standInRecorder());
    setNatHost(kNat);
    mpSavedDb = gpSettingsDb;
    mpDb = new CqlDb;
    mpDb->setValue(tcTankSDK::kNatHostKey, kNat);
    gpSettingsDb = mpDb;
}

// The global pointer goes back before the database is deleted, so it does not point at freed
// memory in between. The live-object check comes last, because a failing QCOMPARE returns at once
// and would skip the clean-up after it.
void tst_TankSdk::cleanup()
{
    gpSettingsDb = mpSavedDb;
    delete mpDb;
    mpDb = nullptr;
    QCOMPARE(tcTankSDK::liveObjects(), 0);
}

// Two recorders, one logged in by address and one by QR id, share a single initialisation of the
// library. The library is shut down when the last user lets go, not when the first does.
void tst_TankSdk::initOncePerProcess()
{
    auto a = recorderNode(false);
    auto b = recorderNode(true);
    a->sdkLogin();
    b->sdkLogin();
    QVERIFY(a->getSDK()->isLoggedIn() && b->getSDK()->isLoggedIn());
    QCOMPARE(counters().init, 1);
    QCOMPARE(counters().openLogins, 2);
    // Deleting one recorder leaves the library to the other, and closes its own login.
    a.reset();
    QCOMPARE(counters().cleanup, 0);
    QCOMPARE(counters().openLogins, 1);
    // A login made after the other recorder is gone shows that the library is still usable, which
    // the counters alone would not prove.
    QSignalSpy spy(b->getSDK(), &tcTankSDK::sig_rspLogin);
    b->sdkLogin();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toBool(), true);
    // This releases the last user, so the cleanup count goes from 0 to 1 and the remaining login
    // is closed. The spy on the released object must not be read after this point.
    b->releaseSDK();
    QCOMPARE(counters().cleanup, 1);
    QCOMPARE(counters().openLogins, 0);
}

void tst_TankSdk::seedDocument()
{
    reset();
    QString why;
    // A cut-off document is refused with a reason in the string. The next case is valid JSON with
    // an array at the top, which is refused as well.
    QVERIFY(!loadSeed("{\"recorders\": [", &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(!loadSeed("[]", &why));
    QCOMPARE(recorderCount(), 0);
    // The seed leaves out ids, the second channel's online flag and all users, so the checks below
    // also cover the values filled in for them.
    QVERIFY(loadSeed(R"({"natHost": "nat.example.test", "recorders": [
        {"qrId": "QR-SEEDED1", "password": "s", "timeZone": 23, "daylight": true, "alarmOuts": ["Siren"],
         "channels": [{"name": "Dock", "online": false, "caps": 5, "presets": ["Door"]}, {"name": "Yard"}]}]})",
                     &why));
    const tsRecorder r = recorder(0);
    QCOMPARE(r.channels.size(), 2);
    QVERIFY(!r.channels[0].online && r.channels[1].online);
    QCOMPARE(r.channels[0].presets, QStringList{"Door"});
    // Generated channel ids count from 1, so the channel at index 1 has the id for number 2.
    QCOMPARE(r.channels[1].id, channelIdFor(2));
    QCOMPARE(r.alarmOuts, QStringList{"Siren"});
    QCOMPARE(r.users.size(), 1); // the built-in administrator
    // A slow library still answers before the call returns.
    tsFaults f;
    f.slowMs = 20;
    setFaults(f);
    // The password and QR id must be those of the seed, since the usual recorder no longer exists.
    // The count of 2 video channels then proves that the login reached the seeded one.
    auto rec = recorderNode(true, QStringLiteral("s"), QStringLiteral("QR-SEEDED1"));
    QSignalSpy spy(rec->getSDK(), &tcTankSDK::sig_rspLogin);
    rec->sdkLogin();
    QCOMPARE(spy.size(), 1);
    QVERIFY(spy[0][0].toBool());
    QCOMPARE(rec->getSDK()->videoChannelCount(), 2);
}

void tst_TankSdk::login_data()
{
    QTest::addColumn<bool>("qr");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("qrId");
    QTest::addColumn<QString>("natSetting");
    QTest::addColumn<int>("netPort");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("calls");
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("port");
    // The net port of 9000 is set here to show that a QR login ignores it: the library is still
    // called with port 80.
    QTest::newRow("qr") << true << "pw" << kQr << kNat << 9000 << true << 1 << "NET_SDK_LoginEx" << 80;
    QTest::newRow("qr wrong password") << true << "bad" << kQr << kNat << 0 << false << 1 << "NET_SDK_LoginEx" << 80;
    QTest::newRow("qr unknown id") << true << "pw" << "QR-00000000" << kNat << 0 << false << 1 << "NET_SDK_LoginEx"
                                   << 80;
    // With no NAT host in the settings the login is refused before the library is called, hence 0
    // calls.
    QTest::newRow("qr without NAT host") << true << "pw" << kQr << "" << 0 << false << 0 << "" << 0;
    // A net port of 0 means none was set, and the direct login falls back to 6036. The next row
    // sets 7000, where no recorder listens, so the call is made with that port and fails.
    QTest::newRow("address default port") << false << "pw" << kQr << kNat << 0 << true << 1 << "NET_SDK_Login" << 6036;
    QTest::newRow("address other port") << false << "pw" << kQr << kNat << 7000 << false << 1 << "NET_SDK_Login"
                                        << 7000;
}

void tst_TankSdk::login()
{
    QFETCH(bool, qr);
    QFETCH(QString, password);
    QFETCH(QString, qrId);
    QFETCH(QString, natSetting);
    QFETCH(int, netPort);
    QFETCH(bool, ok);
    QFETCH(int, calls);
    QFETCH(QString, function);
    QFETCH(int, port);
    // Replaces the host that init() stored. It has to happen before the login, which depends on
    // the setting.
    mpDb->setValue(tcTankSDK::kNatHostKey, natSetting);
    auto rec = recorderNode(qr, password, qrId);
    rec->setNetPort(netPort);
    tcTankSDK *sdk = rec->getSDK();
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspLogin);
    // The expected message must be announced before the call that logs it, and Qt fails the test
    // if it does not come. A missing NAT host is a warning, while a refused login is only a debug
    // message.
    if (!ok)
        QTest::ignoreMessage(natSetting.isEmpty() ? QtWarningMsg : QtDebugMsg,
                             QRegularExpression(natSetting.isEmpty() ? "NAT-traversal" : "login to .* failed, error"));
    rec->sdkLogin();
    QCOMPARE(spy.size(), 1); // answered before the call returned
    QCOMPARE(spy[0][0].toBool(), ok);
    QCOMPARE(sdk->isLoggedIn(), ok);
    QCOMPARE(sdk->videoChannelCount(), ok ? 4 : 0);
    const QList<tsLoginCall> seen = loginCalls();
    QCOMPARE(seen.size(), calls);
    // In the row without a NAT host the call list is empty, so reading its first entry would be
    // out of range.
    if (calls) {
        QCOMPARE(seen[0].function, function);
        QCOMPARE(seen[0].port, port);
        QCOMPARE(seen[0].host, qr ? kNat : QStringLiteral("10.1.2.3"));
        QCOMPARE(seen[0].qrId, qr ? qrId : QString());
        QCOMPARE(seen[0].mode, qr ? 1 : 0);
        QCOMPARE(seen[0].password, password);
    }
    QCOMPARE(counters().openLogins, ok ? 1 : 0);
}

// Handles start at 0 here, so "logged in" has to mean a handle other than -1, not a handle other
// than 0.
void tst_TankSdk::secondLoginAndLogout()
{
    tsFaults f;
    f.firstLoginZero = true;
    setFaults(f);
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();
    QCOMPARE(sdk->loginHandle(), 0); // handle 0 is a login
    // Logging in again replaces the old login instead of adding one: the handle moves from 0 to 1,
    // yet one login is open, so handle 0 was closed.
    rec->sdkLogin();
    QCOMPARE(sdk->loginHandle(), 1);
    QCOMPARE(counters().openLogins, 1);

    QSignalSpy out(sdk, &tcTankSDK::sig_rspLogout);
    sdk->logout(false);
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0][0].toBool(), true);
    sdk->logout(false); // logged out: the library refuses the handle -1
    QCOMPARE(out[1][0].toBool(), false);
    QCOMPARE(sdk->loginHandle(), -1);
    QCOMPARE(counters().openLogins, 0);
}

// A length of -1 means the reply length is not compared. The user count is 1 wherever a reply is
// readable, for the built-in administrator, and 0 where there is no text to parse.
void tst_TankSdk::replies_data()
{
    QTest::addColumn<bool>("pad");
    QTest::addColumn<int>("oversize");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("length");
    QTest::newRow("plain") << false << 0 << false << false << true << 1 << -1;
    QTest::newRow("NUL and blanks") << true << 0 << false << false << true << 1 << -1;
    QTest::newRow("over 64 KiB: asked again, read whole") << false << 200000 << false << false << true << 1 << 200000;
    // An empty reply with a success code still counts as a successful command. It is the parser
    // that then finds no users.
    QTest::newRow("success, 0 bytes") << false << 0 << true << false << true << 0 << 0;
    QTest::newRow("failed") << false << 0 << false << true << false << 0 << 0;
}

void tst_TankSdk::replies()
{
    QFETCH(bool, pad);
    QFETCH(int, oversize);
    QFETCH(bool, empty);
    QFETCH(bool, fail);
    QFETCH(bool, ok);
    QFETCH(int, users);
    QFETCH(int, length);
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();
    // The faults are switched on after the login, so they act on the commands that follow it.
    tsFaults f;
    f.padReplies = pad;
    f.oversizeReplies = oversize;
    f.emptySuccess = empty;
    f.failAllCommands = fail;
    setFaults(f);
    // A command that succeeds with no bytes is logged just like a failed one, with 0 in place of
    // the error code.
    if (empty || fail)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\"queryUserList\" returned %1")
                                                                .arg(fail ? NET_SDK_ERR_COMMAND : 0)));
    QCOMPARE(sdk->transparentConfig("queryUserList", tnTankSdk::emptyRequest()), ok);
    if (length >= 0)
        QCOMPARE(int(sdk->mnReplyLen), length);
    // Padding from the library, NUL bytes as well as blanks at either end, must be gone before the
    // text reaches the XML reader.
    QVERIFY(!sdk->mbaReply.contains('\0'));
    QCOMPARE(sdk->mbaReply, sdk->mbaReply.trimmed());
    if (users)
        QVERIFY(sdk->mbaReply.startsWith("<?xml"));
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspUsers);
    // The message is announced a second time because one announcement covers one message, and
    // requestUsers() sends the command again.
    if (empty || fail)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\"queryUserList\" returned"));
    sdk->requestUsers();
    QCOMPARE(spy.size(), 1);
    // The signal also comes when the command failed, with an empty hash, so a listener is not left
    // waiting.
    QCOMPARE(spy[0][0].value<tmUsers>().size(), users);
}

void tst_TankSdk::repliesThatDoNotFit_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("oversize");
    QTest::addColumn<QString>("warning");
    // An edit is never sent twice; a query beyond the cap is not asked again; an attribute
    // flood inside the first buffer is out of the XML bounds.
    QTest::newRow("edit") << "createUser" << 100000 << "reply of 100000 bytes does not fit in 65536";
    // 17 * 1024 * 1024 is 17825792 bytes, above the bound of 16 * 1024 * 1024 = 16777216. The
    // warning must name both numbers.
    QTest::newRow("past 16 MiB") << "queryUserList" << 17 * 1024 * 1024
                                 << "reply of 17825792 bytes is over the bound of 16777216 bytes";
    QTest::newRow("attribute flood") << "queryTripwire" << 0 << "XML element with more than 256 attributes";
}

// In all three rows the reply is thrown away whole: the call returns false, the text is empty, the
// length is 0 and replyProblem() keeps the reason. A partly read reply must not be taken for a
// complete one.
void tst_TankSdk::repliesThatDoNotFit()
{
    QFETCH(QString, command);
    QFETCH(int, oversize);
    QFETCH(QString, warning);
    QString flood;
    // The attributes take 38,890 characters: 10 of 7, 90 of 8, 900 of 9 and 3000 of 10. That is
    // below 65536, so this reply is refused for its attribute count and not for its size.
    for (int i = 0; i < 4000; ++i)
        flood += QStringLiteral(" a%1=\"1\"").arg(i);
    editRecorder(0, [&](tsRecorder &r) { r.channels[0].analytics.insert("queryTripwire", "<content" + flood + "/>"); });
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();
    tsFaults f;
    f.oversizeReplies = oversize;
    setFaults(f);
    // The user is complete and names an existing group, so the edit row fails for the size of the
    // reply and not for the content of the request.
    tnTank::tsUserData u;
    u.userName = QStringLiteral("eve");
    u.password = QStringLiteral("pw");
    u.authGroupId = recorder(0).groups[2].id;
    const QString request = command == QLatin1String("createUser")  ? tnTankSdk::createUserRequest(u)
                            : command == QLatin1String("queryTripwire") ? tnTankSdk::channelQuery(recorder(0).channels[0].id, "<param/>")
                                                                        : tnTankSdk::emptyRequest();
    // The warning is escaped so that it is matched letter for letter, not read as a pattern.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QVERIFY(!sdk->transparentConfig(command, request));
    QVERIFY(sdk->mbaReply.isEmpty());
    QCOMPARE(int(sdk->mnReplyLen), 0);
    QVERIFY2(sdk->replyProblem().startsWith(warning), qPrintable(sdk->replyProblem()));
    // One command in each row. For createUser this matters most: the recorder may already have
    // carried out the first one, and a repeat would be a second edit.
    QCOMPARE(commandCount(0, command), 1);
}

// Runs groups, create, list and delete against one recorder, with each step using the result of an
// earlier one: the group id goes into the new user, and the listed user is the one deleted.
void tst_TankSdk::users()
{
    editRecorder(0, [](tsRecorder &r) {
        tsUser u;
        u.id = QStringLiteral("u2");
        u.name = QStringLiteral("op");
        u.groupId = r.groups[1].id;
        u.enabled = false;
        r.users.append(u);
        // The group is renamed in capitals to show that the user's level is derived from the group
        // name without regard to case; see the level of "u2" below.
        r.groups[1].name = QStringLiteral("ADVANCED");
    });
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();

    QSignalSpy groups(sdk, &tcTankSDK::sig_rspGroups);
    sdk->requestGroups();
    const auto g = groups[0][0].value<tmGroups>();
    QCOMPARE(g.size(), 3);
    const QString ordinaryId = recorder(0).groups[2].id;
    QCOMPARE(g.value(ordinaryId).name, QStringLiteral("Ordinary"));

    QSignalSpy created(sdk, &tcTankSDK::sig_rspCreateUser);
    tnTank::tsUserData nu;
    // Name, password and e-mail carry XML markup, and the password holds "]]>", which would end a
    // CDATA section early. They must come back from the recorder unchanged.
    nu.userName = QStringLiteral("viewer <1>");
    nu.password = QStringLiteral("]]><x>&'");
    nu.email = QStringLiteral("a&b@example.test");
    nu.authGroupId = ordinaryId;
    sdk->createUser(nu);
    QCOMPARE(created[0][0].toString(), QStringLiteral("success"));
    QVERIFY(sdk->lastFailure().isEmpty());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\"createUser\" returned 8"));
    sdk->createUser(nu); // the name is taken now: the failure says why
    QCOMPARE(created[1][0].toString(), QStringLiteral("Add user failed: error 8: User name already in use: viewer <1>"));
    QCOMPARE(sdk->lastFailure(), created[1][0].toString());

    QSignalSpy listed(sdk, &tcTankSDK::sig_rspUsers);
    sdk->requestUsers();
    const auto users = listed[0][0].value<tmUsers>();
    // Three users: the built-in administrator, "op" added above and the one just created. The
    // refused second attempt added none.
    QCOMPARE(users.size(), 3);
    const tnTank::tsUserData admin = users.value(recorder(0).users[0].id);
    QCOMPARE(admin.authGroup, QStringLiteral("Administrator"));
    QVERIFY(admin.enabled);
    QCOMPARE(admin.level, 1);
    QCOMPARE(users.value("u2").level, 2); // group names in any case
    QVERIFY(!users.value("u2").enabled);
    const tsUser stored = recorder(0).users.last();
    QCOMPARE(stored.password, QStringLiteral("]]><x>&'"));
    QCOMPARE(stored.email, nu.email);
    const tnTank::tsUserData viewer = users.value(stored.id);
    QCOMPARE(viewer.userName, QStringLiteral("viewer <1>"));
    // The level follows from the group: Administrator gives 1, Advanced 2 and Ordinary 4.
    QCOMPARE(viewer.level, 4);

    QSignalSpy deleted(sdk, &tcTankSDK::sig_rspDeleteUser);
    sdk->deleteUser(viewer);
    QCOMPARE(deleted[0][0].toString(), QStringLiteral("success"));
    QCOMPARE(recorder(0).users.size(), 2);
    QVERIFY(lastRequest(0, "delUser").startsWith("<?xml version: \"1.0\""));
    QCOMPARE(counters().malformedRequests, 0);
}

void tst_TankSdk::badRequestsAndManyUsers()
{
    editRecorder(0, [](tsRecorder &r) {
        for (int i = 0; i < 10000; ++i) {
            tsUser u;
            u.id = QString::number(i);
            u.name = QStringLiteral("user%1").arg(i);
            u.groupId = r.groups[2].id;
            r.users.append(u);
        }
    });
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();
    // The stand-in refuses what is not XML; the client reports the failure.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\"createUser\" returned 6"));
    // The elements are left open, so this is not well-formed XML. It is counted as malformed and
    // refused with error 6.
    QVERIFY(!sdk->transparentConfig("createUser", "<request><content>"));
    QCOMPARE(counters().malformedRequests, 1);
    // 10,000 users do not fit the first buffer: the list is asked again and read whole.
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspUsers);
    sdk->requestUsers();
    // The 10,000 added users and the built-in administrator.
    QCOMPARE(spy[0][0].value<tmUsers>().size(), 10001);
    QVERIFY(sdk->mnReplyLen > 65536);
    QCOMPARE(commandCount(0, "queryUserList"), 2);
}

// Compares whole request texts, so a change in the order of elements, in blanks or in the fixed
// values shows up here.
void tst_TankSdk::userRequestsGolden()
{
    tnTank::tsUserData u;
    u.id = QStringLiteral("{7}");
    u.userName = QStringLiteral("bob");
    // The "%2" would be replaced by a later value if the request were filled by chained arg()
    // calls. It has to arrive as typed.
    u.password = QStringLiteral("pa%2ss");
    u.email = QStringLiteral("b@x.y");
    u.modifyPassword = true;
    u.authGroupId = QStringLiteral("{G}");
    QCOMPARE(tnTankSdk::createUserRequest(u),
             QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?><request version=\"1.0\" "
                            "systemType=\"NVMS-9000\" clientType=\"WEB\"><content><userName><![CDATA[bob]]>"
                            "</userName><password><![CDATA[pa%2ss]]></password><email><![CDATA[b@x.y]]></email>"
                            "<modifyPassword>true</modifyPassword><authGroupId><![CDATA[{G}]]></authGroupId>"
                            "<bindMacSwitch>false</bindMacSwitch><mac><![CDATA[00:00:00:00:00:00]]></mac>"
                            "<enabled>true</enabled><authEffective>true</authEffective></content></request>"));
    QCOMPARE(tnTankSdk::deleteUserRequest(u),
             QStringLiteral("<?xml version: \"1.0\" encoding=\"utf-8\" ?><request version=\"1.0\" "
                            "systemType=\"NVMS-9000\" clientType=\"WEB\"><condition><userIds type=\"list\">"
                            "<item id=\"{7}\"><![CDATA[bob]]></item></userIds></condition></request>"));
    // The id goes into an attribute, so its quote becomes &quot;. The name goes into CDATA, where
    // "]]>" cannot be escaped and is split over two sections: the first holds "x]]", the second
    // ">y".
    u.id = QStringLiteral("a\"b");
    u.userName = QStringLiteral("x]]>y");
    QVERIFY(tnTankSdk::deleteUserRequest(u).contains(
        QStringLiteral("<item id=\"a&quot;b\"><![CDATA[x]]]]><![CDATA[>y]]></item>")));
}

// The second argument is the name the user has now, and the name in the record is the one wanted.
// The three calls cover an unchanged name, a rename and a user that does not exist.
void tst_TankSdk::modifyUser()
{
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspModifyUser);
    tnTank::tsUserData u;
    u.userName = QStringLiteral("admin");
    u.password = QStringLiteral("n3w");
    u.email = QStringLiteral("e@x");
    u.level = 1;
    sdk->modifyUser(u, QStringLiteral("admin"));
    // The rename depends on the call before it having left the name "admin" in place. After it no
    // user of that name remains.
    u.userName = QStringLiteral("root");
    sdk->modifyUser(u, QStringLiteral("admin"));
    u.userName = QStringLiteral("nobody");
    sdk->modifyUser(u, QStringLiteral("nobody"));
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy[0][0].toString(), QStringLiteral("User updated successfully."));
    QCOMPARE(spy[1][0].toString(), QStringLiteral("User updated successfully."));
    QCOMPARE(spy[2][0].toString(), QStringLiteral("Update user failed with error code: %1.\r\nNo such user: nobody")
                                       .arg(NET_SDK_ERR_NO_USER));
    const QList<tsUserManageCall> calls = userManageCalls();
    // With the same name on both sides the library is told that there is no new name.
    QVERIFY(!calls[0].hasNewName);
    QVERIFY(calls[1].hasNewName && calls[1].newName == QLatin1String("root") && calls[1].oldName == "admin");
    QCOMPARE(recorder(0).users[0].name, QStringLiteral("root"));
    QCOMPARE(recorder(0).users[0].password, QStringLiteral("n3w"));
}

void tst_TankSdk::channelStatusRecords_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("names"); // "number:name:online:flag" in vector order

    // A zeroed buffer of the library's own size; a row writes just the records it needs.
    QByteArray b(NET_SDK_CH_STATUS_SIZE, '\0');
    putStatus(b, 0, 0, true, 2, "Gate");
    putStatus(b, 1, 1, false, 1, "");
    putStatus(b, 2, 2, true, 0, "ipcamera");
    // Index 5 is channel 6, beyond the 4 channels the row allows, so this record must be dropped
    // although it is within the record count.
    putStatus(b, 3, 5, true, 0, "beyond");
    // An empty name becomes "Channel 2" and "ipcamera" becomes "IPCamera:3", both from the channel
    // number; the last expected string therefore has one more colon. Status 2 on the online
    // channel gives flag 1, status 1 on the offline one gives 0.
    QTest::newRow("names, skip beyond count") << b << 4 << 4
                                              << QStringList{"1:Gate:1:1", "2:Channel 2:0:0", "3:IPCamera:3:1:0"};
    QByteArray r(NET_SDK_CH_STATUS_SIZE, '\0');
    // Slots 0, 1 and 2 hold the indexes 2, 0 and 1. The result must come out in channel order, not
    // in slot order.
    putStatus(r, 0, 2, true, 0, "C");
    putStatus(r, 1, 0, true, 0, "A");
    putStatus(r, 2, 1, true, 0, "B");
    QTest::newRow("placed by index") << r << 3 << 3 << QStringList{"1:A:1:0", "2:B:1:0", "3:C:1:0"};
    QByteArray full(NET_SDK_CH_STATUS_SIZE, '\0');
    for (int i = 0; i < 64; ++i)
        putStatus(full, i, i, true, 0, QByteArray(164, 'n')); // no NUL in the name field
    QStringList many;
    for (int i = 0; i < 64; ++i)
        many << QStringLiteral("%1:%2:1:0").arg(i + 1).arg(QString(164, 'n'));
    // The count claims 1000 records while 64 were written. 64 channels come out, although 256 are
    // allowed, so neither number may be trusted to bound the read.
    QTest::newRow("count 1000, names without NUL") << full << 1000 << 256 << many;
    // A negative count gives an empty list even though the buffer is full of valid records.
    QTest::newRow("negative count") << full << -3 << 64 << QStringList();
}

void tst_TankSdk::channelStatusRecords()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, count);
    QFETCH(int, channels);
    QFETCH(QStringList, names);
    QStringList got;
    // Each record is flattened into one string, so a single comparison covers number, name, online
    // state, flag and order.
    for (const tnTank::tsChannelStatus &s : tnTankSdk::parseChannelStatus(buffer, count, channels))
        got << QStringLiteral("%1:%2:%3:%4").arg(s.channel).arg(s.name).arg(int(s.online)).arg(int(s.statusFlag));
    QCOMPARE(got, names);
}

void tst_TankSdk::channelStatusThroughLibrary()
{
    tsFaults f;
    f.statusCount = 1000;
    f.namesWithoutNul = true;
    setFaults(f);
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspChannelStatus);
    // Three channels are asked for while the recorder has four, so the record of channel 4 must
    // not appear in the result.
    sdk->requestChannelStatus(3);
    // Asked again with room for 1000 records: those past the four written name no channel.
    const auto v = spy[0][0].value<QVector<tnTank::tsChannelStatus>>();
    QCOMPARE(v.size(), 3);
    QCOMPARE(sdk->statusUnread(), 0);
    bool gate = false;
    bool second = false;
    for (const tnTank::tsChannelStatus &s : v) {
        // The name fills all 164 bytes, "Gate" followed by filler, and must end at the field and
        // not run on into the next record.
        gate = gate || (s.channel == 1 && s.name.size() == 164 && s.name.startsWith("GateNNN"));
        second = second || (s.channel == 2 && !s.online);
        QVERIFY(s.channel <= 3);
    }
    QVERIFY(gate && second);
    // Without a login the request fails with error 3. The signal still comes, carrying an empty
    // vector.
    sdk->logout(true);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("channel status failed, error 3"));
    sdk->requestChannelStatus(3);
    QVERIFY(spy[1][0].value<QVector<tnTank::tsChannelStatus>>().isEmpty());
}

void tst_TankSdk::encodeRequest()
{
    tnTank::tsStreamConfig main;
    main.width = 1920;
    main.height = 1080;
    main.frameRate = 25;
    // Bitrate type 1 is written as CBR. The sub stream leaves the member at its default and comes
    // out as VBR. Quality 4 is "highest" and 2 is "medium".
    main.bitrateType = 1;
    main.maxBitrate = 4096;
    main.encoding = tnTank::eEncH265;
    main.gop = 50;
    main.quality = 4;
    tnTank::tsStreamConfig sub;
    sub.width = 704;
    sub.height = 576;
    sub.frameRate = 12;
    sub.maxBitrate = 512;
    sub.encoding = tnTank::eEncH264;
    sub.gop = 24;
    sub.quality = 2;
    // The main stream is spread over two elements: "ae" holds size, rate and quality, while "main"
    // holds the encoding and the GOP as aGOP. The sub stream has all of it in one element.
    QCOMPARE(tnTankSdk::encodeRequest(main, sub, QStringLiteral("{CH-1}")),
             QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?><request version=\"1.0\" "
                            "systemType=\"NVMS-9000\" clientType=\"WEB\"><content type=\"list\" total=\"1\">"
                            "<item id=\"{CH-1}\"><ae res=\"1920x1080\" fps=\"25\" QoI=\"4096\" audio=\"ON\" "
                            "type=\"main\" bitType=\"CBR\" level=\"highest\"></ae><main enct=\"h265\" aGOP=\"50\" >"
                            "</main><sub res=\"704x576\" fps=\"12\" QoI=\"512\" bitType=\"VBR\" level=\"medium\" "
                            "enct=\"h264\" GOP=\"24\"></sub></item></content></request>"));
    // A channel id holding "%10" is not filled a second time.
    QVERIFY(tnTankSdk::encodeRequest(main, sub, QStringLiteral("a%10b")).contains("<item id=\"a%10b\">"));
    // A stream left out is not named at all.
    const QString mainOnly = tnTankSdk::encodeRequest(main, sub, QStringLiteral("{CH-1}"), tnTank::eMainStream);
    QVERIFY(mainOnly.contains("<ae res=\"1920x1080\"") && mainOnly.contains("<main enct=\"h265\""));
    QVERIFY(!mainOnly.contains("<sub") && mainOnly.endsWith("</main></item></content></request>"));
    const QString subOnly = tnTankSdk::encodeRequest(main, sub, QStringLiteral("{CH-1}"), tnTank::eSubStream);
    QVERIFY(subOnly.contains("<item id=\"{CH-1}\"><sub res=\"704x576\"") && !subOnly.contains("<ae"));
}

void tst_TankSdk::encodeResult()
{
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspSetVidConfig);
    tnTank::tsStreamConfig main;
    main.width = 1280;
    main.height = 720;
    main.frameRate = 25;
    main.maxBitrate = 4096;
    main.encoding = tnTank::eEncH265;
    // Copied from the main stream, so frame rate and encoding are valid here too; only size and
    // bitrate are changed.
    tnTank::tsStreamConfig sub = main;
    sub.width = 352;
    sub.height = 288;
    sub.maxBitrate = 512;
    const QString id = recorder(0).channels[1].id;
    sdk->setVideoConfig(main, sub, id);
    QCOMPARE(spy[0][0].toBool(), true);
    QCOMPARE(recorder(0).channels[1].main.res, QStringLiteral("1280x720"));
    QCOMPARE(recorder(0).channels[1].main.enct, QStringLiteral("h265"));
    // The request that reached the recorder must be the same text that encodeRequest() builds, so
    // the golden text above also holds for the real path.
    QCOMPARE(lastRequest(0, "editNodeEncodeInfo"), tnTankSdk::encodeRequest(main, sub, id));

    // Two messages for one failure: the command channel logs error 9, and setVideoConfig() then
    // warns that no status was read.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\"editNodeEncodeInfo\" returned 9"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stream settings not written: \"no reply\""));
    sdk->setVideoConfig(main, sub, QStringLiteral("{unknown}"));
    QCOMPARE(spy[1][0].toBool(), false);
    // A sub stream never set (0x0, no frame rate) is refused by the recorder.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\"editNodeEncodeInfo\" returned 11 .*\"0x0\" not offered"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stream settings not written"));
    sdk->setVideoConfig(main, tnTank::tsStreamConfig(), id);
    QCOMPARE(spy[2][0].toBool(), false);
    // The refused request also carried a main stream, but the recorder still has the sub stream
    // from the first call.
    QCOMPARE(recorder(0).channels[1].sub.res, QStringLiteral("352x288"));
    tsFaults f;
    // Here the command itself succeeds and only the status is absent. That has to count as not
    // written, since nothing confirms the change.
    f.emptySuccess = true;
    setFaults(f);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("returned 0"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stream settings not written: \"no reply\""));
    sdk->setVideoConfig(main, sub, id);
    QCOMPARE(spy[3][0].toBool(), false);

    // The status word in any case; no status at all is a failure.
    QCOMPARE(tnTankSdk::firstStatus("<response><status>SUCCESS</status></response>"), QStringLiteral("SUCCESS"));
    QCOMPARE(tnTankSdk::firstStatus("<response><content/></response>"), QString());
    QCOMPARE(counters().malformedRequests, 0);
}

// A value the reply did not hold is left out of the request, not sent as a number; the recorder
// keeps that setting and takes the others.
void tst_TankSdk::unreadValuesLeftOut_data()
{
    QTest::addColumn<bool>("sub");
    QTest::addColumn<int>("unread"); // tnTank::teStreamValue
    QTest::addColumn<QString>("attribute");
    QTest::newRow("main resolution") << false << int(tnTank::eVidResolution) << "res";
    QTest::newRow("main frame rate") << false << int(tnTank::eVidFrameRate) << "fps";
    QTest::newRow("main bitrate type") << false << int(tnTank::eVidBitrateType) << "bitType";
    QTest::newRow("main bitrate") << false << int(tnTank::eVidMaxBitrate) << "QoI";
    QTest::newRow("main encoding") << false << int(tnTank::eVidEncoding) << "enct";
    // The attribute depends on the stream: the GOP is aGOP for the main stream and GOP for the sub
    // stream. Later checks use the name to find the one value that should stay as it was.
    QTest::newRow("main GOP") << false << int(tnTank::eVidGop) << "aGOP";
    QTest::newRow("main quality") << false << int(tnTank::eVidQuality) << "level";
    QTest::newRow("sub frame rate") << true << int(tnTank::eVidFrameRate) << "fps";
    QTest::newRow("sub GOP") << true << int(tnTank::eVidGop) << "GOP";
    QTest::newRow("sub encoding") << true << int(tnTank::eVidEncoding) << "enct";
}

// Sends both streams with one value marked unread, then checks twice: the attribute is missing
// from the request text, and the recorder kept that one setting while taking the other values of
// the stream.
void tst_TankSdk::unreadValuesLeftOut()
{
    QFETCH(bool, sub);
    QFETCH(int, unread);
    QFETCH(QString, attribute);
    auto rec = recorderNode(true);
    tcTankSDK *sdk = rec->getSDK();
    rec->sdkLogin();
    QSignalSpy spy(sdk, &tcTankSDK::sig_rspSetVidConfig);
    // Every value differs from the stand-in's; the unread one as a parse leaves it.
    tnTank::tsStreamConfig streams[2];
    for (tnTank::tsStreamConfig &c : streams) {
        c.width = 640;
        c.height = 480;
        c.frameRate = 12;
        c.bitrateType = 0;
        c.maxBitrate = 1000;
        c.encoding = tnTank::eEncH265;
        c.gop = 24;
        c.quality = 2;
    }
    tnTank::tsStreamConfig &edited = streams[sub ? 1 : 0];
    const tnTank::tsStreamConfig defaults = tnTank::parsedStreamDefaults();
    edited.unread = quint32(unread);
    if (unread == tnTank::eVidResolution)
        edited.width = edited.height = defaults.width;
    // Frame rate, bitrate and GOP are also set back to the number a parse starts with. Bitrate
    // type, encoding and quality keep a plausible value, so for them the unread mark alone must
    // keep the attribute out.
    for (auto f : {std::make_pair(int(tnTank::eVidFrameRate), &tnTank::tsStreamConfig::frameRate),
                   std::make_pair(int(tnTank::eVidMaxBitrate), &tnTank::tsStreamConfig::maxBitrate),
                   std::make_pair(int(tnTank::eVidGop), &tnTank::tsStreamConfig::gop)})
        if (unread == f.first)
            edited.*f.second = defaults.*f.second;
    const QString id = recorder(0).channels[0].id;
    // A copy taken before the request. Read afterwards it would equal the new state, and the
    // comparison would prove nothing.
    const tsEncode before = sub ? recorder(0).channels[0].sub : recorder(0).channels[0].main;
    sdk->setVideoConfig(streams[0], streams[1], id);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toBool(), true);

    const QString request = lastRequest(0, "editNodeEncodeInfo");
    // The slice for the main stream runs from "ae" to the end of "main", so it covers both
    // elements that describe it. The slice for the sub stream is its single element.
    const int from = request.indexOf(sub ? "<sub " : "<ae ");
    const int to = request.indexOf(sub ? "</sub>" : "</main>");
    QVERIFY2(from >= 0 && to > from, qPrintable(request));
    const QString element = request.mid(from, to - from);
    // The leading blank makes the match a whole attribute name; without it a search for GOP would
    // also hit aGOP.
    QVERIFY2(!element.contains(QLatin1Char(' ') + attribute + QLatin1String("=\"")), qPrintable(request));
    // The other stream is whole.
    QVERIFY2(request.contains(sub ? "aGOP=\"24\"" : "GOP=\"24\"></sub>"), qPrintable(request));

    const tsEncode after = sub ? recorder(0).channels[0].sub : recorder(0).channels[0].main;
    // Maps the attribute name to the recorder's value before and after. Both GOP names lead to the
    // same number, since only the stream decides which of them is used.
    const QMap<QString, QPair<QString, QString>> values{
        {"res", {before.res, after.res}},
        {"fps", {QString::number(before.fps), QString::number(after.fps)}},
        {"bitType", {before.bitType, after.bitType}},
        {"QoI", {QString::number(before.qoi), QString::number(after.qoi)}},
        {"enct", {before.enct, after.enct}},
        {"aGOP", {QString::number(before.gop), QString::number(after.gop)}},
        {"GOP", {QString::number(before.gop), QString::number(after.gop)}},
        {"level", {before.level, after.level}}};
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Skips the GOP name of the other stream. In the "main GOP" row the unread attribute is
        // aGOP, and without this the entry GOP would be expected to change although the value was
        // kept.
        if (it.key() == (sub ? "aGOP" : "GOP"))
            continue;
        if (it.key() == attribute)
            QCOMPARE(it.value().second, it.value().first); // kept
        else
            QVERIFY2(it.value().second != it.value().first, qPrintable(it.key())); // taken
    }
}

// Uses a bare object with no recorder and no login, which is enough because the caches are
// members. With false the cached lists stay; with true four of them are emptied at once, before
// any answer arrives.
void tst_TankSdk::requestChannelsClearsCaches()
{
    tcTankSDK sdk;
    sdk.mlstAlarmOuts << "o";
    sdk.mlstSchedules << "s";
    sdk.mlstFaceGroups << "f";
    sdk.mlstPlateGroups << "p";
    sdk.mlstAlarmAudio << "a";
    sdk.mhshPresets.insert("1", {"p1"});
    QSignalSpy spy(&sdk, &tcTankSDK::sig_rspChannels);
    sdk.requestChannels(false);
    QCOMPARE(sdk.mlstSchedules.size(), 1);
    sdk.requestChannels(true);
    QVERIFY(sdk.mlstAlarmOuts.isEmpty() && sdk.mlstSchedules.isEmpty() && sdk.mlstFaceGroups.isEmpty() &&
            sdk.mlstPlateGroups.isEmpty());
    // The alarm audio list is not among the lists that this request clears.
    QCOMPARE(sdk.mlstAlarmAudio.size(), 1);
    // The second request, made while the first runs, gets its own answer. Presets are rebuilt by
    // every channel query (none here: no login).
    QTRY_COMPARE(spy.size(), 2);
    // Read only after both answers are in, because the presets are emptied by the query itself and
    // not by the call that starts it.
    QVERIFY(sdk.mhshPresets.isEmpty());
}

// Provides main() with an application object, whose events the waiting comparison in the last test
// needs. The moc file is included below because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(tst_TankSdk)
#include "tst_tanksdk.moc"
