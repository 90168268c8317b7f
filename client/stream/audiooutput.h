#pragma once
// The one application-wide audio output: PCM chunks are queued on its own high-priority thread and
// pushed to the sound device every 20 ms. Without a sound device it stays silent.
#include <QAudioFormat>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <atomic>
#include <functional>

class QAudioOutput;
class QIODevice;
class QThread;
class QTimer;

// The chunk queue and its drain into a device, apart from the device itself.
class tcPcmQueue
{
public:
    static constexpr int kMaxChunks = 10;

    // Appends a chunk; true when the queue held more than kMaxChunks and was emptied first.
    bool push(const QByteArray &aabChunk);
    void clear() { mlChunks.clear(); }
    int size() const { return mlChunks.size(); }
    QByteArray first() const { return mlChunks.isEmpty() ? QByteArray() : mlChunks.first(); }

    // Writes chunks while at least anMinFree bytes fit; a chunk larger than the free space is written
    // in part. Returns the bytes written.
    qint64 drain(int anMinFree, const std::function<qint64()> &afBytesFree,
                 const std::function<qint64(const char *, qint64)> &afWrite);

private:
    QList<QByteArray> mlChunks;
};

class tcAudioOutput : public QObject
{
    Q_OBJECT
public:
    static tcAudioOutput *instance();
    static void stopThread();

    explicit tcAudioOutput(QObject *apParent = nullptr);
    ~tcAudioOutput() override;

    void setStarted(bool abOn);
    bool isStarted() const;
    bool hasDevice() const { return mpDevice.load() != nullptr; }
    bool hasOutput() const;
    void emitData(const QByteArray &aabPcm);
    bool setSampleRate(int anRate);
    int sampleRate() const { return mnSampleRate; }
    void setVolume(double adVolume);
    void clearQueue();
    int queuedChunks() const;

signals:
    void sig_dataReady(QByteArray);

public slots:
    void slot_dataReady(QByteArray abaData);
    void slot_timerexpired();

private:
    void createOutput();
    void destroyOutput();
    void onAudioThread(const std::function<void()> &afWork);

    int mnSampleRate = 8000;
    int mnSampleSize = 16;
    int mnMinFree = 0;
    bool mbStarted = false;
    QAudioFormat mFormat;
    bool mbHaveDevice = false;          // a default output device exists
    QAudioOutput *mpOutput = nullptr;
    std::atomic<QIODevice *> mpDevice{nullptr};
    tcPcmQueue mQueue;
    QTimer *mpPushTimer = nullptr;

    static QMutex smAudioMutex;
    static tcAudioOutput *spInstance;
    static QThread *spThread;
};
