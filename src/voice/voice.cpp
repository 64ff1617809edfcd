/*
 * Turns a recording held in memory into a mono AAC track in an MP4 file, also in memory. A
 * conversion runs open_input, open_output and run in that order, because the resampler made in
 * open_output is set up from the decoder that open_input opened. In run, audio passes from demuxer
 * to decoder, resampler, FIFO, encoder and muxer, and at the end of the input the stages that hold
 * samples back are flushed in that same order. The FFmpeg calls go through the shared table `ff`,
 * so load_ffmpeg has to succeed before a Converter does any work. voice_to_m4a wraps this for a
 * request and adds progress events and cancelling by id.
 */
#include "voice/voice.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/registry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libavutil/macros.h>
}

namespace varnela {
namespace {

// FFmpeg's libraries are opened when the first note is converted, not linked: they and what they
// pull in (video codecs, TLS, SVG) would otherwise be mapped into every start of the client.
enum Library { kAvutil, kSwresample, kAvcodec, kAvformat, kLibraries };
// The entries stand in the order of Library, which indexes both this array and the handles. Each
// name carries the major version of the headers compiled against, since the code reads and writes
// FFmpeg's structs directly and their layout may change between majors.
constexpr const char* kLibraryNames[kLibraries] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// Every FFmpeg function the converter calls, with the library that defines it.
#define VARNELA_FFMPEG_FUNCTIONS(X)              \
    X(kAvformat, avformat_alloc_context)         \
    X(kAvformat, avformat_free_context)          \
    X(kAvformat, avformat_open_input)            \
    X(kAvformat, avformat_close_input)           \
    X(kAvformat, avformat_find_stream_info)      \
    X(kAvformat, av_find_best_stream)            \
    X(kAvformat, avformat_alloc_output_context2) \
    X(kAvformat, avformat_new_stream)            \
    X(kAvformat, avformat_write_header)          \
    X(kAvformat, av_interleaved_write_frame)     \
    X(kAvformat, av_read_frame)                  \
    X(kAvformat, av_write_trailer)               \
    X(kAvformat, avio_alloc_context)             \
    X(kAvformat, avio_context_free)              \
    X(kAvformat, avio_flush)                     \
    X(kAvcodec, avcodec_find_decoder)            \
    X(kAvcodec, avcodec_find_encoder)            \
    X(kAvcodec, avcodec_alloc_context3)          \
    X(kAvcodec, avcodec_parameters_to_context)   \
    X(kAvcodec, avcodec_parameters_from_context) \
    X(kAvcodec, avcodec_open2)                   \
    X(kAvcodec, avcodec_free_context)            \
    X(kAvcodec, avcodec_receive_packet)          \
    X(kAvcodec, avcodec_send_packet)             \
    X(kAvcodec, avcodec_receive_frame)           \
    X(kAvcodec, avcodec_send_frame)              \
    X(kAvcodec, av_packet_alloc)                 \
    X(kAvcodec, av_packet_free)                  \
    X(kAvcodec, av_packet_unref)                 \
    X(kAvcodec, av_packet_rescale_ts)            \
    X(kAvutil, av_malloc)                        \
    X(kAvutil, av_free)                          \
    X(kAvutil, av_freep)                         \
    X(kAvutil, av_channel_layout_default)        \
    X(kAvutil, av_channel_layout_copy)           \
    X(kAvutil, av_channel_layout_uninit)         \
    X(kAvutil, av_audio_fifo_alloc)              \
    X(kAvutil, av_audio_fifo_free)               \
    X(kAvutil, av_audio_fifo_size)               \
    X(kAvutil, av_audio_fifo_read)               \
    X(kAvutil, av_audio_fifo_write)              \
    X(kAvutil, av_frame_alloc)                   \
    X(kAvutil, av_frame_free)                    \
    X(kAvutil, av_frame_get_buffer)              \
    X(kAvutil, av_frame_unref)                   \
    X(kSwresample, swr_alloc_set_opts2)          \
    X(kSwresample, swr_init)                     \
    X(kSwresample, swr_free)                     \
    X(kSwresample, swr_get_out_samples)          \
    X(kSwresample, swr_convert)

// The converter's FFmpeg functions, each with the type its header declares.
struct Ffmpeg {
// The member has the same name as the function, so the leading `::` is what makes decltype see the
// global declaration.
#define VARNELA_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
    VARNELA_FFMPEG_FUNCTIONS(VARNELA_FFMPEG_MEMBER)
#undef VARNELA_FFMPEG_MEMBER
};

// Set once, by load_ffmpeg, before any conversion runs; never unloaded.
const Ffmpeg* ff = nullptr;

// Opens the libraries and finds every function, once per process; a failure text when one of
// them is missing (the same text on every later call).
Result<void> load_ffmpeg() {
    static std::once_flag once;
    static std::string failure;
    // A lambda that returns normally counts as done even when it has set `failure`, so a missing
    // library is not looked for again until the process restarts.
    std::call_once(once, [] {
        void* handles[kLibraries] = {};
        for (int i = 0; i < kLibraries; ++i) {
            handles[i] = dlopen(kLibraryNames[i], RTLD_NOW | RTLD_LOCAL);
            if (!handles[i]) {
                const char* why = dlerror();
                failure = std::string("the converter's libraries cannot be loaded: ") + (why ? why : kLibraryNames[i]);
                return;
            }
        }
        // Static, because `ff` points to it after the lambda has returned. `ff` is set only after
        // the last lookup has succeeded, so a non-null `ff` means a complete table.
        static Ffmpeg table;
// The `return` here leaves the call_once lambda with `ff` still null, which load_ffmpeg then
// reports as the failure.
#define VARNELA_FFMPEG_FIND(library, name)                                               \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(handles[library], #name)); \
    if (!table.name) {                                                                   \
        failure = std::string("the converter's libraries lack ") + #name;                \
        return;                                                                          \
    }
        VARNELA_FFMPEG_FUNCTIONS(VARNELA_FFMPEG_FIND)
#undef VARNELA_FFMPEG_FIND
        ff = &table;
    });
    if (!ff) return fail(failure);
    return {};
}

constexpr int kIoBuffer = 64 * 1024;

// The recording as the demuxer reads it: bytes in memory, a read position.
struct Source {
    // Borrowed: the recording must outlive the Converter that reads it.
    const Bytes* bytes;
    // Stays between 0 and the size, since source_read and source_seek both keep it there; the
    // subtraction in source_read relies on that.
    std::size_t pos = 0;
};

// Hands out at most what is left and reports the end as AVERROR_EOF, as the I/O layer expects,
// rather than as 0. With 100000 bytes and requests of 65536, the calls return 65536, then 34464,
// then AVERROR_EOF.
int source_read(void* opaque, std::uint8_t* buf, int size) {
    auto* s = static_cast<Source*>(opaque);
    const std::size_t left = s->bytes->size() - s->pos;
    if (left == 0) return AVERROR_EOF;
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(buf, s->bytes->data() + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

// Moves a buffer's position as the I/O layer asks; a reader may not pass the end, a writer may.
std::int64_t seek_in(std::size_t& pos, std::size_t size, std::int64_t offset, int whence, bool writer) {
    const auto end = static_cast<std::int64_t>(size);
    // A question about the size, not a move: the position stays as it is.
    if (whence == AVSEEK_SIZE) return end;
    std::int64_t base = 0;
    // AVSEEK_FORCE is only a hint added to `whence`, so it is masked off before the comparison.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<std::int64_t>(pos); break;
        case SEEK_END: base = end; break;
        default: return -1;
    }
    // With a size of 1000, SEEK_END and an offset of -100 give 900. A target of 1001 is refused
    // for the reader and accepted for the writer; a refused seek leaves `pos` unchanged.
    const std::int64_t to = base + offset;
    if (to < 0 || (!writer && to > end)) return -1;
    pos = static_cast<std::size_t>(to);
    return to;
}

std::int64_t source_seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<Source*>(opaque);
    return seek_in(s->pos, s->bytes->size(), offset, whence, false);
}

// The MP4 file as the muxer writes it: a growing buffer with a write position (the muxer seeks
// back to fill in sizes).
struct Sink {
    Bytes bytes;
    std::size_t pos = 0;
};

// Overwrites in place where bytes exist and grows the buffer only past its end. With 1000 bytes
// held and `pos` at 40, a write of 4 replaces bytes 40 to 43, leaves the size at 1000 and moves
// `pos` to 44. With `pos` at 1200, a write of 10 first fills 1000 to 1199 with zeros and ends at a
// size of 1210.
int sink_write(void* opaque, std::uint8_t* buf, int size) {
    auto* s = static_cast<Sink*>(opaque);
    const std::size_t end = s->pos + static_cast<std::size_t>(size);
    // A write past the end after a seek leaves zeros in the gap, not whatever the memory held.
    if (s->pos > s->bytes.size()) s->bytes.resize(s->pos, 0);
    // No fill value is needed here, as the copy below covers all the bytes this adds.
    if (end > s->bytes.size()) s->bytes.resize(end);
    std::memcpy(s->bytes.data() + s->pos, buf, static_cast<std::size_t>(size));
    s->pos = end;
    return size;
}

std::int64_t sink_seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<Sink*>(opaque);
    return seek_in(s->pos, s->bytes.size(), offset, whence, true);
}

// An I/O context over one of the two buffers; its buffer is FFmpeg's to grow or replace.
struct IoFree {
    void operator()(AVIOContext* io) const {
        if (!io) return;
        // Freed through the context's own field, because the pointer make_io allocated may no
        // longer be the current one. avio_context_free does not free the buffer, so it has to go
        // first, while the field can still be read.
        ff->av_freep(&io->buffer);
        ff->avio_context_free(&io);
    }
};
using Io = std::unique_ptr<AVIOContext, IoFree>;

// `opaque` is the Source or Sink that the callbacks cast back to, so it must stay at the same
// address while the context lives. Once the context exists it holds the buffer; if it cannot be
// made, the buffer is freed here. The result is null when either allocation fails.
Io make_io(void* opaque, bool write) {
    auto* buffer = static_cast<unsigned char*>(ff->av_malloc(kIoBuffer));
    if (!buffer) return nullptr;
    AVIOContext* io = write ? ff->avio_alloc_context(buffer, kIoBuffer, 1, opaque, nullptr, sink_write, sink_seek)
                            : ff->avio_alloc_context(buffer, kIoBuffer, 0, opaque, source_read, nullptr, source_seek);
    if (!io) ff->av_free(buffer);
    return Io(io);
}

// Owners of FFmpeg's objects: most are freed through a pointer to the pointer, two by the pointer.
template <typename T, auto Ffmpeg::*Free>
struct FreeAt {
    // `p` is a local copy, so it does no harm that FFmpeg sets it to null through the address.
    void operator()(T* p) const { (ff->*Free)(&p); }
};
template <typename T, auto Ffmpeg::*Free>
struct FreeBy {
    void operator()(T* p) const { (ff->*Free)(p); }
};
using InputFree = FreeAt<AVFormatContext, &Ffmpeg::avformat_close_input>;
using OutputFree = FreeBy<AVFormatContext, &Ffmpeg::avformat_free_context>;
using CodecFree = FreeAt<AVCodecContext, &Ffmpeg::avcodec_free_context>;
using SwrFree = FreeAt<SwrContext, &Ffmpeg::swr_free>;
using FifoFree = FreeBy<AVAudioFifo, &Ffmpeg::av_audio_fifo_free>;
using FrameFree = FreeAt<AVFrame, &Ffmpeg::av_frame_free>;
using PacketFree = FreeAt<AVPacket, &Ffmpeg::av_packet_free>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// The conversion's state from the opened recording to the MP4 muxer.
struct Converter {
    // Members are destroyed in reverse order, and the declarations depend on it: the format
    // contexts go before the I/O contexts they point to, and those before the buffers they read
    // and write.
    Source source;
    Sink sink;
    Io in_io, out_io;
    std::unique_ptr<AVFormatContext, InputFree> in;
    std::unique_ptr<AVFormatContext, OutputFree> out;
    std::unique_ptr<AVCodecContext, CodecFree> dec, enc;
    std::unique_ptr<SwrContext, SwrFree> swr;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    // Belongs to `out`, so it is not freed separately.
    AVStream* out_stream = nullptr;
    int in_index = -1;
    // Counted in samples at the output rate, which is also the encoder's time base, so a sample
    // count serves directly as a timestamp.
    std::int64_t next_pts = 0;
    // Counts samples after resampling, so it measures duration at kVoiceSampleRate whatever the
    // recording's own rate.
    std::int64_t samples_in = 0;

    Result<void> open_input() {
        in_io = make_io(&source, false);
        AVFormatContext* ctx = ff->avformat_alloc_context();
        if (!in_io || !ctx) {
            ff->avformat_free_context(ctx);
            return fail("out of memory");
        }
        // The I/O context must be attached before the open call, which is given no file name and
        // reads through it. The custom I/O flag keeps FFmpeg from closing it, as `in_io` owns it.
        ctx->pb = in_io.get();
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        // avformat_open_input frees the context itself when it fails.
        if (ff->avformat_open_input(&ctx, nullptr, nullptr, nullptr) < 0) return fail("the recording cannot be read");
        in.reset(ctx);
        if (ff->avformat_find_stream_info(in.get(), nullptr) < 0) return fail("the recording cannot be read");
        in_index = ff->av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (in_index < 0) return fail("the recording holds no audio");
        const AVCodecParameters* par = in->streams[in_index]->codecpar;
        const AVCodec* codec = ff->avcodec_find_decoder(par->codec_id);
        if (!codec) return fail("the recording's audio format is not supported");
        dec.reset(ff->avcodec_alloc_context3(codec));
        if (!dec || ff->avcodec_parameters_to_context(dec.get(), par) < 0) return fail("out of memory");
        if (ff->avcodec_open2(dec.get(), codec, nullptr) < 0) return fail("the recording's audio cannot be decoded");
        // The resampler is configured from these two values, so a stream that gives none is
        // refused here.
        if (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0) return fail("the recording's audio is malformed");
        return {};
    }

    Result<void> open_output() {
        const AVCodec* codec = ff->avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) return fail("no AAC encoder");
        enc.reset(ff->avcodec_alloc_context3(codec));
        if (!enc) return fail("out of memory");
        ff->av_channel_layout_default(&enc->ch_layout, 1);
        enc->sample_rate = kVoiceSampleRate;
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->bit_rate = kVoiceBitRate;
        enc->time_base = AVRational{1, kVoiceSampleRate};

        AVFormatContext* ctx = nullptr;
        if (ff->avformat_alloc_output_context2(&ctx, nullptr, "mp4", nullptr) < 0 || !ctx) return fail("no MP4 muxer");
        out.reset(ctx);
        // MP4 keeps the codec's configuration in the file's header rather than in the packets. The
        // encoder must know this before it is opened, since opening is when it produces that
        // configuration.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (ff->avcodec_open2(enc.get(), codec, nullptr) < 0) return fail("the AAC encoder cannot start");
        // The stream's parameters are copied only after the encoder has been opened, so that they
        // include what opening filled in.
        out_stream = ff->avformat_new_stream(out.get(), nullptr);
        if (!out_stream || ff->avcodec_parameters_from_context(out_stream->codecpar, enc.get()) < 0)
            return fail("out of memory");
        out_stream->time_base = enc->time_base;
        out_io = make_io(&sink, true);
        if (!out_io) return fail("out of memory");
        out->pb = out_io.get();
        out->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The muxer may replace the stream's time base here, which is why drain_encoder rescales
        // each packet instead of assuming the two are equal.
        if (ff->avformat_write_header(out.get(), nullptr) < 0) return fail("the MP4 file cannot be started");

        AVChannelLayout in_layout;
        if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            ff->av_channel_layout_default(&in_layout, dec->ch_layout.nb_channels);
        else if (ff->av_channel_layout_copy(&in_layout, &dec->ch_layout) < 0)
            return fail("out of memory");
        SwrContext* s = nullptr;
        const int made = ff->swr_alloc_set_opts2(&s, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &in_layout,
                                                 dec->sample_fmt, dec->sample_rate, 0, nullptr);
        ff->av_channel_layout_uninit(&in_layout);
        swr.reset(s);
        // `made` is tested first because `s` may be null when the allocation failed.
        if (made < 0 || ff->swr_init(swr.get()) < 0) return fail("the audio cannot be resampled");
        // The size is only a starting capacity, as writing to the FIFO enlarges it when needed. An
        // encoder that states no frame size gets 1024 here and in encode_fifo.
        fifo.reset(ff->av_audio_fifo_alloc(enc->sample_fmt, 1, enc->frame_size > 0 ? enc->frame_size : 1024));
        if (!fifo) return fail("out of memory");
        return {};
    }

    // A frame of n samples in the encoder's format with its buffers, or none when memory runs out.
    Frame encoder_frame(int n) {
        // Serves both as the encoder's input and as the resampler's output, since the two share
        // one format. Sample count, format and layout must be set before the buffers are
        // requested, because their size is worked out from them.
        Frame frame(ff->av_frame_alloc());
        if (!frame) return frame;
        frame->nb_samples = n;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        if (ff->av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
            ff->av_frame_get_buffer(frame.get(), 0) < 0)
            frame.reset();
        return frame;
    }

    // Writes every packet the encoder has ready.
    Result<void> drain_encoder() {
        Packet pkt(ff->av_packet_alloc());
        if (!pkt) return fail("out of memory");
        for (;;) {
            const int r = ff->avcodec_receive_packet(enc.get(), pkt.get());
            // EAGAIN means the encoder wants more input, and EOF means it has been flushed
            // completely; both are a normal end here.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return fail("the AAC encoder failed");
            ff->av_packet_rescale_ts(pkt.get(), enc->time_base, out_stream->time_base);
            pkt->stream_index = out_stream->index;
            // This call takes over the packet's data and leaves the packet blank, so the loop can
            // use it again without an unref.
            if (ff->av_interleaved_write_frame(out.get(), pkt.get()) < 0) return fail("the MP4 file cannot be written");
        }
    }

    // Encodes whole frames from the FIFO; at the end also the short last one.
    Result<void> encode_fifo(bool last) {
        const int size = enc->frame_size > 0 ? enc->frame_size : 1024;
        while (ff->av_audio_fifo_size(fifo.get()) >= size || (last && ff->av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(size, ff->av_audio_fifo_size(fifo.get()));
            Frame frame = encoder_frame(n);
            if (!frame) return fail("out of memory");
            if (ff->av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n) < n)
                return fail("the audio cannot be buffered");
            frame->pts = next_pts;
            next_pts += n;
            if (ff->avcodec_send_frame(enc.get(), frame.get()) < 0) return fail("the AAC encoder failed");
            if (auto d = drain_encoder(); !d) return d;
        }
        return {};
    }

    // Resamples one decoded frame (or, with none, what the resampler still holds) into the FIFO.
    Result<void> take(const AVFrame* frame) {
        const int in_samples = frame ? frame->nb_samples : 0;
        // An upper bound that includes samples the resampler kept from earlier calls; `got` below
        // is the true count and may be smaller.
        const int room = ff->swr_get_out_samples(swr.get(), in_samples);
        if (room < 0) return fail("the audio cannot be resampled");
        // A frame of zero samples cannot be given buffers, so going on would be reported as
        // running out of memory.
        if (room == 0) return {};
        Frame buf = encoder_frame(room);
        if (!buf) return fail("out of memory");
        const int got =
            ff->swr_convert(swr.get(), buf->data, room,
                            frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, in_samples);
        if (got < 0) return fail("the audio cannot be resampled");
        samples_in += got;
        // Checked on the decoded audio as it arrives, so the limit does not depend on a duration
        // stated by the file. A recording of exactly the maximum length still passes.
        if (samples_in > kVoiceMaxSeconds * kVoiceSampleRate) return fail("the recording is too long");
        if (ff->av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(buf->data), got) < got)
            return fail("out of memory");
        // Encoding right away keeps less than one encoder frame in the FIFO between calls, however
        // long the recording is.
        return encode_fifo(false);
    }

    // Takes frames until the decoder asks for more input. Stopping earlier could make it refuse
    // the next packet, and run would then skip that packet as if it were damaged.
    Result<void> drain_decoder() {
        Frame frame(ff->av_frame_alloc());
        if (!frame) return fail("out of memory");
        for (;;) {
            const int r = ff->avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return fail("the recording's audio cannot be decoded");
            if (auto t = take(frame.get()); !t) return t;
            ff->av_frame_unref(frame.get());
        }
    }

    Result<void> run(const std::function<void(int)>& progress, const std::stop_token& stop) {
        Packet pkt(ff->av_packet_alloc());
        if (!pkt) return fail("out of memory");
        int reported = -1;
        for (;;) {
            // Tested once per packet, so a stop takes effect after the current packet has been
            // decoded and encoded.
            if (stop.stop_requested()) return fail(kVoiceCancelled);
            const int r = ff->av_read_frame(in.get(), pkt.get());
            if (r == AVERROR_EOF) break;
            if (r < 0) return fail("the recording cannot be read");
            if (pkt->stream_index == in_index) {
                // A damaged packet is skipped, as a player would; the rest of the note stays.
                if (ff->avcodec_send_packet(dec.get(), pkt.get()) == 0) {
                    if (auto d = drain_decoder(); !d) return d;
                }
            }
            ff->av_packet_unref(pkt.get());
            if (progress) {
                // Based on how far the demuxer has read, and limited to 99 because flushing and
                // the trailer are still to come: 50000 of 200000 bytes gives 24. The demuxer may
                // seek backwards, so only a value above the last one is reported; starting at -1
                // lets 0 through.
                const int pct = static_cast<int>(source.pos * 99 / std::max<std::size_t>(1, source.bytes->size()));
                if (pct > reported) progress(reported = pct);
            }
        }
        // A null packet tells the decoder that the input has ended, and it then gives up the
        // frames it was holding. The resampler, the FIFO and the encoder are emptied after it in
        // turn, each passing its remainder on to the next; another order would cut off the end of
        // the note.
        ff->avcodec_send_packet(dec.get(), nullptr);
        if (auto d = drain_decoder(); !d) return d;
        if (auto t = take(nullptr); !t) return t;
        if (auto e = encode_fifo(true); !e) return e;
        // Catches a stream that was found but yielded no samples, for example when every packet
        // was refused, before an empty MP4 file is completed.
        if (samples_in == 0) return fail("the recording holds no audio");
        ff->avcodec_send_frame(enc.get(), nullptr);
        if (auto d = drain_encoder(); !d) return d;
        if (ff->av_write_trailer(out.get()) < 0) return fail("the MP4 file cannot be finished");
        // Bytes may still wait in the I/O context's buffer; this passes them to sink_write before
        // the caller takes `sink.bytes`.
        ff->avio_flush(out_io.get());
        if (progress) progress(100);
        return {};
    }
};

}  // namespace

// The size checks come first, so an unusable recording does not cause the libraries to be loaded.
// A failure at a later step returns only its text: the partly written file is dropped with the
// Converter, whose members free what had been opened.
Result<Bytes> convert_voice_to_m4a(const Bytes& input, const std::function<void(int)>& progress, std::stop_token stop) {
    if (input.empty()) return fail("the recording is empty");
    if (input.size() > kVoiceMaxInputBytes) return fail("the recording is too large");
    if (auto loaded = load_ffmpeg(); !loaded) return fail(loaded.error());
    Converter c;
    c.source.bytes = &input;
    if (auto r = c.open_input(); !r) return fail(r.error());
    if (auto r = c.open_output(); !r) return fail(r.error());
    if (stop.stop_requested()) return fail(kVoiceCancelled);
    if (auto r = c.run(progress, stop); !r) return fail(r.error());
    return std::move(c.sink.bytes);
}

Result<Bytes> voice_to_m4a(const App& app, VoiceConversions& conversions, const RawRequest& request,
                           std::stop_token page_gone) {
    if (!request.is_raw) return fail("the body is not raw bytes");
    std::optional<std::string> id = request.headers.text("x-voice-id");
    // An empty id or one over 64 bytes is treated as absent rather than refused: 64 bytes are
    // kept, 65 are not. The conversion then runs without progress events and is not registered for
    // cancelling.
    if (id && (id->empty() || id->size() > 64)) id.reset();
    // The conversion watches this one source, which is handed both to the registration and to the
    // link with `page_gone`. It is declared before them, so it outlives them when the function
    // returns.
    std::stop_source stop;
    std::optional<Registration<VoiceConversions>> registration;
    if (id) registration.emplace(&conversions, *id, stop);
    const StopLink page_link(page_gone, stop);
    std::function<void(int)> progress;
    // Capturing by reference is enough, because the conversion calls this only while it runs,
    // inside this function.
    if (id) progress = [&app, &id](int percent) { app.emit("voice:progress", {{"id", *id}, {"percent", percent}}); };
    return convert_voice_to_m4a(request.body, progress, stop.get_token());
}

// Reaches a conversion through the id it was registered under, so one started without a usable id
// cannot be stopped this way.
void voice_cancel(VoiceConversions& conversions, const std::string& id) { cancel_newest(conversions, id, false); }

}  // namespace varnela
