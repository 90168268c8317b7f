/*
 * Supplies the texts and the release rule for PTZ commands given as plain numbers. commandLogText
 * builds on commandName and adds the preset or the speed where the command has one. The texts are
 * translated on each call, under the dock's translation context.
 */
#include "ptzcommandtext.h"

#include <QCoreApplication>

namespace tnPtzText {

QString commandName(int anCommand)
{
    // Indexed by the command value, so the order has to match ePTZCmd; a command added in the
    // middle must get its name at the same place. The macro only marks the texts for translation.
    static const char *const names[] = {
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Go to Preset"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Set Preset"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Auto Focus"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Focus Far"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Focus Near"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Iris Open"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Iris Close"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Zoom In"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Zoom Out"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Up"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Down"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Left"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Right"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Stop"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Left-Up"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Left-Down"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Right-Up"),
        QT_TRANSLATE_NOOP("tcDomeControlDock", "Right-Down"),
    };
    // With 18 names the valid values are 0 to 17; -1 and 18 both give "Mode Not Found".
    if (anCommand < 0 || anCommand >= int(sizeof(names) / sizeof(names[0])))
        return QCoreApplication::translate("tcDomeControlDock", "Mode Not Found");
    return QCoreApplication::translate("tcDomeControlDock", names[anCommand]);
}

QString commandLogText(const QString &astrNode, int anChannel, int anCommand, int anSpeed, int anPreset)
{
    // One multi-argument arg(), so a "%" in a node name is not filled in.
    const QString name = commandName(anCommand);
    const QString channel = QString::number(anChannel);
    if (anCommand == ePTZ_GoToPreset || anCommand == ePTZ_SetPreset)
        return QCoreApplication::translate("tcDomeControlDock", "[%1] Dome Control: Channel %2 Mode=%3 %4")
            .arg(astrNode, channel, name, QString::number(anPreset));
    // Relies on the movement commands being numbered in one run. The last "%" of the pattern is
    // literal: speed 50 ends the text with "50%".
    if (anCommand >= ePTZ_Up && anCommand <= ePTZ_RightDown)
        return QCoreApplication::translate("tcDomeControlDock", "[%1] Dome Control: Channel %2 Mode=%3 %4%")
            .arg(astrNode, channel, name, QString::number(anSpeed));
    return QCoreApplication::translate("tcDomeControlDock", "[%1] Dome Control: Channel %2 Mode=%3")
        .arg(astrNode, channel, name);
}

bool stopsOnRelease(int anCommand)
{
    return ptzStopsOnRelease(anCommand);
}

} // namespace tnPtzText
