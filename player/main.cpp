// Program entry of the clip player: log, branding and style sheet, the command line's files, the
// main window, and the audio and log tear-down at exit.
#include "audiooutput.h"
#include "avframe.h"
#include "branding.h"
#include "logrotator.h"
#include "playerappresources.h"
#include "playeropening.h"
#include "playerwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QStandardPaths>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initPlayerAppResources();

    tcLogRotator rotator(false, nullptr);
    rotator.setPrefix(QStringLiteral("CorvalistenPlayerLOG"));
    rotator.setLogDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                      QStringLiteral("/CorvalistenPlayer/logs/"));
    rotator.start();

    const QString defaultSheet = QStringLiteral(":/ctrls/Resources/%1").arg(QStringLiteral("dark.qss"));
    QString package = tcBranding::findBrandingFile(QStringLiteral("./"));
    if (package.isEmpty())
        package = tcBranding::findBrandingFile(tcBranding::defaultResourceDir());
    tcBranding *pBranding = tcBranding::instance();
    if (pBranding->load(package, defaultSheet))
        qDebug().noquote() << "Branding file loaded: " + package;

    registerAVFrameType();
    qDebug().noquote() << "CorvalistenPlayer Started: " +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    const QStringList files = tnPlayerOpening::scanCommandLine(args);

    app.setStyleSheet(tnPlayerOpening::readStyleSheet(pBranding->resolve(QStringLiteral("stylesheet.qss"), defaultSheet)));
    QObject::connect(pBranding, &tcBranding::newStyleSheet, &app, &QApplication::setStyleSheet);

    auto pWindow = std::make_unique<tcPlayerWindow>();
    pWindow->resize(800, 600);
    pWindow->show();
    if (!files.isEmpty())
        pWindow->setFileList(files);

    const int result = app.exec();

    tcAudioOutput::shutdown();
    qInstallMessageHandler(nullptr);
    pWindow.reset();
    return result;
}
