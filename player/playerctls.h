#pragma once
// The player's transport bar: the one play clock every tile follows (base time + elapsed local time
// × speed), speed steps up to 32 times both ways, 10 s jumps, the time slider, and volume.
#include <QDateTime>
#include <QSlider>
#include <QWidget>
#include <functional>

// Makes the player's compiled-in pictures (":/ctrls/...") available; safe to call more than once.
void initPlayerResources();

class QHBoxLayout;
class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

// A slider that jumps to the clicked position and paints the played part of its groove.
class tcJumpSlider : public QSlider
{
    Q_OBJECT
public:
    using QSlider::QSlider;

    // The value at a position along a span (64-bit arithmetic).
    static int valueAt(int anMin, int anMax, int anPos, int anLength);
    // The value that puts the handle's centre under the point, as the style lays out the groove.
    int valueAtPoint(const QPoint &aPoint) const;

protected:
    void mousePressEvent(QMouseEvent *apEvent) override;
    void mouseMoveEvent(QMouseEvent *apEvent) override;
    void mouseReleaseEvent(QMouseEvent *apEvent) override;
    void paintEvent(QPaintEvent *apEvent) override;
    void sliderChange(SliderChange aeChange) override;

private:
    int handleLeft() const;

    bool mbHeld = false; // the press was taken here because the style's hit test missed the handle
    int mnPaintedHandle = -1; // where the handle was painted last
};

class tcVolPopUp : public QWidget
{
    Q_OBJECT
public:
    explicit tcVolPopUp(QWidget *apParent = nullptr);
    QSlider *slider() const { return mpSlider; }

signals:
    void valueChanged(int);

private:
    QSlider *mpSlider;
};

// The form of the transport bar.
class Ui_tcPlayerCtls
{
public:
    QVBoxLayout *verticalLayout;
    tcJumpSlider *horizontalSlider_Time;
    QHBoxLayout *horizontalLayout;
    QLabel *label_CurrentTime;
    QToolButton *toolButton_RR;
    QToolButton *toolButton_JB;
    QToolButton *toolButton_Play;
    QToolButton *toolButton_JF;
    QToolButton *toolButton_FF;
    QLabel *label_Speed;
    QToolButton *toolButton_Vol;
    QSlider *horizontalSlider;
    QHBoxLayout *horizontalLayout_Times;
    QLabel *label_MinTime;
    QLabel *label_MaxTime;

    void setupUi(QWidget *apBar);
};

class tcPlayerCtls : public QWidget
{
    Q_OBJECT
public:
    explicit tcPlayerCtls(QWidget *apParent = nullptr);
    ~tcPlayerCtls() override;

    QDateTime currentPlayTime() const;
    int speed() const { return mnSpeed; }
    void setShowDate(bool abShow) { mbShowDate = abShow; }
    void setTimeRange(const QDateTime &adtWallBase, const QDateTime &adtStart, int anSpeed);
    void setEndTime(const QDateTime &adtEnd);
    void setDateFormat(const QString &astrFormat);
    void resetControls();
    void setSpeed(int anSpeed);
    void setCurrentTime(const QDateTime &adtTime);

    QDateTime minTime() const { return mdtMin; }
    QDateTime maxTime() const { return mdtMax; }
    int volume() const { return mnVolume; }
    bool isMuted() const { return mbMuted; }
    const Ui_tcPlayerCtls &ui() const { return *mpUi; }
    tcVolPopUp *volumePopUp() const { return mpVolPopUp; }
    // The wall-clock source of the clock (tests replace it).
    void setNowFunction(const std::function<QDateTime()> &afNow) { mfNow = afNow; }

public slots:
    void setVolume(int anVal);
    void slot_toggleAudio();

signals:
    void sig_speed_time_change(bool timechange);
    void sig_volume(double volume);

protected:
    void mousePressEvent(QMouseEvent *apEvent) override;
    void mouseMoveEvent(QMouseEvent *apEvent) override;

private slots:
    void showPopupVolume(QPoint pos);
    void slot_sliderTimer();
    void slot_play();
    void slot_FF();
    void slot_RR();
    void slot_JB();
    void slot_JF();
    void slot_SliderReleased();
    void slot_SliderPresseed();

private:
    QDateTime now() const { return mfNow().toUTC(); }
    void updateCurrentTimeLabel();
    void setPlayIcon(bool abPlaying);

    Ui_tcPlayerCtls *mpUi;
    tcVolPopUp *mpVolPopUp = nullptr;
    bool mbShowDate = true;
    QTimer *mpRefreshTimer = nullptr;
    QString mstrDateFormat;
    int mnVolume = 100;
    bool mbMuted = false;
    int mnSpeed = 0;
    // Kept in UTC: the clock is read for every frame of every tile, and local date-times cost a time
    // zone look-up at each step.
    QDateTime mdtWallBase;
    QDateTime mdtPlayBase;
    QDateTime mdtMin;
    QDateTime mdtMax;
    QString mstrSoundOn;
    QString mstrSoundOff;
    QString mstrPlay;
    QString mstrPause;
    std::function<QDateTime()> mfNow = [] { return QDateTime::currentDateTimeUtc(); };
};
