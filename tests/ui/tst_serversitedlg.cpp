// The site editor: defaults and port rules per type and family, host modes read
// from stored records, validation texts, stream boxes, the connection test
// against the maker's-server stand-in, the GStreamer RTSP peer and the fake ONVIF
// camera, locate and acceptance.
#include "peerskip.h"
#include "../onvif/fakeonvifcamera.h"
#include "onvifnodetypes.h"
#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "deviceinfo.h"
#include "ipinput.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"
#include "boxrecorder.h"
#include "messagebox.h"
#include "peerprocess.h"
#include "serversitedlg.h"
#include "storeddevices.h"
#include "uiforms.h"
#include "uitestdb.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QSpinBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QtTest>

namespace {

// A camera's three streams as its connection lists them: smallest picture first.
struct tsCamStream
{
    const char *token;
    int width, height;
    // The text is both what the boxes show and what is stored as streamDisp, so expected values
    // are taken from here. For kSub it reads "640x360 H264 / SubStream"; the codec is fixed and
    // must match the one given to the fake camera.
    QString label() const { return QStringLiteral("%1x%2 H264 / %3").arg(width).arg(height).arg(token); }
};
// Sorted by token the three would come as Main, Sub, Third, so a list that runs Sub, Third, Main
// can have been ordered by picture size alone.
const tsCamStream kSub{"SubStream", 640, 360};
const tsCamStream kThird{"ThirdStream", 1280, 720};
const tsCamStream kMain{"MainStream", 1920, 1080};

// A stored ONVIF camera row with those streams and the given choice (empty tokens: none; a low
// of "None" as the editor stores it).
QJsonObject onvifRow(const char *apHigh, const char *apLow)
{
    // The row is made by filling a real node and writing it out with toJson, so it has the members
    // the program itself stores and can be compared with what the editor gives back.
    tsHostInfo h;
    h.ipAddr = QStringLiteral("127.0.0.1");
    h.hostType = 0;
    h.portId = 8080;
    h.rtspPort = 8554;
    h.userId = QStringLiteral("admin");
    h.userPw = QStringLiteral("secret");
    const auto node = qSharedPointerCast<tcOnvifNode>(NetNode::createNode(eNodeOnvifCamera, h, "Yard", QString()));
    tsStreamRef hi;
    // "None" is a reference with a display text and an empty stream id. It differs from a default
    // reference, which stands for no stored choice at all. "None" equals no token, so the loop
    // below leaves it in place.
    tsStreamRef lo = qstrcmp(apLow, "None") == 0 ? tsStreamRef(QStringLiteral("None"), QString()) : tsStreamRef();
    for (const tsCamStream &c : {kSub, kThird, kMain}) {
        const tsStreamRef ref(c.label(), QLatin1String(c.token));
        // The key starts with the pixel count padded to nine digits, so that text order is size
        // order: 640x360 gives 000230400, 1280x720 gives 000921600 and 1920x1080 gives 002073600.
        // Without the zeros "2073600" would sort before "230400" and the largest picture would
        // come first.
        node->mmStreams.insert(QStringLiteral("%1:H264:9:%2").arg(qint64(c.width) * c.height, 9, 10, QLatin1Char('0'))
                                   .arg(QLatin1String(c.token)),
                               ref);
        // An empty token matches none of the three, so hi and lo then stay as they were set up
        // above.
        if (qstrcmp(c.token, apHigh) == 0)
            hi = ref;
        if (qstrcmp(c.token, apLow) == 0)
            lo = ref;
    }
    node->setStreamList(tsStreamList(hi, lo));
    return node->toJson();
}

// The duke models are listed out of order to show that the box sorts them. The tank family has no
// node class here, which gives the unsupported case, and the entry with an empty type must add
// nothing to the box.
const QByteArray kDeviceInfo = R"({"recorders":[
 {"type":"duke","models":[{"name":"Duke B"},{"name":"Duke A"}]},
 {"type":"eric","models":[{"name":"Eric 16"}]},
 {"type":"tank","models":[{"name":"Tank Q"}]},
 {"type":"","models":[{"name":"Nobody"}]}]})";


// The members in which two records differ, each with both values.
QStringList differences(const QJsonObject &aGot, const QJsonObject &aWanted)
{
    QStringList out;
    // The keys of both records are joined, so a member that one side lacks is reported too:
    // value() gives an undefined value for it, which is unequal to a stored one.
    QStringList keys = aGot.keys() + aWanted.keys();
    keys.removeDuplicates();
    // QJsonDocument takes an array or an object at its top, so a single value is wrapped in an
    // array first. The port 80 prints as [80], and an absent member as [null].
    const auto text = [](const QJsonValue &v) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
    };
    // The three texts go into one arg() call, which replaces all the marks in one pass. A percent
    // sign inside a stored value is therefore not taken for a further mark.
    for (const QString &k : keys)
        if (aGot.value(k) != aWanted.value(k))
            out << QStringLiteral("%1: %2, not %3").arg(k, text(aGot.value(k)), text(aWanted.value(k)));
    return out;
}

QStringList items(QComboBox *apBox)
{
    QStringList out;
    for (int i = 0; i < apBox->count(); ++i)
        out << apBox->itemText(i);
    return out;
}

} // namespace

// Qt Test calls initTestCase once, and init and cleanup around each test function and each of its
// data rows. The settings database is thus reopened per row, while the server peer runs for the
// whole class. What a row stores may still be there for the next one, so validation and
// addUnderLayoutName look for leftovers before they insert.
class tst_ServerSiteDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { mDb.open(); }
    void cleanup() { mDb.close(); }
    void addingDefaults();
    void typeRules_data();
    void typeRules();
    void modelsSortedAndQrCode();
    void hostModeFromRecord_data();
    void hostModeFromRecord();
    void editKeepsStoredPortsAndUuid();
    void editStartsFromStoredRecord_data();
    void editStartsFromStoredRecord();
    void storedModelShownAsStored_data();
    void storedModelShownAsStored();
    void validation_data();
    void validation();
    void ddnsPrefix_data();
    void ddnsPrefix();
    void lowStreamRules();
    void onvifStreamBoxes_data();
    void onvifStreamBoxes();
    void onvifCheckTakesLargestAndSmallest_data();
    void onvifCheckTakesLargestAndSmallest();
    void checkServer_data();
    void checkServer();
    void checkCameraAgainstRtspPeer();
    void enterAfterCheckKeepsEditor();
    void portBoxesShowFiveDigits();
    void acceptAsksWhenNotValidated();
    void addUnderLayoutName_data();
    void addUnderLayoutName();
    void locatedDevices_data();
    void locatedDevices();
    void screenshot();

private:
    // An empty node opens the editor for adding, a stored row opens it for editing. The caller
    // owns the dialog and holds it in a QScopedPointer. The model list is passed in as
    // kDeviceInfo, so the expected entries are fixed by this file.
    ServerSiteDlg *makeDlg(const QJsonObject &aNode = {}, QSharedPointer<Connections> apConn = {})
    {
        return new ServerSiteDlg(aNode, nullptr, apConn, kDeviceInfo);
    }
    // Fills the fields that validate() asks for and leaves the type alone. Changing the type puts
    // that type's own ports into the boxes, so a test that needs a given port picks the type first
    // and calls this afterwards.
    void fillValid(Ui::ServerSiteDlg *ui, const QString &name, quint16 port, const QString &pw = "secret")
    {
        ui->edtSiteName->setText(name);
        ui->frmIPAddr->setText("127.0.0.1");
        ui->spnWebPort->setValue(port);
        ui->edtUserID->setText("admin");
        ui->edtPassword->setText(pw);
    }

    tcTestSettingsDb mDb;
    tcLighttpdPeer mCqPeer;
    // Stays 0 when lighttpd is not available; checkServer takes that as its sign to skip.
    quint16 mnCqPort = 0;
};

void tst_ServerSiteDlg::initTestCase()
{
    // The peers listen on the loopback address, and a proxy set for the application would come
    // between them and the tests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // The _data functions build nodes while their rows are made. Both registrations therefore
    // happen here, which Qt Test runs before the first of them.
    registerConnectionNodeTypes();
    registerOnvifNodeTypes();
    qputenv("CQ_ERIC_KEY", "000102030405060708090a0b0c0d0e");
    // An absent peer does not fail the run, since the other tests do not use it. A peer that is
    // there but does not start does fail it, with the peer's own output as the message.
    if (tcLighttpdPeer::available()) {
        // The listener is added before start(), and its port is kept for the dialog's port box.
        mnCqPort = mCqPeer.addListener(tcLighttpdPeer::eAuthDigest);
        QVERIFY2(mCqPeer.start(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py")),
                 mCqPeer.output().constData());
    }
}

void tst_ServerSiteDlg::addingDefaults()
{
    // Nothing is entered in this test: it looks at the dialog as the operator first sees it when
    // adding a device.
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Server/Site Details"));
    QCOMPARE(items(ui->cmbSiteType),
             (QStringList{"IP Camera", "DVR / NVR", "Corvalisten Server", "Tarvo 2.0/Onvif Camera"}));
    QCOMPARE(dlg->typeText(), QStringLiteral("Corvalisten Server"));
    // The dialog is never shown here, so isVisible() would be false for all its widgets.
    // isHidden() tells whether the widget itself was hidden, which is the part the editor decides.
    QVERIFY(ui->cmbModel->isHidden());
    QCOMPARE(ui->lblWebPort->text(), QStringLiteral("API Port:"));
    QCOMPARE(ui->spnWebPort->value(), 7314);
    // The server type has one port for everything. The video box is disabled, and its special text
    // is what a spin box shows while it stands at its minimum.
    QVERIFY(!ui->spnVidPort->isEnabled());
    QCOMPARE(ui->spnVidPort->specialValueText(), QStringLiteral("N/A"));
    QCOMPARE(items(ui->cmbHighRes), (QStringList{"Main", "Sub"}));
    QCOMPARE(ui->cmbHighRes->currentText(), QStringLiteral("Main"));
    QCOMPARE(ui->cmbLowRes->currentText(), QStringLiteral("Sub"));
    QCOMPARE(ui->lblHostType->text(), QStringLiteral("IP Address:"));
    QVERIFY(ui->edtDDNSName->isHidden());
    QVERIFY(!ui->chkUseQRCode->isEnabled());
    // A node exists before anything is typed, so type-dependent code can use it from the start.
    QVERIFY(dlg->node());
    QCOMPARE(dlg->node()->typeName(), QStringLiteral("Corvalisten Server"));
}

void tst_ServerSiteDlg::typeRules_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("web");  // -1 disabled
    QTest::addColumn<int>("video"); // -1 disabled
    QTest::addColumn<QStringList>("streams");
    QTest::addColumn<QString>("low");
    // For the two port columns -1 means that the box is disabled and holds 0. Any other number is
    // the default that the type or family puts in.
    QTest::newRow("server") << "Corvalisten Server" << "" << "API Port:" << 7314 << -1 << QStringList{"Main", "Sub"}
                            << "Sub";
    // the low choice "Sub" is not offered: the last stream takes its place
    QTest::newRow("camera") << "IP Camera" << "" << "Web Port:" << 80 << 554
                            << QStringList{"Main", "Sub1", "Sub2"} << "Sub2";
    // Both recorder rows have the same type text. The family behind the chosen model decides the
    // ports, which is why the model is a column of its own.
    QTest::newRow("duke") << "DVR / NVR" << "Duke B" << "Web Port:" << 80 << 554 << QStringList{"Main", "Sub"}
                          << "Sub";
    // This family works without a web port, so the web box is the disabled one, the reverse of the
    // server row.
    QTest::newRow("eric") << "DVR / NVR" << "Eric 16" << "Web Port:" << -1 << 5445 << QStringList{"Main", "Sub"}
                          << "Sub";
}

void tst_ServerSiteDlg::typeRules()
{
    QFETCH(QString, type);
    QFETCH(QString, model);
    QFETCH(QString, label);
    QFETCH(int, web);
    QFETCH(int, video);
    QFETCH(QStringList, streams);
    QFETCH(QString, low);
    tcBoxRecorder boxes;
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    // The model box is filled even while it is hidden for other types. Choosing the model first
    // means that the switch to "DVR / NVR" already finds the wanted family.
    if (!model.isEmpty())
        ui->cmbModel->setCurrentText(model);
    ui->cmbSiteType->setCurrentText(type);
    // No message box came up, so the editor could make a node for every type and model on the way
    // to this row's choice.
    QCOMPARE(boxes.titles(), QString());
    QCOMPARE(ui->lblWebPort->text(), label);
    QCOMPARE(ui->spnWebPort->isEnabled(), web >= 0);
    // A disabled box holds 0. For the eric row web is -1, so the box must be disabled, hold 0 and
    // read "N/A"; for the camera row it is enabled, holds 80, and would read "auto" at 0.
    QCOMPARE(ui->spnWebPort->value(), qMax(web, 0));
    QCOMPARE(ui->spnWebPort->specialValueText(), web >= 0 ? QStringLiteral("auto") : QStringLiteral("N/A"));
    QCOMPARE(ui->spnVidPort->isEnabled(), video >= 0);
    QCOMPARE(ui->spnVidPort->value(), qMax(video, 0));
    QCOMPARE(ui->cmbModel->isHidden(), type != "DVR / NVR");
    QCOMPARE(items(ui->cmbHighRes), streams);
    QCOMPARE(ui->cmbLowRes->currentText(), low);
    QCOMPARE(dlg->node()->typeName(), type);
    // The model box keeps a current entry when it is hidden, but series() must be empty for types
    // other than recorders, or a camera would be given a recorder family.
    QCOMPARE(dlg->series(), type == "DVR / NVR" ? ui->cmbModel->currentData().toString() : QString());
}

void tst_ServerSiteDlg::modelsSortedAndQrCode()
{
    tcBoxRecorder boxes;
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    // Four entries from five listed models: they are sorted by name across the families, and the
    // one with the empty type is left out.
    QCOMPARE(items(ui->cmbModel), (QStringList{"Duke A", "Duke B", "Eric 16", "Tank Q"}));
    // The item data holds the family. The dialog's series() is compared with it in typeRules.
    QCOMPARE(ui->cmbModel->itemData(3).toString(), QStringLiteral("tank"));
    ui->cmbSiteType->setCurrentText("DVR / NVR");
    ui->cmbModel->setCurrentText("Tank Q"); // no tank family in this program: the node cannot be made
    QVERIFY(ui->chkUseQRCode->isEnabled());
    QCOMPARE(boxes.titles(), QStringLiteral("Unsupported site Type"));
    QCOMPARE(boxes.seen.at(0).strText, QStringLiteral("Site type DVR / NVR is not currently supported."));
    // After a failed choice the dialog holds no node at all, rather than the one of the earlier
    // type, so code that uses node() has to allow for null.
    QVERIFY(!dlg->node());
    // Picking a supported model afterwards makes a node again, and the QR code box, which the tank
    // family had enabled, is disabled once more.
    ui->cmbModel->setCurrentText("Duke A");
    QVERIFY(!ui->chkUseQRCode->isEnabled());
    QVERIFY(dlg->node());

    // a document without recorders leaves the box as it was; one without models empties it
    dlg->loadDeviceJson("<html>error</html>");
    QCOMPARE(ui->cmbModel->count(), 4);
    dlg->loadDeviceJson(R"({"recorders":[{"type":"duke","models":[]}]})");
    QCOMPARE(ui->cmbModel->count(), 0);
}

void tst_ServerSiteDlg::hostModeFromRecord_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<bool>("ddns");
    QTest::addColumn<QString>("ddnsName");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    // The base record has no host member at all. Each row adds the ones it is about, so the
    // "neither" row can use it as it is.
    const QJsonObject base{{"typeId", "Corvalisten Server"}, {"name", "S"}, {"userId", "admin"}};
    // Works on a copy, so one row's members do not leak into the next. A member that is already in
    // the base would be replaced.
    auto with = [&](const QJsonObject &more) {
        QJsonObject o = base;
        for (auto it = more.begin(); it != more.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    QTest::newRow("DNS name in ipAddr") << with({{"ipAddr", "cam.example.org"}}) << true << "cam.example.org" << ""
                                        << "DDNS Name:";
    // The form of the text decides, not the member it was stored in: a dotted address in ddnsn
    // turns up in the address field, just as a DNS name in ipAddr turns up in the DDNS field in
    // the row above.
    QTest::newRow("dotted ddnsn, no ipAddr") << with({{"ddnsn", "10.1.2.3"}}) << false << "" << "10.1.2.3"
                                             << "IP Address:";
    // With no host at all the editor goes to DDNS mode with both fields empty.
    QTest::newRow("neither") << base << true << "" << "" << "DDNS Name:";
    QTest::newRow("address") << with({{"ipAddr", "10.0.0.9"}}) << false << "" << "10.0.0.9" << "IP Address:";
    QTest::newRow("stored host type wins") << with({{"ipAddr", "10.0.0.9"}, {"ddnsn", "abc"}, {"hostType", 1}})
                                           << true << "abc" << "10.0.0.9" << "DDNS Name:";
}

void tst_ServerSiteDlg::hostModeFromRecord()
{
    QFETCH(QJsonObject, record);
    QFETCH(bool, ddns);
    QFETCH(QString, ddnsName);
    QFETCH(QString, address);
    QFETCH(QString, label);
    QScopedPointer<ServerSiteDlg> dlg(makeDlg(record));
    auto *ui = dlg->form();
    QCOMPARE(ui->chkUseDDNS->isChecked(), ddns);
    QCOMPARE(ui->edtDDNSName->text(), ddnsName);
    QCOMPARE(ui->frmIPAddr->text(), address);
    QCOMPARE(ui->lblHostType->text(), label);
    // The name field and the address field share one place, so exactly one of them is hidden in
    // either mode.
    QCOMPARE(ui->edtDDNSName->isHidden(), !ddns);
    QCOMPARE(ui->frmIPAddr->isHidden(), ddns);
}

void tst_ServerSiteDlg::editKeepsStoredPortsAndUuid()
{
    // The ports differ from the duke defaults 80 and 554, and the stream choice differs from the
    // default "Main". A default written over a stored value while the dialog is being filled would
    // show up in the checks below.
    const QJsonObject rec{{"typeId", "DVR / NVR"}, {"name", "R"}, {"uuid", "{u-1}"}, {"series", "duke"},
                          {"model", "Not listed"}, {"ipAddr", "10.0.0.2"}, {"portId", 8080}, {"rtspPort", 1554},
                          {"userId", "admin"}, {"userPw", "pw"}, {"hostType", 0},
                          {"strmList", QJsonObject{{"streamHi", QJsonObject{{"streamDisp", "Sub"}, {"streamId", "2"}}}}}};
    QScopedPointer<ServerSiteDlg> dlg(makeDlg(rec));
    auto *ui = dlg->form();
    QCOMPARE(ui->cmbModel->currentText(), QStringLiteral("Not listed")); // an unlisted model shows as stored
    QCOMPARE(ui->spnWebPort->value(), 8080);
    QCOMPARE(ui->spnVidPort->value(), 1554);
    QCOMPARE(ui->cmbHighRes->currentText(), QStringLiteral("Sub"));
    // The uuid is checked before and after a rebuild, because buildNode makes the node from the
    // form, where the uuid has no field. It has to be carried over from the stored record.
    QCOMPARE(dlg->node()->uuid(), QStringLiteral("{u-1}"));
    QVERIFY(dlg->buildNode(true));
    QCOMPARE(dlg->node()->uuid(), QStringLiteral("{u-1}"));
    // editing never asks "Site Not Validated"
    tcBoxRecorder boxes;
    dlg->accept();
    QCOMPARE(boxes.titles(), QString());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    // The port and password are read from the node after accept(), so what was stored has gone
    // through the form and come back unchanged.
    QCOMPARE(dlg->node()->webPort(), 8080);
    QCOMPARE(dlg->node()->userPw(), QStringLiteral("pw"));
}

void tst_ServerSiteDlg::editStartsFromStoredRecord_data()
{
    QTest::addColumn<QJsonObject>("row");
    tsHostInfo h;
    h.ipAddr = QStringLiteral("10.0.0.2");
    h.hostType = 0;
    h.portId = 8080;
    h.rtspPort = 1554;
    h.userId = QStringLiteral("admin");
    h.userPw = QStringLiteral("pw");
    tsHostInfo eric = h;
    eric.portId = 0; // the family has no web port
    tsHostInfo server = h;
    // A server's video port follows its API port, so the stored row must hold 8080 twice. With
    // 1554 left in, an untouched OK would change the row and the comparison would fail.
    server.rtspPort = server.portId;
    // A node that could not be made becomes an empty object here, and the test then fails on its
    // own isEmpty() check instead of crashing while the rows are built.
    const auto row = [](const tpNetNode &n) { return n ? n->toJson() : QJsonObject(); };
    QTest::newRow("duke recorder") << row(tnStoredDevices::make("duke", "NVR1", h, "Duke B"));
    QTest::newRow("eric recorder") << row(tnStoredDevices::make("eric", "NVR1", eric, "Eric 16"));
    // a model the editor's list does not hold, or none: the first listed is "Duke A"
    QTest::newRow("duke recorder, model not listed") << row(tnStoredDevices::make("duke", "NVR1", h, "Duke Z"));
    QTest::newRow("duke recorder without model") << row(tnStoredDevices::make("duke", "NVR1", h, ""));
    QTest::newRow("eric recorder without model") << row(tnStoredDevices::make("eric", "NVR1", eric, ""));
    QTest::newRow("eric recorder, a duke model's name") << row(tnStoredDevices::make("eric", "NVR1", eric, "Duke A"));
    QTest::newRow("server with a site") << row(tnStoredDevices::make("server", "NVR1", server));
    QTest::newRow("IP camera") << row(tnStoredDevices::make("camera", "NVR1", h));
    QTest::newRow("ONVIF camera") << row(tnStoredDevices::make("onvif", "NVR1", h));
    // Of these rows this one has a stored stream choice that is not the editor's default: the high
    // stream is the middle one, not the largest.
    QTest::newRow("ONVIF camera with profiles") << onvifRow("ThirdStream", "SubStream");
}

// An untouched OK gives back the stored record as it is; a new name changes the name alone, and a
// device's channels and sites go with it under the new name.
void tst_ServerSiteDlg::editStartsFromStoredRecord()
{
    QFETCH(QJsonObject, row);
    QVERIFY(!row.isEmpty());
    const QString name = row.value("name").toString();
    QString type = row.value("typeId").toString();
    // A second node is read straight from the row, apart from the dialog, to give the source ids
    // as they were before the rename.
    const tpNetNode stored = NetNode::createNodeFromJson(nodeTypeIndex(type), row);
    QVERIFY(stored);
    tcBoxRecorder boxes;
    {
        QScopedPointer<ServerSiteDlg> dlg(makeDlg(row));
        dlg->accept();
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(differences(dlg->node()->toJson(), row).join("; "), QString());
    }
    QScopedPointer<ServerSiteDlg> dlg(makeDlg(row));
    dlg->form()->edtSiteName->setText("Renamed");
    dlg->accept();
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(boxes.titles(), QString());
    const QStringList before = tnStoredDevices::sourceIds(stored);
    QStringList renamed;
    // A source id begins with the device's name. For "NVR1" the first four characters are replaced
    // by "Renamed" and the rest is kept; an id that is just the name becomes "Renamed". The lists
    // are compared in order, so a channel may not change its place either.
    for (const QString &id : before)
        renamed << (id == name ? QStringLiteral("Renamed") : "Renamed" + id.mid(name.size()));
    QCOMPARE(tnStoredDevices::sourceIds(dlg->node()), renamed);
    QJsonObject expected = row;
    QJsonObject got = dlg->node()->toJson();
    QCOMPARE(got.value("name").toString(), QStringLiteral("Renamed"));
    // The uuid must survive a rename, since it is what still ties the renamed device to its stored
    // record.
    QCOMPARE(got.value("uuid"), row.value("uuid"));
    // These members carry the device's name, or the names of its sites and channels, and rightly
    // differ after a rename. They are taken out of both records so that any other difference
    // shows; the channels and sites were compared through their source ids above.
    for (const char *key : {"name", "sites", "chInfo"}) {
        expected.remove(key);
        got.remove(key);
    }
    QCOMPARE(differences(got, expected).join("; "), QString());
}

void tst_ServerSiteDlg::storedModelShownAsStored_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("entries");
    // The sorted list as the box holds it without a stored record. An entry for an unlisted model
    // is added behind it, so the listed ones keep their places.
    const QStringList listed{"Duke A", "Duke B", "Eric 16", "Tank Q"};
    QTest::newRow("listed") << "duke" << "Duke B" << "Duke B" << listed;
    QTest::newRow("not listed") << "duke" << "Duke Z" << "Duke Z" << listed + QStringList{"Duke Z"};
    // With no model stored the box shows the family in brackets. That text is for display and must
    // not be written back as a model.
    QTest::newRow("none") << "eric" << "" << "(eric)" << listed + QStringList{"(eric)"};
    // "Duke A" is listed under duke, but this record says eric. It therefore gets a second entry
    // with the same text, and only the index or the family tells the two apart.
    QTest::newRow("listed for another family") << "eric" << "Duke A" << "Duke A" << listed + QStringList{"Duke A"};
}

// A recorder's stored model shows in the model box, an entry of its own when the list does not
// hold it; the stored series and model stay until the operator picks a model, and picking the
// stored entry again gives them back.
void tst_ServerSiteDlg::storedModelShownAsStored()
{
    QFETCH(QString, series);
    QFETCH(QString, model);
    QFETCH(QString, shown);
    QFETCH(QStringList, entries);
    tsHostInfo h;
    h.ipAddr = QStringLiteral("10.0.0.2");
    h.hostType = 0;
    // The eric family has no web port, so its record is stored with 0, as in the rows of
    // editStartsFromStoredRecord.
    h.portId = series == "eric" ? 0 : 80;
    h.rtspPort = 1554;
    h.userId = QStringLiteral("admin");
    const tpNetNode stored = tnStoredDevices::make(series, "NVR1", h, model);
    QVERIFY(stored);
    QScopedPointer<ServerSiteDlg> dlg(makeDlg(stored->toJson()));
    auto *ui = dlg->form();
    QCOMPARE(items(ui->cmbModel), entries);
    QCOMPARE(ui->cmbModel->currentText(), shown);
    QCOMPARE(dlg->series(), series);
    // modelText() is the stored model, not the shown text: in the "none" row the box reads
    // "(eric)" while this is empty.
    QCOMPARE(dlg->modelText(), model);
    QVERIFY(!ui->cmbModel->isHidden());
    // The place is remembered by index because the text can occur twice. Looking up "Duke A" by
    // text would find the duke entry at 0 instead of the stored eric one at 4.
    const int storedAt = ui->cmbModel->currentIndex();

    ui->cmbModel->setCurrentText("Duke B");
    // A pick by the operator takes the family from the chosen entry, so an eric record turns into
    // a duke node here.
    QCOMPARE(dlg->series(), QStringLiteral("duke"));
    QCOMPARE(dlg->node()->series(), QStringLiteral("duke"));
    QCOMPARE(dlg->node()->toJson().value("model").toString(), QStringLiteral("Duke B"));
    // Going back to the stored entry must restore family, model and source ids together, even
    // though a node of another family was built in between.
    ui->cmbModel->setCurrentIndex(storedAt);
    QCOMPARE(dlg->node()->series(), series);
    QCOMPARE(dlg->node()->toJson().value("model").toString(), model);
    QCOMPARE(tnStoredDevices::sourceIds(dlg->node()), tnStoredDevices::sourceIds(stored));
}

void tst_ServerSiteDlg::validation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("host"); // 0 address, 1 DDNS, 2 QR code
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<int>("webPort");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("valid") << "New" << 0 << "10.0.0.1" << 7314 << "admin" << "" << "";
    QTest::newRow("blank name") << "   " << 0 << "10.0.0.1" << 7314 << "admin" << "Name Required"
                                << "Please provide a valid name.";
    QTest::newRow("taken name") << "Taken" << 0 << "10.0.0.1" << 7314 << "admin" << "Duplicate Name"
                                << "Please provide a unique name.";
    QTest::newRow("bad prefix") << "New" << 1 << "a/b" << 7314 << "admin" << "DDNS prefix Error"
                                << "Please provide a valid DDNS prefix.";
    // Seven and eight characters are the two sides of the length rule for a QR code.
    QTest::newRow("QR code 7") << "New" << 2 << "1234567" << 7314 << "admin" << "QR Code Error"
                               << "Please provide a valid QR Code.";
    QTest::newRow("QR code 8") << "New" << 2 << "12345678" << 7314 << "admin" << "" << "";
    QTest::newRow("no address") << "New" << 0 << "" << 7314 << "admin" << "IP Address Required"
                                << "Please provide a valid IP Address.";
    // A port of 0 shows as "auto". It is refused together with an address and accepted with a DDNS
    // name, as the next row shows.
    QTest::newRow("auto port") << "New" << 0 << "10.0.0.1" << 0 << "admin" << "Port Required"
                               << "Please provide a valid port.";
    QTest::newRow("auto port with DDNS") << "New" << 1 << "abc" << 0 << "admin" << "" << "";
    QTest::newRow("no user") << "New" << 0 << "10.0.0.1" << 7314 << "" << "ID Required"
                             << "Please provide a valid user ID.";
}

void tst_ServerSiteDlg::validation()
{
    QFETCH(QString, name);
    QFETCH(int, host);
    QFETCH(QString, hostText);
    QFETCH(int, webPort);
    QFETCH(QString, user);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // The device is inserted once and may still be stored when the next row runs; inserting the
    // name again would not be a fresh case.
    if (gpSettingsDb->isNameFree("Taken"))
        QVERIFY(gpSettingsDb->insert(NetNode::createNode(eNodeCQServer, cqLoopbackHost(1), "Taken", "")));
    tcBoxRecorder boxes;
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    ui->edtSiteName->setText(name);
    // The QR code box is enabled for the tank family, which has no node here. Enabling it by hand
    // on the default server type lets validate() reach the QR code rule with a node in place.
    if (host == 2) {
        ui->chkUseQRCode->setEnabled(true);
        ui->chkUseQRCode->setChecked(true);
        ui->edtQRCode->setText(hostText);
    } else if (host == 1) {
        ui->chkUseDDNS->setChecked(true);
        ui->edtDDNSName->setText(hostText);
    } else {
        ui->frmIPAddr->setText(hostText);
    }
    ui->spnWebPort->setValue(webPort);
    ui->edtUserID->setText(user);
    // An empty title in the row stands for valid input, so validate() must return true exactly
    // when no message is expected.
    QCOMPARE(dlg->validate(), title.isEmpty());
    // The title must be the only one, so validate() stops at the first rule that fails instead of
    // showing one box after the other.
    QCOMPARE(boxes.titles(), title);
    if (!title.isEmpty()) {
        QCOMPARE(boxes.seen.at(0).strText, text);
        QCOMPARE(boxes.seen.at(0).eIcon, QMessageBox::Critical);
    }
}

void tst_ServerSiteDlg::ddnsPrefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("ok");
    // 32 characters are the longest prefix allowed, and the next row is one over.
    QTest::newRow("32 chars") << QString(32, 'a') << true;
    QTest::newRow("33 chars") << QString(33, 'a') << false;
    QTest::newRow("all kinds") << "Ab9.-_~" << true;
    QTest::newRow("inner space") << "ab cd" << false;
    QTest::newRow("slash") << "ab/cd" << false;
    // Spaces around the prefix do not count, while one inside it makes it invalid.
    QTest::newRow("outer spaces") << "  abc " << true;
    // The two escaped bytes are one letter in UTF-8, so the rule takes letters outside ASCII too,
    // not just a to z.
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("kamera\xc3\xa9") << true;
    QTest::newRow("empty") << "" << false;
}

void tst_ServerSiteDlg::ddnsPrefix()
{
    QFETCH(QString, prefix);
    QFETCH(bool, ok);
    // The rule is a static function of the text alone, so no dialog is needed.
    QCOMPARE(ServerSiteDlg::isValidDdnsPrefix(prefix), ok);
}

void tst_ServerSiteDlg::lowStreamRules()
{
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    ui->cmbSiteType->setCurrentText("IP Camera");
    // The low box offers each stream except the chosen high one, with "None" at the end. Here the
    // high stream is "Main".
    QCOMPARE(items(ui->cmbLowRes), (QStringList{"Sub1", "Sub2", "None"}));
    ui->cmbLowRes->setCurrentText("Sub2");
    // a high choice offers every other stream as low and keeps the low one when still offered
    ui->cmbHighRes->setCurrentIndex(1);
    // With "Sub1" now high, "Main" moves into the low list and "Sub1" leaves it. "Sub2" is offered
    // before and after, so it stays chosen.
    QCOMPARE(items(ui->cmbLowRes), (QStringList{"Main", "Sub2", "None"}));
    QCOMPARE(ui->cmbLowRes->currentText(), QStringLiteral("Sub2"));
    // a low choice leaves the high one alone
    ui->cmbLowRes->setCurrentText("Main");
    QCOMPARE(ui->cmbHighRes->currentText(), QStringLiteral("Sub1"));
    ui->cmbLowRes->setCurrentText("Sub2");
    // Back to "Main" as high: the low list is built again, and the choice has to survive that as
    // well.
    ui->cmbHighRes->setCurrentIndex(0);
    QCOMPARE(ui->cmbLowRes->currentText(), QStringLiteral("Sub2"));
    // "None" while the high box is on its first entry moves it to the second
    ui->cmbLowRes->setCurrentText("None");
    QCOMPARE(ui->cmbHighRes->currentIndex(), 1);
    // The high box moved from "Main" to "Sub1", so the low list was rebuilt around the new high
    // stream.
    QCOMPARE(items(ui->cmbLowRes), (QStringList{"Main", "Sub2", "None"}));
    // Stream ids count from 1, so "Sub1" at index 1 has the id 2, and "None" is the empty id.
    QCOMPARE(dlg->streamList().streamHi.streamId, QStringLiteral("2"));
    QVERIFY(dlg->streamList().streamLo.streamId.isEmpty());
}

// An ONVIF camera's streams come smallest first. Without a stored choice it gets the largest
// for large tiles and the smallest for the others; a stored choice is shown as stored, and OK
// on an untouched editor writes the row as it was.
void tst_ServerSiteDlg::onvifStreamBoxes_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QStringList>("lowItems");
    // The one row without a stored choice. The editor fills in the largest and the smallest, so
    // the record it writes cannot equal the one it was given.
    QTest::newRow("no stored choice") << onvifRow("", "") << kMain.label() << kSub.label()
                                      << QStringList({kSub.label(), kThird.label(), "None"});
    QTest::newRow("largest and smallest") << onvifRow("MainStream", "SubStream") << kMain.label() << kSub.label()
                                          << QStringList({kSub.label(), kThird.label(), "None"});
    // A stored pair whose low stream is larger than its high one is shown as it is. The largest
    // and smallest rule must not be applied to a choice that was already made.
    QTest::newRow("middle and largest") << onvifRow("ThirdStream", "MainStream") << kThird.label() << kMain.label()
                                        << QStringList({kSub.label(), kMain.label(), "None"});
    QTest::newRow("largest, no low") << onvifRow("MainStream", "None") << kMain.label() << "None"
                                     << QStringList({kSub.label(), kThird.label(), "None"});
}

void tst_ServerSiteDlg::onvifStreamBoxes()
{
    QFETCH(QJsonObject, row);
    QFETCH(QString, high);
    QFETCH(QString, low);
    QFETCH(QStringList, lowItems);
    QScopedPointer<ServerSiteDlg> dlg(makeDlg(row));
    auto *ui = dlg->form();
    // The high box lists the streams from small to large, so the default for large tiles is the
    // last entry, unlike a camera's "Main", which comes first.
    QCOMPARE(items(ui->cmbHighRes), QStringList({kSub.label(), kThird.label(), kMain.label()}));
    QCOMPARE(ui->cmbHighRes->currentText(), high);
    QCOMPARE(ui->cmbLowRes->currentText(), low);
    QCOMPARE(items(ui->cmbLowRes), lowItems);
    dlg->accept();
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    const tsStreamList chosen = dlg->node()->streamList();
    QCOMPARE(chosen.streamHi.streamDisp, high);
    QCOMPARE(chosen.streamLo.streamDisp, low);
    // "None" is stored with its display text but an empty id. The id is what tells that there is
    // no low stream.
    QCOMPARE(chosen.streamLo.streamId.isEmpty(), low == "None");
    // A row with a stored choice has to come back byte for byte. The row without one is left out
    // here because the editor has just added a choice to it.
    if (!tsStreamList::fromJson(row.value("strmList").toObject()).isEmpty())
        QCOMPARE(QJsonDocument(dlg->node()->toJson()).toJson(QJsonDocument::Compact),
                 QJsonDocument(row).toJson(QJsonDocument::Compact));
}

// "Check Site" on a camera that lists 640x360, 1280x720 and 1920x1080 (in its own order), added
// new or stored without a choice, then OK: large tiles get 1920x1080, the others 640x360.
void tst_ServerSiteDlg::onvifCheckTakesLargestAndSmallest_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("new camera") << false;
    QTest::newRow("stored without a choice") << true;
}

void tst_ServerSiteDlg::onvifCheckTakesLargestAndSmallest()
{
    QFETCH(bool, stored);
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    // The peer serves one path per stream token, and the fake camera is told its port. The test
    // can therefore play whichever stream the editor picks.
    tcGstRtspPeer rtsp;
    QVERIFY2(rtsp.start({"--path", "/MainStream", "--also-path", "/SubStream", "--also-path", "/ThirdStream"}),
             rtsp.output().constData());
    tcFakeCamera cam;
    QJsonArray profiles;
    // The camera lists its profiles as Main, Sub, Third, which is not size order, so the editor
    // has to do the sorting itself.
    for (const tsCamStream &c : {kMain, kSub, kThird})
        profiles.append(QJsonArray{c.token, c.token, c.width, c.height, "H264"});
    QVERIFY(cam.start({{"profiles", profiles}, {"rtsp_port", rtsp.port()}}));
    auto conn = QSharedPointer<Connections>::create();
    tcBoxRecorder boxes;
    QJsonObject row;
    if (stored) {
        // The stored row holds the fixed port 8080, which is replaced by the port that the fake
        // camera got.
        row = onvifRow("", "");
        row.insert("portId", cam.port());
    }
    QScopedPointer<ServerSiteDlg> dlg(makeDlg(row, conn));
    auto *ui = dlg->form();
    if (!stored) {
        // The type is picked before the fields are filled, as the type change would otherwise put
        // its own default over the camera's port.
        ui->cmbSiteType->setCurrentText("Tarvo 2.0/Onvif Camera");
        fillValid(ui, "Yard", cam.port());
    }
    QTest::mouseClick(ui->btnCheckSite, Qt::LeftButton);
    // The check runs through the event loop, so the test waits for the dialog to leave its testing
    // state and does not rely on a fixed delay.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->isTesting(), kWaitMs);
    // On a failure the text of the first box is printed. value(0) gives an empty record when there
    // was no box, where at(0) would stop the run.
    QVERIFY2(boxes.titles() == QStringLiteral("Test Complete"), qPrintable(boxes.seen.value(0).strText));
    QCOMPARE(ui->cmbHighRes->currentText(), kMain.label());
    QCOMPARE(ui->cmbLowRes->currentText(), kSub.label());
    dlg->accept();
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    // The choice is read from the written record and not from the boxes, because the record is
    // what the viewer loads later.
    const QJsonObject written = dlg->node()->toJson();
    const tsStreamList chosen = tsStreamList::fromJson(written.value("strmList").toObject());
    QCOMPARE(chosen.streamHi, tsStreamRef(kMain.label(), "MainStream"));
    QCOMPARE(chosen.streamLo, tsStreamRef(kSub.label(), "SubStream"));
    // All three streams are stored, not just the chosen two, so the boxes can offer them the next
    // time the editor opens.
    QCOMPARE(written.value("streams").toArray().size(), 3);
}

void tst_ServerSiteDlg::checkServer_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::newRow("right password") << "secret" << "Test Complete" << "Received 2 sites from Srv"
                                    << " PASS: Received 2 sites from Srv";
    // A failed test leaves the result label empty; the reason is given in the message box alone.
    QTest::newRow("wrong password") << "wrong" << "Test Failed" << "Invalid user name or password" << "";
}

void tst_ServerSiteDlg::checkServer()
{
    QFETCH(QString, password);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, label);
    if (!mnCqPort)
        CQ_SKIP_PEER("lighttpd with CGI and TLS modules is not installed");
    auto conn = QSharedPointer<Connections>::create();
    // The manager gives up after 10 seconds and the wait below lasts 15, so a timeout is reported
    // by the dialog before the wait itself runs out.
    conn->setTestTimeoutMs(10000);
    tcBoxRecorder boxes;
    QScopedPointer<ServerSiteDlg> dlg(makeDlg({}, conn));
    auto *ui = dlg->form();
    fillValid(ui, "Srv", mnCqPort, password);
    QTest::mouseClick(ui->btnCheckSite, Qt::LeftButton);
    // These checks run straight after the click, before the event loop can deliver an answer.
    // During a test both "Check Site" and OK are disabled, so a second test or an early accept
    // cannot get in between.
    QVERIFY(dlg->isTesting());
    QCOMPARE(ui->lblTestResult->text(), QStringLiteral("Connecting..."));
    QVERIFY(!ui->btnCheckSite->isEnabled());
    QVERIFY(!ui->bboxBottom->button(QDialogButtonBox::Ok)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->isTesting(), 15000);
    QCOMPARE(boxes.titles(), title);
    QCOMPARE(boxes.seen.at(0).strText, text);
    QCOMPARE(ui->lblTestResult->text(), label);
    // Only a passed test marks the site as validated, and accept() skips its question on that
    // mark.
    QCOMPARE(dlg->isValidated(), label.startsWith(" PASS"));
    QVERIFY(ui->btnCheckSite->isEnabled());
    QVERIFY(ui->bboxBottom->button(QDialogButtonBox::Ok)->isEnabled());
    // a late report of the manager reaches no idle dialog
    emit conn->sig_testComplete("late", false);
    // The count is still 1: the signal sent while no test was running opened no second box.
    QCOMPARE(boxes.seen.size(), 1);
}

void tst_ServerSiteDlg::checkCameraAgainstRtspPeer()
{
    if (!tcGstRtspPeer::available())
        CQ_SKIP_PEER("GStreamer RTSP peer not available");
    tcGstRtspPeer peer;
    // the test plays the camera's low stream: "Sub1", id 2
    QVERIFY2(peer.start({"--path", "/StdCh2", "--auth", "digest"}), peer.output().constData());
    auto conn = QSharedPointer<Connections>::create();
    tcBoxRecorder boxes;
    QScopedPointer<ServerSiteDlg> dlg(makeDlg({}, conn));
    auto *ui = dlg->form();
    ui->cmbSiteType->setCurrentText("IP Camera");
    fillValid(ui, "Cam", 80);
    // The peer chooses its own port, so it replaces the default 554. This comes after the type
    // change, which writes the defaults.
    ui->spnVidPort->setValue(peer.port());
    // The default low stream is "Sub2". Without this line the test would ask for a path that the
    // peer does not serve.
    ui->cmbLowRes->setCurrentText("Sub1");
    QTest::mouseClick(ui->btnCheckSite, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->isTesting(), 25000);
    QVERIFY2(boxes.titles() == QStringLiteral("Test Complete"), qPrintable(boxes.seen.value(0).strText));
    QCOMPARE(ui->lblTestResult->text(), QStringLiteral(" PASS: Video Received from Cam"));
    // a passed test: a new device is accepted without the question
    dlg->accept();
    // The one box is the test's own "Test Complete"; accept() added no question to it.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->node()->rtspPort(), int(peer.port()));
    QCOMPARE(dlg->node()->streamList().streamHi.streamId, QStringLiteral("1"));
    QCOMPARE(dlg->node()->streamList().streamLo.streamId, QStringLiteral("2"));
}

// Seen: after a test the focus is back on "Check Site", not on Cancel, so Enter keeps the editor.
void tst_ServerSiteDlg::enterAfterCheckKeepsEditor()
{
    auto conn = QSharedPointer<Connections>::create();
    // The limit is far longer than this test takes, so no timeout report can come between the
    // steps. The result is sent by hand below.
    conn->setTestTimeoutMs(60000);
    tcBoxRecorder boxes;
    QScopedPointer<ServerSiteDlg> dlg(makeDlg({}, conn));
    auto *ui = dlg->form();
    // No server is needed here, and port 1 merely satisfies the rule that a port must be given.
    fillValid(ui, "Srv", 1);
    QSignalSpy finished(dlg.data(), &QDialog::finished);
    dlg->show();
    // Keyboard focus belongs to the active window, so focusWidget() would tell nothing before the
    // dialog is active.
    QApplication::setActiveWindow(dlg.data());
    QVERIFY(QTest::qWaitForWindowActive(dlg.data()));
    QTest::mouseClick(ui->btnCheckSite, Qt::LeftButton);
    QVERIFY(dlg->isTesting());
    emit conn->sig_testComplete("Received 2 sites from Srv", true);
    QVERIFY(!dlg->isTesting());
    QWidget *cancel = ui->bboxBottom->button(QDialogButtonBox::Cancel);
    // The focus may come back through the event loop, so the test waits until some widget has it
    // before asking which one.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != nullptr, 5000);
    QVERIFY2(QApplication::focusWidget() != cancel, "the focus stayed on Cancel");
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(ui->btnCheckSite));
    // The key goes to whatever widget really has the focus. Had that been Cancel, Return would
    // have closed the dialog and the spy would hold an entry.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(finished.isEmpty());
    QVERIFY(dlg->isVisible());
    QVERIFY(dlg->isTesting()); // Enter ran the test again
    // Enter started a second test, which is ended here so that none is running when the dialog and
    // then the manager are destroyed.
    conn->cancelTest();
}

// Seen: at the dialog's smallest size both port boxes still hold five digits.
void tst_ServerSiteDlg::portBoxesShowFiveDigits()
{
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    ui->cmbSiteType->setCurrentText("IP Camera");
    // 65535 is the highest port number, so no valid port needs more digits.
    ui->spnWebPort->setValue(65535);
    ui->spnVidPort->setValue(33029);
    dlg->show();
    dlg->resize(dlg->minimumSize());
    QVERIFY(QTest::qWaitForWindowExposed(dlg.data()));
    // The window system may apply the new size later, so the widths are measured once the dialog
    // really has it.
    QTRY_COMPARE_WITH_TIMEOUT(dlg->size(), dlg->minimumSize(), 5000);
    // Two checks per box: it is at least as wide as its own size hint, and the line edit inside
    // it, without the arrows and frame, is wider than the drawn text.
    for (QSpinBox *box : {ui->spnWebPort, ui->spnVidPort}) {
        QVERIFY2(box->width() >= box->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                        .arg(box->objectName()).arg(box->width()).arg(box->sizeHint().width())));
        const QLineEdit *edit = box->findChild<QLineEdit *>();
        QVERIFY(edit);
        QVERIFY(edit->width() > edit->fontMetrics().horizontalAdvance(edit->text()));
    }
    // The picture is written when the variable names a folder; without it the test just measures.
    const QString out = qEnvironmentVariable("CQ_SHOT_DIR");
    if (!out.isEmpty())
        QVERIFY(dlg->grab().save(out + "/serversitedlg-ports.png"));
}

void tst_ServerSiteDlg::acceptAsksWhenNotValidated()
{
    tcBoxRecorder boxes;
    // The recorder answers the box in place of an operator, first with No, which is also the
    // default button that is checked below.
    boxes.answer = QMessageBox::No;
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    fillValid(ui, "Fresh", 7314);
    dlg->accept();
    QCOMPARE(boxes.titles(), QStringLiteral("Site Not Validated"));
    QCOMPARE(boxes.seen.at(0).strText,
             QStringLiteral("You have not successfully validated information for this site. Are you sure you want to exit?"));
    QCOMPARE(boxes.seen.at(0).eDefault, QMessageBox::No);
    // Rejected is also the result of a dialog that has not finished, so with No the editor stays
    // open and keeps what was typed.
    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    QCOMPARE(ui->edtSiteName->text(), QStringLiteral("Fresh"));
    // The same dialog is accepted again with Yes, which shows that the first refusal left it
    // usable.
    boxes.answer = QMessageBox::Yes;
    dlg->accept();
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->node()->name(), QStringLiteral("Fresh"));
    QCOMPARE(dlg->node()->hostInfo().ipAddr, QStringLiteral("127.0.0.1"));
    QCOMPARE(dlg->node()->webPort(), 7314);
    QCOMPARE(dlg->node()->rtspPort(), 7314); // a server's video port follows its API port
}

void tst_ServerSiteDlg::addUnderLayoutName_data()
{
    // The devices whose first sources the stored layout "Yard" holds ("-": removed from the settings
    // since), and whether a device may be added as "Yard".
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<bool>("accepted");
    // An entry is the device kind and its name with a space between; the test splits it there.
    QTest::newRow("another camera's layout") << QStringList{"camera CamZ"} << false;
    // An empty layout belongs to no removed device, so its name counts as taken.
    QTest::newRow("a layout without sources") << QStringList{} << false;
    QTest::newRow("a removed camera's own layout") << QStringList{"camera Yard-"} << true;
    QTest::newRow("a removed recorder's own layout") << QStringList{"duke Yard-"} << true;
    // One cell of another device is enough to refuse the name, even next to cells of the removed
    // "Yard".
    QTest::newRow("a removed camera's layout with another camera") << QStringList{"camera Yard-", "camera CamZ"}
                                                                   << false;
}

// Adding a device under a stored layout's name, as the settings file holds it after a restart: refused
// with "Layout Name Taken" (that layout would follow the device's renames), unless the layout holds
// nothing but cells of a removed device of that name, which the added device takes back.
void tst_ServerSiteDlg::addUnderLayoutName()
{
    QFETCH(QStringList, devices);
    QFETCH(bool, accepted);
    // A row before this one may have left these devices and the layout in the settings. They are
    // cleared first, because inserting a name that is still taken would fail the setup.
    for (const QString &name : {QStringLiteral("Yard"), QStringLiteral("CamZ")})
        if (const tpNetNode old = gpSettingsDb->findNode(name))
            QVERIFY(gpSettingsDb->removeNode(old->typeName(), name, old->uuid()));
    gpSettingsDb->layoutsMap()->remove("Yard");
    QVERIFY(gpSettingsDb->saveLayouts());

    LayoutRecord layout(2, 2, 1, "Yard");
    QList<tpNetNode> removed;
    // The counter runs on across the devices, so the sources of a second device do not overwrite
    // those of the first.
    int cell = 0;
    for (const QString &d : devices) {
        const QStringList parts = d.split(' ');
        QString name = parts.at(1);
        // "Yard-" becomes the name "Yard" and is marked as gone, while "CamZ" keeps its full name.
        const bool gone = name.endsWith('-');
        name.chop(gone ? 1 : 0);
        const tpNetNode node = tnStoredDevices::make(parts.at(0), name, cqLoopbackHost(9));
        QVERIFY(node && gpSettingsDb->insert(node));
        // A camera has no channels and puts its one video node into the layout; a recorder puts in
        // all its channels.
        const QList<tpVideoNode> sources =
            node->channels().isEmpty() ? QList<tpVideoNode>{node->videoNode(0, 0)} : node->channels().values();
        for (const tpVideoNode &source : sources)
            layout.setSource(0, cell++, source);
        if (gone)
            removed << node;
    }
    QVERIFY(gpSettingsDb->addLayout(layout));
    // The devices go after the layout was stored with their sources. The layout then holds cells
    // whose device is no longer in the settings, which is the state this test is about.
    for (const tpNetNode &node : qAsConst(removed))
        QVERIFY(gpSettingsDb->removeNode(node->typeName(), node->name(), node->uuid()));
    // Opening again reads the settings back, so validate() works on the stored layout and not on
    // objects left over from the setup.
    mDb.open(); // what the next start reads

    tcBoxRecorder boxes;
    boxes.answer = QMessageBox::Yes;
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    // The added device is of the default server type in all rows, though the removed one was a
    // camera or a recorder. The name alone decides whether the layout is its own.
    fillValid(dlg->form(), "Yard", 7314);
    QCOMPARE(dlg->validate(), accepted);
    if (accepted) {
        QCOMPARE(boxes.titles(), QString());
    } else {
        QCOMPARE(boxes.titles(), QStringLiteral("Layout Name Taken"));
        QCOMPARE(boxes.seen.at(0).strText, QStringLiteral("A layout named \"Yard\" exists already: a device cannot "
                                                          "take another layout's name. Please provide another name."));
    }
}

void tst_ServerSiteDlg::locatedDevices_data()
{
    QTest::addColumn<QString>("modelType");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("modelText");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("web");
    QTest::addColumn<int>("video");
    // "X-1" is not in the list, so the family picks its model, "Eric 16". The located web port
    // 8081 is dropped, as this family has none, and the video port 6000 is taken.
    QTest::newRow("eric by family") << "DVR / NVR" << "eric" << "X-1" << "DVR / NVR" << "Eric 16" << 0 << 6000;
    // The model text is listed and is chosen itself. Here the web port 8081 is taken, while the
    // video port stays at the default 554.
    QTest::newRow("duke by text") << "DVR / NVR" << "duke" << "Duke B" << "DVR / NVR" << "Duke B" << 8081 << 554;
    // The reverse of the duke row: the web port stays at 80 and the located video port 6000 is
    // taken.
    QTest::newRow("IP camera") << "IP Camera" << "ONSIP" << "" << "IP Camera" << "" << 80 << 6000;
}

void tst_ServerSiteDlg::locatedDevices()
{
    QFETCH(QString, modelType);
    QFETCH(QString, family);
    QFETCH(QString, modelText);
    QFETCH(QString, type);
    QFETCH(QString, model);
    QFETCH(int, web);
    QFETCH(int, video);
    auto site = tpLocatedSite::create();
    site->mstrName = "Found";
    site->msModelType = modelType;
    site->msModelName = family;
    site->msModelText = modelText;
    site->mstrIP = "10.9.8.7";
    site->mnHttpPort = 8081;
    site->mnRtspPort = 6000;
    // The locator is a static function that the button calls, replaced here by one that returns
    // the prepared site at once. The capture keeps that site alive while the function is set.
    ServerSiteDlg::setLocator([site](QWidget *) { return site; });
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    // DDNS mode is switched on first, so the test sees that a located device, which comes with an
    // address, switches it off again.
    ui->chkUseDDNS->setChecked(true);
    QVERIFY(ui->btnSiteLocate->isEnabled());
    QTest::mouseClick(ui->btnSiteLocate, Qt::LeftButton);
    // The locator is shared by all dialogs, so it is reset before the first check that could end
    // this test early.
    ServerSiteDlg::setLocator(nullptr);
    QCOMPARE(ui->edtSiteName->text(), QStringLiteral("Found"));
    QCOMPARE(dlg->typeText(), type);
    // The camera row names no model, because the model box plays no part for that type.
    if (!model.isEmpty())
        QCOMPARE(ui->cmbModel->currentText(), model);
    QVERIFY(!ui->chkUseDDNS->isChecked());
    QCOMPARE(ui->frmIPAddr->text(), QStringLiteral("10.9.8.7"));
    QCOMPARE(ui->spnWebPort->value(), web);
    QCOMPARE(ui->spnVidPort->value(), video);
    QCOMPARE(dlg->node()->typeName(), type);
}

// Seen: the dialog under a display, saved as a picture for review.
void tst_ServerSiteDlg::screenshot()
{
    QScopedPointer<ServerSiteDlg> dlg(makeDlg());
    auto *ui = dlg->form();
    fillValid(ui, "Head office", 7314);
    // The type is changed after the fields were filled, so the port box shows the duke default and
    // not the 7314 entered above.
    ui->cmbSiteType->setCurrentText("DVR / NVR");
    ui->cmbModel->setCurrentText("Duke B");
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.data()));
    // The dialog is on screen here, so isVisible() can be used; it also needs the parents to be
    // shown, unlike the isHidden() checks in the other tests.
    QVERIFY(ui->cmbModel->isVisible());
}

// Creates the application object and runs the test slots in the order of their declaration. The
// moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(tst_ServerSiteDlg)
#include "tst_serversitedlg.moc"
