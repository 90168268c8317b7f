/*
 * Declares a QSlider subclass for the playback timeline, a proxy style that changes how a slider
 * is laid out and answers style hints, and a calendar that paints its own cells. StatusBar, which
 * owns the slider, pushes the play time, the record bar and the play count into it and passes
 * sig_sliderChanged on to its own listeners. The calendar shares no state with the slider.
 */
#pragma once
// The 24-hour timeline of playback: hour ticks and labels, the recording-
// presence bar and a coloured play-position marker; zoom and pan in hours.
#include <QCalendarWidget>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QSet>
#include <QSlider>

// Only sub-control geometry and style hints are overridden; QProxyStyle hands the other style
// calls to the base style.
class SliderStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit SliderStyle(QStyle *apBase);
    QRect subControlRect(ComplexControl aeControl, const QStyleOptionComplex *apOption, SubControl aeSub,
                         const QWidget *apWidget = nullptr) const override;
    int styleHint(StyleHint aeHint, const QStyleOption *apOption = nullptr, const QWidget *apWidget = nullptr,
                  QStyleHintReturn *apReturn = nullptr) const override;
};

class Slider : public QSlider
{
    Q_OBJECT
public:
    explicit Slider(QWidget *apParent = nullptr);
    ~Slider() override;

    void setTime(const QTime &aTime);
    void setRecordBar(const QByteArray &abaBar);
    QByteArray recordBar() const { return mbaRecordBar; }
    void setShowLabels(bool abShow);
    // Just stores the flag, without asking for a repaint; StatusBar::init() turns it on.
    void setShowHoverLabel(bool abShow) { mbShowHoverLabel = abShow; }
    int playCount() const { return mnPlayCount; }
    void setPlayCount(int anCount) { mnPlayCount = anCount; }
    // The colour of the play-position marker for the current value.
    QColor markerColour() const;
    QLabel *hoverLabel() const { return mpHoverLabel; }

signals:
    void sig_sliderChanged(int aiValue);

public slots:
    void slot_playTime(QDateTime adtTime);
    void slot_playTimer(int aiSeconds, int aiDelta);
    void slot_sliderPressed();
    void slot_sliderReleased();
    void slot_sliderMoved(int aiValue);
    void slot_actionTriggered(int aiAction);

protected:
    void paintEvent(QPaintEvent *apEvent) override;
    void mouseMoveEvent(QMouseEvent *apEvent) override;
    void wheelEvent(QWheelEvent *apEvent) override;

private:
    // The drawn record-bar columns: x position, slot value and flags.
    struct tsColumn {
        int x;
        int value;
        int flags;
    };
    QVector<tsColumn> columns(const QRect &aGroove) const;
    QColor columnColour(int aiFlags) const;
    bool shiftRange(int aiDelta);

    QColor mMotionColour = Qt::yellow;
    QColor mOtherColour = Qt::red;
    int mnLabelPixels = 8;
    int mnMinutes = 60;
    // Time spans are in seconds: 60 * 60 = 3600 for an hour and 24 * 3600 = 86400 for a day.
    int mnHour = 3600;
    int mnDay = 86400;
    QByteArray mbaRecordBar;
    bool mbShowLabels = false;
    bool mbShowHoverLabel = false;
    int mnPlayCount = 0;
    QDateTime mdtLastPan;
    SliderStyle *mpStyle = nullptr;
    // QPointer turns null by itself if the label is destroyed elsewhere, so hoverLabel() can
    // return null.
    QPointer<QLabel> mpHoverLabel;
};

// A month calendar that circles the marked dates (days with recordings).
class CalendarWidget : public QCalendarWidget
{
    Q_OBJECT
public:
    explicit CalendarWidget(QWidget *apParent = nullptr);
    void addMarkedDate(const QDate &aDate);
    bool isMarked(const QDate &aDate) const { return mMarked.contains(aDate); }

protected:
    void paintCell(QPainter *apPainter, const QRect &aRect, const QDate &aDate) const override;

private:
    // Being a set, it holds a date once however often it is added, and isMarked() is a hash
    // lookup.
    QSet<QDate> mMarked;
};
