// Program entry of the clip player. The main window is not part of the program yet: the entry sets
// up the application and the shared types and ends.
#include "audiooutput.h"
#include "avframe.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cqplayer"));
    registerAVFrameType();
    tcAudioOutput::shutdown();
    return 0;
}
