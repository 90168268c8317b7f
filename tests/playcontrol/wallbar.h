#pragma once
// The wall's moment as a row sets it: assigning a moment places the controller's wall there, as if
// it had played to it, and the moment the controller shows is read back, as the status bar would.
#include "playcontroller.h"

#include <QDateTime>

class tcWallBar : public QDateTime
{
public:
    tcWallBar() = default;
    tcWallBar(const tcWallBar &) = delete;
    ~tcWallBar() { release(); }
    tcWallBar &operator=(const QDateTime &adtMoment)
    {
        QDateTime::operator=(adtMoment);
        if (mpCtl)
            mpCtl->placeWall(adtMoment);
        return *this;
    }
    tcWallBar &operator=(const tcWallBar &aOther) { return *this = static_cast<const QDateTime &>(aOther); }
    // From now on the row sets the controller's wall; released, its host is as it was.
    void hold(PlayController *apCtl)
    {
        release();
        mpCtl = apCtl;
        mSaved = apCtl->host();
        apCtl->host().showPlayTime = [this](const QDateTime &adtTime) { QDateTime::operator=(adtTime); };
    }
    void release()
    {
        if (mpCtl)
            mpCtl->host() = mSaved;
        mpCtl = nullptr;
    }

private:
    PlayController *mpCtl = nullptr;
    PlayController::tsHost mSaved;
};
