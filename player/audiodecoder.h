#pragma once
// Turns the audio payloads of one stream format into 16-bit PCM: G.711 and G.726 through FFmpeg,
// the two linear formats by plain byte handling.
#include <QByteArray>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

inline namespace tnPlayer {

class tcAudioDecoder
{
public:
    explicit tcAudioDecoder(int anFormat);
    ~tcAudioDecoder();
    tcAudioDecoder(const tcAudioDecoder &) = delete;
    tcAudioDecoder &operator=(const tcAudioDecoder &) = delete;

    // Sets the decoder up for its format; false for formats without set-up and on a second call.
    bool init();
    bool open(int anCodecId, int anBitsPerCodedSample, int anSampleRate);
    bool isInitialized() const { return mbInitialized; }
    // The rate of its PCM (8000 for the two linear formats, which carry none); 0 before set-up.
    int sampleRate() const { return mnSampleRate; }
    int format() const { return mnFormat; }
    // Bytes held back for the next call (the part of a code word group the input ended in).
    int pendingBytes() const { return mabPending.size(); }

    void decode(const QByteArray &aabInput, QByteArray &aabOutput);

private:
    int mnFormat = 0;
    bool mbInitialized = false;
    int mnSampleRate = 0;
    int mnGroupBytes = 1;   // whole code words come in groups of this many bytes
    AVPacket *mpPacket = nullptr;
    AVCodecContext *mpCodecCtx = nullptr;
    AVFrame *mpFrame = nullptr;
    QByteArray mabPending;
};

} // namespace tnPlayer
