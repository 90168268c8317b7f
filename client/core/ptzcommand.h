#pragma once
// Pan/tilt/zoom commands, one per button of the dome control; passed on to the
// PTZ operation of a node's connection.
#include <QMetaType>

enum ePTZCmd {
    ePTZ_GoToPreset = 0,
    ePTZ_SetPreset = 1,
    ePTZ_AutoFocus = 2,
    ePTZ_FocusFar = 3,
    ePTZ_FocusNear = 4,
    ePTZ_IrisOpen = 5,
    ePTZ_IrisClose = 6,
    ePTZ_ZoomIn = 7,
    ePTZ_ZoomOut = 8,
    ePTZ_Up = 9,
    ePTZ_Down = 10,
    ePTZ_Left = 11,
    ePTZ_Right = 12,
    ePTZ_Stop = 13,
    ePTZ_LeftUp = 14,
    ePTZ_LeftDown = 15,
    ePTZ_RightUp = 16,
    ePTZ_RightDown = 17
};

// A move the camera keeps making until a Stop ends it: the commands of the buttons that
// send a Stop on release.
inline bool ptzStopsOnRelease(int anCommand)
{
    return (anCommand >= ePTZ_FocusFar && anCommand <= ePTZ_Right) ||
           (anCommand >= ePTZ_LeftUp && anCommand <= ePTZ_RightDown);
}

Q_DECLARE_METATYPE(ePTZCmd)
