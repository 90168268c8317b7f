#pragma once
// The non-modal "Diagnostics" dialog: stream counters, live-object counts and
// diagnostics messages, refreshed ten times a second while shown.
#include <QColor>
#include <QDialog>
#include <QGraphicsEffect>
#include <QHash>

class QLabel;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
namespace Ui {
class tcDiagnosticDlg;
}

class tcDiagnosticDlg : public QDialog
{
    Q_OBJECT
public:
    using tfnCounter = int (*)();

    explicit tcDiagnosticDlg(QWidget *apParent = nullptr);
    ~tcDiagnosticDlg() override;

    // The stream engine's counters (stream objects, open connections, streams
    // receiving data); the stream library lives above this one and installs them.
    static void setStreamCounters(tfnCounter afnStreams, tfnCounter afnSockets, tfnCounter afnReceiving);

    int refreshTimerId() const { return mnTimerId; }

public slots:
    void slot_finished();

protected:
    void timerEvent(QTimerEvent *apEvent) override;
    void showEvent(QShowEvent *apEvent) override;

private:
    Ui::tcDiagnosticDlg *ui;
    QLabel *mpStreamCount;
    QLabel *mpConnectedStreams;
    QLabel *mpActiveStreams;
    QTreeWidget *mpObjCounts;
    QTextEdit *mpLog;
    int mnTimerId = 0;
    QHash<QString, QTreeWidgetItem *> mhCountItems; // the tree's items by class name (never removed)
    QString mstrLastLog;    // the text last set in mpLog
    int mnLogRevision = -1; // mpLog's document revision after that
};

// Outline effect for text; defined for use by widgets, applied nowhere yet.
class tcTextStrokeEffect : public QGraphicsEffect
{
    Q_OBJECT
public:
    explicit tcTextStrokeEffect(QObject *apParent = nullptr);

    void setStrokeWidth(int anWidth);
    int strokeWidth() const { return mnStrokeWidth; }
    void setAlphaThreshold(int anThreshold) { mnAlphaThreshold = anThreshold; update(); }
    int alphaThreshold() const { return mnAlphaThreshold; }
    void setStrokeColor(const QColor &aColor) { mStrokeColor = aColor; update(); }
    QColor strokeColor() const { return mStrokeColor; }

    QRectF boundingRectFor(const QRectF &aRect) const override;
    // The stroke image of a premultiplied 32-bit source.
    QImage strokeImage(const QImage &aSource) const;

protected:
    void draw(QPainter *apPainter) override;

private:
    int mnStrokeWidth = 2;
    int mnAlphaThreshold = 0;
    QColor mStrokeColor = Qt::black;
};
