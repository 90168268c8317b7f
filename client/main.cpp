#include "appglobals.h"
#include "diagnostics.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    tnDiagnostics::startup();
    tnDiagnostics::shutdown();
    return 0;
}
