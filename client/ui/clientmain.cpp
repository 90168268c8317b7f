// Start-up, run and teardown of the client.
#include "clientmain.h"
#include "appglobals.h"
#include "exporterregistration.h"
#include "cqldb.h"
#include "cqserver.h"
#include "ddnsresolver.h"
#include "diagnostics.h"
#include "logindlg.h"
#include "mainwindow.h"
#include "mediatypes.h"
#include "netnode.h"
#include "playtimes.h"
#include "recordingsearch.h"
#include "settingsbackup.h"
#include "snapshotrequest.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPalette>
#include <QStyleFactory>

// Lets Qt's meta-type system carry the FFmpeg enum. It has to stand at global scope and ahead of
// the qRegisterMetaType call for the type.
Q_DECLARE_METATYPE(AVCodecID)

QPalette makeDarkPalette(const QPalette &aBase)
{
    // Starts from a copy, so roles not set below keep the base palette's brushes.
    QPalette p(aBase);
    const QColor grey(60, 60, 60);
    const QColor dark(53, 53, 53);
    const QColor blue(42, 130, 218);
    p.setBrush(QPalette::Window, grey);
    p.setBrush(QPalette::WindowText, Qt::white);
    p.setBrush(QPalette::Base, Qt::black);
    p.setBrush(QPalette::AlternateBase, dark);
    p.setBrush(QPalette::Text, Qt::white);
    p.setBrush(QPalette::Button, dark);
    p.setBrush(QPalette::ButtonText, Qt::white);
    p.setBrush(QPalette::BrightText, QColor(255, 0, 0));
    p.setBrush(QPalette::Link, blue);
    p.setBrush(QPalette::Highlight, blue);
    p.setBrush(QPalette::HighlightedText, Qt::black);
    // The calls above set a role for every colour group, so these Disabled entries must follow
    // them or they would be overwritten.
    p.setBrush(QPalette::Disabled, QPalette::Text, QColor(Qt::gray));
    p.setBrush(QPalette::Disabled, QPalette::ButtonText, QColor(Qt::gray));
    p.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(Qt::gray));
    // Alpha 0 makes whatever a style paints with Light on a disabled widget invisible.
    p.setBrush(QPalette::Disabled, QPalette::Light, QColor(0, 0, 0, 0));
    return p;
}

// Queued signals look up their argument types by name at run time, so these must be registered
// before such a signal is connected or sent. The string has to match the spelling in the signal's
// signature.
static void registerValueTypes()
{
    qRegisterMetaType<tpNetNode>("tpNetNode");
    qRegisterMetaType<tpCQSite>("tpCQSite");
    qRegisterMetaType<tmSites>("tmSites");
    qRegisterMetaType<tpSearchReq>("tpSearchReq");
    qRegisterMetaType<PlayTimes>("PlayTimes");
    qRegisterMetaType<AVCodecID>("AVCodecID");
    qRegisterMetaType<tsCameraInfo>("tsCameraInfo");
    qRegisterMetaType<tsSnapshotRequest>("tsSnapshotRequest");
}

namespace {
std::function<void(QDialog *)> gfLoginHook;
}

void setLoginDialogHook(std::function<void(QDialog *)> afHook)
{
    gfLoginHook = std::move(afHook);
}

int runClient(int &argc, char **argv)
{
    // Qt reads this attribute while the application object is built, so it must come first.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    auto *app = new QApplication(argc, argv);
    // The settings folder is named after the program file, not after the name it was
    // launched under (a link of another name, exec -a).
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // "client.v2.exe" gives "client.v2"; a file such as ".client" gives an empty name, and Qt's
    // default is kept.
    if (!program.isEmpty())
        QCoreApplication::setApplicationName(program);
    app->setWindowIcon(QIcon(QStringLiteral(":/CQClient/resources/") + QStringLiteral("CQClient.svg")));
    tnDiagnostics::startup();

    gpSettingsDb = new CqlDb();
    gpMainWindow = new MainWindow(nullptr);
    QApplication::setStyle(QStringLiteral("fusion"));

    gpSettingsDb->open();
    if (gpSettingsDb->mDocument.isEmpty())
        fatalError(QStringLiteral("failed to open/create database"));

    const QJsonValue style = gpSettingsDb->value(QStringLiteral("qt_style"));
    const QString styleName = style.isString() ? style.toString() : QStringLiteral("fusion");
    // Fusion is already set, so a stored name that no installed style answers to leaves it in
    // place. Case doesn't matter: "FUSION" is found.
    if (QStyleFactory::keys().contains(styleName, Qt::CaseInsensitive))
        QApplication::setStyle(styleName);
    const QJsonValue dark = gpSettingsDb->value(QStringLiteral("dark_palette"));
    // Only a stored boolean false turns the dark palette off; a missing value or one of another
    // type counts as on.
    if (dark.isBool() ? dark.toBool() : true)
        QApplication::setPalette(makeDarkPalette(QApplication::palette()));

    registerValueTypes();
    registerClipExporter(); // stream workers write exports and captures with it

    // The DDNS service host is a setting of its own (no built-in host).
    const QString ddnsHost = gpSettingsDb->value(QStringLiteral("ddns_host")).toString();
    if (!ddnsHost.isEmpty())
        tcDDNSResolver::setServiceDomain(ddnsHost);

    int status = 0;
    auto *login = new LoginDlg(nullptr);
    if (gfLoginHook)
        gfLoginHook(login);
    // 1 is QDialog::Accepted. Any other result skips the event loop and the final save, and the
    // client ends with status 0.
    if (login->exec() == 1) {
        gpMainWindow->show();
        status = app->exec();
        if (!gpSettingsDb->writeFile())
            gpSettingsDb->reportSaveFailure(nullptr);
    }

    // The main window goes while the settings database still exists. Each global is cleared after
    // its delete, so later code that tests the pointer finds null instead of a dead object.
    delete gpMainWindow;
    gpMainWindow = nullptr;
    delete gpSettingsDb;
    gpSettingsDb = nullptr;
    tcSettingsBackup::startPendingRestart();
    tnDiagnostics::shutdown();
    delete login;
    // The application object goes last, since widgets such as the login dialog must be destroyed
    // before it.
    delete app;
    return status;
}
