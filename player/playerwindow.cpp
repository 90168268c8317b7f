#include "playerwindow.h"

#include "filecontroller.h"
#include "playerappresources.h"
#include "playerctls.h"
#include "playerdialogs.h"
#include "playeropening.h"
#include "playersettingsdlg.h"
#include "playerviewwidget.h"
#include "snapshot.h"

#include <QAction>
#include <QBoxLayout>
#include <QDebug>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace {
const QString kIcons = QStringLiteral(":/ctrls/Resources/playerIcons-20150331/");

QAction *makeAction(QMainWindow *apWindow, const char *apName, const QString &astrText, const QString &astrTip,
                    const QString &astrIcon)
{
    auto *pAction = new QAction(apWindow);
    pAction->setObjectName(QString::fromLatin1(apName));
    pAction->setText(astrText);
    if (!astrTip.isEmpty())
        pAction->setToolTip(astrTip);
    if (!astrIcon.isEmpty())
        pAction->setIcon(QIcon(astrIcon));
    return pAction;
}

const char *const kLicenceLink =
    "<p align=\"center\"><a style=\"color:red\" href=\"https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html\">"
    "GNU Lesser General Public License, version 2.1</a></p>";
const char *const kDisclaimer =
    "<p align=\"justify\">This software is provided \"AS IS\", without warranty of any kind, express or implied, "
    "including but not limited to the warranties of merchantability, fitness for a particular purpose and "
    "noninfringement.</p>";
} // namespace

void Ui_tcPlaybackApp::setupUi(QMainWindow *apWindow)
{
    apWindow->setObjectName(QStringLiteral("tcPlaybackApp"));
    apWindow->resize(792, 496);
    apWindow->setWindowIcon(QIcon(QStringLiteral(":/Resources/CorvalistenPlayerIcon.ico")));
    apWindow->setWindowTitle(QObject::tr("Corva Listen Player"));
    if (apWindow->centralWidget())
        apWindow->centralWidget()->setObjectName(QStringLiteral("centralWidget"));

    actionMasterFile = makeAction(apWindow, "actionMasterFile", QObject::tr("Open Export"),
                                  QObject::tr("Open a Master File exported from Corvalisten"),
                                  kIcons + QStringLiteral("EZ Copy Folder-Button.png"));
    actionOpenFile = makeAction(apWindow, "actionOpenFile", QObject::tr("Open File(s)"),
                                QObject::tr("Open one or more video files for playback"),
                                kIcons + QStringLiteral("Single Video Playback-Button.png"));
    actionSettings = makeAction(apWindow, "actionSettings", QObject::tr("Settings"),
                                QObject::tr("Application Settings"), kIcons + QStringLiteral("Setup-Button.png"));
    actionPrintScreen = makeAction(apWindow, "actionPrintScreen", QObject::tr("Print Screen"),
                                   QObject::tr("Print the current screen"), kIcons + QStringLiteral("Printer-Button.png"));
    actionSnapShot = makeAction(apWindow, "actionSnapShot", QObject::tr("SnapShot"),
                                QObject::tr("Save a snapshot of the current video"),
                                kIcons + QStringLiteral("Camera-Button.png"));
    action1Up = makeAction(apWindow, "action1Up", QObject::tr("1 Up"), QObject::tr("Set the layout to a single image"),
                           QStringLiteral(":/Resources/mode1.png"));
    action4Up = makeAction(apWindow, "action4Up", QObject::tr("4 Up"), QObject::tr("Set the layout to 2x2"),
                           QStringLiteral(":/Resources/mode4.png"));
    action9Up = makeAction(apWindow, "action9Up", QObject::tr("9 Up"), QObject::tr("Set the layout to 3x3"),
                           QStringLiteral(":/Resources/mode9.png"));
    action16Up = makeAction(apWindow, "action16Up", QObject::tr("16 Up"), QObject::tr("Set the layout to 4x4"),
                            QStringLiteral(":/Resources/mode16.png"));
    actionLayout10 = makeAction(apWindow, "actionLayout10", QObject::tr("layout10"), QString(),
                                QStringLiteral(":/Resources/mode10a.png"));
    actionLayout6 = makeAction(apWindow, "actionLayout6", QObject::tr("layout6"), QString(),
                               QStringLiteral(":/Resources/mode6.png"));
    actionLayout7 = makeAction(apWindow, "actionLayout7", QObject::tr("layout7"), QString(),
                               QStringLiteral(":/Resources/mode7.png"));
    actionLayout8 = makeAction(apWindow, "actionLayout8", QObject::tr("layout8"), QString(),
                               QStringLiteral(":/Resources/mode8.png"));
    actionFullScreen = makeAction(apWindow, "actionFullScreen", QObject::tr("Full Screen"),
                                  QObject::tr("Show player in full screen mode"),
                                  kIcons + QStringLiteral("Expansion-Button.png"));
    actionAbout_CQPlayer = makeAction(apWindow, "actionAbout_CQPlayer", QObject::tr("About CQPlayer"), QString(), QString());
    actionAbout_Qt = makeAction(apWindow, "actionAbout_Qt", QObject::tr("About Qt"), QString(), QString());
    actionAbout_Qt->setMenuRole(QAction::AboutQtRole);
    actionAbout_FFmpeg = makeAction(apWindow, "actionAbout_FFmpeg", QObject::tr("About FFmpeg"), QString(), QString());
    actionAbout_FFmpeg->setMenuRole(QAction::ApplicationSpecificRole);

    QMenuBar *pMenuBar = apWindow->menuBar();
    pMenuBar->setObjectName(QStringLiteral("menuBar"));
    menuHelp = pMenuBar->addMenu(QObject::tr("Help"));
    menuHelp->setObjectName(QStringLiteral("menuHelp"));
    menuHelp->addAction(actionAbout_CQPlayer);
    menuHelp->addAction(actionAbout_Qt);
    menuHelp->addAction(actionAbout_FFmpeg);

    mainToolBar = new QToolBar(apWindow);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    apWindow->addToolBar(Qt::TopToolBarArea, mainToolBar);
    mainToolBar->addAction(actionMasterFile);
    mainToolBar->addAction(actionOpenFile);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionSettings);
    mainToolBar->addAction(actionPrintScreen);
    mainToolBar->addAction(actionSnapShot);
    mainToolBar->addSeparator();
    for (QAction *pAction : {action1Up, action4Up, action9Up, action16Up, actionLayout10, actionLayout6, actionLayout7,
                             actionLayout8})
        mainToolBar->addAction(pAction);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionFullScreen);
    apWindow->statusBar()->setObjectName(QStringLiteral("statusBar"));
}

tcPlayerWindow::tcPlayerWindow(QWidget *apParent) : tcPlaybackApp(apParent), mpUi(new Ui_tcPlaybackApp)
{
    initPlayerAppResources();
    const QString exportPath =
        QSettings(QStringLiteral("Tarvo Technologies"), QStringLiteral("%1").arg(QStringLiteral("Corvalisten")))
            .value(QStringLiteral("ExportPath"), QString())
            .toString();
    mstrExportDir = !exportPath.isEmpty()
                        ? exportPath
                        : QStringLiteral("%1/CorvalistenClient/export")
                              .arg(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    mstrClipDir = mstrExportDir;

    installEventFilter(this);
    mpUi->setupUi(this);
    statusBar()->hide();
    setMouseTracking(true);

    mpGrid = viewWidget();
    mpGrid->installEventFilter(this);
    mpGrid->setMouseTracking(true);

    mstrDateFormat = QStringLiteral("yyyy-MM-dd");
    playerCtls()->setDateFormat(mstrDateFormat);

    connect(mpUi->actionMasterFile, &QAction::triggered, this, &tcPlayerWindow::slot_openMasterFile);
    connect(mpUi->actionOpenFile, &QAction::triggered, this, &tcPlayerWindow::slot_openFile);
    connect(mpUi->actionSettings, &QAction::triggered, this, &tcPlayerWindow::slot_settings);
    connect(mpUi->actionPrintScreen, &QAction::triggered, this, &tcPlayerWindow::slot_printScreen);
    connect(mpUi->actionSnapShot, &QAction::triggered, this, &tcPlayerWindow::slot_snapshot);
    for (QAction *pAction : {mpUi->action1Up, mpUi->action4Up, mpUi->action9Up, mpUi->action16Up, mpUi->actionLayout10,
                             mpUi->actionLayout6, mpUi->actionLayout7, mpUi->actionLayout8})
        connect(pAction, &QAction::triggered, this, &tcPlayerWindow::setScreen);
    connect(mpUi->actionFullScreen, &QAction::triggered, this, &tcPlayerWindow::setFullScreen);
    connect(mpUi->actionAbout_CQPlayer, &QAction::triggered, this, &tcPlayerWindow::slot_aboutCQPlayer);
    connect(mpUi->actionAbout_Qt, &QAction::triggered, this, &tcPlayerWindow::slot_aboutQt);
    connect(mpUi->actionAbout_FFmpeg, &QAction::triggered, this, &tcPlayerWindow::slot_aboutFFmpeg);

    mstrCaptureDir = tnSnapshot::defaultCaptureDir();
}

tcPlayerWindow::~tcPlayerWindow()
{
    delete mpUi;
}

void tcPlayerWindow::setScreen()
{
    qDebug() << "SetScreen: ";
    const QObject *pSender = sender();
    int type = 0;
    if (pSender == mpUi->action4Up)
        type = 1;
    else if (pSender == mpUi->action9Up)
        type = 2;
    else if (pSender == mpUi->action16Up)
        type = 3;
    else if (pSender == mpUi->actionLayout6)
        type = 8;
    else if (pSender == mpUi->actionLayout7)
        type = 9;
    else if (pSender == mpUi->actionLayout8)
        type = 10;
    else if (pSender == mpUi->actionLayout10)
        type = 11;
    mpGrid->arrange(type);
}

void tcPlayerWindow::setFullScreen()
{
    mbFullScreen = !mbFullScreen;
    qDebug() << "FullScreen ";
    tcPlayerCtls *pBar = playerCtls();
    auto *pLayout = qobject_cast<QBoxLayout *>(centralWidget()->layout());
    if (mbFullScreen) {
        showFullScreen();
        if (pLayout)
            pLayout->removeWidget(pBar);
        // The bar's own minimum width exceeds 400: it is lifted while the bar floats.
        mnBarMinWidth = pBar->minimumWidth();
        pBar->setMinimumWidth(qMin(mnBarMinWidth, 400));
        pBar->setMaximumWidth(400);
        pBar->resize(400, pBar->height());
        const QWidget *pCentral = centralWidget();
        pBar->move((pCentral->width() - pBar->width()) / 2, pCentral->height() - pBar->height());
        pBar->hide();
    } else {
        showNormal();
        if (pLayout)
            pLayout->addWidget(pBar);
        pBar->setMaximumWidth(QWIDGETSIZE_MAX);
        pBar->setMinimumWidth(mnBarMinWidth);
        pBar->show();
    }
}

bool tcPlayerWindow::eventFilter(QObject *apWatched, QEvent *apEvent)
{
    if (apEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(apEvent)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_F11)
            setFullScreen();
    } else if (apEvent->type() == QEvent::MouseMove && mbFullScreen) {
        const int y = qRound(static_cast<QMouseEvent *>(apEvent)->localPos().y());
        tcPlayerCtls *pBar = playerCtls();
        if (y > 0.8 * height()) {
            // The window may have reached its full-screen size only after the bar was placed.
            const QWidget *pCentral = centralWidget();
            pBar->move((pCentral->width() - pBar->width()) / 2, pCentral->height() - pBar->height());
            pBar->show();
            pBar->raise();
        } else {
            pBar->hide();
        }
    }
    return false;
}

QPixmap tcPlayerWindow::grabView()
{
    QPixmap pixmap(mpGrid->size());
    mpGrid->render(&pixmap, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return pixmap;
}

void tcPlayerWindow::slot_snapshot()
{
    const tnSnapshot::tsResult result =
        tnSnapshot::save(grabView().toImage(), mstrCaptureDir, QDateTime::currentDateTime());
    mstrLastSnapshot = result.mstrPath;
    const QString text = tnSnapshot::message(result);
    if (result.mbSaved) {
        qDebug().noquote() << text;
        tnPlayerDialogs::notify(this, text);
    } else {
        qWarning().noquote() << text;
        tnPlayerDialogs::information(this, tr("SnapShot"), text.toHtmlEscaped());
    }
}

void tcPlayerWindow::slot_printScreen()
{
    tcPrintScreenDlg dialog(this, this);
    dialog.exec();
}

void tcPlayerWindow::slot_settings()
{
    tcPlayerSettingsDlg dialog(mstrCaptureDir, mstrDateFormat, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    mstrCaptureDir = dialog.captureDir();
    mstrDateFormat = dialog.dateFormat();
    playerCtls()->setDateFormat(mstrDateFormat);
}

void tcPlayerWindow::slot_aboutQt()
{
    QMessageBox::aboutQt(this, tr("About CQPlayer"));
}

void tcPlayerWindow::slot_aboutFFmpeg()
{
    const QString text =
        tr("<p align=\"justify\">This software uses libraries from the FFmpeg project. FFmpeg is a complete, "
           "cross-platform solution to record, convert and stream audio and video. FFmpeg is open-source "
           "software; it is not owned by the maker of this software and is licensed under the GNU Lesser "
           "General Public License, version 2.1.</p>") +
        QLatin1String(kLicenceLink) + QLatin1String(kDisclaimer) +
        tr("<p align=\"center\"><a style=\"color:red\" href=\"https://ffmpeg.org/legal.html\">FFmpeg's owners</a></p>"
           "<p align=\"justify\">FFmpeg is a trademark of Fabrice Bellard, originator of the FFmpeg project.</p>");
    tnPlayerDialogs::information(nullptr, tr("About FFmpeg"), text);
}

void tcPlayerWindow::slot_aboutCQPlayer()
{
    QString text = tr("CQ Player");
    text += QStringLiteral("<br /><br />");
    text += tr("Copyright Tarvo Technologies. All rights reserved.");
    text += QStringLiteral("<br /><br />");
    text += QStringLiteral("Version: %2.%3.%4").arg(2).arg(8).arg(0);
    text += QStringLiteral("<br />Package: %5.%6.%7.%8").arg(2020).arg(9).arg(8).arg(170);
    text += QStringLiteral("<br />Build time: %1 %2").arg(QStringLiteral(__DATE__), QStringLiteral(__TIME__));
    text += tr("<p align=\"justify\">This software uses open-source libraries of FFmpeg and Qt, licensed under the "
               "GNU Lesser General Public License, version 2.1.</p>");
    text += QLatin1String(kLicenceLink) + QLatin1String(kDisclaimer);
    text += tr("<p align=\"justify\">Corvalisten® is a trademark of Tarvo Technologies.</p>");
    tnPlayerDialogs::information(nullptr, QString(), text);
}

void tcPlayerWindow::setFileList(const QStringList &alFiles)
{
    mlPendingFiles = alFiles;
    QTimer::singleShot(0, this, &tcPlayerWindow::slot_openFiles);
}

void tcPlayerWindow::slot_openFile()
{
    qDebug() << "Open file.";
    const QStringList files = tnPlayerDialogs::getOpenFileNames(this, tr("Open VideoFiles"), mstrClipDir,
                                                                tr("Video Files (*.avi *.mkv *.mov)"));
    qDebug() << "Files choosen: " << files;
    if (files.isEmpty())
        return;
    mstrClipDir = QFileInfo(files.first()).absolutePath();
    mlPendingFiles = files;
    slot_openFiles();
}

void tcPlayerWindow::slot_openMasterFile()
{
    qDebug() << "Open Master File";
    const QString file =
        tnPlayerDialogs::getOpenFileName(this, tr("Open Master File"), mstrExportDir, tr("Master File (*.mst)"));
    if (file.isEmpty())
        return;
    mstrExportDir = QFileInfo(file).absolutePath();
    loadMasterFile(file);
}

void tcPlayerWindow::slot_openFiles()
{
    if (mlPendingFiles.isEmpty())
        return;
    if (tnPlayerOpening::isMasterFileList(mlPendingFiles))
        loadMasterFile(mlPendingFiles.first());
    else
        openClipFiles(mlPendingFiles);
}

tcFileController *tcPlayerWindow::addTile(const QString &astrPath, const QDateTime &adtStart, const QString &astrLabel)
{
    auto *pTile = new tcFileController(astrPath, adtStart, astrLabel, this);
    pTile->installEventFilter(this);
    pTile->setMouseTracking(true);
    mpGrid->insertController(pTile);
    return pTile;
}

void tcPlayerWindow::openClipFiles(const QStringList &alFiles)
{
    const QStringList files = alFiles.mid(0, tnPlayerOpening::kMaxTiles);
    tcPlayerCtls *pBar = playerCtls();
    pBar->resetControls();
    mpGrid->clearTiles();
    QDateTime start = tnPlayerOpening::commonStartTime(files);
    pBar->setShowDate(start.isValid());
    if (!start.isValid())
        start = QDateTime(QDate::currentDate(), QTime(0, 0));
    pBar->setTimeRange(QDateTime::currentDateTime(), start, 0);
    QDateTime latest = start;
    for (const QString &file : files)
        latest = qMax(latest, addTile(file, start, QString())->endTime());
    pBar->setEndTime(latest);
    mpGrid->autoArrange();
    reportLeftOut(alFiles.size() - files.size());
}

void tcPlayerWindow::loadMasterFile(const QString &astrPath)
{
    tnPlayerOpening::tsMasterFilePlan plan;
    if (!tnPlayerOpening::readMasterFile(astrPath, this, &plan))
        return;
    tcPlayerCtls *pBar = playerCtls();
    pBar->resetControls();
    mpGrid->clearTiles();
    pBar->setShowDate(true);
    // A header without a session block that reads: the cleared grid and bar stay.
    if (!plan.mbHasSession)
        return;
    pBar->setTimeRange(QDateTime::currentDateTime(), plan.mdtStart, 0);
    if (plan.mlTiles.isEmpty())
        return;
    QDateTime latest = plan.mdtStart;
    for (const tnPlayerOpening::tsTile &tile : plan.mlTiles)
        latest = qMax(latest, addTile(tile.mstrPath, plan.mdtStart, tile.mstrLabel)->endTime());
    pBar->setEndTime(latest);
    mpGrid->autoArrange();
    reportLeftOut(plan.mnLeftOut);
}

void tcPlayerWindow::reportLeftOut(int anLeftOut)
{
    if (anLeftOut <= 0)
        return;
    const QString text = tnPlayerOpening::leftOutMessage(anLeftOut);
    qWarning().noquote() << text;
    tnPlayerDialogs::information(this, tr("Open Export"), text.toHtmlEscaped());
}
