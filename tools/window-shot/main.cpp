// window-shot: starts a program on the current X display, waits for its first visible window,
// lets it settle and saves a picture of it as <name>.png in the folder CQ_SHOT_DIR names.
// For looking at a window; no test depends on it.
//
//   CQ_SHOT_DIR=DIR window-shot [--settle MS] [--timeout S] NAME PROGRAM [ARGS...]
//
// Under a virtual display: xvfb-run -a window-shot ... (xdotool finds the window).
// Exit status 0 with the picture's path on standard output; otherwise 1 and the reason.
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <cstdio>

namespace {

int fail(const QString &astrText)
{
    std::fprintf(stderr, "window-shot: %s\n", qPrintable(astrText));
    return 1;
}

// The last visible window of the process, 0 while it has none.
WId visibleWindowOf(qint64 anPid)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(anPid)});
    if (!xdo.waitForFinished(10000))
        return 0;
    const QList<QByteArray> ids = xdo.readAllStandardOutput().trimmed().split('\n');
    return ids.last().toULongLong();
}

void settle(int anMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < anMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

void stop(QProcess &arProgram)
{
    arProgram.terminate();
    if (!arProgram.waitForFinished(5000)) {
        arProgram.kill();
        arProgram.waitForFinished(5000);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Saves a picture of a program's window in $CQ_SHOT_DIR."));
    parser.addHelpOption();
    const QCommandLineOption settleOpt(QStringLiteral("settle"), QStringLiteral("Milliseconds between the window showing and the picture."),
                                       QStringLiteral("ms"), QStringLiteral("3000"));
    const QCommandLineOption timeoutOpt(QStringLiteral("timeout"), QStringLiteral("Seconds to wait for the window."),
                                        QStringLiteral("s"), QStringLiteral("120"));
    parser.addOption(settleOpt);
    parser.addOption(timeoutOpt);
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("The picture's file name, without .png."));
    parser.addPositionalArgument(QStringLiteral("program"), QStringLiteral("The program and its arguments."));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() < 2)
        parser.showHelp(1);

    const QString dir = qEnvironmentVariable("CQ_SHOT_DIR");
    if (dir.isEmpty())
        return fail(QStringLiteral("CQ_SHOT_DIR names no folder"));
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return fail(QStringLiteral("needs an X display (run it under xvfb-run -a)"));
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("cannot make %1").arg(dir));

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(args.at(1), args.mid(2));
    if (!program.waitForStarted(30000))
        return fail(QStringLiteral("%1 does not start: %2").arg(args.at(1), program.errorString()));

    WId window = 0;
    QElapsedTimer waited;
    waited.start();
    while (!window && program.state() == QProcess::Running && waited.elapsed() < parser.value(timeoutOpt).toInt() * 1000) {
        window = visibleWindowOf(program.processId());
        if (!window)
            settle(200);
    }
    if (!window) {
        stop(program);
        return fail(QStringLiteral("%1 showed no window").arg(args.at(1)));
    }
    settle(parser.value(settleOpt).toInt());
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
    stop(program);
    const QString file = QDir(dir).filePath(args.at(0) + QStringLiteral(".png"));
    if (shot.isNull() || !shot.save(file))
        return fail(QStringLiteral("cannot save %1").arg(file));
    std::printf("%s\n", qPrintable(file));
    return 0;
}
