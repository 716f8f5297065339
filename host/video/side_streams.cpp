/*
 * Carries audio and subtitles from the input to the output, either by copying packets or by
 * decoding and encoding them again. open() decides this per stream and must come first; take()
 * then routes each packet by its input index, and flush() ends the audio. Re-encoded audio goes
 * through decoder, resampler, FIFO and encoder, the FIFO cutting decoded frames into the size the
 * encoder wants. Subtitles go straight from decoder to encoder. Both paths build their packets in
 * the one mScratch, so two streams can't be re-encoded at the same time.
 */
#include "host/video/side_streams.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
}

// Also cleans up a side whose opening stopped halfway, as whatever was not reached is still null.
// The in and out streams belong to their format contexts and are not freed here.
SideStream::~SideStream() {
    avcodec_free_context(&decoder);
    avcodec_free_context(&encoder);
    swr_free(&resampler);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
}

// The container's text subtitle codec; MP4 and MOV name none but take mov_text.
static const AVCodec* subtitleEncoderFor(const AVOutputFormat* format) {
    AVCodecID id = format->subtitle_codec;
    // Only 1 is a yes: the query answers 0 for no and a negative value when it cannot tell.
    if (id == AV_CODEC_ID_NONE && avformat_query_codec(format, AV_CODEC_ID_MOV_TEXT, FF_COMPLIANCE_NORMAL) == 1) {
        id = AV_CODEC_ID_MOV_TEXT;
    }
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    // Null for bitmap subtitle codecs too, since decoded text cannot be fed to them. An id of none
    // has no descriptor and ends here as well.
    return desc != nullptr && (desc->props & AV_CODEC_PROP_TEXT_SUB) ? avcodec_find_encoder(id) : nullptr;
}

// The container's audio codec, through the external encoders FFmpeg prefers.
static const AVCodec* audioEncoderFor(const AVOutputFormat* format) {
    AVCodecID id = format->audio_codec;
    if (id == AV_CODEC_ID_OPUS) {
        // Without libopus in the FFmpeg build, the search by id below takes whichever Opus encoder
        // there is.
        if (const AVCodec* opus = avcodec_find_encoder_by_name("libopus")) return opus;
    }
    if (id == AV_CODEC_ID_VORBIS) {
        if (const AVCodec* vorbis = avcodec_find_encoder_by_name("libvorbis")) return vorbis;
    }
    return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
}

// The source's channels where the encoder takes them, else as many in its
// own order, else stereo, said in a line.
void SideStreams::chooseChannels(SideStream* side, const AVCodec* codec, std::vector<std::string>* notes) {
    AVCodecContext* enc = side->encoder;
    const AVChannelLayout* source = &side->decoder->ch_layout;
    // An encoder without a list of layouts gets the source's own. As layout is then already set,
    // neither loop below touches the null list.
    const AVChannelLayout* layout = codec->ch_layouts == nullptr ? source : nullptr;
    for (const AVChannelLayout* l = codec->ch_layouts; layout == nullptr && l->nb_channels != 0; ++l) {
        if (av_channel_layout_compare(l, source) == 0) layout = l;
    }
    // Reached only without an exact match: a 5.1 source with side speakers can still become 5.1
    // with back speakers, which keeps six channels instead of falling to stereo.
    for (const AVChannelLayout* l = codec->ch_layouts; layout == nullptr && l->nb_channels != 0; ++l) {
        if (l->nb_channels == source->nb_channels) layout = l;
    }
    if (layout != nullptr && layout->order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&enc->ch_layout, layout->nb_channels);  // encoders want an order
    } else if (layout != nullptr) {
        av_channel_layout_copy(&enc->ch_layout, layout);
    } else {
        av_channel_layout_default(&enc->ch_layout, 2);
        notes->push_back("the " + std::to_string(source->nb_channels) + " channels of audio stream " +
                               std::to_string(side->in->index) + " are mixed down to stereo for " + codec->name);
    }
}

// Expects side->out to exist already, and fills in its parameters at the end. When it gives up
// halfway, the contexts made so far stay in side and are freed with it.
bool SideStreams::openAudioEncoder(SideStream* side, std::vector<std::string>* notes) {
    const AVOutputFormat* format = mOutput->format->oformat;
    const AVCodecParameters* par = side->in->codecpar;
    const AVCodec* decoderCodec = avcodec_find_decoder(par->codec_id);
    const AVCodec* codec = audioEncoderFor(format);
    std::string name = avcodec_get_name(par->codec_id);
    if (decoderCodec == nullptr || codec == nullptr) {
        return fail("cannot write " + mOutput->path + ": its container cannot hold the " + name + " audio of " +
                    mInput.path + " and it cannot be re-encoded (or use --no-audio)");
    }
    side->decoder = avcodec_alloc_context3(decoderCodec);
    if (side->decoder == nullptr || avcodec_parameters_to_context(side->decoder, par) < 0 ||
        avcodec_open2(side->decoder, decoderCodec, nullptr) < 0) {
        return fail("cannot decode " + mInput.path + ": its " + name + " audio");
    }
    side->decoder->pkt_timebase = side->in->time_base;
    AVCodecContext* enc = side->encoder = avcodec_alloc_context3(codec);
    if (enc == nullptr) return fail("out of memory for " + mOutput->path);
    enc->sample_rate = side->decoder->sample_rate;
    if (codec->supported_samplerates != nullptr) {
        int best = codec->supported_samplerates[0];
        // The nearest rate the encoder supports, the earlier one on a tie. With 48000 and 24000 on
        // offer, a 44100 source gets 48000, being 3900 away rather than 20100. The list ends with
        // a 0.
        for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
            if (abs(*r - enc->sample_rate) < abs(best - enc->sample_rate)) best = *r;
        }
        enc->sample_rate = best;
    }
    chooseChannels(side, codec, notes);
    enc->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    // One tick is one sample, which lets feedAudio() advance timestamps by simply adding sample
    // counts.
    enc->time_base = AVRational{1, enc->sample_rate};
    // Has to be set before the encoder is opened: it makes the encoder put its headers in
    // extradata, where such containers look for them, instead of in the packets.
    if (format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(enc, codec, nullptr);
    if (result < 0) return fail("cannot encode the audio of " + mOutput->path + ": " + avError(result));
    // Layout, sample format and rate are all converted in this one step, so what enters the FIFO
    // is already in the encoder's form.
    result = swr_alloc_set_opts2(&side->resampler, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                 &side->decoder->ch_layout, side->decoder->sample_fmt,
                                 side->decoder->sample_rate, 0, nullptr);
    if (result < 0 || swr_init(side->resampler) < 0) {
        return fail("cannot re-encode the " + name + " audio of " + mInput.path);
    }
    // 1024 samples is only the starting size; the FIFO grows when a write needs more.
    side->fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024);
    if (side->fifo == nullptr) return fail("out of memory for " + mOutput->path);
    // Copied after opening, because the extradata and frame size are only known once the encoder
    // has been set up.
    avcodec_parameters_from_context(side->out->codecpar, enc);
    side->out->time_base = enc->time_base;
    notes->push_back("audio stream " + std::to_string(side->in->index) + " (" + name + ") is re-encoded as " +
                           codec->name + ": " + mOutput->path + " cannot hold " + name);
    return true;
}

// Text subtitles the container cannot hold, re-encoded as its own; false
// (and no failure) when there is nothing to turn them into.
bool SideStreams::openSubtitleEncoder(SideStream* side, std::vector<std::string>* notes) {
    const AVOutputFormat* format = mOutput->format->oformat;
    const AVCodecParameters* par = side->in->codecpar;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    const AVCodec* decoderCodec = avcodec_find_decoder(par->codec_id);
    const AVCodec* codec = subtitleEncoderFor(format);
    // These checks come before anything is allocated or added to the output, so a plain false
    // leaves no trace. Every later false goes through fail(), which is how open() tells the two
    // apart.
    if (desc == nullptr || !(desc->props & AV_CODEC_PROP_TEXT_SUB) || decoderCodec == nullptr || codec == nullptr) {
        return false;
    }
    std::string name = avcodec_get_name(par->codec_id);
    side->decoder = avcodec_alloc_context3(decoderCodec);
    if (side->decoder == nullptr || avcodec_parameters_to_context(side->decoder, par) < 0) {
        return fail("out of memory for " + mOutput->path);
    }
    // Lets the decoder turn packet timestamps into the AV_TIME_BASE units that reencodeSubtitle()
    // reads from subtitle.pts.
    side->decoder->pkt_timebase = side->in->time_base;
    if (avcodec_open2(side->decoder, decoderCodec, nullptr) < 0) {
        return fail("cannot decode " + mInput.path + ": its " + name + " subtitles");
    }
    AVCodecContext* enc = side->encoder = avcodec_alloc_context3(codec);
    if (enc == nullptr) return fail("out of memory for " + mOutput->path);
    enc->time_base = side->in->time_base;
    if (side->decoder->subtitle_header != nullptr) {
        // The styles the text refers to, as the decoder wrote them.
        enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(size_t(side->decoder->subtitle_header_size) + 1));
        if (enc->subtitle_header == nullptr) return fail("out of memory for " + mOutput->path);
        memcpy(enc->subtitle_header, side->decoder->subtitle_header, size_t(side->decoder->subtitle_header_size));
        enc->subtitle_header_size = side->decoder->subtitle_header_size;
    }
    int result = avcodec_open2(enc, codec, nullptr);
    if (result < 0) return fail("cannot encode the subtitles of " + mOutput->path + ": " + avError(result));
    // The output stream is added only once the encoder works, so a subtitle stream that is left
    // out does not become an empty track.
    side->out = avformat_new_stream(mOutput->format, nullptr);
    if (side->out == nullptr) return fail("out of memory for " + mOutput->path);
    avcodec_parameters_from_context(side->out->codecpar, enc);
    side->out->time_base = enc->time_base;
    notes->push_back("subtitle stream " + std::to_string(side->in->index) + " (" + name +
                           ") is re-encoded as " + codec->name + ": " + mOutput->path + " cannot hold " + name);
    return true;
}

// Every audio and subtitle stream the container can hold is copied;
// audio and text subtitles it cannot hold are re-encoded.
bool SideStreams::open(bool noAudio, std::vector<std::string>* notes) {
    const AVOutputFormat* format = mOutput->format->oformat;
    mScratch = av_packet_alloc();
    if (mScratch == nullptr) return fail("out of memory for " + mOutput->path);
    // One slot for each input stream, the video included, so that take() can look up a packet's
    // stream_index directly. Slots that stay null mean the stream's packets are dropped.
    mSides.resize(mInput.format->nb_streams);
    for (unsigned i = 0; i < mInput.format->nb_streams; ++i) {
        AVStream* in = mInput.format->streams[i];
        AVMediaType type = in->codecpar->codec_type;
        if (in == mInput.video || (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)) continue;
        if (type == AVMEDIA_TYPE_AUDIO && noAudio) continue;
        std::string name = avcodec_get_name(in->codecpar->codec_id);
        bool holds = containerHolds(format, in->codecpar->codec_id);
        auto side = std::make_unique<SideStream>();
        side->in = in;
        if (!holds && type == AVMEDIA_TYPE_SUBTITLE) {
            if (!openSubtitleEncoder(side.get(), notes)) {
                // False alone may just mean the subtitles cannot be converted, bitmap ones for
                // instance. Only a recorded failure ends the run; otherwise the stream is noted
                // and skipped.
                if (mOutput->failure->failed) return false;
                notes->push_back("subtitle stream " + std::to_string(i) + " (" + name + ") is left out: " +
                                       mOutput->path + " cannot hold it");
                continue;
            }
        } else if ((side->out = avformat_new_stream(mOutput->format, nullptr)) == nullptr) {
            return fail("out of memory for " + mOutput->path);
        }
        if (holds) {
            avcodec_parameters_copy(side->out->codecpar, in->codecpar);
            // The tag belongs to the source's container and may be wrong in this one; 0 lets the
            // muxer pick its own.
            side->out->codecpar->codec_tag = 0;
            // Only a wish: the muxer may choose another time base when it writes the header.
            // Packets are therefore rescaled to out->time_base as they are written, not to the
            // value set here.
            side->out->time_base = in->time_base;
        } else if (type == AVMEDIA_TYPE_AUDIO && !openAudioEncoder(side.get(), notes)) {
            return false;
        }
        side->out->disposition = in->disposition;
        av_dict_copy(&side->out->metadata, in->metadata, 0);
        mSides[i] = std::move(side);
    }
    return true;
}

// A null frame tells the encoder that no more will come, and the loop then collects what it still
// holds. Packets are received until the encoder asks for input (EAGAIN) or is finished (EOF),
// which also leaves it ready for the next frame.
bool SideStreams::encodeAudio(SideStream* side, AVFrame* frame) {
    AVPacket* packet = mScratch;
    int result = avcodec_send_frame(side->encoder, frame);
    if (result < 0) return fail("cannot encode the audio of " + mOutput->path + ": " + avError(result));
    for (;;) {
        result = avcodec_receive_packet(side->encoder, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return fail("cannot encode the audio of " + mOutput->path + ": " + avError(result));
        av_packet_rescale_ts(packet, side->encoder->time_base, side->out->time_base);
        packet->stream_index = side->out->index;
        if (!writePacket(mOutput, packet)) return false;
    }
}

// Encoder frames from the FIFO: whole ones, and at the end the rest.
bool SideStreams::feedAudio(SideStream* side, bool last) {
    AVCodecContext* enc = side->encoder;
    // A frame_size of 0 means the encoder takes any number of samples, so 1024 is just a handy
    // portion.
    int size = enc->frame_size > 0 ? enc->frame_size : 1024;
    while (av_audio_fifo_size(side->fifo) >= size || (last && av_audio_fifo_size(side->fifo) > 0)) {
        int count = std::min(size, av_audio_fifo_size(side->fifo));
        FramePtr frame(av_frame_alloc());
        if (frame == nullptr) return fail("out of memory for the audio");
        bool smallLast =
            (enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) ||
            enc->frame_size == 0;
        // With 300 samples left and a size of 1024, an encoder that accepts a short frame gets
        // 300. Others get a full 1024, of which the last 724 remain the silence written below.
        frame->nb_samples = smallLast ? count : size;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("out of memory for the audio");
        av_samples_set_silence(frame->data, 0, frame->nb_samples, enc->ch_layout.nb_channels, enc->sample_fmt);
        av_audio_fifo_read(side->fifo, reinterpret_cast<void**>(frame->data), count);
        frame->pts = side->nextPts;
        side->nextPts += frame->nb_samples;
        if (!encodeAudio(side, frame.get())) return false;
    }
    return true;
}

// Converts one decoded frame into the FIFO; a null frame draws out the samples the resampler has
// held back.
bool SideStreams::resample(SideStream* side, const AVFrame* frame) {
    AVCodecContext* enc = side->encoder;
    // An upper bound that counts samples still inside the resampler, so the conversion fits in one
    // call. The real number is got, and only that many are stored.
    int room = swr_get_out_samples(side->resampler, frame != nullptr ? frame->nb_samples : 0);
    if (room <= 0) return true;
    uint8_t** samples = nullptr;
    if (av_samples_alloc_array_and_samples(&samples, nullptr, enc->ch_layout.nb_channels, room, enc->sample_fmt,
                                           0) < 0) {
        return fail("out of memory for the audio");
    }
    int got = swr_convert(side->resampler, samples, room,
                          frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                          frame != nullptr ? frame->nb_samples : 0);
    bool ok = got >= 0 && av_audio_fifo_write(side->fifo, reinterpret_cast<void**>(samples), got) >= 0;
    // All channels share the one block at samples[0], so this frees the audio; the array of
    // pointers goes after it, as it is needed to find the block.
    av_freep(&samples[0]);
    av_freep(&samples);
    return ok || fail("cannot re-encode the audio of " + mInput.path);
}

// Decodes an audio packet (null: the end) and encodes what it gives.
bool SideStreams::reencode(SideStream* side, AVPacket* in) {
    int result = avcodec_send_packet(side->decoder, in);
    // Data the decoder rejects as invalid costs only that packet, and the run goes on. Other
    // errors end it.
    if (result < 0 && result != AVERROR_INVALIDDATA) {
        return fail("cannot decode the audio of " + mInput.path + ": " + avError(result));
    }
    FramePtr frame(av_frame_alloc());
    if (frame == nullptr) return fail("out of memory for the audio");
    for (;;) {
        result = avcodec_receive_frame(side->decoder, frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result < 0) return fail("cannot decode the audio of " + mInput.path + ": " + avError(result));
        // Only the first decoded frame sets the clock, which keeps the audio's start offset: 500
        // in a 1/1000 time base becomes 24000 at 48000 Hz. From then on feedAudio() counts
        // samples.
        if (side->nextPts == AV_NOPTS_VALUE) {
            int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
            side->nextPts = av_rescale_q(pts, side->in->time_base, side->encoder->time_base);
        }
        bool ok = resample(side, frame.get());
        av_frame_unref(frame.get());
        // Feeding after each frame keeps less than one encoder frame waiting in the FIFO.
        if (!ok || !feedAudio(side, false)) return false;
    }
    if (in != nullptr) return true;
    // Nothing was ever decoded, yet the encoder still has to be drained below.
    if (side->nextPts == AV_NOPTS_VALUE) side->nextPts = 0;
    // The order follows the data: the resampler's tail goes into the FIFO, the FIFO's remainder
    // into the encoder, and only then is the encoder told to finish. Ending it sooner would lose
    // the last samples.
    return resample(side, nullptr) && feedAudio(side, true) && encodeAudio(side, nullptr);
}

// One subtitle, decoded and encoded again; its time as FFmpeg's own tool
// gives it.
bool SideStreams::reencodeSubtitle(SideStream* side, const AVPacket* in) {
    AVPacket* scratch = mScratch;
    AVSubtitle subtitle = {};
    int got = 0;
    int result = avcodec_decode_subtitle2(side->decoder, &subtitle, &got, const_cast<AVPacket*>(in));
    if (result < 0 || !got) return true;  // a broken subtitle is skipped, as players do
    if (subtitle.pts == AV_NOPTS_VALUE) subtitle.pts = av_rescale_q(in->pts, side->in->time_base, AV_TIME_BASE_Q);
    // Moves the display delay into the timestamp, as a packet has only a start and a duration. A
    // pts of 5000000 shown from 500 to 2500 ms becomes 5500000, shown from 0 to 2000 ms, and
    // end_display_time is then the duration.
    subtitle.pts += av_rescale_q(subtitle.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    subtitle.end_display_time -= subtitle.start_display_time;
    subtitle.start_display_time = 0;
    constexpr int SUBTITLE_BYTES = 1 << 16;
    bool ok = av_new_packet(scratch, SUBTITLE_BYTES) >= 0;
    // If the packet could not be allocated, -1 leads to the same failure as an encoder error.
    int size = ok ? avcodec_encode_subtitle(side->encoder, scratch->data, SUBTITLE_BYTES, &subtitle) : -1;
    if (size >= 0) {
        av_shrink_packet(scratch, size);
        scratch->pts = scratch->dts = av_rescale_q(subtitle.pts, AV_TIME_BASE_Q, side->out->time_base);
        scratch->duration = av_rescale_q(subtitle.end_display_time, AVRational{1, 1000}, side->out->time_base);
        scratch->stream_index = side->out->index;
        ok = writePacket(mOutput, mScratch);
    } else {
        ok = fail("cannot encode the subtitles of " + mOutput->path);
    }
    av_packet_unref(scratch);
    avsubtitle_free(&subtitle);
    return ok;
}

bool SideStreams::take(AVPacket* packet) {
    // The cast turns a negative index into a huge one, so a single comparison covers both ends.
    // Packets of skipped or unknown streams are dropped with true, since that is no failure.
    if (unsigned(packet->stream_index) >= mSides.size() || mSides[size_t(packet->stream_index)] == nullptr) return true;
    SideStream* side = mSides[size_t(packet->stream_index)].get();
    if (side->encoder != nullptr && side->encoder->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        return reencodeSubtitle(side, packet);
    }
    if (side->encoder != nullptr) return reencode(side, packet);
    av_packet_rescale_ts(packet, side->in->time_base, side->out->time_base);
    packet->stream_index = side->out->index;
    // The byte position refers to the input file and means nothing in the output.
    packet->pos = -1;
    return writePacket(mOutput, packet);
}

// Call once, after the last packet: a drained encoder takes no more frames. Copied streams hold
// nothing back, and subtitles are written as they arrive, so just the re-encoded audio needs this.
bool SideStreams::flush() {
    for (auto& side : mSides) {
        if (side != nullptr && side->encoder != nullptr && side->encoder->codec_type == AVMEDIA_TYPE_AUDIO &&
            !reencode(side.get(), nullptr)) {
            return false;
        }
    }
    return true;
}
