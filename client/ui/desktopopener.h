#pragma once
// Opens a local file or folder with the desktop's default handler, and says in a
// box why not when the path is missing or no handler takes it. Not a file browser.
#include <QString>
#include <functional>

class QUrl;
class QWidget;

namespace tnDesktop {

// The user guide's path: the program folder, the native separator and its name, cleaned.
QString userGuidePath();

// Opens the path; a missing path or a refusing handler gives a warning box naming it.
bool openLocal(QWidget *apParent, const QString &astrPath);

// Replaces the desktop's handler (tests); an empty function restores it.
void setOpener(std::function<bool(const QUrl &)> afOpen);

} // namespace tnDesktop
