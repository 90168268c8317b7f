// The dome control dock: its start state, the controls a target's capabilities
// show, the commands and log lines of its buttons, blocked targets, and its
// tour group (create, run, keep running across targets, delete, rename,
// restart, a failed save), an edited or deleted device, a deleted dome's name taken by
// another, an edited ONVIF dome whose new connection
// reads the camera's PTZ service after the dock took it; targets that answer slowly or never:
// the maker's server behind lighttpd, a silent one, the fake ONVIF camera.
#include "peerskip.h"
#include "../onvif/fakeonvifcamera.h"
#include "../ui/uitestdb.h"
#include "constants.h"
#include "cqconnection.h"
#include "cqserver.h"
#include "domecontroldock.h"
#include "domedockmaker.h"
#include "jsondatabase.h"
#include "ipcamera.h"
#include "lighttpdpeer.h"
#include "loopbackpeers.h"
#include "messagebox.h"
#include "onsipconnection.h"
#include "onvifnodetypes.h"
#include "ptzfakes.h"
#include "tourconfig.h"
#include "tourstore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTableWidget>
#include <QtTest>

namespace {
QStringList gDebugLines;
QtMessageHandler gPrevious = nullptr;

void captureDebug(QtMsgType aeType, const QMessageLogContext &aContext, const QString &astrText)
{
    if (aeType == QtDebugMsg && astrText.contains("Dome Control:"))
        gDebugLines << astrText;
    if (gPrevious)
        gPrevious(aeType, aContext, astrText);
}

QString quoted(const QString &astrText)
{
    return QLatin1Char('"') + astrText + QLatin1Char('"');
}
} // namespace

class tst_DomeControlDock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startState();
    void registeredMaker();
    void capabilities_data();
    void capabilities();
    void ipCamera_data();
    void ipCamera();
    void buttons_data();
    void buttons();
    void speedSlider();
    void blockedTargets();
    void tourLifecycle();
    void tourKeepsRunningAcrossTargets();
    void deleteAndRename();
    void failedSaveIsReported();
    void editedDevice_data();
    void editedDevice();
    void editedOnvifDomeShowsItsControls();
    void deletedDevice();
    void deletedDeviceTourEnds_data();
    void deletedDeviceTourEnds();
    void deletedDomeNameTaken_data();
    void deletedDomeNameTaken();
    void editorOutlivesItsDome();
    void steersTheMakersServer();
    void silentCamera();
    void tourOnSilentOnvifCamera();

private:
    template <class T>
    T *child(const char *apName) const
    {
        return mpDock->findChild<T *>(QLatin1String(apName));
    }
    QPushButton *button(const char *apName) const { return child<QPushButton>(apName); }
    QComboBox *combo() const { return child<QComboBox>("comboBox_tour"); }
    QTableWidget *table() const { return child<QTableWidget>("tableWidget_tour"); }
    QWidget *contents() const { return child<QWidget>("dockWidgetContents"); }
    QString runText() const { return button("pushButton_tourRunStop")->text(); }
    void makeDock();
    // Presets of the steps the table shows, in order.
    QString shownPresets() const;
    // The tours of the settings file, read by a new settings object: "site tour presets…".
    QStringList storedTours();
    // DomeH: Tour_1 = presets 11, 12, 1; DomeS: Tour_1 = 21, 22, 1; a dock made on them.
    void storeTwoDomes();
    QSharedPointer<tcRecordingConnection> camera(const QString &astrName, int anMax = 99);
    // Runs the editor through the "+" or Edit button: fills rows ("p,d"), names the tour, saves.
    void editTour(const char *apButton, const QString &astrName, const QStringList &alRows);
    void click(const char *apName) { QTest::mouseClick(button(apName), Qt::LeftButton); }

    QScopedPointer<tcTestSettingsDb> mpDb;
    QScopedPointer<tcPtzMainWindow> mpWindow;
    QScopedPointer<tcPtzWindowScope> mpScope;
    QScopedPointer<tcDomeControlDock> mpDock;
    QStringList mBoxes;
    QMessageBox::StandardButton meAnswer = QMessageBox::Yes;
    QStringList mEditorTitles;
};

void tst_DomeControlDock::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    gPrevious = qInstallMessageHandler(captureDebug);
    registerOnvifNodeTypes();
}

void tst_DomeControlDock::init()
{
    gDebugLines.clear();
    mBoxes.clear();
    mEditorTitles.clear();
    meAnswer = QMessageBox::Yes;
    tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
        mBoxes << r.strTitle + ": " + r.strText;
        return r.buttons.testFlag(QMessageBox::Yes) ? meAnswer : QMessageBox::Ok;
    });
    mpDb.reset(new tcTestSettingsDb);
    mpDb->open();
    mpWindow.reset(new tcPtzMainWindow);
    mpScope.reset(new tcPtzWindowScope(mpWindow.data()));
    makeDock();
}

void tst_DomeControlDock::cleanup()
{
    mpDock.reset();
    mpScope.reset();
    mpWindow.reset();
    mpDb.reset();
    tnMsgBox::setHook({});
    tcDomeControlDock::setTourEditorHook({});
}

void tst_DomeControlDock::makeDock()
{
    mpDock.reset(new tcDomeControlDock(QSharedPointer<HttpConnection>(), -1, -1, nullptr));
    mpDock->show();
}

QString tst_DomeControlDock::shownPresets() const
{
    QStringList presets;
    for (int r = 0; r < table()->rowCount() && table()->item(r, 0); ++r)
        presets << table()->item(r, 0)->text();
    return presets.join(' ');
}

QStringList tst_DomeControlDock::storedTours()
{
    mpDb->open();
    QMap<QString, QMap<int, QString>> tours;
    for (const QJsonObject &row : gpSettingsDb->loadTours())
        tours[row.value("SiteName").toString() + " " + row.value("TourName").toString()].insert(
            row.value("OrderIndex").toInt(), QString::number(row.value("Preset").toInt()));
    QStringList out;
    for (auto it = tours.cbegin(); it != tours.cend(); ++it)
        out << it.key() + " " + it.value().values().join(' ');
    return out;
}

void tst_DomeControlDock::storeTwoDomes()
{
    QList<QJsonObject> rows;
    for (const auto &dome : {qMakePair(QString("DomeH"), QList<int>{11, 12, 1}),
                             qMakePair(QString("DomeS"), QList<int>{21, 22, 1})})
        for (int i = 0; i < dome.second.size(); ++i)
            rows << QJsonObject{{"SiteName", dome.first}, {"SiteFKey", 0}, {"ChannelIndex", 0},
                                {"TourName", "Tour_1"},   {"OrderIndex", i}, {"Preset", dome.second[i]},
                                {"Dwell", 1},             {"Speed", 0}};
    QVERIFY(gpSettingsDb->setTours(rows));
    makeDock();
}

QSharedPointer<tcRecordingConnection> tst_DomeControlDock::camera(const QString &astrName, int anMax)
{
    QSharedPointer<tcRecordingConnection> c(new tcRecordingConnection(astrName));
    c->setAll(anMax);
    mpWindow->mpConnections->mmConnections.insert(astrName, c);
    return c;
}

void tst_DomeControlDock::editTour(const char *apButton, const QString &astrName, const QStringList &alRows)
{
    tcDomeControlDock::setTourEditorHook([=](tcTourConfig *apDlg) {
        QTimer::singleShot(0, apDlg, [=] {
            mEditorTitles << apDlg->windowTitle() + ": " + apDlg->findChild<QLineEdit *>("edtName")->text();
            auto *t = apDlg->findChild<QTableWidget *>("tableWidget_tour");
            for (int r = 0; r < alRows.size(); ++r) {
                const QStringList parts = alRows[r].split(',');
                t->setItem(r, 0, new QTableWidgetItem(parts.value(0)));
                t->setItem(r, 1, new QTableWidgetItem(parts.value(1)));
            }
            if (!astrName.isEmpty())
                apDlg->findChild<QLineEdit *>("edtName")->setText(astrName);
            apDlg->slot_save_clicked();
            if (apDlg->isVisible())
                apDlg->reject(); // refused: the test reads the box
        });
    });
    click(apButton);
    tcDomeControlDock::setTourEditorHook({});
}

void tst_DomeControlDock::startState()
{
    QVERIFY(!contents()->isEnabled());
    QVERIFY(child<QWidget>("groupBox_tour")->isHidden());
    QCOMPARE(child<QLabel>("label_percentage")->text(), QString("Speed: 100%"));
    QVERIFY(!mpDock->isTargetReady() && !mpDock->hasTarget());
    QCOMPARE(mpDock->windowTitle(), QString("Dome Control"));
    // The controls scroll: the dock asks a window for its width, not for their height.
    QCOMPARE(mpDock->minimumWidth(), 165);
    QVERIFY2(mpDock->minimumHeight() < 200, qPrintable(QString::number(mpDock->minimumHeight())));
    QVERIFY(mpDock->minimumSizeHint().height() < 200);
    QCOMPARE(mpDock->maximumSize(), QSize(165, 524287));
    auto *scroll = qobject_cast<QScrollArea *>(mpDock->QDockWidget::widget());
    QVERIFY(scroll);
    QCOMPARE(scroll->widget(), contents());
    QCOMPARE(mpDock->features(), QDockWidget::NoDockWidgetFeatures);
    QCOMPARE(mpDock->allowedAreas(), Qt::RightDockWidgetArea);
    QVERIFY(mpDock->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    int modes = 0;
    for (QPushButton *b : mpDock->findChildren<QPushButton *>())
        if (b->property("Mode").isValid())
            ++modes;
    QCOMPARE(modes, 17);
    QCOMPARE(table()->rowCount(), 99);
    QVERIFY(table()->editTriggers() == QAbstractItemView::NoEditTriggers);
}

void tst_DomeControlDock::registeredMaker()
{
    registerDomeDock();
    QVERIFY(windowPartMakers().domeDock);
    QMainWindow window;
    QScopedPointer<tcDomeDockPart> part(windowPartMakers().domeDock(&window));
    auto *dock = qobject_cast<tcDomeControlDock *>(part->widget());
    QVERIFY(dock);
    QCOMPARE(dock->parentWidget(), &window);
    QVERIFY(!part->hasTarget());
    part->setTarget(camera("Cam"), 0, 0, false);
    QVERIFY(part->hasTarget());
    windowPartMakers().domeDock = nullptr;
    part.take(); // the window owns the dock
}

void tst_DomeControlDock::capabilities_data()
{
    QTest::addColumn<QList<bool>>("caps"); // pan/tilt, af, focus, iris, zoom, go, set
    QTest::addColumn<int>("max");
    QTest::addColumn<QStringList>("shown");
    const QStringList all{"pushButton_autoFocus", "groupBox_Focus_iris_zoom", "widget_focus", "widget_iris",
                          "widget_zoom",          "groupBox_Preset_Go",       "pushButton_presetGo",
                          "groupBox_Preset_Set",  "pushButton_presetSet",     "groupBox_tour"};
    QTest::newRow("every control") << QList<bool>{true, true, true, true, true, true, true} << 99 << all;
    QTest::newRow("none") << QList<bool>{false, false, false, false, false, false, false} << -1 << QStringList{};
    QTest::newRow("no auto focus, 32 presets")
        << QList<bool>{true, false, true, true, true, true, true} << 32 << QStringList(all.mid(1));
    QTest::newRow("zoom and go-to only")
        << QList<bool>{true, false, false, false, true, true, false} << 99
        << QStringList{"groupBox_Focus_iris_zoom", "widget_zoom", "groupBox_Preset_Go", "pushButton_presetGo",
                       "groupBox_Preset_Set", "groupBox_tour"};
    QTest::newRow("set only") << QList<bool>{true, false, false, false, false, false, true} << 99
                              << QStringList{"groupBox_Preset_Go", "groupBox_Preset_Set", "pushButton_presetSet"};
}

void tst_DomeControlDock::capabilities()
{
    QFETCH(QList<bool>, caps);
    QFETCH(int, max);
    QFETCH(QStringList, shown);
    QSharedPointer<tcRecordingConnection> c(new tcRecordingConnection("Cam"));
    c->setCaps(caps[0], caps[1], caps[2], caps[3], caps[4], caps[5], caps[6], max);
    mpDock->setTarget(c, 0, 1, false);
    QVERIFY(mpDock->isTargetReady());
    QVERIFY(contents()->isEnabled());
    QCOMPARE(child<QWidget>("groupBox_SiteChannel")->isEnabled(), caps[0]);
    QCOMPARE(child<QWidget>("groupBox_SiteChannel")->toolTip(), QString("Cam")); // a node without channels
    QVERIFY(child<QWidget>("label_percentage")->isHidden());
    QVERIFY(child<QWidget>("horizontalSlider_percentage")->isHidden());
    for (const char *name : {"pushButton_autoFocus", "groupBox_Focus_iris_zoom", "widget_focus", "widget_iris",
                             "widget_zoom", "groupBox_Preset_Go", "pushButton_presetGo", "groupBox_Preset_Set",
                             "pushButton_presetSet", "groupBox_tour"})
        QVERIFY2(child<QWidget>(name)->isVisibleTo(mpDock.data()) == shown.contains(name), name);
    if (caps[5])
        QCOMPARE(child<QSpinBox>("spinBox_presetGo")->maximum(), max);
    if (caps[6])
        QCOMPARE(child<QSpinBox>("spinBox_presetSet")->maximum(), max);
}

void tst_DomeControlDock::ipCamera_data()
{
    QTest::addColumn<int>("shape"); // the site tree's "Set Icon" choice
    QTest::addColumn<bool>("steered");
    QTest::newRow("generic lens") << -1 << false;
    QTest::newRow("bullet") << 0 << false;
    QTest::newRow("dome") << 1 << true;
}

// An IP camera on its own connection: the dock steers it only when it is marked a dome, with
// the controls the camera family offers; the mark holds from the next selection on.
void tst_DomeControlDock::ipCamera()
{
    QFETCH(int, shape);
    QFETCH(bool, steered);
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    const tpNetNode node = NetNode::adopt(new IPCamera(QStringLiteral("Gate"), host));
    const tpIPCamera camera = qSharedPointerCast<IPCamera>(node);
    camera->setShape(shape);
    const QSharedPointer<HttpConnection> c(new OnsipConnection(node));
    mpDock->setTarget(c, 0, 0, false);
    QCOMPARE(contents()->isEnabled(), steered);
    QCOMPARE(mpDock->isTargetReady(), steered);
    QCOMPARE(child<QWidget>("groupBox_SiteChannel")->toolTip(), QString("Gate"));
    if (steered) {
        QVERIFY(child<QWidget>("groupBox_SiteChannel")->isEnabled());
        for (const char *name : {"label_percentage", "horizontalSlider_percentage", "pushButton_autoFocus"})
            QVERIFY2(!child<QWidget>(name)->isVisibleTo(mpDock.data()), name);
        for (const char *name : {"widget_focus", "widget_iris", "widget_zoom", "pushButton_presetGo",
                                 "pushButton_presetSet", "groupBox_tour"})
            QVERIFY2(child<QWidget>(name)->isVisibleTo(mpDock.data()), name);
        QCOMPARE(child<QSpinBox>("spinBox_presetGo")->maximum(), 32);
        QCOMPARE(child<QSpinBox>("spinBox_presetSet")->maximum(), 32);
    }
    camera->setShape(steered ? 0 : 1);
    mpDock->setTarget(c, 0, 0, false);
    QCOMPARE(contents()->isEnabled(), !steered);
}

void tst_DomeControlDock::buttons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("commands"); // sent, in order
    QTest::addColumn<QList<int>>("presets");
    QTest::addColumn<QString>("log");
    QTest::newRow("up") << "pushButton_up" << QList<int>{9, 13} << QList<int>{0, 0}
                        << "[Cam] Dome Control: Channel 3 Mode=Up 100%";
    QTest::newRow("right-down") << "pushButton_rightDown" << QList<int>{17, 13} << QList<int>{0, 0}
                                << "[Cam] Dome Control: Channel 3 Mode=Right-Down 100%";
    QTest::newRow("go to preset") << "pushButton_presetGo" << QList<int>{0} << QList<int>{5}
                                  << "[Cam] Dome Control: Channel 3 Mode=Go to Preset 5";
    QTest::newRow("set preset") << "pushButton_presetSet" << QList<int>{1} << QList<int>{7}
                                << "[Cam] Dome Control: Channel 3 Mode=Set Preset 7";
    QTest::newRow("auto focus") << "pushButton_autoFocus" << QList<int>{2} << QList<int>{0}
                                << "[Cam] Dome Control: Channel 3 Mode=Auto Focus";
    QTest::newRow("zoom in") << "pushButton_zoomIn" << QList<int>{7, 13} << QList<int>{0, 0}
                             << "[Cam] Dome Control: Channel 3 Mode=Zoom In";
    QTest::newRow("iris close") << "pushButton_irisClose" << QList<int>{6, 13} << QList<int>{0, 0}
                                << "[Cam] Dome Control: Channel 3 Mode=Iris Close";
}

void tst_DomeControlDock::buttons()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, commands);
    QFETCH(QList<int>, presets);
    QFETCH(QString, log);
    const auto c = camera("Cam");
    mpDock->setTarget(c, 2, 3, true);
    child<QSpinBox>("spinBox_presetGo")->setValue(5);
    child<QSpinBox>("spinBox_presetSet")->setValue(7);
    QPushButton *b = button(qPrintable(name));
    QTest::mousePress(b, Qt::LeftButton);
    QCOMPARE(gDebugLines, QStringList{quoted(log)});
    QTest::mouseRelease(b, Qt::LeftButton);
    QCOMPARE(gDebugLines.size(), 1); // a release logs nothing
    QCOMPARE(c->mlCalls.size(), commands.size());
    for (int i = 0; i < commands.size(); ++i)
        QCOMPARE(c->mlCalls[i], (tsPtzCall{2, 3, 1, commands[i], 100, presets[i]}));
}

void tst_DomeControlDock::speedSlider()
{
    const auto c = camera("Cam");
    mpDock->setTarget(c, 0, 0, false);
    child<QSlider>("horizontalSlider_percentage")->setValue(75);
    QCOMPARE(child<QLabel>("label_percentage")->text(), QString("Speed: 75"));
    QTest::mouseClick(button("pushButton_left"), Qt::LeftButton);
    QCOMPARE(c->mlCalls.size(), 2);
    QCOMPARE(c->mlCalls[0].speed, 75);
    QCOMPARE(c->mlCalls[1].speed, 75);
    QCOMPARE(gDebugLines, QStringList{quoted("[Cam] Dome Control: Channel 0 Mode=Left 75%")});
}

void tst_DomeControlDock::blockedTargets()
{
    const auto c = camera("Cam");
    // Playback: contents disabled, the ready flag as before (false at start).
    mpWindow->mbPlayback = true;
    mpDock->setTarget(c, 0, 0, false);
    QVERIFY(!contents()->isEnabled());
    QVERIFY(!mpDock->isTargetReady());
    mpWindow->mbPlayback = false;
    QVERIFY(!contents()->isEnabled()); // until the next target
    mpDock->setTarget(c, 0, 0, false);
    QVERIFY(contents()->isEnabled() && mpDock->isTargetReady());
    // A channel without PTZ: disabled, ready kept.
    c->ptzNode()->mbPtz = false;
    mpDock->setTarget(c, 0, 0, false);
    QVERIFY(!contents()->isEnabled());
    QVERIFY(mpDock->isTargetReady());
    // A node with channels but no such channel: empty tooltip.
    c->ptzNode()->mbPtz = true;
    c->ptzNode()->mnChannels = 4;
    mpDock->setTarget(c, 0, 9, false);
    QCOMPARE(child<QWidget>("groupBox_SiteChannel")->toolTip(), QString());
    // No target: disabled, tooltip cleared, no commands and no log line.
    c->ptzNode()->mnChannels = 0;
    mpDock->setTarget(c, 0, 0, false);
    mpDock->setTarget({}, 0, 0, false);
    QVERIFY(!contents()->isEnabled());
    QVERIFY(!mpDock->isTargetReady());
    QCOMPARE(child<QWidget>("groupBox_SiteChannel")->toolTip(), QString());
    contents()->setEnabled(true);
    QTest::mouseClick(button("pushButton_up"), Qt::LeftButton);
    QVERIFY(c->mlCalls.isEmpty());
    QVERIFY(gDebugLines.isEmpty());
}

void tst_DomeControlDock::tourLifecycle()
{
    const auto c = camera("Cam");
    mpDock->setTarget(c, 0, 1, false);
    // No tours: only "+" enabled.
    QVERIFY(!combo()->isEnabled());
    QVERIFY(!button("pushButton_tourRunStop")->isEnabled());
    QVERIFY(!button("pushButton_tourDel")->isEnabled());
    QVERIFY(!button("pushButton_tourEdit")->isEnabled());
    QVERIFY(button("pushButton_tourNew")->isEnabled());

    // "+" proposes Tour_1; an empty row filled by suggestion.
    tcDomeControlDock::setTourEditorHook([this](tcTourConfig *apDlg) {
        QTimer::singleShot(0, apDlg, [=] {
            mEditorTitles << apDlg->windowTitle() + ": " + apDlg->findChild<QLineEdit *>("edtName")->text();
            auto *t = apDlg->findChild<QTableWidget *>("tableWidget_tour");
            apDlg->slot_tourEditMode(true, 0, 0);
            mEditorTitles << t->item(0, 0)->text() + "," + t->item(0, 1)->text();
            t->setItem(1, 0, new QTableWidgetItem("3"));
            t->setItem(1, 1, new QTableWidgetItem("20"));
            apDlg->slot_save_clicked();
        });
    });
    click("pushButton_tourNew");
    tcDomeControlDock::setTourEditorHook({});
    QCOMPARE(mEditorTitles, (QStringList{"Create Tour: Tour_1", "1,10"}));
    QCOMPARE(combo()->currentText(), QString("Tour_1"));
    QCOMPARE(table()->item(1, 0)->text(), QString("3"));
    QVERIFY(child<QCheckBox>("checkBox_tourLoop")->isChecked());
    QCOMPARE(gpSettingsDb->loadTours().size(), 2);

    // A duplicate in another case is refused.
    editTour("pushButton_tourNew", "TOUR_1", {"4,8"});
    QCOMPARE(mBoxes.size(), 1);
    QVERIFY(mBoxes[0].startsWith("Invalid Entry: A tour with the name 'TOUR_1'"));
    QCOMPARE(combo()->count(), 1);

    // Run: each preset in order, the visited row current, "Stop".
    mpDock->channelTours()->setTimeUnitMs(1);
    child<QCheckBox>("checkBox_tourLoop")->setChecked(false);
    click("pushButton_tourRunStop");
    QCOMPARE(runText(), QString("Stop"));
    QVERIFY(!combo()->isEnabled() && !button("pushButton_tourNew")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(runText(), QString("Run"), 20000); // once through, then complete
    QCOMPARE(c->mlCalls.size(), 2);
    QCOMPARE(c->mlCalls[0], (tsPtzCall{0, 1, 0, ePTZ_GoToPreset, 100, 1}));
    QCOMPARE(c->mlCalls[1].preset, 3);
    QVERIFY(!table()->currentItem());
    QVERIFY(button("pushButton_tourNew")->isEnabled());

    // Looping: the highlighted row follows the runner; Stop ends it.
    child<QCheckBox>("checkBox_tourLoop")->setChecked(true);
    mpDock->channelTours()->setTimeUnitMs(1000);
    click("pushButton_tourRunStop");
    QTRY_COMPARE_WITH_TIMEOUT(mpDock->channelTours()->currentStep(), 0, 20000);
    QCOMPARE(table()->currentRow(), 0);
    click("pushButton_tourRunStop");
    QCOMPARE(runText(), QString("Run"));
    QVERIFY(!mpDock->channelTours()->isRunning());

    // A restart finds the tour again.
    mpDock.reset();
    mpDb->open();
    makeDock();
    mpDock->setTarget(c, 0, 1, false);
    QCOMPARE(combo()->currentText(), QString("Tour_1"));
    QVERIFY(mpDock->currentTour()->loop);
    QCOMPARE(mpDock->currentTour()->steps.size(), 2);
}

void tst_DomeControlDock::tourKeepsRunningAcrossTargets()
{
    const auto c = camera("Cam");
    const auto other = camera("Other");
    mpDock->setTarget(c, 0, 1, false);
    editTour("pushButton_tourNew", "Alpha", {"1,10"});
    editTour("pushButton_tourNew", "Beta", {"2,5", "3,5"});
    QCOMPARE(combo()->currentText(), QString("Beta"));
    const tpSiteTours channel = mpDock->channelTours();
    channel->setTimeUnitMs(1000);
    click("pushButton_tourRunStop");
    QTRY_COMPARE_WITH_TIMEOUT(c->mlCalls.size(), 1, 20000);

    // Another device with the same site and channel: its own (empty) list.
    mpDock->setTarget(other, 0, 1, false);
    QCOMPARE(combo()->count(), 0);
    QCOMPARE(runText(), QString("Run"));
    QVERIFY(channel->isRunning());

    // Back: the running tour (not the first) selected, "Stop", its step current.
    mpDock->setTarget(c, 0, 1, false);
    QCOMPARE(combo()->count(), 2);
    QCOMPARE(combo()->currentText(), QString("Beta"));
    QCOMPARE(runText(), QString("Stop"));
    QCOMPARE(table()->currentRow(), channel->currentStep());
    QCOMPARE(table()->item(1, 0)->text(), QString("3"));

    // The same target again keeps the display as it is.
    QSignalSpy changed(combo(), QOverload<int>::of(&QComboBox::currentIndexChanged));
    mpDock->setTarget(c, 0, 1, true);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(runText(), QString("Stop"));
    // Progress of another channel changes nothing.
    mpDock->slot_tourComplete(0, 2);
    QCOMPARE(runText(), QString("Stop"));
    click("pushButton_tourRunStop");
    QVERIFY(!channel->isRunning());
}

void tst_DomeControlDock::deleteAndRename()
{
    const auto c = camera("Cam");
    mpDock->setTarget(c, 0, 0, false);
    for (const char *name : {"A", "B", "C"})
        editTour("pushButton_tourNew", name, {"1,10"});
    QCOMPARE(combo()->count(), 3);

    // Renamed in the editor: the new name moves to the end.
    combo()->setCurrentIndex(0);
    editTour("pushButton_tourEdit", "AA", {"2,10"});
    QStringList items;
    for (int i = 0; i < combo()->count(); ++i)
        items << combo()->itemText(i);
    QCOMPARE(items, (QStringList{"B", "C", "AA"}));
    QCOMPARE(combo()->currentText(), QString("AA"));
    QCOMPARE(table()->item(0, 0)->text(), QString("2"));

    // "No" keeps the tour.
    meAnswer = QMessageBox::No;
    click("pushButton_tourDel");
    QCOMPARE(mBoxes, QStringList{"Confirm Delete: Are you sure you want to delete AA?"});
    QCOMPARE(combo()->count(), 3);
    meAnswer = QMessageBox::Yes;
    for (int i = 0; i < 3; ++i)
        click("pushButton_tourDel");
    QCOMPARE(combo()->count(), 0);
    QVERIFY(!combo()->isEnabled() && !button("pushButton_tourRunStop")->isEnabled());
    QVERIFY(!button("pushButton_tourDel")->isEnabled() && !button("pushButton_tourEdit")->isEnabled());
    QVERIFY(button("pushButton_tourNew")->isEnabled());
    // Deleted from the stored rows too.
    QCOMPARE(gpSettingsDb->loadTours().size(), 0);
}

void tst_DomeControlDock::editedDevice_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("target"); // the dock's target when the edit is reported
    QTest::addColumn<bool>("leftover");  // a removed device left tours under the new name
    QTest::newRow("renamed, dock on it") << "GateDome" << "old" << false;
    QTest::newRow("renamed, a tile already on the new connection") << "GateDome" << "new" << false;
    QTest::newRow("renamed, dock on another device") << "GateDome" << "other" << false;
    QTest::newRow("renamed onto a removed device's tours") << "GateDome" << "old" << true;
    QTest::newRow("edited, name kept") << "Dome3" << "old" << false;
}

// An edited device: its tours follow a new name in the dock and in the stored rows (a removed
// device's tours of other names stay beside them), a running one ending, and a dock that
// steered it steers the new connection.
void tst_DomeControlDock::editedDevice()
{
    QFETCH(QString, newName);
    QFETCH(QString, target);
    QFETCH(bool, leftover);
    const auto before = camera("Dome3");
    const auto other = camera("Other");
    if (leftover) {
        mpDock->setTarget(camera(newName), 0, 0, false);
        editTour("pushButton_tourNew", "Tour_1", {"9,10"});
        editTour("pushButton_tourNew", "Tour_X", {"8,10"});
        mpWindow->mpConnections->mmConnections.remove(newName);
    }
    mpDock->setTarget(before, 0, 0, false);
    editTour("pushButton_tourNew", "Tour_1", {"1,1", "2,1"});
    const tpSiteTours tours = mpDock->channelTours();
    tours->setTimeUnitMs(10);
    click("pushButton_tourRunStop");
    QVERIFY(tours->isRunning());

    QSharedPointer<tcRecordingConnection> after(new tcRecordingConnection(newName));
    after->setAll();
    mpWindow->mpConnections->mmConnections.remove("Dome3");
    mpWindow->mpConnections->mmConnections.insert(newName, after);
    if (target == "new")
        mpDock->setTarget(after, 0, 0, false);
    else if (target == "other")
        mpDock->setTarget(other, 0, 0, false);
    mpDock->nodeReplaced("Dome3", after);

    QStringList rows;
    for (const QJsonObject &row : gpSettingsDb->loadTours())
        rows << row.value("SiteName").toString() + " " + row.value("TourName").toString() + " " +
                    QString::number(row.value("Preset").toInt());
    rows.sort();
    QStringList expected{newName + " Tour_1 1", newName + " Tour_1 2"};
    if (leftover)
        expected << newName + " Tour_X 8";
    QCOMPARE(rows, expected);
    // Renamed away, the device's running tour ends with no tick due; edited under its name, it goes on.
    const bool renamed = newName != QLatin1String("Dome3");
    QCOMPARE(tours->isRunning(), !renamed);
    if (renamed) {
        QCOMPARE(tours->pendingTickMs(), -1);
    } else {
        QTRY_VERIFY(!after->mlCalls.isEmpty());
        QCOMPARE(after->mlCalls.last().command, int(ePTZ_GoToPreset));
    }

    QStringList shown;
    for (int i = 0; i < combo()->count(); ++i)
        shown << combo()->itemText(i);
    before->mlCalls.clear();
    other->mlCalls.clear();
    after->mlCalls.clear();
    QTest::mousePress(button("pushButton_up"), Qt::LeftButton);
    QTest::mouseRelease(button("pushButton_up"), Qt::LeftButton);
    QVERIFY(before->mlCalls.isEmpty());
    if (target == "other") {
        QCOMPARE(shown, QStringList());
        QCOMPARE(other->mlCalls.size(), 2);
        return;
    }
    QCOMPARE(shown, leftover ? (QStringList{"Tour_1", "Tour_X"}) : QStringList{"Tour_1"});
    QCOMPARE(combo()->currentText(), QString("Tour_1"));
    QCOMPARE(runText(), renamed ? QString("Run") : QString("Stop"));
    QCOMPARE(mpDock->channelTours(), tours);
    QCOMPARE(child<QWidget>("groupBox_SiteChannel")->toolTip(), newName);
    QVERIFY(mpDock->isTargetReady());
    const QList<tsPtzCall> presses{{0, 0, 0, ePTZ_Up, 100, 0}, {0, 0, 0, ePTZ_Stop, 100, 0}};
    QList<tsPtzCall> moves;
    for (const tsPtzCall &c : qAsConst(after->mlCalls))
        if (c.command != ePTZ_GoToPreset)
            moves << c;
    QCOMPARE(moves, presses);
    if (renamed)
        QCOMPARE(after->mlCalls, presses);
}

// An edited ONVIF dome the dock steers: the dock takes the new connection before that one has
// read the camera's PTZ service, and shows the camera's controls once it has; a press then goes
// to the camera through the new connection.
void tst_DomeControlDock::editedOnvifDomeShowsItsControls()
{
    tcFakeCamera cam;
    QVERIFY(cam.start({{"ptz", 1}}));
    QSharedPointer<tcOnvifConnection> before(new tcOnvifConnection(makeCameraNode(cam.port())));
    before->tryConnect(true);
    QTRY_VERIFY_WITH_TIMEOUT(before->mbPtz && !before->isBusy(), kWaitMs);
    mpWindow->mpConnections->mmConnections.insert("Cam", before);
    mpDock->setTarget(before, 0, 0, false);
    const QStringList shown{"groupBox_Focus_iris_zoom", "widget_focus",        "widget_iris",
                            "widget_zoom",              "groupBox_Preset_Go",  "pushButton_presetGo",
                            "groupBox_Preset_Set",      "pushButton_presetSet", "groupBox_tour"};
    const auto hidden = [&] {
        QStringList out;
        for (const QString &name : shown)
            if (!child<QWidget>(qPrintable(name))->isVisibleTo(contents()))
                out << name;
        return out;
    };
    QCOMPARE(hidden(), QStringList());

    // The edit: a connection of the edited record, not yet connected, replaces the old one.
    QSharedPointer<tcOnvifConnection> after(new tcOnvifConnection(makeCameraNode(cam.port())));
    mpWindow->mpConnections->mmConnections.insert("Cam", after);
    mpDock->nodeReplaced("Cam", after);
    before->disConnect();
    before.reset();
    QVERIFY(!child<QWidget>("groupBox_SiteChannel")->isEnabled());
    QCOMPARE(hidden(), shown);

    after->tryConnect(true); // a tile of the camera starts
    QTRY_COMPARE_WITH_TIMEOUT(hidden(), QStringList(), kWaitMs);
    QVERIFY(child<QWidget>("groupBox_SiteChannel")->isEnabled());
    QVERIFY(contents()->isEnabled());
    QVERIFY(mpDock->isTargetReady());
    QCOMPARE(child<QSpinBox>("spinBox_presetGo")->maximum(), 99);
    QTest::mousePress(button("pushButton_up"), Qt::LeftButton);
    QTest::mouseRelease(button("pushButton_up"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tcFakeCamera::ops(cam.requests()).contains("Stop"), kWaitMs);
    QVERIFY(tcFakeCamera::ops(cam.requests()).contains("ContinuousMove"));
}

// A deleted device the dock steers is no longer steered: the dock is disabled and a press
// sends nothing; deleting another device leaves the dock alone.
void tst_DomeControlDock::deletedDevice()
{
    const auto dome = camera("Dome1");
    mpDock->setTarget(dome, 0, 0, false);
    mpDock->nodeRemoved("Dome2");
    QVERIFY(mpDock->isTargetReady());
    QVERIFY(contents()->isEnabled());
    mpDock->nodeRemoved("Dome1");
    QVERIFY(!mpDock->isTargetReady());
    QVERIFY(!contents()->isEnabled());
    mpDock->slot_pushButton_pressed();
    mpDock->slot_pushButton_released();
    QVERIFY(dome->mlCalls.isEmpty());
    // Selecting a tile of another device steers that one.
    const auto next = camera("Dome2");
    mpDock->setTarget(next, 0, 0, false);
    QVERIFY(mpDock->isTargetReady());
}

namespace {
// A connected ONVIF camera under the name, its presets read.
QSharedPointer<tcOnvifConnection> onvifDome(const tcFakeCamera &aCam, const QString &astrName)
{
    QSharedPointer<tcOnvifConnection> conn(
        new tcOnvifConnection(makeCameraNode(aCam.port(), QStringLiteral("admin"), QStringLiteral("secret"), astrName)));
    conn->node()->setStreamList(tsStreamList({"Main", "profile1"}, {"Sub", "profile2"}));
    conn->tryConnect(true);
    if (!QTest::qWaitFor([&] { return conn->isConnected() && conn->mbPtz && !conn->isBusy(); }, kWaitMs))
        return {};
    return conn;
}

int arrivals(const tcFakeCamera &aCam, const QString &asOp)
{
    return tcFakeCamera::ops(aCam.arrivals()).count(asOp);
}
} // namespace

void tst_DomeControlDock::deletedDeviceTourEnds_data()
{
    QTest::addColumn<bool>("renamed"); // another camera renamed to the name, else one added under it
    QTest::newRow("another camera renamed to its name") << true;
    QTest::newRow("a camera added under its name") << false;
}

// A camera whose tour runs is deleted: the tour ends there. Another camera that then takes its
// name, renamed or added, finds the stored tour, not running: no go-to reaches either camera.
void tst_DomeControlDock::deletedDeviceTourEnds()
{
    QFETCH(bool, renamed);
    tcFakeCamera first;
    tcFakeCamera second;
    QVERIFY(first.start({{"ptz", 1}}));
    QVERIFY(second.start({{"ptz", 1}}));
    const auto dome5 = onvifDome(first, "Dome5");
    QVERIFY(dome5);
    mpWindow->mpConnections->mmConnections.insert("Dome5", dome5);
    QSharedPointer<tcOnvifConnection> dome4;
    if (renamed) {
        dome4 = onvifDome(second, "Dome4");
        QVERIFY(dome4);
        mpWindow->mpConnections->mmConnections.insert("Dome4", dome4);
    }
    mpDock->setTarget(dome5, 0, 0, false);
    editTour("pushButton_tourNew", "Tour_2", {"1,1", "2,1"});
    child<QCheckBox>("checkBox_tourLoop")->setChecked(true);
    const tpSiteTours tours = mpDock->channelTours();
    tours->setTimeUnitMs(50);
    QSignalSpy given(tours.data(), &tcSiteTours::sig_tourGoPreset);
    click("pushButton_tourRunStop");
    QTRY_VERIFY_WITH_TIMEOUT(arrivals(first, "GotoPreset") >= 2, kWaitMs);

    // Deleted as the main window does it: the connection goes, then the dock hears of it.
    mpWindow->mpConnections->mmConnections.remove("Dome5");
    dome5->disConnect();
    mpDock->nodeRemoved("Dome5");
    QVERIFY(!tours->isRunning());
    QCOMPARE(tours->pendingTickMs(), -1);
    const int givenAtDelete = given.size();

    const auto taker = onvifDome(second, "Dome5");
    QVERIFY(taker);
    if (renamed) {
        mpWindow->mpConnections->mmConnections.remove("Dome4");
        dome4->disConnect();
    }
    mpWindow->mpConnections->mmConnections.insert("Dome5", taker);
    if (renamed)
        mpDock->nodeReplaced("Dome4", taker);
    mpDock->setTarget(taker, 0, 0, false);
    QCOMPARE(combo()->currentText(), QString("Tour_2"));
    QCOMPARE(runText(), QString("Run"));
    // A press reaches the camera after the name was taken; a tour still going would have too.
    QTest::mousePress(button("pushButton_up"), Qt::LeftButton);
    QTest::mouseRelease(button("pushButton_up"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(arrivals(second, "Stop"), 1, kWaitMs);
    QCOMPARE(given.size(), givenAtDelete);
    QCOMPARE(arrivals(second, "GotoPreset"), 0);
    QVERIFY(arrivals(first, "GotoPreset") <= givenAtDelete);
    QVERIFY(!mpDock->channelTours()->isRunning());
}

void tst_DomeControlDock::deletedDomeNameTaken_data()
{
    QTest::addColumn<bool>("running");  // DomeH's tour runs when it is deleted
    QTest::addColumn<QString>("taker"); // how another dome comes by the name
    QTest::addColumn<QString>("presets"); // Tour_1 of the name, as stored
    QTest::addColumn<QStringList>("stored"); // the settings file at the end ("+" adds Tour_2)
    const QStringList renamed{"DomeH Tour_1 21 22 1", "DomeH Tour_2 5"};
    const QStringList added{"DomeH Tour_1 11 12 1", "DomeH Tour_2 5", "DomeS Tour_1 21 22 1"};
    const QStringList away{"DomeZ Tour_1 21 22 1", "DomeZ Tour_2 5"};
    for (bool running : {false, true}) {
        const char *run = running ? ", its tour running" : "";
        QTest::addRow("DomeS renamed DomeH%s", run) << running << "renamed" << "21 22 1" << renamed;
        QTest::addRow("DomeH added%s", run) << running << "added" << "11 12 1" << added;
        QTest::addRow("DomeS renamed DomeH, then DomeZ%s", run) << running << "renamed away" << "21 22 1" << away;
    }
}

// A deleted dome's name taken by another (renamed to it, or added under it): the dock shows, runs
// and extends the tours the store holds under the name, never the deleted dome's it showed; a
// rename away takes the tours along. The stored tours change only by the operator's "+".
void tst_DomeControlDock::deletedDomeNameTaken()
{
    QFETCH(bool, running);
    QFETCH(QString, taker);
    QFETCH(QString, presets);
    QFETCH(QStringList, stored);
    storeTwoDomes();
    const auto domeH = camera("DomeH");
    const auto domeS = camera("DomeS");
    mpDock->setTarget(domeH, 0, 0, false);
    QCOMPARE(shownPresets(), QString("11 12 1"));
    const tpSiteTours deleted = mpDock->channelTours();
    if (running) {
        click("pushButton_tourRunStop");
        QTRY_COMPARE(domeH->mlCalls.size(), 1);
    }

    mpWindow->mpConnections->mmConnections.remove("DomeH");
    mpDock->nodeRemoved("DomeH");
    QVERIFY(!deleted->isRunning());
    QCOMPARE(mpDock->channelTours(), tpSiteTours());
    QCOMPARE(combo()->count(), 0);
    const int callsAtDelete = domeH->mlCalls.size();

    QSharedPointer<tcRecordingConnection> target;
    if (taker == "added") {
        target = camera("DomeH");
    } else {
        target.reset(new tcRecordingConnection("DomeH"));
        target->setAll();
        mpWindow->mpConnections->mmConnections.remove("DomeS");
        mpWindow->mpConnections->mmConnections.insert("DomeH", target);
        mpDock->nodeReplaced("DomeS", target);
    }
    mpDock->setTarget(target, 0, 0, false); // its tile selected
    QCOMPARE(shownPresets(), presets);
    if (taker == "renamed away") {
        QSharedPointer<tcRecordingConnection> renamed(new tcRecordingConnection("DomeZ"));
        renamed->setAll();
        mpWindow->mpConnections->mmConnections.remove("DomeH");
        mpWindow->mpConnections->mmConnections.insert("DomeZ", renamed);
        mpDock->nodeReplaced("DomeH", renamed);
        target = renamed;
        QCOMPARE(shownPresets(), presets);
    }
    const QString name = target->nodeName();
    QCOMPARE(mpDock->channelTours(), mpDock->tourStore()->get(name, 0, 0));
    QCOMPARE(combo()->currentText(), QString("Tour_1"));
    QCOMPARE(runText(), QString("Run"));
    QStringList untouched = stored;
    untouched.removeOne(name + " Tour_2 5");
    QCOMPARE(storedTours(), untouched);

    // Run: the shown presets reach the camera under the name, nothing reaches the others.
    mpDock->channelTours()->setTimeUnitMs(1);
    click("pushButton_tourRunStop");
    QTRY_COMPARE_WITH_TIMEOUT(runText(), QString("Run"), 20000);
    QStringList sent;
    for (const tsPtzCall &c : qAsConst(target->mlCalls))
        sent << QString::number(c.preset);
    QCOMPARE(sent.join(' '), presets);
    QCOMPARE(domeH->mlCalls.size(), callsAtDelete);
    QVERIFY(domeS->mlCalls.isEmpty());

    editTour("pushButton_tourNew", "", {"5,10"});
    QCOMPARE(mEditorTitles, QStringList{"Create Tour: Tour_2"});
    QCOMPARE(combo()->currentText(), QString("Tour_2"));
    QCOMPARE(storedTours(), stored);
}

// The tour editor open on DomeH while DomeH is deleted and DomeS renamed to its name: its save
// leaves DomeS's stored tours as they are.
void tst_DomeControlDock::editorOutlivesItsDome()
{
    storeTwoDomes();
    mpDock->setTarget(camera("DomeH"), 0, 0, false);
    QSharedPointer<tcRecordingConnection> renamed(new tcRecordingConnection("DomeH"));
    renamed->setAll();
    tcDomeControlDock::setTourEditorHook([&](tcTourConfig *apDlg) {
        QTimer::singleShot(0, apDlg, [&, apDlg] {
            mpWindow->mpConnections->mmConnections.remove("DomeH");
            mpDock->nodeRemoved("DomeH");
            mpWindow->mpConnections->mmConnections.remove("DomeS");
            mpWindow->mpConnections->mmConnections.insert("DomeH", renamed);
            mpDock->nodeReplaced("DomeS", renamed);
            auto *t = apDlg->findChild<QTableWidget *>("tableWidget_tour");
            t->setItem(0, 0, new QTableWidgetItem("5"));
            t->setItem(0, 1, new QTableWidgetItem("10"));
            apDlg->slot_save_clicked();
        });
    });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Tour_2.*not saved"));
    click("pushButton_tourNew");
    tcDomeControlDock::setTourEditorHook({});
    QCOMPARE(storedTours(), QStringList{"DomeH Tour_1 21 22 1"});
}

void tst_DomeControlDock::failedSaveIsReported()
{
    const auto c = camera("Cam");
    mpDock->setTarget(c, 0, 0, false);
    tcJsonDatabase::setCommitHook([](const QString &) { return false; });
    editTour("pushButton_tourNew", "", {"1,10"});
    tcJsonDatabase::setCommitHook({});
    QCOMPARE(mBoxes.size(), 1);
    QVERIFY2(mBoxes[0].startsWith("Database Failure: Failed to save user settings:"), qPrintable(mBoxes[0]));
    // The tour stays in the list; the next save writes it.
    QCOMPARE(combo()->currentText(), QString("Tour_1"));
    QVERIFY(mpDock->tourStore()->isDirty());
    editTour("pushButton_tourNew", "", {"2,10"});
    QVERIFY(!mpDock->tourStore()->isDirty());
    QCOMPARE(gpSettingsDb->loadTours().size(), 2);
}

void tst_DomeControlDock::steersTheMakersServer()
{
    if (!tcLighttpdPeer::available())
        CQ_SKIP_PEER("lighttpd with CGI and TLS modules is not installed");
    tcLighttpdPeer peer;
    const quint16 port = peer.addListener(tcLighttpdPeer::eAuthDigest);
    QVERIFY2(peer.start(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/cq_server_peer.py")), peer.output().constData());
    const tpNetNode node = NetNode::createNode(eNodeCQServer, cqLoopbackHost(port), QStringLiteral("Srv"), "");
    QSharedPointer<CQConnection> conn(new CQConnection(node));
    QSignalSpy connected(conn.data(), &HttpConnection::sig_connected);
    conn->tryConnect(true);
    QVERIFY(connected.wait(15000));
    peer.clearRequestLog();
    mpDock->setTarget(conn, 1, 1, false);
    QVERIFY(mpDock->isTargetReady());
    // Held until the server has the start, as an operator holds a button.
    QTest::mousePress(button("pushButton_up"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(peer.requestLog().size(), 1, 15000);
    QTest::mouseRelease(button("pushButton_up"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(peer.requestLog().size(), 2, 15000);
    QCOMPARE(peer.requestLog(), (QStringList{"ptzcontrol/1/1?action=start&code=up&arg1=100&arg2=0",
                                             "ptzcontrol/1/1?action=stop&code=&arg1=100&arg2=0"}));
    QCOMPARE(gDebugLines, QStringList{quoted("[Srv] Dome Control: Channel 1 Mode=Up 100%")});
    QCOMPARE(child<QWidget>("groupBox_SiteChannel")->toolTip(), node->videoNode(1, 1)->fullId());
}

// A camera that never answers: the press and the release return at once, the stop goes
// out while the start is still unanswered, and a tour keeps its pace.
void tst_DomeControlDock::silentCamera()
{
    QTcpServer server;
    QByteArray received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = server.nextPendingConnection())
            connect(s, &QTcpSocket::readyRead, this, [&received, s] { received += s->readAll(); });
    });
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const tpNetNode node =
        NetNode::createNode(eNodeCQServer, cqLoopbackHost(server.serverPort()), QStringLiteral("Mute"), "");
    QSharedPointer<CQConnection> conn(new CQConnection(node));
    conn->setRequestTimeoutMs(60000);
    QSignalSpy errors(conn.data(), &HttpConnection::sig_connError);
    mpWindow->mpConnections->mmConnections.insert("Mute", conn);
    mpDock->setTarget(conn, 1, 1, false);
    QTest::mousePress(button("pushButton_up"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("ptzcontrol/1/1?action=start&code=up"), 15000);
    QTest::mouseRelease(button("pushButton_up"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("ptzcontrol/1/1?action=stop"), 30000);
    QCOMPARE(errors.count(), 0); // the start was not given up
    conn->setRequestTimeoutMs(300);

    mpDock->channelTours()->addTour(makeTour("T", {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}}));
    mpDock->channelTours()->setTimeUnitMs(1);
    QSignalSpy steps(mpDock->channelTours().data(), &tcSiteTours::sig_tourGoPreset);
    QSignalSpy done(mpDock->channelTours().data(), &tcSiteTours::sig_tourComplete);
    QVERIFY(mpDock->channelTours()->runTour("T", false, false));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QCOMPARE(steps.size(), 3);
}

// A tour on an ONVIF camera that never answers a go-to: each step goes out at its tick beside
// the unanswered ones; after the tour's Stop no go-to follows, and an Up press reaches the
// camera before any go-to was given up.
void tst_DomeControlDock::tourOnSilentOnvifCamera()
{
    tcFakeCamera cam;
    QVERIFY(cam.start({{"ptz", 1}}));
    QSharedPointer<tcOnvifConnection> conn(new tcOnvifConnection(makeCameraNode(cam.port())));
    conn->node()->setStreamList(tsStreamList({"Main", "profile1"}, {"Sub", "profile2"}));
    conn->tryConnect(true);
    QTRY_VERIFY_WITH_TIMEOUT(tcFakeCamera::ops(cam.requests()).contains("GetPresets") && !conn->isBusy(), kWaitMs);
    QVERIFY(cam.setScenario({{"ptz", 1}, {"silent_s", 600}, {"faults", QJsonObject{{"GotoPreset", "silent"}}}}));
    conn->setRequestTimeoutMs(3000);
    mpWindow->mpConnections->mmConnections.insert("Cam", conn);
    mpDock->setTarget(conn, 0, 0, false);
    QVERIFY(mpDock->isTargetReady());
    editTour("pushButton_tourNew", "T", {"1,1", "2,1", "3,1"});
    mpDock->channelTours()->setTimeUnitMs(200);
    QSignalSpy given(mpDock->channelTours().data(), &tcSiteTours::sig_tourGoPreset);
    auto arrived = [&cam](const QString &asOp, const char *apKey) {
        QList<QJsonObject> out;
        for (const QJsonObject &o : cam.arrivals())
            if (o.value("op").toString() == asOp && o.contains(QLatin1String(apKey)))
                out << o;
        return out;
    };
    child<QCheckBox>("checkBox_tourLoop")->setChecked(true);
    click("pushButton_tourRunStop");
    QTRY_VERIFY_WITH_TIMEOUT(arrived("GotoPreset", "conn").size() >= 4, kWaitMs);
    click("pushButton_tourRunStop");
    QCOMPARE(runText(), QString("Run"));
    const int steps = given.size();
    QTest::mousePress(button("pushButton_up"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(arrived("ContinuousMove", "conn").size(), 1, kWaitMs);
    QTest::mouseRelease(button("pushButton_up"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(arrived("Stop", "conn").size(), 1, kWaitMs);
    // Every go-to the tour gave went out before the press; none after the tour's Stop.
    const double pressedAt = arrived("ContinuousMove", "conn").at(0).value("arrived").toDouble();
    const int pressConn = arrived("ContinuousMove", "conn").at(0).value("conn").toInt();
    QTRY_COMPARE_WITH_TIMEOUT(arrived("GotoPreset", "conn").size(), steps, kWaitMs);
    for (const QJsonObject &o : arrived("GotoPreset", "conn"))
        QVERIFY(o.value("conn").toInt() < pressConn);
    for (const QJsonObject &o : arrived("GotoPreset", "gone"))
        QVERIFY2(pressedAt < o.value("gone").toDouble(), "the press waited until a go-to was given up");
    QCOMPARE(given.size(), steps);
}

QTEST_MAIN(tst_DomeControlDock)
#include "tst_domecontroldock.moc"
