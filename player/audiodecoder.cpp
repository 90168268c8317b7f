/*
 * Incoming payloads become PCM by one of two routes: the two linear formats are rearranged byte by
 * byte without a codec, the others pass through an FFmpeg decoder. The set-up picks codec, bits
 * per code word and rate from the format number, and decoding relies on the context, packet and
 * frame it leaves behind. Input that ends inside a code word group is kept between calls, so one
 * instance should serve one continuous stream.
 */
#include "audiodecoder.h"

#include "avframe.h"

#include <QDebug>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

tcAudioDecoder::tcAudioDecoder(int anFormat) : mnFormat(anFormat)
{
}

tcAudioDecoder::~tcAudioDecoder()
{
    // These FFmpeg calls accept a pointer to null, so a decoder that was never opened is destroyed
    // the same way.
    avcodec_free_context(&mpCodecCtx);
    av_frame_free(&mpFrame);
    av_packet_free(&mpPacket);
}

bool tcAudioDecoder::init()
{
    // Only a successful set-up sets the flag, so a failed one may be tried again.
    if (mbInitialized)
        return false;
    bool ok = false;
    switch (mnFormat) {
    case eFmtSPCM16:
    case eFmtG711:
        // No codec; the output plays them at its opening rate.
        mnSampleRate = 8000;
        ok = true;
        break;
    case eFmtG711Alaw: ok = open(AV_CODEC_ID_PCM_ALAW, 8, 8000); break;
    case eFmtG711Ulaw: ok = open(AV_CODEC_ID_PCM_MULAW, 8, 8000); break;
    case eFmtG726_32k:
    case eFmtG726Var32k:
    case eFmtG726VarII32k: ok = open(AV_CODEC_ID_ADPCM_G726LE, 4, 8000); break;
    case eFmtG726_24k: ok = open(AV_CODEC_ID_ADPCM_G726, 3, 8000); break;
    case eFmtG711Alaw16k: ok = open(AV_CODEC_ID_PCM_ALAW, 16, 16000); break;
    default: ok = false; break;
    }
    mbInitialized = ok;
    return ok;
}

bool tcAudioDecoder::open(int anCodecId, int anBitsPerCodedSample, int anSampleRate)
{
    // Packet, context and frame of an earlier call are released before new ones are made, so
    // repeated calls do not leak.
    av_packet_free(&mpPacket);
    mpPacket = av_packet_alloc();
    const AVCodec *codec = avcodec_find_decoder(AVCodecID(anCodecId));
    if (!codec || !mpPacket) {
        qWarning() << "Failed to find FFmpeg audio codec: " << anCodecId;
        return false;
    }
    mnSampleRate = anSampleRate;
    avcodec_free_context(&mpCodecCtx);
    mpCodecCtx = avcodec_alloc_context3(codec);
    if (mpCodecCtx) {
        mpCodecCtx->bits_per_coded_sample = anBitsPerCodedSample;
        mpCodecCtx->sample_rate = anSampleRate;
        av_channel_layout_default(&mpCodecCtx->ch_layout, 1);
    }
    if (!mpCodecCtx || avcodec_open2(mpCodecCtx, codec, nullptr) < 0) {
        qWarning() << "Failed to open FFmpeg audio codec: " << anCodecId;
        avcodec_free_context(&mpCodecCtx);
        return false;
    }
    // ADPCM code words of n bits fill whole bytes in groups of lcm(n, 8) / 8 bytes.
    const bool adpcm = anCodecId == AV_CODEC_ID_ADPCM_G726 || anCodecId == AV_CODEC_ID_ADPCM_G726LE;
    // With 3-bit words lcm(3, 8) = 24 bits, so a group is 3 bytes holding 8 words; with 4-bit
    // words it is a single byte.
    mnGroupBytes = adpcm && anBitsPerCodedSample > 0 ? std::lcm(anBitsPerCodedSample, 8) / 8 : 1;
    av_frame_free(&mpFrame);
    mpFrame = av_frame_alloc();
    if (!mpFrame) {
        qWarning() << "Failed to allocate AVFrame.";
        return false;
    }
    return true;
}

void tcAudioDecoder::decode(const QByteArray &aabInput, QByteArray &aabOutput)
{
    switch (mnFormat) {
    case eFmtSPCM16:
        aabOutput = aabInput;
        return;
    case eFmtG711: {
        // Each input byte becomes the high byte of a little-endian sample: 0x12 gives the bytes 00
        // 12, which is 0x1200 or 4608. The output is replaced here, whereas the FFmpeg route
        // appends to it.
        aabOutput.resize(aabInput.size() * 2);
        char *out = aabOutput.data();
        for (int i = 0; i < aabInput.size(); ++i) {
            out[2 * i] = 0;
            out[2 * i + 1] = aabInput[i];
        }
        return;
    }
    case eFmtG711Alaw:
    case eFmtG711Ulaw:
    case eFmtG726_32k:
    case eFmtG726Var32k:
    case eFmtG726VarII32k:
    case eFmtG726_24k:
    case eFmtG711Alaw16k:
        break;
    default:
        qDebug().noquote() << QStringLiteral("unhandled audio codec type: %1").arg(mnFormat);
        return;
    }
    if (!mpCodecCtx || !mpFrame || !mpPacket)
        return;
    mabPending.append(aabInput);
    // Whole code word groups only; the tail waits for the next input.
    const int usable = mabPending.size() - mabPending.size() % mnGroupBytes;
    if (usable <= 0)
        return;
    // With 3-byte groups, 161 collected bytes give 159 to decode and leave 2 pending.
    QByteArray bytes = mabPending.left(usable);
    mabPending.remove(0, usable);
    // FFmpeg may read past the end of the data, so zeroed padding follows it; the packet size
    // leaves the padding out.
    bytes.append(AV_INPUT_BUFFER_PADDING_SIZE, '\0');
    mpPacket->data = reinterpret_cast<uint8_t *>(bytes.data());
    mpPacket->size = usable;
    int ret = avcodec_send_packet(mpCodecCtx, mpPacket);
    // The packet outlives the local buffer, so its pointer is cleared before that buffer goes
    // away.
    mpPacket->data = nullptr;
    mpPacket->size = 0;
    if (ret < 0) {
        qWarning() << "Error decoding audio (AudioFormat): " << mnFormat;
        return;
    }
    bool gotFrame = false;
    // One packet may yield several frames or none; EAGAIN means that the decoder wants more input
    // and ends the loop normally.
    for (;;) {
        ret = avcodec_receive_frame(mpCodecCtx, mpFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            qWarning() << "Error decoding audio (AudioFormat): " << mnFormat;
            break;
        }
        gotFrame = true;
        // Alignment 1 gives the exact byte count, without padding that would be heard as extra
        // samples.
        const int size = av_samples_get_buffer_size(nullptr, mpCodecCtx->ch_layout.nb_channels, mpFrame->nb_samples,
                                                    AVSampleFormat(mpCodecCtx->sample_fmt), 1);
        if (size < 1) {
            char text[64] = {};
            av_strerror(size, text, sizeof(text));
            qWarning() << "Failed to determine the audio buffer's output size: " << text;
        } else {
            aabOutput.append(reinterpret_cast<const char *>(mpFrame->data[0]), size);
        }
        av_frame_unref(mpFrame);
    }
    if (!gotFrame)
        qDebug() << " Failed to find audio frame in decode";
}
