#include "playerprogram.h"

#include "audiooutput.h"
#include "avframe.h"
#include "branding.h"
#include "logrotator.h"
#include "playeropening.h"
#include "playerwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>

tcPlayerProgram::tcPlayerProgram(const QString &astrLogDir) : mpRotator(std::make_unique<tcLogRotator>(false, nullptr))
{
    mpRotator->setPrefix(QStringLiteral("CorvalistenPlayerLOG"));
    mpRotator->setLogDir(astrLogDir);
    mpRotator->start();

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
    qApp->setStyleSheet(
        tnPlayerOpening::readStyleSheet(pBranding->resolve(QStringLiteral("stylesheet.qss"), defaultSheet)));
    QObject::connect(pBranding, &tcBranding::newStyleSheet, qApp, &QApplication::setStyleSheet);
}

tcPlayerProgram::~tcPlayerProgram()
{
    tcAudioOutput::shutdown();
    qInstallMessageHandler(nullptr);
    mpWindow.reset();
}

void tcPlayerProgram::start(const QStringList &alArgs)
{
    const QStringList files = tnPlayerOpening::scanCommandLine(alArgs);
    mpWindow = std::make_unique<tcPlayerWindow>();
    mpWindow->resize(800, 600);
    mpWindow->show();
    if (!files.isEmpty())
        mpWindow->setFileList(files);
}
