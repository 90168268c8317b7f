#pragma once
// The player program around its main window: log rotation, the branding package and style sheet, the
// window with the files of the command line, and the tear-down at exit. Shared by the program's entry
// and its window benchmark; not the window itself.
#include <QString>
#include <QStringList>

#include <memory>

class tcLogRotator;
class tcPlayerWindow;

class tcPlayerProgram
{
public:
    // The logs go to astrLogDir (the program's: Documents/CorvalistenPlayer/logs/).
    explicit tcPlayerProgram(const QString &astrLogDir);
    ~tcPlayerProgram();
    tcPlayerProgram(const tcPlayerProgram &) = delete;
    tcPlayerProgram &operator=(const tcPlayerProgram &) = delete;

    // Shows the window (800 x 600) and opens what the arguments name.
    void start(const QStringList &alArgs);
    tcPlayerWindow *window() const { return mpWindow.get(); }

private:
    std::unique_ptr<tcLogRotator> mpRotator;
    std::unique_ptr<tcPlayerWindow> mpWindow;
};
