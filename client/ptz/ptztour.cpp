/*
 * Keeps preset tours under their lower-case names and plays one at a time on a single-shot timer.
 * runTour arms the timer without delay; each timeout in slot_nextPreset moves the step index on,
 * sends the go-to, announces the row and arms the timer again with that step's wait. The running
 * tour and the step index are cleared together when a run ends or is stopped, and a null running
 * tour makes a late tick send nothing.
 */
#include "ptztour.h"

#include "appglobals.h"
#include "connectionsinterface.h"
#include "httpconnection.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace {
// Negative input loses its sign, so -5 becomes 5. With 98 and 99 as limits, 98 stays 98 while 99
// and 120 both give 99.
int clampMagnitude(int anValue, int anAbove, int anTop)
{
    if (anValue > anAbove)
        return anTop;
    // INT_MIN has no magnitude; it is as far out as the top.
    return anValue == std::numeric_limits<int>::min() ? anTop : qAbs(anValue);
}
} // namespace

bool tsTour::setStep(int anRow, int anPreset, int anDwell, int anSpeed)
{
    // Refused before anything is touched, so a zero step neither grows the list nor blanks an
    // existing row.
    if (anPreset == 0 && anDwell == 0 && anSpeed == 0)
        return false;
    if (anRow < 0)
        return false;
    // Normalised before the comparison below: 100000 seconds entered over a stored 86400 counts as
    // no change.
    const tsTourStep step{clampMagnitude(anPreset, 98, 99), clampMagnitude(anDwell, 86399, 86400),
                          clampMagnitude(anSpeed, 99, 100)};
    // Rows skipped by the growth are blank steps: writing row 3 of an empty tour leaves rows 0 to
    // 2 all zero.
    if (anRow >= steps.size())
        steps.resize(anRow + 1);
    tsTourStep &s = steps[anRow];
    if (s.preset == step.preset && s.dwell == step.dwell && s.speed == step.speed)
        return false;
    s = step;
    return true;
}

bool tsTour::isBlank() const
{
    return std::all_of(steps.cbegin(), steps.cend(),
                       [](const tsTourStep &s) { return s.preset == 0 && s.dwell == 0 && s.speed == 0; });
}

tcSiteTours::tcSiteTours(const QString &astrSiteName, int anSiteId, int anChannel)
    : mstrSiteName(astrSiteName), mnSiteId(anSiteId), mnChannel(anChannel)
{
}

tcSiteTours::~tcSiteTours()
{
    // The timer is a child of this object, so QObject's destructor deletes it.
    if (mpTimer)
        mpTimer->stop();
}

tpTour tcSiteTours::findTour(const QString &astrName) const
{
    return mmTours.value(astrName.toLower());
}

QStringList tcSiteTours::tourNames() const
{
    QStringList names;
    for (const tpTour &t : mmTours)
        names << t->name;
    return names;
}

void tcSiteTours::addTour(const tpTour &apTour)
{
    // A name that differs only in case replaces the earlier tour.
    if (apTour)
        mmTours.insert(apTour->name.toLower(), apTour);
}

bool tcSiteTours::removeTour(const QString &astrName)
{
    return mmTours.remove(astrName.toLower()) > 0;
}

QString tcSiteTours::defaultTourName() const
{
    // With two tours, one of them named Tour_3, counting starts at 3 and the result is Tour_4.
    int n = mmTours.size() + 1;
    QString name = QStringLiteral("Tour_%1").arg(n);
    while (mmTours.contains(name.toLower()))
        name = QStringLiteral("Tour_%1").arg(++n);
    return name;
}

bool tcSiteTours::runTour(const QString &astrName, bool abLoop, bool abHighRes)
{
    mbHighRes = abHighRes;
    const tpTour tour = findTour(astrName);
    // A tour of blank steps would only send preset 0 (and, looped, spin).
    if (!tour || tour->steps.isEmpty() || tour->isBlank())
        return false;
    // The shared pointer keeps the tour alive if it is removed from the map during the run.
    mpRunning = tour;
    mbLoop = abLoop;
    if (!mpTimer) {
        mpTimer = new QTimer(this);
        mpTimer->setSingleShot(true);
        connect(mpTimer, &QTimer::timeout, this, &tcSiteTours::slot_nextPreset);
    }
    // Fires from the event loop, so runTour returns before the first command goes out.
    mpTimer->setInterval(0);
    mpTimer->start();
    return true;
}

qint64 tcSiteTours::waitAfterStep(const QVector<tsTourStep> &alSteps, int anStep, bool abLoop, int anUnitMs)
{
    if (anStep < 0 || anStep >= alSteps.size())
        return 0;
    if (abLoop && anStep == alSteps.size() - 1
        && std::all_of(alSteps.cbegin(), alSteps.cend(), [](const tsTourStep &s) { return s.dwell == 0; }))
        return anUnitMs;
    return qint64(alSteps.at(anStep).dwell) * anUnitMs;
}

int tcSiteTours::pendingTickMs() const
{
    return mpTimer && mpTimer->isActive() ? mpTimer->interval() : -1;
}

void tcSiteTours::stopTour()
{
    if (mpTimer)
        mpTimer->stop();
    // Read before the reset, so queued go-tos are dropped only when a run was cut short.
    const bool wasRunning = !mpRunning.isNull();
    mnCurrentStep = -1;
    mpRunning.reset();
    // A stopped tour sends nothing more: its go-tos that have not gone out stay home.
    if (wasRunning)
        if (const QSharedPointer<HttpConnection> conn = connection())
            conn->dropQueuedGotos(mnSiteId, mnChannel);
}

QSharedPointer<HttpConnection> tcSiteTours::connection() const
{
    if (gpMainWindow)
        if (const auto mgr = gpMainWindow->connectionManager())
            return mgr->getConnection(mstrSiteName);
    return QSharedPointer<HttpConnection>();
}

void tcSiteTours::slot_nextPreset()
{
    if (!mpTimer) {
        mnCurrentStep = -1;
        mpRunning.reset();
        return;
    }
    if (!mpRunning) {
        mpTimer->stop();
        mnCurrentStep = -1;
        return;
    }
    const QVector<tsTourStep> &steps = mpRunning->steps;
    ++mnCurrentStep;
    // Reached after the last step's wait. The state is cleared before the signal, so its receiver
    // sees no running tour and may start another.
    if (mnCurrentStep >= steps.size()) {
        if (mbLoop && !steps.isEmpty()) {
            mnCurrentStep = 0;
        } else {
            mnCurrentStep = -1;
            mpRunning.reset();
            emit sig_tourComplete(mnSiteId, mnChannel);
            return;
        }
    }
    const tsTourStep step = steps.at(mnCurrentStep);
    // Without a connection the command is left out, but the row is still announced and the timing
    // goes on.
    const QSharedPointer<HttpConnection> conn = connection();
    if (conn)
        conn->sendPtzCommand(mnSiteId, mnChannel, mbHighRes, ePTZ_GoToPreset, step.speed == 0 ? 100 : step.speed,
                             step.preset);
    emit sig_tourGoPreset(mnSiteId, mnChannel, mnCurrentStep);
    // The signal's receiver may have stopped the run.
    if (!mpRunning)
        return;
    // Read from mpRunning again, as the receiver may have edited the tour; an index now out of
    // range waits 0.
    const qint64 ms = waitAfterStep(mpRunning->steps, mnCurrentStep, mbLoop, mnTimeUnitMs);
    mpTimer->setInterval(int(qMin<qint64>(ms, std::numeric_limits<int>::max())));
    mpTimer->start();
}
