/*
 * Decodes compressed audio to 16-bit mono at the rate the caller asks for. A registry keeps one
 * decoder for each owner, codec word and sample rate, since a stream's decoder carries state from
 * call to call. Input collects in a pending buffer, then goes to FFmpeg either in chunks of fixed
 * size or, for AAC, as frames cut by a parser. Frames that come out are appended to the output
 * directly or by way of a resampler. The registry and each decoder have their own mutex.
 */
#include "audiodecoder.h"

#include "audioformat.h"
#include "mutexlocker.h"

#include <QDebug>
#include <QMap>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {
struct tsKey
{
    const void *mpOwner;
    // Sample rate in the upper 32 bits, codec word in the lower, so a stream that changes either
    // gets a new decoder.
    quint64 muCodecRate;
    bool operator<(const tsKey &o) const
    {
        return mpOwner != o.mpOwner ? mpOwner < o.mpOwner : muCodecRate < o.muCodecRate;
    }
};
QMutex gRegistryMutex;
// The map is built on first use; callers hold gRegistryMutex while they touch it.
std::map<tsKey, std::unique_ptr<tcAudioDecoder>> &registry()
{
    static std::map<tsKey, std::unique_ptr<tcAudioDecoder>> map;
    return map;
}
} // namespace

tcAudioDecoder::~tcAudioDecoder()
{
    // These calls accept a null pointer, so a decoder whose set-up stopped half way is released
    // here as well.
    avcodec_free_context(&mpContext);
    av_frame_free(&mpFrame);
    av_packet_free(&mpPacket);
    swr_free(&mpResampler);
    if (mpParser)
        av_parser_close(mpParser);
}

tcAudioDecoder *tcAudioDecoder::decoderFor(uint auCodec, uint auSampleRate, const void *apOwner)
{
    // Held over both the search and the insert, so two threads asking for the same key get the
    // same decoder.
    tcMutexLocker lock(&gRegistryMutex);
    // The rate is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    const tsKey key{apOwner, (quint64(auSampleRate) << 32) | auCodec};
    auto it = registry().find(key);
    if (it != registry().end())
        return it->second.get();
    auto decoder = std::make_unique<tcAudioDecoder>();
    decoder->init(int(auCodec), int(auSampleRate)); // a failed decoder stays and warns at each decode
    // The registry stays the owner; the pointer handed out is valid until the decoders of this
    // owner are released.
    tcAudioDecoder *result = decoder.get();
    registry().emplace(key, std::move(decoder));
    return result;
}

void tcAudioDecoder::releaseDecoders(const void *apOwner)
{
    tcMutexLocker lock(&gRegistryMutex);
    auto &map = registry();
    // Erasing destroys the decoder, so pointers obtained for this owner must no longer be in use.
    // The loop goes on from the iterator that erase returns, as the erased one is invalid.
    for (auto it = map.begin(); it != map.end();)
        it = it->first.mpOwner == apOwner ? map.erase(it) : std::next(it);
}

int tcAudioDecoder::decoderCount()
{
    tcMutexLocker lock(&gRegistryMutex);
    return int(registry().size());
}

bool tcAudioDecoder::init(int anCodecId, int anSampleRate)
{
    // The codec word may carry the channel count and G.726's bits per sample.
    const uint uWord = uint(anCodecId);
    meCodecId = tnAudioFormat::codecIdOf(uWord);
    mnChannels = tnAudioFormat::channelsOf(uWord);
    mnBitsPerCodedSample = tnAudioFormat::bitsPerSampleOf(uWord);
    meSampleFormat = AV_SAMPLE_FMT_S16;
    mnSampleRate = anSampleRate;
    mnBytesPerSample = 2;
    // In bytes: at 8000 Hz a chunk is 4000 and the least input worth decoding is 250.
    mnChunkSize = anSampleRate * 8 / 16;
    mnMinInput = anSampleRate * 8 / 256;
    // At 8000 Hz and 3 bits per sample the chunk shrinks from 4000 to 3999 bytes, a multiple of 3.
    if (meCodecId == AV_CODEC_ID_ADPCM_G726 || meCodecId == AV_CODEC_ID_ADPCM_G726LE) {
        if (mnBitsPerCodedSample < 2 || mnBitsPerCodedSample > 5)
            mnBitsPerCodedSample = 4; // G726-32, the common rate
        // A packet must hold whole groups of eight samples (bits per sample bytes each).
        mnChunkSize -= mnChunkSize % mnBitsPerCodedSample;
    }
    mabPending.clear();
    if (!mpPacket)
        mpPacket = av_packet_alloc();
    return open();
}

bool tcAudioDecoder::open()
{
    mpCodec = avcodec_find_decoder(AVCodecID(meCodecId));
    if (!mpCodec) {
        qWarning() << "Failed to find FFmpeg audio codec:" << meCodecId;
        return false;
    }
    // Decoders whose own sample format is not 16-bit (8-bit linear, AAC's planar float) are converted
    // by the resampler.
    mpFrame = av_frame_alloc();
    if (!mpFrame) {
        qWarning() << "Failed to allocate AVFrame";
        return false;
    }
    mpContext = avcodec_alloc_context3(mpCodec);
    if (!mpContext) {
        av_frame_free(&mpFrame);
        qWarning() << "Failed to allocate FFmpeg context for audio codec:" << meCodecId;
        return false;
    }
    mpContext->sample_fmt = AV_SAMPLE_FMT_S16;
    // G.726 data has no header that states channels or rate, so the context must have them before
    // the codec is opened.
    av_channel_layout_uninit(&mpContext->ch_layout);
    av_channel_layout_default(&mpContext->ch_layout, mnChannels);
    mpContext->sample_rate = mnSampleRate;
    mpContext->bit_rate = qint64(mnSampleRate) * 8;
    if (mnBitsPerCodedSample > 0) {
        // G.726 needs the code size to split the bytes into samples; 8000 Hz at 4 bits gives 32000
        // bits per second.
        mpContext->bits_per_coded_sample = mnBitsPerCodedSample;
        mpContext->bit_rate = qint64(mnSampleRate) * mnBitsPerCodedSample;
    }
    if (meCodecId == AV_CODEC_ID_AAC) {
        // ADTS frames: the parser finds their boundaries in the pending input.
        mpParser = av_parser_init(AV_CODEC_ID_AAC);
    }
    if (avcodec_open2(mpContext, mpCodec, nullptr) < 0) {
        // decode takes a null context as the sign of a failed set-up, so a context that did not
        // open must not stay.
        avcodec_free_context(&mpContext);
        av_frame_free(&mpFrame);
        qWarning() << "Failed to open FFmpeg audio codec:" << meCodecId;
        return false;
    }
    // Read after opening, since the codec may have replaced the sample format requested above.
    const int size = av_get_bytes_per_sample(mpContext->sample_fmt);
    mnBytesPerSample = size > 0 ? size : 2;
    return true;
}

void tcAudioDecoder::decode(const QByteArray &aabInput, QByteArray &aabOutput, int anOutputRate)
{
    if (!mpContext) {
        qWarning() << "Audio decoder not initialized";
        return;
    }
    // The pending bytes, the scratch buffer and the codec context are shared by all calls on this
    // decoder, so only one may run at a time.
    tcMutexLocker lock(&mMutex);
    mabPending.append(aabInput);
    // Small pieces wait here and are decoded together with later input.
    if (mabPending.size() < mnMinInput)
        return;
    if (mpParser) {
        decodeParsed(aabOutput, anOutputRate);
        return;
    }
    int consumed = 0;
    // At least 1, because a very low sample rate gives a chunk of 0 and the loop would never
    // advance.
    const int chunk = qMax(1, mnChunkSize);
    while (consumed < mabPending.size()) {
        const int size = qMin(chunk, mabPending.size() - consumed);
        // FFmpeg may read a little past the input: hand it a padded copy.
        mabScratch.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        memcpy(mabScratch.data(), mabPending.constData() + consumed, size_t(size));
        memset(mabScratch.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        mpPacket->data = reinterpret_cast<uint8_t *>(mabScratch.data());
        mpPacket->size = size;
        const int sent = avcodec_send_packet(mpContext, mpPacket);
        // The packet only borrows the scratch bytes, and FFmpeg copies data that is not reference
        // counted, so the pointer is dropped once the send returns.
        mpPacket->data = nullptr;
        mpPacket->size = 0;
        if (sent < 0) {
            qWarning() << "Error decoding audio (send packet): " << meCodecId;
            break;
        }
        consumed += size;
        // The decoder is emptied after each packet; with frames still waiting it may refuse the
        // next one.
        if (!receiveFrames(aabOutput, anOutputRate))
            break;
    }
    mabPending.remove(0, consumed);
}

// Frames the decoder has ready go to the output; false after a decoding error.
bool tcAudioDecoder::receiveFrames(QByteArray &aabOutput, int anOutputRate)
{
    for (;;) {
        const int ret = avcodec_receive_frame(mpContext, mpFrame);
        // The normal end: the decoder wants more input or has been flushed.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            qWarning() << "Error decoding audio (receive frame): " << meCodecId;
            return false;
        }
        // Samples already in the wanted form are copied as they are, two bytes each. A frame that
        // states no rate is taken to match.
        if (mpFrame->format == AV_SAMPLE_FMT_S16 && mpFrame->ch_layout.nb_channels == 1 &&
            (mpFrame->sample_rate == anOutputRate || mpFrame->sample_rate <= 0))
            aabOutput.append(reinterpret_cast<const char *>(mpFrame->data[0]), mpFrame->nb_samples * 2);
        else
            appendResampled(aabOutput, anOutputRate);
        av_frame_unref(mpFrame);
    }
}

// Codecs with frames of their own (AAC in ADTS): the parser cuts the pending input into frames and
// keeps an incomplete last one for the next call.
void tcAudioDecoder::decodeParsed(QByteArray &aabOutput, int anOutputRate)
{
    mabScratch.resize(mabPending.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    memcpy(mabScratch.data(), mabPending.constData(), size_t(mabPending.size()));
    memset(mabScratch.data() + mabPending.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(mabScratch.constData());
    int left = mabPending.size();
    // The parser takes over all of the input and buffers an unfinished frame itself; bytes left
    // here would be fed to it twice.
    mabPending.clear();
    while (left > 0) {
        uint8_t *frame = nullptr;
        int frameSize = 0;
        // A call may use up bytes without completing a frame; the size then stays 0 and the loop
        // goes on with what is left.
        const int used = av_parser_parse2(mpParser, mpContext, &frame, &frameSize, data, left, AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        if (used < 0)
            break;
        data += used;
        left -= used;
        if (frameSize > 0) {
            mpPacket->data = frame;
            mpPacket->size = frameSize;
            const int sent = avcodec_send_packet(mpContext, mpPacket);
            mpPacket->data = nullptr;
            mpPacket->size = 0;
            if (sent < 0) {
                qWarning() << "Error decoding audio (send packet): " << meCodecId;
                continue; // a damaged frame; the next one may decode
            }
            if (!receiveFrames(aabOutput, anOutputRate))
                break;
        }
        // With no bytes used and no frame returned, another call would get the same result, so the
        // loop ends.
        if (used == 0 && frameSize == 0)
            break;
    }
}

// Converts the current frame to 16-bit mono at the output rate.
void tcAudioDecoder::appendResampled(QByteArray &aabOutput, int anOutputRate)
{
    const int inRate = mpFrame->sample_rate > 0 ? mpFrame->sample_rate : mnSampleRate;
    // The resampler is kept between frames because it holds back some samples for the next call. A
    // new output rate needs a new one.
    if (!mpResampler || mnResampleRate != anOutputRate) {
        swr_free(&mpResampler);
        AVChannelLayout mono;
        av_channel_layout_from_mask(&mono, AV_CH_LAYOUT_MONO);
        if (swr_alloc_set_opts2(&mpResampler, &mono, AV_SAMPLE_FMT_S16, anOutputRate, &mpFrame->ch_layout,
                                AVSampleFormat(mpFrame->format), inRate, 0, nullptr) < 0 ||
            swr_init(mpResampler) < 0) {
            // Leaves a null pointer, so the next frame that needs converting tries the set-up
            // again.
            swr_free(&mpResampler);
            qWarning() << "Audio resampler could not be set up for codec" << meCodecId;
            return;
        }
        mnResampleRate = anOutputRate;
    }
    // An upper bound that includes samples held back earlier: 160 samples going from 8000 to 16000
    // Hz need room for at least 320.
    const int maxOut = swr_get_out_samples(mpResampler, mpFrame->nb_samples);
    if (maxOut <= 0)
        return;
    const int oldSize = aabOutput.size();
    aabOutput.resize(oldSize + maxOut * 2);
    // Taken after the resize, which may move the buffer.
    uint8_t *out = reinterpret_cast<uint8_t *>(aabOutput.data()) + oldSize;
    const int got = swr_convert(mpResampler, &out, maxOut, const_cast<const uint8_t **>(mpFrame->extended_data),
                                mpFrame->nb_samples);
    // Cuts the output to what was really written; a negative result counts as 0 and restores the
    // old size.
    aabOutput.resize(oldSize + qMax(0, got) * 2);
}
