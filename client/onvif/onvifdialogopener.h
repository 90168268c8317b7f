#pragma once
// How an ONVIF camera's "Configure" action opens its configuration dialog, which lives in a
// library above this one: that library sets the opener at program start.
#include <QSharedPointer>
#include <functional>

class tcOnvifNode;

// Runs the dialog modally for the camera.
using tfOnvifDialogOpener = std::function<void(const QSharedPointer<tcOnvifNode> &apNode)>;

inline tfOnvifDialogOpener &onvifConfigDialogOpener()
{
    static tfOnvifDialogOpener gOpener;
    return gOpener;
}
