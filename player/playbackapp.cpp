/*
 * Builds the main window, with the tile grid above the transport bar, and carries audio frames to
 * the shared output. A frame passes through the decoder for its format code, and the resulting PCM
 * leaves by a queued signal to the audio thread. Decoders and output are process-wide rather than
 * per window, and gAudioMutex guards them.
 */
#include "playbackapp.h"

#include "blockingcall.h"
#include "audiodecoder.h"
#include "audiooutput.h"
#include "playerctls.h"
#include "playerviewwidget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMap>
#include <QMutex>
#include <QVBoxLayout>

namespace {
QMutex gAudioMutex;
tcAudioOutput *gpAudioOutput = nullptr;
bool gbAudioCreated = false;
QMap<int, tcAudioDecoder *> gmDecoders;   // kept for the life of the process

void releaseAudioDecoders()
{
    tcMutexLocker lock(&gAudioMutex);
    qDeleteAll(gmDecoders);
    gmDecoders.clear();
}
} // namespace

tcPlaybackApp::tcPlaybackApp(QWidget *apParent) : QMainWindow(apParent)
{
    registerAVFrameType();
    {
        tcMutexLocker lock(&gAudioMutex);
        // A second window reuses the output, and the post routine is registered once.
        if (!gbAudioCreated) {
            gpAudioOutput = tcAudioOutput::instance(0);
            gbAudioCreated = true;
            qAddPostRoutine(releaseAudioDecoders); // at the very end of the process
        }
    }
    // The output lives on the audio thread: delivery is queued.
    connect(this, SIGNAL(sig_audio_ready(QByteArray)), gpAudioOutput, SLOT(addData(QByteArray)));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mpCentralLayout = new QVBoxLayout;
    mpCentralLayout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives spare height to the tile grid; the bar is added without stretch.
    layout->addLayout(mpCentralLayout, 1);
    mpView = new tcPlayerViewWidget(this);
    mpCentralLayout->addWidget(mpView, 1);
    mpCtls = new tcPlayerCtls;
    layout->addWidget(mpCtls);
    setCentralWidget(central);
    connect(mpCtls, &tcPlayerCtls::sig_speed_time_change, mpView, &tcPlayerViewWidget::slot_speed_time_change);
    connect(mpCtls, &tcPlayerCtls::sig_volume, gpAudioOutput, &tcAudioOutput::setVolume);
}

tcPlaybackApp::~tcPlaybackApp() = default;

void tcPlaybackApp::playAudioFrame(tpAVFrame apFrame)
{
    if (!apFrame)
        return;
    QByteArray pcm;
    {
        tcMutexLocker lock(&gAudioMutex);
        // Decoding stays under the lock because the decoder is shared by every caller with this
        // format.
        tcAudioDecoder *decoder = gmDecoders.value(apFrame->format);
        if (!decoder) {
            decoder = new tcAudioDecoder(apFrame->format);
            // Inserted before init() is tried, so a decoder that fails stays in the map: the
            // warning comes once, and later frames of that format end at the empty PCM check.
            gmDecoders.insert(apFrame->format, decoder);
            if (!decoder->init())
                qWarning() << "Audio decoder failed to initialize!";
        }
        // The output is switched to the decoder's rate before this frame's PCM is sent.
        if (gpAudioOutput && decoder->isInitialized() && decoder->sampleRate() > 0 &&
            decoder->sampleRate() != gpAudioOutput->sampleRate())
            gpAudioOutput->setSampleRate(decoder->sampleRate());
        if (decoder->isInitialized())
            decoder->decode(apFrame->payload, pcm);
    }
    if (pcm.isEmpty()) {
        qDebug() << "Decode Failed";
        return;
    }
    tnThreads::handOverRelease(); // the PCM crosses to the audio thread inside Qt
    emit sig_audio_ready(pcm);
}

int tcPlaybackApp::audioDecoderCount()
{
    tcMutexLocker lock(&gAudioMutex);
    return gmDecoders.size();
}

void flushAudioOutput()
{
    tcAudioOutput *output = nullptr;
    {
        tcMutexLocker lock(&gAudioMutex);
        // The lock covers reading the pointer alone; clearQueue() runs without it, so it cannot
        // hold up decoding.
        output = gpAudioOutput;
    }
    if (output)
        output->clearQueue();
}
