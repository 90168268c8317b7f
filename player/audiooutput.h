#pragma once
// The player's PCM output: outputs by index on one shared high-priority audio thread, each with a
// queue of 16-bit mono chunks pushed to the sound device by a 100 ms timer.
#include <QAudioFormat>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <functional>

class QAudioOutput;
class QIODevice;
class QTimer;

inline namespace tnPlayer {

class tcAudioOutput : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPushIntervalMs = 100;
    static constexpr int kMinFreeBytes = 160;
    static constexpr int kMaxChunks = 10;

    // The output of that index, created (and the audio thread started) on first request.
    static tcAudioOutput *instance(int anIndex);
    // Releases every output and stops the audio thread.
    static void shutdown();

    ~tcAudioOutput() override;

    // Switches the sink to another rate; false when the device does not support it.
    bool setSampleRate(int anRate);
    void clearQueue();

    int index() const { return mnIndex; }
    int sampleRate() const;
    int queuedChunks() const;
    qint64 queuedBytes() const;
    bool hasSink() const;
    double volume() const;
    bool pushTimerActive() const;

public slots:
    void setVolume(double anVolume);

signals:
    void sig_dataReady(QByteArray);

private slots:
    void addData(QByteArray arByteArray);
    void pushTimerExpired();

private:
    explicit tcAudioOutput(int anIndex);
    void createSink();
    void runOnOwnThread(const std::function<void()> &afWork);

    mutable QMutex mMutex;
    QList<QByteArray> mlQueue;
    QAudioFormat mFormat;
    QAudioOutput *mpSink = nullptr;
    QIODevice *mpDevice = nullptr;
    QTimer *mpPushTimer = nullptr;
    int mnIndex = 0;
    int mnSampleRate = 8000;
    bool mbStateWarned = false;   // the one warning about an unusable sink was logged
};

} // namespace tnPlayer
