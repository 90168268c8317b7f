/*
 * Registers how the main window makes its playback controller and how the connection manager
 * reaches it. The hooks keep no pointer: each call looks the controller up through gpMainWindow,
 * so they can be set before a window exists. Without a controller they answer false or empty play
 * times, and sendRtspPlay does nothing.
 */
#include "registerplayback.h"

#include "appglobals.h"
#include "connections.h"
#include "mainwindow.h"
#include "playcontroller.h"
#include "windowparts.h"

namespace {

PlayController *controller()
{
    auto *window = qobject_cast<MainWindow *>(gpMainWindow);
    return window ? dynamic_cast<PlayController *>(window->playControllerPart()) : nullptr;
}

} // namespace

void registerPlayback()
{
    windowPartMakers().playController = [](QWidget *apWindow) -> tcPlayControllerPart * {
        return new PlayController(apWindow);
    };
    Connections::tsPlaybackHooks hooks;
    hooks.active = [] {
        const PlayController *c = controller();
        return c && c->isActive();
    };
    hooks.paused = [] {
        const PlayController *c = controller();
        return c && c->isActive() && c->isPaused();
    };
    hooks.playTimes = [](const QString &astrName, int aiSite, int aiChannel) {
        const PlayController *c = controller();
        return c ? c->getPlayTimes(astrName, aiSite, aiChannel) : PlayTimes();
    };
    hooks.sendRtspPlay = [](const QString &astrName) {
        if (PlayController *c = controller())
            c->sendRtspPlay(astrName);
    };
    Connections::setPlaybackHooks(hooks);
}
