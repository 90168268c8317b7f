#pragma once
// The player's main window: what its playback tiles rely on (the transport bar's clock and the
// audio path from the selected tile to the shared audio output).
#include "avframe.h"

#include <QMainWindow>

class tcPlayerCtls;
class tcPlayerViewWidget;
class QVBoxLayout;

class tcPlaybackApp : public QMainWindow
{
    Q_OBJECT
public:
    explicit tcPlaybackApp(QWidget *apParent = nullptr);
    ~tcPlaybackApp() override;

    tcPlayerCtls *playerCtls() const { return mpCtls; }
    // The tile grid above the transport bar; every speed or position change of the bar reaches it.
    tcPlayerViewWidget *viewWidget() const { return mpView; }
    // The central area above the transport bar, where the tile grid goes.
    QVBoxLayout *centralLayout() const { return mpCentralLayout; }

    // Decodes one audio frame of the selected tile and emits its PCM.
    void playAudioFrame(tpAVFrame apFrame);
    // Decoders met so far (one per format code).
    static int audioDecoderCount();

signals:
    void sig_audio_ready(QByteArray);

private:
    tcPlayerCtls *mpCtls = nullptr;
    tcPlayerViewWidget *mpView = nullptr;
    QVBoxLayout *mpCentralLayout = nullptr;
};

// Drops the PCM queued on the player's audio output (on every seek and speed change).
void flushAudioOutput();
