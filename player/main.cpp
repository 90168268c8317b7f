// Program entry of the clip player: the program's set-up around its main window (playerprogram.h)
// with the command line's files, and the event loop.
#include "playerappresources.h"
#include "playerprogram.h"

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initPlayerAppResources();

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    tcPlayerProgram program(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                            QStringLiteral("/CorvalistenPlayer/logs/"));
    program.start(args);
    return app.exec();
}
