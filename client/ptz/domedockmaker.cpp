/*
 * Plugs the dock into the window's part makers, initially without a target.
 */
#include "domedockmaker.h"

#include "domecontroldock.h"

void registerDomeDock()
{
    windowPartMakers().domeDock = [](QWidget *apWindow) -> tcDomeDockPart * {
        return new tcDomeControlDock(QSharedPointer<HttpConnection>(), -1, -1, apWindow);
    };
}
