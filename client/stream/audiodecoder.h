#pragma once
// Decodes device audio (G.711, 8- and 16-bit linear PCM, G.726, AAC in ADTS frames) into 16-bit mono
// PCM, resampled to the rate of the audio output when the stream's rate or format differs.
#include <QByteArray>
#include <QMutex>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVCodecParserContext;
struct SwrContext;

struct tcAudioDecoder
{
    const AVCodec *mpCodec = nullptr;
    AVCodecContext *mpContext = nullptr;   // null when opening failed
    AVFrame *mpFrame = nullptr;
    AVPacket *mpPacket = nullptr;
    int meCodecId = 0;
    int mnChannels = 1;
    int mnBitsPerCodedSample = 0;          // G.726
    int meSampleFormat = 0;                // interleaved 16-bit signed
    int mnSampleRate = 0;
    int mnBytesPerSample = 2;
    int mnChunkSize = 0;                   // most input handed to FFmpeg in one packet
    int mnMinInput = 0;                    // least pending input that starts decoding
    QByteArray mabPending;

    QByteArray mabScratch;
    SwrContext *mpResampler = nullptr;
    AVCodecParserContext *mpParser = nullptr; // codecs with frames of their own (AAC)
    int mnResampleRate = 0;
    QMutex mMutex;

    tcAudioDecoder() = default;
    ~tcAudioDecoder();
    tcAudioDecoder(const tcAudioDecoder &) = delete;
    tcAudioDecoder &operator=(const tcAudioDecoder &) = delete;

    // The decoder of one consumer (a tile) for a codec word (tnAudioFormat::codecWord: a plain FFmpeg
    // codec id, or one that also carries channels and bits per sample) and rate; never null. Each consumer gets its own,
    // so two tiles of one stream never mix their pending input.
    static tcAudioDecoder *decoderFor(uint auCodec, uint auSampleRate, const void *apOwner);
    // Frees every decoder of a consumer.
    static void releaseDecoders(const void *apOwner);
    static int decoderCount();

    // Appends the PCM decoded from input (plus what was pending) to output, at anOutputRate Hz.
    void decode(const QByteArray &aabInput, QByteArray &aabOutput, int anOutputRate = 8000);

    bool init(int anCodecId, int anSampleRate);
    bool open();

private:
    bool receiveFrames(QByteArray &aabOutput, int anOutputRate);
    void decodeParsed(QByteArray &aabOutput, int anOutputRate);
    void appendResampled(QByteArray &aabOutput, int anOutputRate);
};
