/*
 * Chunks of PCM travel from any thread to a Qt audio sink that lives on one shared audio thread. A
 * queued signal brings each chunk into a list, and a timer on that thread moves as much of it into
 * the device as fits. The outputs are kept in a registry by index, created on first request and
 * released together at shutdown. One mutex guards the registry and the thread's start, another in
 * each output guards its sink, format and queue; work that must run on the audio thread is handed
 * over while neither is held.
 */
#include "audiooutput.h"

#include "blockingcall.h"
#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QDebug>
#include <QThread>
#include <QTimer>
#include <QVector>

namespace {
QMutex gRegistryMutex;
QVector<tcAudioOutput *> gvOutputs;
QThread *gpAudioThread = nullptr;
bool gbThreadStarted = false;
} // namespace

tcAudioOutput *tcAudioOutput::instance(int anIndex)
{
    if (anIndex < 0)
        return nullptr;
    tcAudioOutput *output = nullptr;
    {
        tcMutexLocker lock(&gRegistryMutex);
        if (!gbThreadStarted) {
            if (!gpAudioThread) {
                gpAudioThread = new QThread;
                gpAudioThread->setObjectName(QStringLiteral("audio"));
            }
            gpAudioThread->start(QThread::HighPriority);
            gbThreadStarted = true;
        }
        if (gvOutputs.size() > anIndex && gvOutputs.at(anIndex))
            return gvOutputs.at(anIndex);
        // The index is the position in the list: asking for 2 first grows it to three entries and
        // leaves 0 and 1 null until they are requested.
        if (gvOutputs.size() <= anIndex)
            gvOutputs.resize(anIndex + 1);
        output = new tcAudioOutput(anIndex);
        gvOutputs[anIndex] = output;
        output->moveToThread(gpAudioThread);
        // The queued connection makes addData run on the audio thread whichever thread emits the
        // signal.
        connect(output, &tcAudioOutput::sig_dataReady, output, &tcAudioOutput::addData, Qt::QueuedConnection);
    }
    // The sink belongs to the audio thread, like every later use of it.
    output->runOnOwnThread([output] {
        tcMutexLocker lock(&output->mMutex);
        output->createSink();
    });
    return output;
}

void tcAudioOutput::shutdown()
{
    {
        tcMutexLocker lock(&gRegistryMutex);
        // The deletions are posted to the audio thread, where the sinks and timers live; QThread
        // carries out deferred deletions still pending when it finishes, so they are done once the
        // wait below returns.
        for (tcAudioOutput *output : qAsConst(gvOutputs))
            if (output)
                output->deleteLater();
        gvOutputs.clear();
    }
    tcMutexLocker lock(&gRegistryMutex);
    if (gpAudioThread) {
        gpAudioThread->quit();
        gpAudioThread->wait();
    }
    // The thread object is kept, and clearing the flag lets a later instance() start it again.
    gbThreadStarted = false;
}

tcAudioOutput::tcAudioOutput(int anIndex) : mnIndex(anIndex)
{
}

tcAudioOutput::~tcAudioOutput()
{
    tcMutexLocker lock(&mMutex);
    if (mpSink) {
        mpSink->stop();
        delete mpSink;
    }
    mpSink = nullptr;
    mpDevice = nullptr;
}

void tcAudioOutput::runOnOwnThread(const std::function<void()> &afWork)
{
    // Work runs directly when the caller is already on the right thread, where waiting for itself
    // would deadlock, or when no running thread could take it. The caller must not hold mMutex, as
    // the work passed in may lock it.
    if (QThread::currentThread() == thread() || !thread() || !thread()->isRunning())
        afWork();
    else
        tnThreads::runAndWait(this, afWork);
}

// Under the mutex, on the audio thread.
void tcAudioOutput::createSink()
{
    mFormat = QAudioFormat();
    mFormat.setSampleRate(mnSampleRate);
    mFormat.setChannelCount(1);
    mFormat.setSampleSize(16);
    mFormat.setCodec(QStringLiteral("audio/pcm"));
    mFormat.setByteOrder(QAudioFormat::LittleEndian);
    mFormat.setSampleType(QAudioFormat::SignedInt);
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (!device.isFormatSupported(mFormat)) {
        qWarning() << "Default format not supported - trying to use nearest";
        // From here mFormat describes what the device accepts, which may differ from the 16-bit
        // mono asked for, while mnSampleRate keeps the requested rate.
        mFormat = device.nearestFormat(mFormat);
    }
    mpSink = new QAudioOutput(mFormat);
    // The size is in bytes, so for 16-bit mono it holds half a second: at 8000 Hz, 8000 bytes are
    // 4000 samples.
    mpSink->setBufferSize(mnSampleRate);
    mpDevice = mpSink->start();
    mpSink->setVolume(1.0);
    mbStateWarned = false;
}

void tcAudioOutput::pushTimerExpired()
{
    tcMutexLocker lock(&mMutex);
    if (!mpSink || mpSink->state() == QAudio::StoppedState || !mpDevice) {
        // One line, then the timer rests until the next chunk; chunks are not kept meanwhile.
        if (!mbStateWarned) {
            if (mpSink)
                qWarning() << "AudioState: " << int(mpSink->state());
            else
                qWarning() << "AudioState: " << "uninitialized";
            mbStateWarned = true;
        }
        mlQueue.clear();
        if (mpPushTimer)
            mpPushTimer->stop();
        return;
    }
    mbStateWarned = false;
    // The timer runs only while there is something to play; the next addData starts it again.
    if (mlQueue.isEmpty()) {
        mpPushTimer->stop();
        return;
    }
    // The free space is asked for once and then counted down. With 1000 bytes free and two chunks
    // of 640, the first goes out whole and leaves 360; if that still reaches kMinFreeBytes, 360
    // bytes of the second follow and its last 280 stay at the front of the queue.
    qint64 free = mpSink->bytesFree();
    while (free >= kMinFreeBytes) {
        QByteArray &chunk = mlQueue.first();
        if (chunk.size() <= free) {
            const qint64 written = mpDevice->write(chunk.constData(), chunk.size());
            if (written < chunk.size()) {
                // The device took less than it offered: the rest goes first next time.
                if (written > 0)
                    chunk.remove(0, int(written));
                return;
            }
            free -= written;
            mlQueue.removeFirst();
            if (mlQueue.isEmpty()) {
                mpPushTimer->stop();
                return;
            }
        } else {
            const qint64 written = mpDevice->write(chunk.constData(), free);
            if (written > 0)
                chunk.remove(0, int(written));
            return;
        }
    }
}

void tcAudioOutput::addData(QByteArray arByteArray)
{
    tnThreads::handOverAcquire();
    // The timer is created here, not in the constructor, so that it belongs to the audio thread on
    // which it must be started and stopped.
    if (!mpPushTimer) {
        mpPushTimer = new QTimer(this);
        mpPushTimer->setInterval(kPushIntervalMs);
        connect(mpPushTimer, &QTimer::timeout, this, &tcAudioOutput::pushTimerExpired);
    }
    {
        tcMutexLocker lock(&mMutex);
        if (mbStateWarned && (!mpSink || mpSink->state() == QAudio::StoppedState))
            return; // no usable sink: nothing to play the chunk on
        mlQueue.append(arByteArray);
    }
    // A chunk that finds the timer at rest is pushed at once instead of waiting an interval;
    // otherwise the next tick takes it. The lock was released above because pushTimerExpired takes
    // it itself.
    if (!mpPushTimer->isActive()) {
        mpPushTimer->start();
        pushTimerExpired();
    }
    bool overflow = false;
    {
        tcMutexLocker lock(&mMutex);
        // The limit counts chunks, not bytes, and passing it drops the whole queue, the newest
        // chunk included, which also removes the delay that had built up.
        overflow = mlQueue.size() > kMaxChunks;
    }
    if (overflow) {
        qWarning() << "Overflowing audio buffer; flushing audio buffer.";
        clearQueue();
    }
}

void tcAudioOutput::clearQueue()
{
    // The timer is left running; its next tick finds the queue empty and stops it.
    tcMutexLocker lock(&mMutex);
    mlQueue.clear();
}

void tcAudioOutput::setVolume(double anVolume)
{
    tcMutexLocker lock(&mMutex);
    if (mpSink)
        mpSink->setVolume(anVolume);
}

bool tcAudioOutput::setSampleRate(int anRate)
{
    {
        tcMutexLocker lock(&mMutex);
        if (anRate == mnSampleRate)
            return true;
        // The check changes only a copy of the format, so a refused rate leaves the running sink
        // and its settings as they were.
        QAudioFormat format = mFormat;
        format.setSampleRate(anRate);
        if (!QAudioDeviceInfo::defaultOutputDevice().isFormatSupported(format))
            return false;
    }
    // The sink is replaced on its own thread. The lock above has ended by now, since this work
    // takes the mutex again while the caller waits.
    runOnOwnThread([this, anRate] {
        tcMutexLocker lock(&mMutex);
        if (mpSink) {
            if (mpSink->state() != QAudio::StoppedState)
                mpSink->stop();
            mpSink->deleteLater();
        }
        mpSink = nullptr;
        mpDevice = nullptr;
        mnSampleRate = anRate;
        createSink();
    });
    return true;
}

int tcAudioOutput::sampleRate() const
{
    tcMutexLocker lock(&mMutex);
    return mnSampleRate;
}

int tcAudioOutput::queuedChunks() const
{
    tcMutexLocker lock(&mMutex);
    return mlQueue.size();
}

qint64 tcAudioOutput::queuedBytes() const
{
    tcMutexLocker lock(&mMutex);
    // A chunk written in part counts only with the bytes still to be played.
    qint64 n = 0;
    for (const QByteArray &c : mlQueue)
        n += c.size();
    return n;
}

bool tcAudioOutput::hasSink() const
{
    tcMutexLocker lock(&mMutex);
    return mpSink && mpSink->state() != QAudio::StoppedState;
}

double tcAudioOutput::volume() const
{
    tcMutexLocker lock(&mMutex);
    return mpSink ? mpSink->volume() : 0.0;
}

bool tcAudioOutput::pushTimerActive() const
{
    bool active = false;
    // The timer is read on the audio thread, which creates, starts and stops it, so no mutex is
    // needed.
    const_cast<tcAudioOutput *>(this)->runOnOwnThread([this, &active] { active = mpPushTimer && mpPushTimer->isActive(); });
    return active;
}
