#pragma once
// Preset tours of one PTZ channel and the runner that walks a tour's steps,
// commanding each preset through the channel's connection. Not the store
// (tourstore.h) and not the widgets.
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class HttpConnection;
class QTimer;

struct tsTourStep {
    int preset = 0;
    int dwell = 0; // seconds
    int speed = 0; // percent; 0 runs as 100
};

struct tsTour {
    bool loop = false;
    QString name;
    QVector<tsTourStep> steps;

    // Writes a normalised step at the row (growing the list); false when nothing changed.
    bool setStep(int anRow, int anPreset, int anDwell, int anSpeed);
    void resize(int anCount) { steps.resize(qMax(0, anCount)); }
    // Every step is {0, 0, 0} (or there is none).
    bool isBlank() const;
};
typedef QSharedPointer<tsTour> tpTour;

class tcSiteTours : public QObject
{
    Q_OBJECT
public:
    tcSiteTours(const QString &astrSiteName, int anSiteId, int anChannel);
    ~tcSiteTours() override;

    QString siteName() const { return mstrSiteName; }
    // The device was renamed: its tours follow it.
    void setSiteName(const QString &astrName) { mstrSiteName = astrName; }
    int siteId() const { return mnSiteId; }
    int channel() const { return mnChannel; }
    int currentStep() const { return mnCurrentStep; }
    tpTour runningTour() const { return mpRunning; }
    bool isRunning() const { return !mpRunning.isNull(); }

    tpTour findTour(const QString &astrName) const;
    // Names as stored, ordered by their lower-case forms.
    QStringList tourNames() const;
    int tourCount() const { return mmTours.size(); }
    const QMap<QString, tpTour> &tours() const { return mmTours; }
    void addTour(const tpTour &apTour);
    bool removeTour(const QString &astrName);
    QString defaultTourName() const;

    // Starts the named tour with its first step at once; false when it has no usable step.
    bool runTour(const QString &astrName, bool abLoop, bool abHighRes);
    void stopTour();

    // Length of one dwell second (1000 ms; tests shorten it).
    void setTimeUnitMs(int anMs) { mnTimeUnitMs = anMs > 0 ? anMs : 1000; }
    int timeUnitMs() const { return mnTimeUnitMs; }
    // The wait before the next tick, -1 when none is due.
    int pendingTickMs() const;
    // The wait after commanding the step: its dwell, but a looped cycle without any dwell
    // waits one unit before it wraps.
    static qint64 waitAfterStep(const QVector<tsTourStep> &alSteps, int anStep, bool abLoop, int anUnitMs);

signals:
    void sig_tourGoPreset(int nSiteId, int nCh, int nRow);
    void sig_tourComplete(int nSiteId, int nCh);

private slots:
    void slot_nextPreset();

private:
    // The connection the manager holds under the site name, or null.
    QSharedPointer<HttpConnection> connection() const;

    QString mstrSiteName;
    int mnSiteId;
    int mnChannel;
    int mnCurrentStep = -1;
    bool mbLoop = false;
    bool mbHighRes = false;
    QTimer *mpTimer = nullptr;
    QMap<QString, tpTour> mmTours; // by lower-case name
    tpTour mpRunning;
    int mnTimeUnitMs = 1000;
};
typedef QSharedPointer<tcSiteTours> tpSiteTours;
