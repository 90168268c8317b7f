// The ONVIF configuration dialog against the fake camera: the node's "Configure" action,
// encoder settings, imaging settings and firmware runs, answered boxes and all.
#include "boxrecorder.h"
#include "constants.h"
#include "fakenodeenv.h"
#include "../onvif/fakeonvifcamera.h"
#include "onvifconfigdlg.h"
#include "onvifconfigregister.h"
#include "onvifconnection.h"
#include "onvifnode.h"
#include "onvifnodetypes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTreeWidget>
#include <QtTest>

namespace {

// A connection manager that knows the connections it was given.
class tcMapConnections : public tcFakeConnections
{
public:
    // QMap::value gives a null pointer for a name that isn't in the map, and connectionGone relies
    // on that to stand for a lost connection.
    QSharedPointer<HttpConnection> getConnection(const QString &astrName) const override { return mMap.value(astrName); }
    // Keyed by node name and public, so that a test can add or remove a connection while a dialog
    // is open. The map holds a shared reference of its own, so an entry left here would keep a
    // connection alive after its camera is deleted.
    QMap<QString, QSharedPointer<HttpConnection>> mMap;
};

// One fake camera with the node and connection that talk to it. Members are destroyed in reverse
// order: the connection's reference goes first, then the node's, and the fake server last, so the
// order of declaration matters here.
struct tsCamera
{
    tcFakeCamera fake;
    QSharedPointer<tcOnvifNode> node;
    QSharedPointer<tcOnvifConnection> conn;
    // The body of the last request of that kind the camera logged, empty when none was.
    QString lastBody(const QString &astrOp) const
    {
        // The fake keeps a file per operation name. A file that can't be opened gives the same
        // empty string as a missing one, which verifyParts reports as "no request logged".
        QFile file(fake.path(astrOp + QStringLiteral(".xml")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// Checks a request body for texts it must and must not hold. QVERIFY2 returns from this function
// alone, so a caller that has more to do afterwards must look at QTest::currentTestFailed() and
// return itself.
void verifyParts(const QString &astrBody, const QStringList &alSent, const QStringList &alNotSent)
{
    // This has to come first: an empty body would pass all the checks of the texts that must not
    // be there.
    QVERIFY2(!astrBody.isEmpty(), "no request logged");
    for (const QString &part : alSent)
        QVERIFY2(astrBody.contains(part), qPrintable(part + QStringLiteral("\n") + astrBody));
    for (const QString &part : alNotSent)
        QVERIFY2(!astrBody.contains(part), qPrintable(part + QStringLiteral("\n") + astrBody));
}
} // namespace

// Each test builds its own fake cameras and drives the dialog through its widgets, found by object
// name, then compares three places: what the dialog emitted, what the camera logged and what the
// node stored. The node environment and the connection map are shared by all tests, while the
// cameras, the map's entries and the file name hook are reset in cleanup().
class tst_OnvifConfigDlg : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds these slots by name: initTestCase runs once before the tests, cleanupTestCase
    // once after them, and cleanup after each test function, for a data-driven one after each row.
    // A slot ending in _data fills the table for the test of the same name.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void downtimeSentence_data();
    void downtimeSentence();
    void configureAction();
    void videoSettings();
    void videoSettingsFault();
    void imagingSettings();
    void untouchedFieldsKeepTheirValues();
    void untouchedApplySendsWhatWasRead_data();
    void untouchedApplySendsWhatWasRead();
    void unreadPageSendsNothing_data();
    void unreadPageSendsNothing();
    void imagingModesGoBackAsRead_data();
    void imagingModesGoBackAsRead();
    void encodingChangeTakesNewCodecValues_data();
    void encodingChangeTakesNewCodecValues();
    void qualityMovedByOperator_data();
    void qualityMovedByOperator();
    void firmwareRun();
    void firmwareRefused();
    void lateAnswerOfEarlierRun();
    void connectionGone();

private:
    // With abConnect false the connection exists and can be looked up but stays idle. A timeout of
    // 0 leaves the connection's own request timeout in place. The result is null when the fake
    // camera can't start; the object stays owned by mlCameras either way.
    tsCamera *addCamera(const QString &astrName, const QJsonObject &aScenario, bool abConnect = true,
                        int anRequestTimeoutMs = 0);
    // A camera whose connection has finished its query sequence, null when it did not.
    tsCamera *connectedCamera(const QString &astrName, const QJsonObject &aScenario, int anRequestTimeoutMs = 0);
    // The dialog deletes itself on closing, so callers that go on after a close hold it in a
    // QPointer and wait for that to become null.
    tcOnvifConfigDlg *openDialog(tsCamera *apCam);
    // The dialog on its firmware tab, the first camera ticked and a small image chosen.
    tcOnvifConfigDlg *openFirmwareRun(tsCamera *apCam, QTemporaryFile &aImage);
    void click(tcOnvifConfigDlg *apDlg, QDialogButtonBox::StandardButton aeButton);
    // Looks the widget up by object name through the whole tree below apParent. The class has to
    // match too: a widget with the right name but another type also gives null, and the warning
    // puts its name in the test log.
    template <class T> static T *child(QObject *apParent, const char *apName)
    {
        T *w = apParent->findChild<T *>(QLatin1String(apName));
        if (!w)
            qWarning() << "missing" << apName;
        return w;
    }

    // Created in initTestCase and shared by all tests, so state left in it by one test would be
    // seen by the next.
    QScopedPointer<tcFakeNodeEnv> mpEnv;
    // The same object the environment's window holds. Kept here under its concrete type so that
    // tests can reach mMap.
    QSharedPointer<tcMapConnections> mpConnections;
    // Owns the cameras of the running test. cleanup() deletes them, so a pointer returned by
    // addCamera is valid until the test function or data row ends.
    QList<tsCamera *> mlCameras;
};

void tst_OnvifConfigDlg::initTestCase()
{
    registerOnvifNodeTypes();
    registerOnvifConfigDialog();
    mpEnv.reset(new tcFakeNodeEnv(false));
    mpConnections.reset(new tcMapConnections);
    // From here on a lookup by node name through the window ends in the map the tests fill, which
    // is how the dialog finds the connection to send through.
    mpEnv->mWindow.mpConnections = mpConnections;
}

void tst_OnvifConfigDlg::cleanupTestCase() { mpEnv.reset(); }

// Runs after a failed test as well, since a failing QVERIFY just returns from the test function.
// That is why tests don't delete their cameras themselves.
void tst_OnvifConfigDlg::cleanup()
{
    // The map's references go before the cameras are deleted; otherwise the connections would
    // outlive the fake servers and nodes they were made for.
    mpConnections->mMap.clear();
    qDeleteAll(mlCameras);
    mlCameras.clear();
    // The hook is static and firmwareRun installs a lambda that refers to its local temporary
    // file. Left in place, it would refer to a destroyed object in the tests that follow.
    tcOnvifConfigDlg::setFileNameHook(nullptr);
}

tsCamera *tst_OnvifConfigDlg::addCamera(const QString &astrName, const QJsonObject &aScenario, bool abConnect,
                                        int anRequestTimeoutMs)
{
    auto *cam = new tsCamera;
    // Listed before the start is tried, so that cleanup() also frees a camera whose server didn't
    // come up.
    mlCameras << cam;
    if (!cam->fake.start(aScenario))
        return nullptr;
    // The node can't be made earlier: the port is known once the fake server has started.
    cam->node = makeCameraNode(cam->fake.port(), QStringLiteral("admin"), QStringLiteral("secret"), astrName);
    cam->conn.reset(new tcOnvifConnection(cam->node));
    // Set before connecting, so that the shorter limit already holds for the queries made while
    // the connection is set up. The tests with silent operations depend on this.
    if (anRequestTimeoutMs > 0)
        cam->conn->setRequestTimeoutMs(anRequestTimeoutMs);
    mpConnections->mMap.insert(astrName, cam->conn);
    // This just begins the connection; the camera's answers arrive through the event loop. A
    // caller that needs the camera's data must wait for isConnected().
    if (abConnect)
        cam->conn->tryConnect(true);
    return cam;
}

tsCamera *tst_OnvifConfigDlg::connectedCamera(const QString &astrName, const QJsonObject &aScenario,
                                              int anRequestTimeoutMs)
{
    tsCamera *cam = addCamera(astrName, aScenario, true, anRequestTimeoutMs);
    // qWaitFor runs the event loop while it waits, which the fake camera and the connection need
    // to make progress. A camera that didn't start and one that didn't connect within kWaitMs both
    // give null, so callers need a single check.
    return cam && QTest::qWaitFor([cam] { return cam->conn->isConnected(); }, kWaitMs) ? cam : nullptr;
}

tcOnvifConfigDlg *tst_OnvifConfigDlg::openDialog(tsCamera *apCam)
{
    // The dialog is built from the profiles, imaging settings and imaging options the node holds
    // at this moment. Open it after the queries have finished, or its pages have nothing to show.
    auto *dlg = new tcOnvifConfigDlg(apCam->node->mmProfiles, apCam->node->mmImgSettings, apCam->node->mmImgOptions,
                                     apCam->node);
    // Deletion happens through the event loop after the close, not during it. Tests therefore wait
    // with QTRY_VERIFY_WITH_TIMEOUT(!dlg) instead of checking the pointer right after the click.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
    return dlg;
}

// The caller owns the temporary file and must keep it until the run has ended, because
// QTemporaryFile removes the file when it is destroyed. Null means the image couldn't be written.
tcOnvifConfigDlg *tst_OnvifConfigDlg::openFirmwareRun(tsCamera *apCam, QTemporaryFile &aImage)
{
    // The text has 8 characters, so a return other than 8 is a short write. The flush is needed
    // because the file is opened again by name, where bytes still in this object's buffer wouldn't
    // be seen.
    if (!aImage.open() || aImage.write("firmware") != 8 || !aImage.flush())
        return nullptr;
    tcOnvifConfigDlg *dlg = openDialog(apCam);
    // Tab 2 is the firmware page, after 0 for the encoder and 1 for imaging. Apply and OK act on
    // the current page, so the tab has to be chosen before either is clicked.
    child<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(2);
    child<QTreeWidget>(dlg, "treeWidget_firmwareUpdate")->topLevelItem(0)->setCheckState(0, Qt::Checked);
    child<QLineEdit>(dlg, "lineEdit_firmwarePath")->setText(aImage.fileName());
    return dlg;
}

// Presses the real button, so its enabled state counts: QAbstractButton::click() does nothing on a
// disabled button. unreadPageSendsNothing makes use of this.
void tst_OnvifConfigDlg::click(tcOnvifConfigDlg *apDlg, QDialogButtonBox::StandardButton aeButton)
{
    child<QDialogButtonBox>(apDlg, "buttonBox")->button(aeButton)->click();
}

void tst_OnvifConfigDlg::downtimeSentence_data()
{
    // The column type must be exactly the one QFETCH names, hence qint64 here and the qint64()
    // around the values below; a plain int literal would be rejected when the row is added.
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << QString();
    // Milliseconds are cut to whole seconds: 999 / 1000 is 0, which gives the same empty text as
    // no downtime at all.
    QTest::newRow("under a second") << qint64(999) << QString();
    QTest::newRow("seconds") << qint64(45000) << "Cameras expected to be available within 45 second(s).";
    // 150000 ms are 150 s, and 150 = 2 * 60 + 30. firmwareRun expects this same sentence in its
    // summary box.
    QTest::newRow("minutes") << qint64(150000) << "Cameras expected to be available within 2 minute(s), 30 second(s).";
    // 3605000 ms are 3605 s: one hour (3600 s), no minutes, 5 s. A zero between two units is
    // written out, while in the rows above the zero units before the first one are left out.
    QTest::newRow("hours") << qint64(3605000)
                           << "Cameras expected to be available within 1 hour(s), 0 minute(s), 5 second(s).";
}

void tst_OnvifConfigDlg::downtimeSentence()
{
    QFETCH(qint64, msecs);
    QFETCH(QString, text);
    QCOMPARE(tcOnvifConfigDlg::downtimeSentence(msecs), text);
}

void tst_OnvifConfigDlg::configureAction()
{
    // Left unconnected on purpose: the first half of the test needs the action in its disabled
    // state.
    tsCamera *cam = addCamera(QStringLiteral("CamA"), {}, false);
    QVERIFY(cam);
    {
        // The scope ends this menu before the connection is made. The enabled state is then
        // checked on a new menu, filled after connecting.
        QMenu menu;
        cam->node->addContextMenuActions(&menu);
        QCOMPARE(menu.actions().size(), 1);
        QCOMPARE(menu.actions().at(0)->text(), QStringLiteral("Configure"));
        QVERIFY(!menu.actions().at(0)->isEnabled());
        QCOMPARE(menu.actions().at(0)->toolTip(),
                 QStringLiteral("Send configuration commands to the camera. Requires connecting."));
    }
    cam->conn->tryConnect(true);
    QTRY_VERIFY_WITH_TIMEOUT(cam->conn->isConnected(), kWaitMs);
    QMenu menu;
    cam->node->addContextMenuActions(&menu);
    QVERIFY(menu.actions().at(0)->isEnabled());
    // Triggering opens the modal dialog; Cancel closes it.
    QTimer::singleShot(0, this, [] {
        // This runs inside the dialog's own event loop, while trigger() below is still waiting.
        // QTRY keeps polling because the dialog may not be the active modal widget yet when the
        // timer fires. A failure here returns from the lambda, not from the test.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<tcOnvifConfigDlg *>(QApplication::activeModalWidget()), kWaitMs);
        auto *dlg = qobject_cast<tcOnvifConfigDlg *>(QApplication::activeModalWidget());
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Configuration"));
        QCOMPARE(child<QTabWidget>(dlg, "tabWidget")->count(), 3);
        child<QDialogButtonBox>(dlg, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    });
    // trigger() doesn't return until the modal dialog is closed, so whatever closes it has to be
    // queued beforehand. With the timer set up after this line the test would hang.
    menu.actions().at(0)->trigger();
    QVERIFY(!QApplication::activeModalWidget());
}

// Changes one value, the resolution, and follows it from the combo box through the request to the
// node. It then shows how the buttons differ: Apply leaves the dialog open and OK closes it.
void tst_OnvifConfigDlg::videoSettings()
{
    tsCamera *cam = connectedCamera(QStringLiteral("CamV"), {{"media", "media2"}});
    QVERIFY(cam);
    // Collects the message boxes raised while it exists, so the tests can check both that a box
    // came and that none did.
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    QCOMPARE(child<QTreeWidget>(dlg, "treeWidget_configurations")->topLevelItemCount(), 2);
    auto *encoder = child<QComboBox>(dlg, "comboBox_encoder");
    QCOMPARE(encoder->count(), 1); // the camera offers H.264 only
    QCOMPARE(encoder->currentText(), QStringLiteral("H264"));
    QCOMPARE(child<QLabel>(dlg, "lblQuality")->text(), QStringLiteral("Quality (1-10):"));
    QCOMPARE(child<QSlider>(dlg, "slider_quality")->value(), 5);
    QCOMPARE(child<QLabel>(dlg, "lblGOVLen")->text(), QStringLiteral("GOV Length (1-150):"));
    auto *resolution = child<QComboBox>(dlg, "comboBox_resolution");
    QCOMPARE(resolution->currentText(), QStringLiteral("640 x 480"));
    // 25 and 12 are offered; the stored 25 stays.
    QCOMPARE(child<QComboBox>(dlg, "comboBox_framerate")->currentText(), QStringLiteral("25"));
    // Must be one of the entries offered: setCurrentText on a box that isn't editable ignores a
    // text it doesn't have.
    resolution->setCurrentText(QStringLiteral("320 x 240"));
    click(dlg, QDialogButtonBox::Apply);
    // The request is answered later, so the node is polled. Once it holds 320 x 240 the exchange
    // is over and the request file below is complete.
    QTRY_COMPARE_WITH_TIMEOUT(cam->node->encoderConfig(QStringLiteral("enc_profile1")).mszResolution, QSize(320, 240),
                              kWaitMs);
    QFile sent(cam->fake.path("SetVideoEncoderConfiguration.xml"));
    QVERIFY(sent.open(QIODevice::ReadOnly));
    const QByteArray body = sent.readAll();
    QVERIFY2(body.contains("<tt:Resolution><tt:Width>320</tt:Width><tt:Height>240</tt:Height></tt:Resolution>"), body);
    // The closing tag is part of the expected text, which pins Quality as the last element of the
    // configuration as well as its value.
    QVERIFY2(body.contains("<tt:Quality>5</tt:Quality></trt2:Configuration>"), body);
    QVERIFY(dlg && dlg->isVisible());
    QVERIFY(boxes.seen.isEmpty());
    // OK closes on the successful answer.
    click(dlg, QDialogButtonBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg, kWaitMs);
    QVERIFY(boxes.seen.isEmpty());
}

// A refused change has to leave things as they were: the error box shows the camera's reason, the
// dialog stays open although OK was clicked, and the connection remains up.
void tst_OnvifConfigDlg::videoSettingsFault()
{
    tsCamera *cam = connectedCamera(QStringLiteral("CamF"), {{"media", "media"}, {"media1_h265", true}});
    QVERIFY(cam);
    // The fault is set after connecting, so the query sequence ran without it. It affects the set
    // request that OK sends further down.
    cam->fake.setScenario({{"media", "media"}, {"faults", QJsonObject{{"SetVideoEncoderConfiguration", "fault"}}}});
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    // The media service has no H.265 form: not offered, though the camera's options list it.
    auto *encoder = child<QComboBox>(dlg, "comboBox_encoder");
    QCOMPARE(encoder->count(), 1);
    QCOMPARE(encoder->itemText(0), QStringLiteral("H264"));
    click(dlg, QDialogButtonBox::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, kWaitMs);
    QCOMPARE(boxes.seen.at(0).strTitle, QStringLiteral("Error"));
    // The test looks for the camera's own fault text inside the message, not for an exact match,
    // so the wording around it may change.
    QVERIFY2(boxes.seen.at(0).strText.contains(QStringLiteral("Injected fault for SetVideoEncoderConfiguration")),
             qPrintable(boxes.seen.at(0).strText));
    QVERIFY(dlg && dlg->isVisible());
    QVERIFY(cam->conn->isConnected());
    dlg->close();
}

// Follows a brightness change from the slider to the camera's stored state and back to the node,
// and checks how settings the camera gave no range or no value for are shown.
void tst_OnvifConfigDlg::imagingSettings()
{
    tsCamera *cam = connectedCamera(QStringLiteral("CamI"), {});
    QVERIFY(cam);
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    child<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(1);
    auto *brightness = child<QSlider>(dlg, "slider_brightness");
    QCOMPARE(brightness->minimum(), 0);
    QCOMPARE(brightness->maximum(), 100);
    QCOMPARE(brightness->value(), 50);
    QCOMPARE(child<QLabel>(dlg, "lblBrightness")->text(), QStringLiteral("Brightness: 50"));
    // No contrast is reported by this camera: the slider is disabled and the label carries no
    // number. After Apply the stored state must still have no Contrast entry, so nothing is made
    // up for it.
    QVERIFY(!child<QSlider>(dlg, "slider_contrast")->isEnabled());
    QCOMPARE(child<QLabel>(dlg, "lblContrast")->text(), QStringLiteral("Contrast:"));
    QCOMPARE(child<QComboBox>(dlg, "comboBox_irCutFilter")->currentText(), QStringLiteral("AUTO"));
    QCOMPARE(child<QComboBox>(dlg, "comboBox_backlightComp")->currentText(), QStringLiteral("N/A"));
    brightness->setValue(70);
    QCOMPARE(child<QLabel>(dlg, "lblBrightness")->text(), QStringLiteral("Brightness: 70"));
    // The connection's own queries are already in the log. Remembering its size lets the check
    // below look at just the requests that Apply caused.
    const int before = cam->fake.requests().size();
    click(dlg, QDialogButtonBox::Apply);
    // The order matters as much as the names: the settings are read again after they were written,
    // so the node ends up with what the camera reports.
    QTRY_COMPARE_WITH_TIMEOUT(tcFakeCamera::ops(cam->fake.requests().mid(before)),
                              (QStringList{"SetImagingSettings", "GetImagingSettings"}), kWaitMs);
    QFile stored(cam->fake.path("imaging.json"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(stored.readAll()).object();
    QCOMPARE(state.value("Brightness").toString(), QStringLiteral("70"));
    // Saturation has no range from the camera: its value goes back untouched.
    QCOMPARE(state.value("ColorSaturation").toString(), QStringLiteral("50"));
    QVERIFY(!state.contains("Contrast"));
    // The second request being logged doesn't mean its answer has been handled, so the node's
    // value is polled too.
    QTRY_COMPARE_WITH_TIMEOUT(cam->node->imagingSettings(QStringLiteral("vs1")).mdBrightness, 70.0, kWaitMs);
    QCOMPARE(brightness->value(), 70);
    QVERIFY(boxes.seen.isEmpty());
    dlg->close();
}

// Controls that show nothing real (no options, no selection) do not overwrite stored values.
void tst_OnvifConfigDlg::untouchedFieldsKeepTheirValues()
{
    tsCamera *cam = connectedCamera(QStringLiteral("CamU"), {});
    QVERIFY(cam);
    QMap<QString, tnOnvif::tsProfileInfo> profiles;
    // A profile with its tokens and no encoder options, which a camera query wouldn't leave in
    // this form. The encoder token has to match the configuration the node already holds, since
    // the page takes its values from there.
    tnOnvif::tsProfileInfo bare(QStringLiteral("profile1"), QStringLiteral("Main"));
    bare.msEncoderToken = QStringLiteral("enc_profile1");
    profiles.insert(bare.msToken, bare);
    tnOnvif::tsImagingSettings settings = cam->node->imagingSettings(QStringLiteral("vs1"));
    // The slider holds whole numbers and shows 50 for this. If the slider's value were sent
    // instead of the stored one, 50.7 would come back as 50, which the comparison below would
    // catch.
    settings.mdBrightness = 50.7;
    settings.mnWdrMode = 0; // a mode without a level
    QMap<QString, tnOnvif::tsImagingSettings> imaging{{settings.msSourceToken, settings}};
    tcBoxRecorder boxes;
    // Made directly instead of through openDialog, with an empty map for the imaging options. It
    // is never shown, which is fine for this test as the buttons work on a hidden dialog.
    QPointer<tcOnvifConfigDlg> dlg(new tcOnvifConfigDlg(profiles, imaging, {}, cam->node));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // These spies see the configuration as the dialog emits it, before it is turned into a
    // request. The signals are emitted during the click, so the counts can be checked right after
    // it without waiting.
    QSignalSpy encoder(dlg.data(), &tcOnvifConfigDlg::sig_updateEncoderCfg);
    QSignalSpy image(dlg.data(), &tcOnvifConfigDlg::sig_updateImagingSettings);

    // No options: the page shows the configuration as the camera reported it.
    QCOMPARE(child<QComboBox>(dlg, "comboBox_resolution")->currentText(), QStringLiteral("640 x 480"));
    click(dlg, QDialogButtonBox::Apply);
    QCOMPARE(encoder.count(), 1);
    const auto sent = encoder.at(0).at(0).value<tnOnvif::tsEncoderConfig>();
    QCOMPARE(sent.mszResolution, QSize(640, 480));
    QCOMPARE(sent.mnFrameRateLimit, 25);

    child<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(1);
    // No options for the source: the slider shows the value as read, fixed, and it goes back so.
    QCOMPARE(child<QSlider>(dlg, "slider_brightness")->value(), 50);
    QVERIFY(!child<QSlider>(dlg, "slider_brightness")->isEnabled());
    QCOMPARE(child<QLabel>(dlg, "lblBrightness")->text(), QStringLiteral("Brightness: 50"));
    click(dlg, QDialogButtonBox::Apply);
    QCOMPARE(image.count(), 1);
    // The emitted settings are compared with what was put in, not with what the page shows: 50.7
    // and not 50, mode 0 as given, and the level still at the -999.0 it has when there is none.
    const auto written = image.at(0).at(0).value<tnOnvif::tsImagingSettings>();
    QCOMPARE(written.mdBrightness, 50.7);
    QCOMPARE(written.mdWdrLevel, -999.0);
    QCOMPARE(written.mnWdrMode, 0);
    dlg->close();
}

// The page shows what the camera reported, also an encoding its options leave out, and Apply
// of an untouched page sends every field back as read: the camera's request as it logs it.
void tst_OnvifConfigDlg::untouchedApplySendsWhatWasRead_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QStringList>("encoders"); // the encoder box's entries
    QTest::addColumn<QString>("gov");          // what the GOV box shows
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("sent");    // parts of the request body
    QTest::addColumn<QStringList>("notSent"); // texts it must not hold
    // In the media service's requests the children of the configuration carry this namespace
    // attribute. The expected texts keep a %1 for it so they can match whole elements, attribute
    // included.
    const QString s = QStringLiteral(" xmlns=\"http://www.onvif.org/ver10/schema\"");
    // A profile entry reads token, name, width, height, encoding. The options list H264 alone, so
    // the encoder box shows H265 as an added entry after it, and that added entry is the selected
    // one.
    QTest::newRow("H.265 on a media-only camera")
        << QJsonObject{{"media", "media"}, {"gov", 50},
                       {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "H265"}}}}
        << QStringList({"H264", "H265"}) << "50" << "/onvif/media"
        << QStringList({QStringLiteral("<Encoding%1>H265</Encoding>").arg(s),
                        QStringLiteral("<H265%1><GovLength>50</GovLength><H265Profile>Main</H265Profile></H265>").arg(s),
                        QStringLiteral("<Quality%1>5</Quality>").arg(s)}) << QStringList();
    // The slider can show 4 or 5 but not 4.7. Finding 4.7 in the request proves that an untouched
    // slider isn't read back.
    QTest::newRow("quality between steps, media service")
        << QJsonObject{{"media", "media"}, {"quality", 4.7}, {"gov", 40}} << QStringList({"H264"}) << "40"
        << "/onvif/media"
        << QStringList({QStringLiteral("<Quality%1>4.7</Quality>").arg(s),
                        QStringLiteral("<H264%1><GovLength>40</GovLength><H264Profile>Main</H264Profile></H264>").arg(s)})
        << QStringList();
    // In the media2 form the codec profile and the GOV length are attributes of the configuration,
    // not child elements of a codec element as in the media rows.
    QTest::newRow("media2") << QJsonObject{{"media", "media2"}, {"gov", 60}} << QStringList({"H264"}) << "60"
                            << "/onvif/media2"
                            << QStringList({"Profile=\"Main\" GovLength=\"60\" token=\"enc_profile1\"",
                                            "<tt:Encoding>H264</tt:Encoding>"}) << QStringList();
    // The media schema has no H265 element: GOV length and profile come in H264, and go back there.
    QTest::newRow("H.265 reported inside H264, media-only camera")
        << QJsonObject{{"media", "media"}, {"gov", 50}, {"h265_in_h264", true},
                       {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "H265"}}}}
        << QStringList({"H264", "H265"}) << "50" << "/onvif/media"
        << QStringList({QStringLiteral("<Encoding%1>H265</Encoding>").arg(s),
                        QStringLiteral("<H264%1><GovLength>50</GovLength><H264Profile>Main</H264Profile></H264>").arg(s)})
        << QStringList();
    // The camera's own resolution is shown where its options leave it out.
    QTest::newRow("resolution the options leave out, media service")
        << QJsonObject{{"media", "media"}, {"gov", 40}, {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 320, 240, "H264"}}}}
        << QStringList({"H264"}) << "40" << "/onvif/media"
        << QStringList({QStringLiteral("<Resolution%1><Width>320</Width><Height>240</Height></Resolution>").arg(s)})
        << QStringList();
    // The schema's element is Mpeg4Profile, not MPEG4Profile.
    QTest::newRow("MPEG-4 on the media service")
        << QJsonObject{{"media", "media"},
                       {"gov", 20},
                       {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "MPEG4"}}}}
        << QStringList({"H264", "MPEG4"}) << "20" << "/onvif/media"
        << QStringList({QStringLiteral("<Encoding%1>MPEG4</Encoding>").arg(s),
                        QStringLiteral("<MPEG4%1><GovLength>20</GovLength><Mpeg4Profile>SP</Mpeg4Profile></MPEG4>")
                            .arg(s)}) << QStringList();
    // The same fraction in the other request form, which is written separately: tt-prefixed
    // elements without a namespace attribute on each. The 30 is the GOV length the fake reports
    // when the scenario sets none.
    QTest::newRow("quality between steps, media2")
        << QJsonObject{{"media", "media2"}, {"quality", 4.7}} << QStringList({"H264"}) << "30" << "/onvif/media2"
        << QStringList({"<tt:Quality>4.7</tt:Quality>"}) << QStringList();
    // JPEG has neither codec profile nor GOV length: none goes back (the camera refuses an empty
    // profile, and a GOV length for JPEG; the media schema has no JPEG element).
    QTest::newRow("JPEG, media2") << QJsonObject{{"media", "media2"},
                                                 {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "JPEG"}}}}
                                  << QStringList({"H264", "JPEG"}) << "N/A" << "/onvif/media2"
                                  << QStringList({"<tt:Encoding>JPEG</tt:Encoding>"})
                                  << QStringList({"GovLength", "Profile="});
    // The text "<JPEG" without a closing bracket catches a codec element with or without
    // attributes, while "<Encoding ...>JPEG" doesn't match it.
    QTest::newRow("JPEG, media service")
        << QJsonObject{{"media", "media"}, {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "JPEG"}}}}
        << QStringList({"H264", "JPEG"}) << "N/A" << "/onvif/media"
        << QStringList({QStringLiteral("<Encoding%1>JPEG</Encoding>").arg(s)})
        << QStringList({"GovLength", "<JPEG"});
    // The rest of the configuration as reported: the encoding interval, session timeout and an
    // IPv6 multicast address (media); a frame rate limit with a fraction or written as a float,
    // constant bit rate only where reported, no multicast where none was reported (media2).
    const QJsonObject media{{"EncodingInterval", "2"},
                            {"SessionTimeout", "PT10S"},
                            {"Multicast", QJsonArray{"IPv6", "ff15::1", 5004, 3, true}}};
    // An absent IPv4Address is checked as well: an IPv6 multicast address must not come back with
    // an IPv4 element beside it.
    QTest::newRow("rest as read, media service")
        << QJsonObject{{"media", "media"}, {"encoder", media}} << QStringList({"H264"}) << "30" << "/onvif/media"
        << QStringList({QStringLiteral("<RateControl%1><FrameRateLimit>25</FrameRateLimit><EncodingInterval>2"
                                       "</EncodingInterval><BitrateLimit>2048</BitrateLimit></RateControl>")
                            .arg(s),
                        QStringLiteral("<Multicast%1><Address><Type>IPv6</Type><IPv6Address>ff15::1</IPv6Address>"
                                       "</Address><Port>5004</Port><TTL>3</TTL><AutoStart>true</AutoStart></Multicast>")
                            .arg(s),
                        QStringLiteral("<SessionTimeout%1>PT10S</SessionTimeout>").arg(s)})
        << QStringList({"IPv4Address"});
    // The combo box shows the whole-number limit, yet 12.5 has to be in the request, so the
    // reported value must be kept beside the rounded one. A null Multicast stands for a camera
    // that reports none, and then no such element may be sent.
    QTest::newRow("fraction of a frame rate, no multicast, media2")
        << QJsonObject{{"media", "media2"},
                       {"encoder", QJsonObject{{"FrameRateLimit", "12.5"}, {"Multicast", QJsonValue::Null}}}}
        << QStringList({"H264"}) << "30" << "/onvif/media2"
        << QStringList({"<tt:RateControl><tt:FrameRateLimit>12.5</tt:FrameRateLimit><tt:BitrateLimit>2048"
                        "</tt:BitrateLimit></tt:RateControl>"})
        << QStringList({"Multicast", "ConstantBitRate"});
    // Two reported forms that are easily lost: "25.0" goes back as the plain 25, and
    // ConstantBitRate="false" must still be written, because a reported false is not the same as
    // an attribute that was missing, as in the row before.
    QTest::newRow("frame rate as a float, constant bit rate reported, media2")
        << QJsonObject{{"media", "media2"},
                       {"encoder", QJsonObject{{"FrameRateLimit", "25.0"}, {"ConstantBitRate", "false"}}}}
        << QStringList({"H264"}) << "30" << "/onvif/media2"
        << QStringList({"<tt:RateControl ConstantBitRate=\"false\"><tt:FrameRateLimit>25</tt:FrameRateLimit>",
                        "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>"
                        "</tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
                        "</tt:Multicast>"})
        << QStringList();
}

void tst_OnvifConfigDlg::untouchedApplySendsWhatWasRead()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QStringList, encoders);
    QFETCH(QString, gov);
    QFETCH(QString, path);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, notSent);
    tsCamera *cam = connectedCamera(QStringLiteral("CamR"), scenario);
    QVERIFY(cam);
    // A copy taken before anything is sent. The node's own entry may be replaced once the camera
    // has answered, so it couldn't serve as the reference afterwards.
    const tnOnvif::tsEncoderConfig read = cam->node->encoderConfig(QStringLiteral("enc_profile1"));
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    QSignalSpy emitted(dlg.data(), &tcOnvifConfigDlg::sig_updateEncoderCfg);
    auto *encoder = child<QComboBox>(dlg, "comboBox_encoder");
    QStringList shown;
    for (int i = 0; i < encoder->count(); ++i)
        shown << encoder->itemText(i);
    // The lists are compared in order, so an encoding the options leave out must come after the
    // offered ones.
    QCOMPARE(shown, encoders);
    QCOMPARE(encoder->currentText(), read.msEncoding);
    // The text is compared rather than the number, because for JPEG the box shows "N/A".
    QCOMPARE(child<QSpinBox>(dlg, "spnGOVLen")->text(), gov);
    QCOMPARE(child<QComboBox>(dlg, "comboBox_resolution")->currentText(),
             QStringLiteral("%1 x %2").arg(read.mszResolution.width()).arg(read.mszResolution.height()));
    QCOMPARE(child<QComboBox>(dlg, "comboBox_framerate")->currentText(), QString::number(read.mnFrameRateLimit));
    const int before = cam->fake.requests().size();
    // Set up before the click so that the answer can't be missed. In the recorded arguments, index
    // 1 is the message and index 2 tells whether the camera accepted the configuration.
    QSignalSpy answers(cam->conn.data(), &tcOnvifConnection::sig_gotSetEncCfgRsp);
    click(dlg, QDialogButtonBox::Apply);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QVERIFY2(answers.at(0).at(2).toBool(), qPrintable(answers.at(0).at(1).toString()));
    QVERIFY(boxes.seen.isEmpty());
    // Exactly one request: unlike the imaging page, the encoder page doesn't read the
    // configuration again after writing it.
    QCOMPARE(tcFakeCamera::ops(cam->fake.requests().mid(before)), QStringList({"SetVideoEncoderConfiguration"}));
    const QJsonObject logged = cam->fake.requests().last();
    QCOMPARE(logged.value("path").toString(), path);
    QCOMPARE(logged.value("status").toInt(), 200);
    verifyParts(cam->lastBody(QStringLiteral("SetVideoEncoderConfiguration")), sent, notSent);
    // verifyParts can return just from itself. Without this check the test would run on after a
    // failure reported there.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(emitted.count(), 1);
    // Compared field by field with the copy from the start. This also covers values whose spelling
    // in the request is not part of the row's expected texts.
    const auto c = emitted.at(0).at(0).value<tnOnvif::tsEncoderConfig>();
    QCOMPARE(c.msEncoding, read.msEncoding);
    QCOMPARE(c.mnGovLength, read.mnGovLength);
    QCOMPARE(c.msProfile, read.msProfile);
    QCOMPARE(c.mdQuality, read.mdQuality);
    QCOMPARE(c.mszResolution, read.mszResolution);
    QCOMPARE(c.mnFrameRateLimit, read.mnFrameRateLimit);
    QCOMPARE(c.mbConstantBitRate, read.mbConstantBitRate);
    QCOMPARE(c.mnBitrateLimit, read.mnBitrateLimit);
    dlg->close();
}

// A page whose configuration the camera did not report (never answered, refused, or not asked
// because an earlier read was never answered) says why and sends nothing; the camera refuses
// what it never reported, so a made-up configuration would show in its log.
void tst_OnvifConfigDlg::unreadPageSendsNothing_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("encoderReason");
    QTest::addColumn<QString>("imagingReason"); // empty: the imaging settings were read
    // Builds a scenario in which one operation misbehaves in the given way. The 20 seconds of
    // silence are far beyond the 1500 ms request timeout the test sets, so a silent operation runs
    // into the timeout.
    const auto faults = [](const char *apOp, const char *apKind) {
        return QJsonObject{{"media", "media2"}, {"faults", QJsonObject{{apOp, apKind}}}, {"silent_s", 20}};
    };
    // The 1500 in the expected text is the request timeout passed to connectedCamera in the test;
    // change the two together.
    QTest::newRow("encoder configurations never answered")
        << faults("GetVideoEncoderConfigurations", "silent")
        << "GetVideoEncoderConfigurations not answered (No answer within 1500 ms)" << QString();
    QTest::newRow("encoder configurations answered with a fault (HTTP 500)")
        << faults("GetVideoEncoderConfigurations", "fault")
        << "GetVideoEncoderConfigurations failed: Error response from site: Injected fault for "
           "GetVideoEncoderConfigurations"
        << QString();
    // Same reason as in the row before: a fault in the body counts as a failure even when the HTTP
    // status says success.
    QTest::newRow("encoder configurations answered with a fault (HTTP 200)")
        << faults("GetVideoEncoderConfigurations", "fault200")
        << "GetVideoEncoderConfigurations failed: Error response from site: Injected fault for "
           "GetVideoEncoderConfigurations"
        << QString();
    // An unanswered read ends the optional reads that follow it. The encoder page therefore names
    // GetImagingSettings as the cause although its own query was never sent, and the imaging page
    // reports the timeout itself.
    QTest::newRow("an earlier optional read never answered")
        << faults("GetImagingSettings", "silent")
        << "not asked, as GetImagingSettings was not answered (No answer within 1500 ms)"
        << "GetImagingSettings not answered (No answer within 1500 ms)";
}

void tst_OnvifConfigDlg::unreadPageSendsNothing()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, encoderReason);
    QFETCH(QString, imagingReason);
    // A failed optional read doesn't stop the connection from being established, so a connected
    // camera is expected in all rows.
    tsCamera *cam = connectedCamera(QStringLiteral("CamN"), scenario, 1500);
    QVERIFY(cam);
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    QSignalSpy encoder(dlg.data(), &tcOnvifConfigDlg::sig_updateEncoderCfg);
    QSignalSpy answers(cam->conn.data(), &tcOnvifConnection::sig_gotSetEncCfgRsp);
    click(dlg, QDialogButtonBox::Apply);
    QCOMPARE(encoder.count(), 0);
    // The click above had no effect because the button is disabled. Checking both the signal count
    // and the button state shows that it isn't merely a missing answer.
    QVERIFY(!child<QDialogButtonBox>(dlg, "buttonBox")->button(QDialogButtonBox::Apply)->isEnabled());

    // The page says why and shows nothing the camera did not report.
    auto *why = child<QLabel>(dlg, "label_encoderUnread");
    QVERIFY(why && why->isVisibleTo(dlg));
    QCOMPARE(why->text(), QStringLiteral("Not read from the camera: %1. Nothing is sent for this profile.")
                              .arg(encoderReason));
    for (const char *name : {"comboBox_encoder", "comboBox_resolution", "comboBox_framerate"}) {
        QCOMPARE(child<QComboBox>(dlg, name)->count(), 0);
        QVERIFY(!child<QComboBox>(dlg, name)->isEnabled());
    }
    QVERIFY(!child<QSlider>(dlg, "slider_quality")->isEnabled());
    // The same "N/A" that JPEG gives, here because no length was read at all.
    QCOMPARE(child<QSpinBox>(dlg, "spnGOVLen")->text(), QStringLiteral("N/A"));
    QVERIFY(!child<QSpinBox>(dlg, "spnGOVLen")->isEnabled());

    // OK on the unread page: nothing to send, the dialog closes.
    const int before = cam->fake.requests().size();
    click(dlg, QDialogButtonBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg, kWaitMs);
    // A spy keeps what it recorded after its sender is gone, so the count can still be read once
    // the dialog is deleted.
    QCOMPARE(encoder.count(), 0);

    // The imaging page likewise, when its settings were not read.
    dlg = openDialog(cam);
    // A new spy, because the earlier dialog and its connections are gone; this one watches the
    // second dialog.
    QSignalSpy imaging(dlg.data(), &tcOnvifConfigDlg::sig_updateImagingSettings);
    // Switch before asking about the label: the pages of tabs that aren't current are hidden, and
    // isVisibleTo would say no for whatever is on them.
    child<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(1);
    auto *imagingWhy = child<QLabel>(dlg, "label_imagingUnread");
    QCOMPARE(imagingWhy->isVisibleTo(dlg), !imagingReason.isEmpty());
    // Apply follows the page on show. In the rows where just the encoder read failed it is enabled
    // again here, although it was disabled on the first tab of the same dialog.
    QCOMPARE(child<QDialogButtonBox>(dlg, "buttonBox")->button(QDialogButtonBox::Apply)->isEnabled(),
             imagingReason.isEmpty());
    // With the settings read there is nothing more to prove on this page. The dialog is closed
    // without OK, which would send them.
    if (imagingReason.isEmpty()) {
        dlg->close();
    } else {
        QCOMPARE(imagingWhy->text(),
                 QStringLiteral("Not read from the camera: %1. Nothing is sent for the imaging settings.").arg(imagingReason));
        QVERIFY(!child<QSlider>(dlg, "slider_brightness")->isEnabled());
        QCOMPARE(child<QComboBox>(dlg, "comboBox_irCutFilter")->currentText(), QStringLiteral("N/A"));
        click(dlg, QDialogButtonBox::Ok);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg, kWaitMs);
        QCOMPARE(imaging.count(), 0);
    }
    QVERIFY(boxes.seen.isEmpty());
    // The connection itself sends no configuration without a token: refused at once, unsent.
    cam->conn->slot_updateEncoderCfg(tnOnvif::tsEncoderConfig());
    // The spy has been running since before the first click, so a count of one also shows that
    // neither dialog got an answer to an encoder change. No wait is needed, as the refusal is
    // signalled within the call.
    QCOMPARE(answers.count(), 1);
    QVERIFY(!answers.at(0).at(2).toBool());
    QVERIFY(!tcFakeCamera::ops(cam->fake.requests().mid(before)).contains(QStringLiteral("SetVideoEncoderConfiguration")));
    QVERIFY(cam->conn->isConnected());
}

// Modes, texts and values the camera reported go back as reported unless the operator changes
// them: an infrared cut filter mode or exposure priority its options leave out, a fraction, a
// value beyond its range, one with more than six digits. Also when its imaging options were not
// read (never answered, refused): the page says so, shows them as read, and its untouched Apply
// sends them as read.
void tst_OnvifConfigDlg::imagingModesGoBackAsRead_data()
{
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QString>("optionsReason"); // empty: the options were read; PORT the camera's
    QTest::newRow("options read") << QJsonObject() << QString();
    QTest::newRow("options never answered") << QJsonObject{{"GetOptions", "silent"}}
                                            << "GetOptions not answered (No answer within 1500 ms)";
    // PORT is filled in by the test, since the fake's port isn't known while the table is built.
    // This answer has no fault in it, so the reason is the network layer's error text, unlike in
    // the two rows below.
    QTest::newRow("options refused, HTTP 500") << QJsonObject{{"GetOptions", "http500"}}
                                               << "GetOptions failed: Error transferring http://127.0.0.1:PORT/onvif/"
                                                  "imaging - server replied: Internal Server Error : reqType=41";
    QTest::newRow("options refused with a fault (HTTP 500)")
        << QJsonObject{{"GetOptions", "fault"}}
        << "GetOptions failed: Error response from site: Injected fault for GetOptions";
    QTest::newRow("options refused with a fault (HTTP 200)")
        << QJsonObject{{"GetOptions", "fault200"}}
        << "GetOptions failed: Error response from site: Injected fault for GetOptions";
}

void tst_OnvifConfigDlg::imagingModesGoBackAsRead()
{
    QFETCH(QJsonObject, faults);
    QFETCH(QString, optionsReason);
    // Values that are easily damaged on the way through a page: 50.7 shows as 50 on a slider, and
    // 33333.332031 would become 33333.3 with the six digits QString::number uses by default.
    const QJsonObject imaging{{"WideDynamicRange/Mode", "ON"},
                              {"WideDynamicRange/Level", "120"},
                              {"BacklightCompensation/Mode", "ON"},
                              {"BacklightCompensation/Level", "5"},
                              {"Brightness", "50.7"},
                              {"IrCutFilter", "AUTO"},
                              {"Exposure/Priority", "FrameRate"},
                              {"Exposure/MaxExposureTime", "33333.332031"}};
    // Leaves out AUTO for the filter and FrameRate for the priority, which are the values reported
    // above. When the options are read, the boxes have to add them.
    const QJsonObject options{{"IrCutFilterModes", QJsonArray{"ON", "OFF"}},
                              {"Exposure/Mode", QJsonArray{"AUTO", "MANUAL"}},
                              {"Exposure/Priority", QJsonArray{"LowNoise"}}};
    tsCamera *cam = connectedCamera(
        QStringLiteral("CamM"),
        {{"imaging", imaging}, {"imaging_options", options}, {"faults", faults}, {"silent_s", 20}}, 1500);
    QVERIFY(cam);
    optionsReason.replace(QLatin1String("PORT"), QString::number(cam->fake.port()));
    // Confirms that the scenario did what the row says: the node has options for this source
    // exactly when no reason is expected.
    QCOMPARE(cam->node->mmImgOptions.contains(QStringLiteral("vs1")), optionsReason.isEmpty());
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    child<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(1);
    auto *why = child<QLabel>(dlg, "label_imagingUnread");
    QCOMPARE(why->isVisibleTo(dlg), !optionsReason.isEmpty());
    if (!optionsReason.isEmpty())
        QCOMPARE(why->text(), QStringLiteral("Imaging options not read from the camera: %1. Values without a range "
                                             "cannot be changed here and go back as read.")
                                  .arg(optionsReason));
    auto *wdr = child<QComboBox>(dlg, "comboBox_dynamicRange");
    auto *backlight = child<QComboBox>(dlg, "comboBox_backlightComp");
    QCOMPARE(wdr->currentText(), QStringLiteral("On"));
    QCOMPARE(backlight->currentText(), QStringLiteral("On"));
    QVERIFY(wdr->isEnabled() && backlight->isEnabled());
    QCOMPARE(child<QLabel>(dlg, "lblBLCompLevel")->text(), QStringLiteral("   Level: 5"));
    QCOMPARE(child<QLabel>(dlg, "lblBrightness")->text(), QStringLiteral("Brightness: 50"));
    // Unlike a page whose settings weren't read, a page that lacks just its options can still be
    // applied.
    QCOMPARE(child<QDialogButtonBox>(dlg, "buttonBox")->button(QDialogButtonBox::Apply)->isEnabled(), true);
    // The camera's own text is offered beside what its options list, and selected.
    auto *irCut = child<QComboBox>(dlg, "comboBox_irCutFilter");
    auto *priority = child<QComboBox>(dlg, "comboBox_expPriority");
    auto entries = [](QComboBox *apBox) {
        QStringList list;
        for (int i = 0; i < apBox->count(); ++i)
            list << apBox->itemText(i);
        return list;
    };
    // With options, the reported text follows the offered ones; without them it is the sole entry.
    QCOMPARE(entries(irCut), optionsReason.isEmpty() ? QStringList({"ON", "OFF", "AUTO"}) : QStringList({"AUTO"}));
    QCOMPARE(irCut->currentText(), QStringLiteral("AUTO"));
    QCOMPARE(entries(priority),
             optionsReason.isEmpty() ? QStringList({"LowNoise", "FrameRate"}) : QStringList({"FrameRate"}));
    QCOMPARE(priority->currentText(), QStringLiteral("FrameRate"));
    QVERIFY(irCut->isEnabled() && priority->isEnabled());

    const QString a = QStringLiteral(" xmlns=\"http://www.onvif.org/ver10/schema\"");
    QSignalSpy answers(cam->conn.data(), &tcOnvifConnection::sig_gotSetImgSettingsRsp);
    // Clicks Apply and gives back the request body. anCount is the running total of answers, so
    // the first call passes 1 and the second 2. On a timeout or a refusal the body is empty, and
    // the checks that follow fail on their first text.
    auto applied = [&](int anCount) {
        click(dlg, QDialogButtonBox::Apply);
        if (!QTest::qWaitFor([&] { return answers.count() == anCount; }, kWaitMs) || !answers.last().at(2).toBool())
            return QString();
        return cam->lastBody(QStringLiteral("SetImagingSettings"));
    };
    // Untouched: everything as read.
    QString body = applied(1);
    for (const QString &part :
         {QStringLiteral("<BacklightCompensation%1><Mode>ON</Mode><Level>5</Level></BacklightCompensation>").arg(a),
          QStringLiteral("<Brightness%1>50.7</Brightness>").arg(a),
          QStringLiteral("<Exposure%1><Mode>AUTO</Mode><Priority>FrameRate</Priority>"
                         "<MaxExposureTime>33333.332031</MaxExposureTime></Exposure>")
              .arg(a),
          QStringLiteral("<IrCutFilter%1>AUTO</IrCutFilter>").arg(a),
          QStringLiteral("<WideDynamicRange%1><Mode>ON</Mode><Level>120</Level></WideDynamicRange>").arg(a)})
        QVERIFY2(body.contains(part), qPrintable(part + QStringLiteral("\n") + body));
    // The operator switches wide dynamic range off and picks another filter mode where the options
    // offer one; the rest stays.
    wdr->setCurrentText(QStringLiteral("Off"));
    // Without options the box holds just AUTO, so there is nothing to switch to and the expected
    // text stays the reported one.
    const QString irCutNow = optionsReason.isEmpty() ? QStringLiteral("OFF") : QStringLiteral("AUTO");
    irCut->setCurrentText(irCutNow);
    // The level stays at 120 although the mode is now OFF: switching the mode must not drop or
    // change the level that was read.
    body = applied(2);
    for (const QString &part :
         {QStringLiteral("<BacklightCompensation%1><Mode>ON</Mode><Level>5</Level></BacklightCompensation>").arg(a),
          QStringLiteral("<Brightness%1>50.7</Brightness>").arg(a),
          QStringLiteral("<IrCutFilter%1>%2</IrCutFilter>").arg(a, irCutNow),
          QStringLiteral("<WideDynamicRange%1><Mode>OFF</Mode><Level>120</Level></WideDynamicRange>").arg(a)})
        QVERIFY2(body.contains(part), qPrintable(part + QStringLiteral("\n") + body));
    // The node takes over the accepted change; mode 0 is the one sent as OFF.
    QCOMPARE(cam->node->imagingSettings(QStringLiteral("vs1")).mnWdrMode, 0);
    QVERIFY(boxes.seen.isEmpty());
    dlg->close();
}

// An encoding change takes the codec profile from the new encoding (the camera's own profile
// for it where it uses one its options allow, else the first its options list, else none: no
// attribute, no element where the schema leaves it out), never the old encoding's, and a GOV
// length within the new encoding's range; the camera refuses the others, and an empty profile.
void tst_OnvifConfigDlg::encodingChangeTakesNewCodecValues_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("gov");
    QTest::addColumn<QStringList>("sent");    // parts of the request body
    QTest::addColumn<QStringList>("notSent"); // texts it must not hold
    const QString s = QStringLiteral(" xmlns=\"http://www.onvif.org/ver10/schema\"");
    const QJsonObject h265Main10{{"H265", "Main10"}};
    // The order of a list matters: where no configuration uses the new encoding yet, its first
    // entry is taken, so H264 gives Baseline and not Main.
    const QJsonObject offered{{"H265", QJsonArray{"Main", "Main10"}}, {"H264", QJsonArray{"Baseline", "Main"}}};
    // H264 isn't in use on this camera, so the profile is the first one offered, Baseline. Main10
    // belongs to H.265 and must not go along, while the GOV length of 30 is within the new range
    // and stays.
    QTest::newRow("H.265 Main10 to H264, media2")
        << QJsonObject{{"media", "media2"},
                       {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "H265"}}},
                       {"codec_profiles", h265Main10},
                       {"options_profiles", offered}}
        << "H264" << "Baseline" << 30
        << QStringList({"Profile=\"Baseline\" GovLength=\"30\" token=\"enc_profile1\"",
                        "<tt:Encoding>H264</tt:Encoding>"}) << QStringList();
    // Differs from the row above by a second profile that already uses H264 with Main. Main is
    // also among the offered profiles, so it is preferred to Baseline, the first in the list.
    QTest::newRow("H.265 Main10 to H264 beside an H264 Main configuration, media2")
        << QJsonObject{{"media", "media2"},
                       {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "H265"},
                                               QJsonArray{"profile2", "Sub", 320, 240, "H264"}}},
                       {"codec_profiles", QJsonObject{{"H265", "Main10"}, {"H264", "Main"}}},
                       {"options_profiles", offered}}
        << "H264" << "Main" << 30 << QStringList({"Profile=\"Main\" GovLength=\"30\" token=\"enc_profile1\""})
        << QStringList();
    // JPEG has no GOV length to carry over, so the value has to come from the GOV box as it stands
    // after the change; the row expects 25.
    QTest::newRow("JPEG to H264, media service")
        << QJsonObject{{"media", "media"},
                       {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "JPEG"}}},
                       {"options_profiles", QJsonObject{{"H264", QJsonArray{"Baseline", "Main"}}}}}
        << "H264" << "Baseline" << 25
        << QStringList({QStringLiteral("<Encoding%1>H264</Encoding>").arg(s),
                        QStringLiteral("<H264%1><GovLength>25</GovLength><H264Profile>Baseline</H264Profile></H264>")
                            .arg(s)}) << QStringList();
    // The camera reports a GOV length beyond its own range; the new encoding gets what its box shows.
    QTest::newRow("GOV length beyond the range, media2")
        << QJsonObject{{"media", "media2"},
                       {"gov", 200},
                       {"profiles", QJsonArray{QJsonArray{"profile1", "Main", 640, 480, "H265"}}},
                       {"options_profiles", offered}}
        << "H264" << "Baseline" << 150
        << QStringList({"Profile=\"Baseline\" GovLength=\"150\" token=\"enc_profile1\""}) << QStringList();
    // JPEG has no GOV length: the old encoding's does not go along (the camera refuses one), and
    // the media form writes no codec element, as its schema has none for JPEG.
    const QJsonObject withJpeg{{"H264", QJsonArray{"Main", "High"}}, {"JPEG", QJsonArray()}};
    // An empty profile and a length of -1 are how the emitted configuration says "none". The
    // expected opening tag is complete, so a stray Profile or GovLength attribute would break the
    // match too.
    QTest::newRow("H264 to JPEG, media2")
        << QJsonObject{{"media", "media2"}, {"options_profiles", withJpeg}} << "JPEG" << "" << -1
        << QStringList({"<trt2:Configuration xmlns:tt=\"http://www.onvif.org/ver10/schema\" token=\"enc_profile1\">",
                        "<tt:Encoding>JPEG</tt:Encoding>"})
        << QStringList({"GovLength", "Profile="});
    // "Profile>" catches the end of any codec profile element, and "<H264" the old encoding's
    // element, should it be left behind.
    QTest::newRow("H264 to JPEG, media service")
        << QJsonObject{{"media", "media"}, {"options_profiles", withJpeg}} << "JPEG" << "" << -1
        << QStringList({QStringLiteral("<Encoding%1>JPEG</Encoding>").arg(s)})
        << QStringList({"GovLength", "<JPEG", "<H264", "Profile>"});
}

void tst_OnvifConfigDlg::encodingChangeTakesNewCodecValues()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, encoding);
    QFETCH(QString, profile);
    QFETCH(int, gov);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, notSent);
    tsCamera *cam = connectedCamera(QStringLiteral("CamE"), scenario);
    QVERIFY(cam);
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    QSignalSpy emitted(dlg.data(), &tcOnvifConfigDlg::sig_updateEncoderCfg);
    auto *encoder = child<QComboBox>(dlg, "comboBox_encoder");
    // Without this a missing entry would go unnoticed at this point: setCurrentText would keep the
    // old encoding, and the test would fail later with a misleading difference.
    QVERIFY(encoder->findText(encoding) >= 0);
    encoder->setCurrentText(encoding);
    QSignalSpy answers(cam->conn.data(), &tcOnvifConnection::sig_gotSetEncCfgRsp);
    click(dlg, QDialogButtonBox::Apply);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QCOMPARE(emitted.count(), 1);
    const auto c = emitted.at(0).at(0).value<tnOnvif::tsEncoderConfig>();
    // The dialog's own choice is checked before the camera's verdict, so that a wrong profile or
    // length shows up as such and not as a refused request.
    QCOMPARE(c.msEncoding, encoding);
    QCOMPARE(c.msProfile, profile);
    QCOMPARE(c.mnGovLength, gov);
    QVERIFY2(answers.at(0).at(2).toBool(), qPrintable(answers.at(0).at(1).toString()));
    verifyParts(cam->lastBody(QStringLiteral("SetVideoEncoderConfiguration")), sent, notSent);
    if (QTest::currentTestFailed())
        return;
    // The node is compared as well, since it has to hold the new profile, or none, once the camera
    // has accepted it.
    QCOMPARE(cam->node->encoderConfig(QStringLiteral("enc_profile1")).msProfile, profile);
    QVERIFY(boxes.seen.isEmpty());
    dlg->close();
}

// A quality the operator moved goes out as the slider's whole number, in both forms.
void tst_OnvifConfigDlg::qualityMovedByOperator_data()
{
    QTest::addColumn<QString>("media");
    QTest::addColumn<QString>("sent");
    QTest::newRow("media2") << "media2" << "<tt:Quality>7</tt:Quality>";
    QTest::newRow("media") << "media" << "<Quality xmlns=\"http://www.onvif.org/ver10/schema\">7</Quality>";
}

// The counterpart to the untouched rows: 4.7 survives until the slider is moved, and from then on
// the slider's number counts.
void tst_OnvifConfigDlg::qualityMovedByOperator()
{
    QFETCH(QString, media);
    QFETCH(QString, sent);
    tsCamera *cam = connectedCamera(QStringLiteral("CamQ"), {{"media", media}, {"quality", 4.7}});
    QVERIFY(cam);
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    auto *quality = child<QSlider>(dlg, "slider_quality");
    // The fraction is cut off, not rounded: 4.7 shows as 4.
    QCOMPARE(quality->value(), 4);
    quality->setValue(7);
    QSignalSpy answers(cam->conn.data(), &tcOnvifConnection::sig_gotSetEncCfgRsp);
    click(dlg, QDialogButtonBox::Apply);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QVERIFY2(answers.at(0).at(2).toBool(), qPrintable(answers.at(0).at(1).toString()));
    const QString body = cam->lastBody(QStringLiteral("SetVideoEncoderConfiguration"));
    QVERIFY2(body.contains(sent), qPrintable(body));
    QCOMPARE(cam->node->encoderConfig(QStringLiteral("enc_profile1")).mdQuality, 7.0);
    QVERIFY(boxes.seen.isEmpty());
    dlg->close();
}

void tst_OnvifConfigDlg::firmwareRun()
{
    // The three cameras cover the cases of the list: one that takes an upload, one of the same
    // model that offers no way to update, and one of another model.
    tsCamera *a = addCamera(QStringLiteral("FwA"), {{"fw_http", true}, {"model", "M1"}});
    tsCamera *b = addCamera(QStringLiteral("FwB"), {{"fw_http", false}, {"fw_mtom", false}, {"model", "M1"}});
    tsCamera *c = addCamera(QStringLiteral("FwC"), {{"model", "OtherModel"}});
    QVERIFY(a && b && c);
    // All three must be connected before the dialog opens, so that a camera's absence from the
    // list below is due to its model.
    QTRY_VERIFY_WITH_TIMEOUT(a->conn->isConnected() && b->conn->isConnected() && c->conn->isConnected(), kWaitMs);
    QTemporaryFile image;
    QVERIFY(image.open());
    // Written through the buffer and flushed, so that the dialog reads the complete file by name.
    // The same bytes are compared with what the camera received at the end.
    const QByteArray bytes(200000, 'Z');
    image.write(bytes);
    image.flush();
    // Takes the place of the file chooser, which would otherwise wait for a user. It answers just
    // the expected caption and gives an empty path for others, so a changed caption shows up as a
    // missing file name.
    tcOnvifConfigDlg::setFileNameHook([&image](QWidget *, const QString &astrCaption, const QString &) {
        return astrCaption == QLatin1String("Select the firmware file") ? image.fileName() : QString();
    });
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(a);
    child<QTabWidget>(dlg, "tabWidget")->setCurrentIndex(2);
    auto *tree = child<QTreeWidget>(dlg, "treeWidget_firmwareUpdate");
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    // FwC isn't listed, its model being different from that of the camera the dialog was opened
    // for. FwB is listed, but as a disabled row.
    QCOMPARE(names, (QStringList{"FwA", "FwB"}));
    QTreeWidgetItem *rowA = tree->topLevelItem(0);
    QTreeWidgetItem *rowB = tree->topLevelItem(1);
    QCOMPARE(rowB->text(3), QStringLiteral("(Update not supported)"));
    QVERIFY(rowB->isDisabled());

    click(dlg, QDialogButtonBox::Apply);
    // The checks run in order: first a ticked device, then a readable file. Each failing check
    // raises its box during the click, so no waiting is needed, and no run is started.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.at(0).strText, QStringLiteral("Please select a device."));
    rowA->setCheckState(0, Qt::Checked);
    click(dlg, QDialogButtonBox::Apply);
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen.at(1).strText, QStringLiteral("Failed to open firmware file."));

    child<QPushButton>(dlg, "pushButton_browse")->click();
    QCOMPARE(child<QLineEdit>(dlg, "lineEdit_firmwarePath")->text(), image.fileName());
    click(dlg, QDialogButtonBox::Apply);
    // The status changes during the click, before the event loop has had a chance to deliver an
    // answer, so it can be compared at once.
    QCOMPARE(rowA->text(3), QStringLiteral("Update in progress..."));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 3, kWaitMs);
    QCOMPARE(boxes.seen.at(2).strTitle, QStringLiteral("Update Started"));
    // 1/1 counts the ticked cameras, not the two rows listed. The time is the 150 s case from
    // downtimeSentence.
    QCOMPARE(boxes.seen.at(2).strText,
             QStringLiteral("Update successfully started on 1/1 device(s).\r\nCameras expected to be available within "
                            "2 minute(s), 30 second(s)."));
    QCOMPARE(rowA->text(3), QStringLiteral("Update successful"));
    QCOMPARE(rowA->toolTip(3), QStringLiteral("Upload started"));
    QFile received(a->fake.path("firmware.bin"));
    QVERIFY(received.open(QIODevice::ReadOnly));
    // Compares the whole image, so a cut or altered upload would fail here even though the camera
    // reported success.
    QCOMPARE(received.readAll(), bytes);
    dlg->close();
}

void tst_OnvifConfigDlg::firmwareRefused()
{
    // The camera offers the HTTP upload but answers the upload itself with an error, so the
    // failure comes after the run has begun.
    tsCamera *a = connectedCamera(QStringLiteral("FwR"), {{"fw_http", true}, {"upload", "500"}});
    QVERIFY(a);
    QTemporaryFile image;
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openFirmwareRun(a, image);
    QVERIFY(dlg);
    auto *tree = child<QTreeWidget>(dlg, "treeWidget_firmwareUpdate");
    click(dlg, QDialogButtonBox::Apply);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, kWaitMs);
    QCOMPARE(boxes.seen.at(0).strTitle, QStringLiteral("Update Failed"));
    QCOMPARE(boxes.seen.at(0).strText, QStringLiteral("Failed to begin update."));
    QCOMPARE(tree->topLevelItem(0)->text(3), QStringLiteral("Update failed"));
    // Just the prefix is fixed; the rest of the tool tip is the error text of the request.
    QVERIFY(tree->topLevelItem(0)->toolTip(3).startsWith(QStringLiteral("Request failed: ")));
    // OK closes the dialog once its run has ended, whatever the outcome.
    click(dlg, QDialogButtonBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg, kWaitMs);
    // The camera is still ticked, so OK started a second run. That one was refused as well and
    // raised its own box, which makes two.
    QCOMPARE(boxes.seen.size(), 2);
}

void tst_OnvifConfigDlg::lateAnswerOfEarlierRun()
{
    tsCamera *a = connectedCamera(QStringLiteral("FwL"), {{"fw_http", true}, {"upload_delay", "PT2S"}});
    QVERIFY(a);
    QTemporaryFile image;
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openFirmwareRun(a, image);
    QVERIFY(dlg);
    QSignalSpy answers(a->conn.data(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp);
    click(dlg, QDialogButtonBox::Apply);
    // The event loop doesn't run between the two clicks, so no answer can slip in and both runs
    // are certain to overlap.
    click(dlg, QDialogButtonBox::Apply); // a second run before the first is answered
    // Waits for both answers. Checking the boxes after the first alone could miss a second summary
    // raised by the later one.
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 2, kWaitMs);
    // The first answer belongs to the earlier run: one summary, of one camera.
    QCOMPARE(boxes.seen.size(), 1);
    // The text up to the carriage return is the first line; the sentence about the downtime after
    // it isn't of interest here. A count of 2/1 or 2/2 would show that the earlier answer was
    // added to the later run.
    QCOMPARE(boxes.seen.at(0).strText.section(QLatin1Char('\r'), 0, 0),
             QStringLiteral("Update successfully started on 1/1 device(s)."));
    dlg->close();
}

void tst_OnvifConfigDlg::connectionGone()
{
    tsCamera *cam = connectedCamera(QStringLiteral("CamG"), {});
    QVERIFY(cam);
    tcBoxRecorder boxes;
    QPointer<tcOnvifConfigDlg> dlg = openDialog(cam);
    // Taken out of the lookup while the dialog is open. The connection object itself lives on in
    // the tsCamera, so what is tested is the failed lookup by name at the time of the click.
    mpConnections->mMap.remove(QStringLiteral("CamG"));
    click(dlg, QDialogButtonBox::Apply);
    // Nothing is sent, so the box is there as soon as the click returns.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.at(0).strText, QStringLiteral("Unable to find connection information for CamG"));
    dlg->close();
}

// Provides main() with a QApplication, which the widgets need, and runs the slots. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_OnvifConfigDlg)
#include "tst_onvifconfigdlg.moc"
