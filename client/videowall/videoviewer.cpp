#include "videoviewer.h"

#include "diagnostics.h"
#include "videonode.h"

namespace {
const QString kCounterLabel = QStringLiteral("Video Container");
}

VideoViewer::VideoViewer(QWidget *apParent) : QFrame(apParent)
{
    setObjectName(QStringLiteral("VideoViewer"));
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    tnDiagnostics::objectCreated(kCounterLabel);
}

VideoViewer::~VideoViewer()
{
    tnDiagnostics::objectDestroyed(kCounterLabel);
}

void VideoViewer::setSource(const tpVideoNode &apSource, bool abStart)
{
    mpSource = apSource;
    sendStreamCommand(abStart, true);
}

void VideoViewer::sendStreamCommand(bool, bool)
{
    // Streaming is attached with the connection manager's stream workers.
}

bool VideoViewer::hasStream(bool) const
{
    return false;
}

bool VideoViewer::isEmpty() const
{
    return !mpSource || mpSource->channelName().isEmpty();
}

QString VideoViewer::sourceId() const
{
    return mpSource ? mpSource->fullId() : QString();
}

QString VideoViewer::sourceName() const
{
    return mpSource ? mpSource->nodeName() : QString();
}

void VideoViewer::applyFormat()
{
}

void VideoViewer::setOverlayText(const QString &astrText)
{
    mstrOverlay = astrText;
}
