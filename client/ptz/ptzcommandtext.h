#pragma once
// The names of the PTZ commands and the dome control's command log line.
#include "ptzcommand.h"

#include <QString>

namespace tnPtzText {

// "Up", "Go to Preset", ...; "Mode Not Found" outside the command codes.
QString commandName(int anCommand);
// "[node] Dome Control: Channel n Mode=name" with the preset (0, 1) or the speed and "%" (9 to 17).
QString commandLogText(const QString &astrNode, int anChannel, int anCommand, int anSpeed, int anPreset);
// The button's command is followed by a stop when it is released.
bool stopsOnRelease(int anCommand);

} // namespace tnPtzText
