#pragma once
// One video tile of the wall. Only the part the layouts use so far: the
// source, the display format, the overlay text and the selection.
#include <QEnableSharedFromThis>
#include <QFrame>
#include <QSharedPointer>
#include <QString>

class VideoNode;
typedef QSharedPointer<VideoNode> tpVideoNode;

class VideoViewer : public QFrame, public QEnableSharedFromThis<VideoViewer>
{
    Q_OBJECT
public:
    explicit VideoViewer(QWidget *apParent = nullptr);
    ~VideoViewer() override;

    // Sets or clears the source; with start the tile starts streaming it.
    void setSource(const tpVideoNode &apSource, bool abStart);
    tpVideoNode source() const { return mpSource; }
    void sendStreamCommand(bool abStart, bool abClearSurface);
    // A stream worker is attached (and, with highOnly, the high stream is chosen).
    bool hasStream(bool abHighOnly = false) const;
    bool isEmpty() const;
    QString sourceId() const;
    QString sourceName() const;

    // "normal", "clipped", "distorted", or empty for the "viewerFormat" setting.
    QString format() const { return msFormat; }
    void setFormat(const QString &astrFormat) { msFormat = astrFormat; }
    void applyFormat();
    void setOverlayText(const QString &astrText);
    QString overlayText() const { return mstrOverlay; }

    bool isSelected() const { return mbSelected; }
    void setSelected(bool abSelected) { mbSelected = abSelected; }

private:
    tpVideoNode mpSource;
    QString msFormat;
    QString mstrOverlay;
    bool mbSelected = false;
};

typedef QSharedPointer<VideoViewer> tpVideoViewer;
