/*
 * Plays 16-bit mono PCM through one shared output object that lives on its own high-priority
 * thread. emitData may be called from other threads: it posts a chunk to slot_dataReady, which
 * queues it, and a 20 ms timer moves queued chunks into the device as space appears. Work on the
 * device objects goes through onAudioThread, while smAudioMutex guards the queue, the started flag
 * and the instance pointers. The mutex is not recursive, so it has to be released before calling a
 * method that takes it, and before waiting for the audio thread.
 */
#include "audiooutput.h"

#include "blockingcall.h"
#include "logging.h"
#include "mutexlocker.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QThread>
#include <QTimer>

QMutex tcAudioOutput::smAudioMutex;
tcAudioOutput *tcAudioOutput::spInstance = nullptr;
QThread *tcAudioOutput::spThread = nullptr;

// The limit is tested before the append, so a flush drops the old backlog but keeps the new chunk.
// Returns true when a backlog was dropped.
bool tcPcmQueue::push(const QByteArray &aabChunk)
{
    bool flushed = false;
    if (mlChunks.size() > kMaxChunks) {
        mlChunks.clear();
        flushed = true;
    }
    mlChunks.append(aabChunk);
    return flushed;
}

// Writes from the front of the queue until it is empty, the space falls below anMinFree or a write
// takes nothing. With a minimum of 1600, 1600 bytes free and a chunk of 4000, it writes 1600 and
// leaves the other 2400 at the front for the next call.
qint64 tcPcmQueue::drain(int anMinFree, const std::function<qint64()> &afBytesFree,
                         const std::function<qint64(const char *, qint64)> &afWrite)
{
    qint64 total = 0;
    while (!mlChunks.isEmpty()) {
        const qint64 free = afBytesFree();
        if (free < anMinFree || free <= 0)
            break;
        QByteArray &chunk = mlChunks.first();
        if (free < chunk.size()) {
            const qint64 written = afWrite(chunk.constData(), free);
            if (written <= 0)
                break;
            // Only what the device accepted is removed, so a short write resumes at the next
            // unplayed byte.
            chunk.remove(0, int(written));
            total += written;
        } else {
            const qint64 written = afWrite(chunk.constData(), chunk.size());
            if (written <= 0)
                break;
            total += written;
            if (written < chunk.size())
                chunk.remove(0, int(written));
            else
                mlChunks.removeFirst();
        }
    }
    return total;
}

tcAudioOutput *tcAudioOutput::instance()
{
    tcAudioOutput *output = nullptr;
    {
        tcMutexLocker lock(&smAudioMutex);
        if (spInstance)
            return spInstance;
        spInstance = new tcAudioOutput();
        spThread = new QThread();
        spThread->setObjectName(QStringLiteral("audio"));
        spThread->start(QThread::HighestPriority);
        spInstance->moveToThread(spThread);
        // Queued, so the slot runs in the audio thread's event loop and the sender does not wait
        // for the device.
        connect(spInstance, &tcAudioOutput::sig_dataReady, spInstance, &tcAudioOutput::slot_dataReady,
                Qt::QueuedConnection);
        output = spInstance;
    }
    // The device objects are made and used on the audio thread only.
    output->onAudioThread([output] { output->createOutput(); });
    return output;
}

tcAudioOutput::tcAudioOutput(QObject *apParent) : QObject(apParent)
{
    mFormat.setSampleRate(mnSampleRate);
    mFormat.setChannelCount(1);
    mFormat.setSampleSize(mnSampleSize);
    mFormat.setCodec(QStringLiteral("audio/pcm"));
    mFormat.setByteOrder(QAudioFormat::LittleEndian);
    mFormat.setSampleType(QAudioFormat::SignedInt);
    const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
    mbHaveDevice = !info.isNull();
    if (!mbHaveDevice) {
        LOG_INFO << "No audio output device: audio stays silent";
        return;
    }
    if (!info.isFormatSupported(mFormat)) {
        qWarning() << "Default format not supported - trying to use nearest";
        mFormat = info.nearestFormat(mFormat);
    }
}

tcAudioOutput::~tcAudioOutput()
{
    destroyOutput();
}

// Runs the work directly when already on the audio thread, where waiting for itself would hang, or
// when that thread is not running, as in the destructor after stopThread. Callers capture locals
// by reference and read them afterwards, so the work has to be finished on return.
void tcAudioOutput::onAudioThread(const std::function<void()> &afWork)
{
    if (QThread::currentThread() == thread() || !thread() || !thread()->isRunning())
        afWork();
    else
        tnThreads::runAndWait(this, afWork);
}

void tcAudioOutput::createOutput()
{
    // The sample size is in bits: at 8000 Hz and 16 bits this is 1600 bytes, 100 ms of mono sound.
    // The device buffer set below is 8000 bytes, or 500 ms.
    mnMinFree = mnSampleRate * mnSampleSize / 80;
    if (!mbHaveDevice)
        return;
    tcMutexLocker lock(&smAudioMutex);
    mpOutput = new QAudioOutput(QAudioDeviceInfo::defaultOutputDevice(), mFormat, this);
    mpOutput->setBufferSize(mnSampleRate * mnSampleSize / 16);
    mpOutput->setVolume(1.0);
}

void tcAudioOutput::destroyOutput()
{
    if (mpPushTimer) {
        mpPushTimer->stop();
        delete mpPushTimer;
        mpPushTimer = nullptr;
    }
    tcMutexLocker lock(&smAudioMutex);
    // The device belongs to the QAudioOutput, so the pointer is cleared before its owner is
    // deleted. A second call finds null pointers and does nothing, which lets both stopThread and
    // the destructor call this.
    mpDevice = nullptr;
    if (mpOutput) {
        mpOutput->stop();
        delete mpOutput;
        mpOutput = nullptr;
    }
}

bool tcAudioOutput::hasOutput() const
{
    tcMutexLocker lock(&smAudioMutex);
    return mpOutput != nullptr;
}

bool tcAudioOutput::isStarted() const
{
    tcMutexLocker lock(&smAudioMutex);
    return mbStarted;
}

void tcAudioOutput::setStarted(bool abOn)
{
    onAudioThread([this, abOn] {
        tcMutexLocker lock(&smAudioMutex);
        // Without a sound device the flag alone is the state.
        const bool current = mpOutput ? (mbStarted && mpDevice.load() != nullptr) : mbStarted;
        // With an output, started also requires a device, so asking again after a failed start
        // makes another attempt.
        if (abOn == current)
            return;
        mbStarted = abOn;
        if (!mpOutput)
            return;
        if (abOn) {
            mpDevice = mpOutput->start();
        } else {
            mpOutput->stop();
            mpDevice = nullptr;
        }
    });
}

void tcAudioOutput::emitData(const QByteArray &aabPcm)
{
    // Chunks that come while no device is open are dropped here instead of piling up in the queue.
    if (mpDevice.load())
        emit sig_dataReady(aabPcm);
}

void tcAudioOutput::slot_dataReady(QByteArray abaData)
{
    // Made on first use because a QTimer has to be created and started on the thread it belongs
    // to.
    if (!mpPushTimer) {
        mpPushTimer = new QTimer(this);
        mpPushTimer->setInterval(20);
        connect(mpPushTimer, &QTimer::timeout, this, &tcAudioOutput::slot_timerexpired);
    }
    {
        tcMutexLocker lock(&smAudioMutex);
        if (mQueue.push(abaData))
            qWarning() << "Flushing audio buffer due to overflow";
    }
    // The first chunk after a pause is played at once; while the timer runs, new chunks wait for
    // its next tick.
    if (!mpPushTimer->isActive()) {
        slot_timerexpired();
        mpPushTimer->start();
    }
}

void tcAudioOutput::slot_timerexpired()
{
    tcMutexLocker lock(&smAudioMutex);
    // Stopping playback does not touch the timer; it ends itself at the next tick, and the next
    // chunk starts it again.
    if (!mbStarted) {
        if (mpPushTimer)
            mpPushTimer->stop();
        return;
    }
    QIODevice *device = mpDevice.load();
    if (device && mpOutput && mpOutput->state() != QAudio::StoppedState) {
        mQueue.drain(
            mnMinFree, [this] { return qint64(mpOutput->bytesFree()); },
            [device](const char *data, qint64 len) { return device->write(data, len); });
        return;
    }
    qWarning() << "AudioState:" << (mpOutput ? mpOutput->state() : QAudio::SuspendedState);
}

// Replaces the output by one at the new rate and restarts it if playback was on. Returns true at
// once when the rate is already set, and false when there is no device or it does not support the
// rate, in which case the current output keeps running.
bool tcAudioOutput::setSampleRate(int anRate)
{
    bool supported = false;
    onAudioThread([this, anRate, &supported] {
        {
            tcMutexLocker lock(&smAudioMutex);
            if (anRate == mnSampleRate) {
                supported = true;
                return;
            }
            mFormat.setSampleRate(anRate);
            const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
            supported = !info.isNull() && info.isFormatSupported(mFormat);
            if (!supported)
                return;
            if (mpOutput) {
                if (mpOutput->state() != QAudio::StoppedState) {
                    if (mpPushTimer)
                        mpPushTimer->stop();
                    mpOutput->stop();
                }
                mpDevice = nullptr;
                // The old output is deleted once control returns to the event loop; the pointer is
                // cleared now so that createOutput can set the new one.
                mpOutput->deleteLater();
                mpOutput = nullptr;
            }
            mnSampleRate = anRate;
        }
        // Called between two locked sections because it locks the mutex itself.
        createOutput();
        tcMutexLocker lock(&smAudioMutex);
        if (mbStarted && mpOutput) {
            mpDevice = mpOutput->start();
            if (mpPushTimer)
                mpPushTimer->start();
        }
    });
    return supported;
}

void tcAudioOutput::setVolume(double adVolume)
{
    // No lock is needed for the pointer: the output is replaced and deleted on this same thread.
    onAudioThread([this, adVolume] {
        if (mpOutput)
            mpOutput->setVolume(adVolume);
    });
}

void tcAudioOutput::clearQueue()
{
    tcMutexLocker lock(&smAudioMutex);
    mQueue.clear();
}

int tcAudioOutput::queuedChunks() const
{
    tcMutexLocker lock(&smAudioMutex);
    return mQueue.size();
}

// Takes the pointers out under the lock, so a later instance() builds a new object and thread, and
// a second call returns early. It has to be called from a thread other than the audio thread,
// since it waits for that one to end.
void tcAudioOutput::stopThread()
{
    tcAudioOutput *output = nullptr;
    QThread *thread = nullptr;
    {
        tcMutexLocker lock(&smAudioMutex);
        output = spInstance;
        thread = spThread;
        spInstance = nullptr;
        spThread = nullptr;
    }
    if (!output)
        return;
    // The device objects go on their own thread; the mutex is not held while waiting for it.
    output->onAudioThread([output] { output->destroyOutput(); });
    // The object is deleted only after its thread has ended, so no queued slot can still be
    // running on it.
    thread->quit();
    thread->wait();
    delete output;
    delete thread;
}
