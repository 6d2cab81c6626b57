/*
 * Encodes grey frames into an AVI file through a GStreamer pipeline that runs from appsrc over
 * videoconvert, an I420 filter and the encoder to avimux and filesink. The constructor builds and
 * starts the pipeline, each written frame is flipped, mapped to luma levels, stamped and pushed,
 * and Close ends the stream and waits for it. Encoding runs on the pipeline's own threads, so an
 * error surfaces at a later push or in Close. WriteEyeVideoFile feeds rendered frames to this
 * writer or the raw one and writes one truth line per frame.
 */
#include "tools/CodecWriter.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tools/AviWriter.h"
#include "video/MediaGraph.h"

namespace poloha::synth {

namespace {

// The encoder of a codec, with the package that holds it.
struct TEncoder {
    const char* Element;
    const char* Package;
};

// Every codec but Mpeg4 gets the JPEG encoder, so callers must deal with Raw before they ask.
TEncoder EncoderOf(TCodec codec) {
    if (codec == TCodec::Mpeg4) return {"avenc_mpeg4", "gstreamer1.0-libav"};
    return {"jpegenc", "gstreamer1.0-plugins-good"};
}

// The new element carries a floating reference, which the pipeline takes over in gst_bin_add_many;
// after that the caller must not unref it.
GstElement* Make(const char* factory, const char* package) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (e == nullptr)
        throw std::runtime_error(std::string("the GStreamer element ") + factory + " is missing (package " + package +
                                 ")");
    return e;
}

}  // namespace

struct TCodecWriter::TImpl {
    GstElement* Pipeline = nullptr;
    // Borrowed from the pipeline, which owns it as a child; it must not be unreffed here or used
    // once Pipeline is gone.
    GstElement* Source = nullptr;
    // Stride is the row length inside a GStreamer buffer; the caller's rows are Width bytes long
    // without padding.
    int Width = 0, Height = 0, Stride = 0;
    // For MPEG-4, 0 becomes (4080 + 0 + 127) / 255 = 16 and 255 becomes (4080 + 55845 + 127) / 255
    // = 235; the 127 makes the integer division round to nearest.
    std::uint8_t Levels[256];  // grey value to the luma written
    double Fps = 30;
    // Frames pushed so far, which also sets the next frame's time stamp.
    std::uint64_t Frames = 0;
    std::string Path;
    bool Closed = false;

    // Also runs when the writer's constructor throws, as impl_ is complete by then, so Pipeline
    // may still be null. GStreamer wants an element in the NULL state before its last reference
    // goes. No end of stream is sent here, so without Close avimux never gets to write its index.
    ~TImpl() {
        if (Pipeline != nullptr) {
            gst_element_set_state(Pipeline, GST_STATE_NULL);
            gst_object_unref(Pipeline);
        }
    }

    // Waits for the end of the stream or an error; throws on the error.
    void WaitForEnd() {
        // The bus comes with a reference of its own. The filtered pop discards other messages
        // while it waits, and the minute counts from this call, not from the first frame.
        GstBus* bus = gst_element_get_bus(Pipeline);
        GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        if (msg == nullptr) throw std::runtime_error("encoding " + Path + " did not finish within a minute");
        // The pipeline posts end-of-stream only once its sink has received it. On an error the
        // text is copied out first, so that the GError and the message are released before the
        // throw.
        const bool error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
        std::string text;
        if (error) {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            text = err != nullptr ? err->message : "unknown error";
            g_clear_error(&err);
        }
        gst_message_unref(msg);
        if (error) throw std::runtime_error("encoding " + Path + " failed: " + text);
    }
};

// Raw returns before GStreamer is initialised, as it needs none of it. Otherwise the first factory
// not found ends the search, and the result is a phrase for the caller to finish, such as "... is
// not installed".
std::string TCodecWriter::Missing(TCodec codec) {
    if (codec == TCodec::Raw) return "";
    InitMedia();
    const TEncoder enc = EncoderOf(codec);
    for (const char* factory : {enc.Element, "avimux", "videoconvert", "appsrc"}) {
        GstElementFactory* f = gst_element_factory_find(factory);
        if (f == nullptr) return std::string("the GStreamer element ") + factory + " (package " + enc.Package + ")";
        gst_object_unref(f);
    }
    return "";
}

// The arguments are checked before GStreamer is touched. Quantiser 0 selects a target bitrate with
// a key frame every second; 2 to 31 pins qmin and qmax to that value with a key frame every ten
// seconds, 300 frames at 30 fps.
TCodecWriter::TCodecWriter(const std::string& path, int width, int height, double fps, TCodec codec, int quantiser)
    : impl_(std::make_unique<TImpl>()) {
    if (codec == TCodec::Raw) throw std::runtime_error("raw video is written by TAviWriter");
    if (quantiser != 0 && (quantiser < 2 || quantiser > 31))
        throw std::runtime_error("invalid MPEG-4 quantiser " + std::to_string(quantiser) + " (2 to 31)");
    if (width < 16 || height < 16 || width > 4096 || height > 4096)
        throw std::runtime_error("invalid frame size " + std::to_string(width) + " x " + std::to_string(height));
    InitMedia();
    TImpl& m = *impl_;
    m.Width = width;
    m.Height = height;
    // Width 318 gives 321 / 4 * 4 = 320; a multiple of 4 stays as it is.
    m.Stride = (width + 3) / 4 * 4;  // GStreamer's GRAY8 rows are padded to 4 bytes
    m.Fps = fps;
    m.Path = path;
    // MPEG-4 video carries studio-range luma (16..235), which is what its
    // decoders assume (an AVI file does not say); videoconvert passes GRAY8
    // into I420 unchanged, so the grey is brought into that range here, as a
    // camera's encoder does. JPEG carries the full range.
    for (int v = 0; v < 256; ++v)
        m.Levels[v] = static_cast<std::uint8_t>(codec == TCodec::Mpeg4 ? (16 * 255 + v * 219 + 127) / 255 : v);

    const TEncoder enc = EncoderOf(codec);
    m.Pipeline = gst_pipeline_new("encode");
    m.Source = Make("appsrc", "gstreamer1.0-plugins-base");
    GstElement* convert = Make("videoconvert", "gstreamer1.0-plugins-base");
    GstElement* planar = Make("capsfilter", "gstreamer1.0-plugins-base");
    GstElement* encoder = Make(enc.Element, enc.Package);
    GstElement* mux = Make("avimux", "gstreamer1.0-plugins-good");
    GstElement* sink = Make("filesink", "gstreamer1.0-plugins-base");
    gst_bin_add_many(GST_BIN(m.Pipeline), m.Source, convert, planar, encoder, mux, sink, nullptr);
    // Fixes the encoder's input to planar 4:2:0. jpegenc also accepts grey, so without the filter
    // negotiation could settle on a single-channel JPEG. The filter keeps its own reference to the
    // caps.
    GstCaps* yuv = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(planar, "caps", yuv, nullptr);
    gst_caps_unref(yuv);

    // The rate as a fraction over 1000, rounded: 29.97 becomes 29970/1000.
    const int fpsN = static_cast<int>(fps * 1000 + 0.5);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, fpsN, 1000,
                                        nullptr);
    // With block set, a push waits once about eight frames are queued, so a slow encoder holds
    // back the renderer instead of letting memory grow.
    g_object_set(m.Source, "caps", caps, "format", GST_FORMAT_TIME, "block", TRUE, "max-bytes",
                 static_cast<guint64>(8) * m.Stride * height, nullptr);
    gst_caps_unref(caps);
    // Quality as a webcam's MJPEG and an older recorder's MPEG-4 (a key frame every second).
    if (codec == TCodec::Mjpeg)
        g_object_set(encoder, "quality", 75, nullptr);
    else if (quantiser == 0)
        g_object_set(encoder, "bitrate", 1000000, "gop-size", static_cast<int>(fps + 0.5), nullptr);
    else  // a recorder that saves space: every frame at that quantiser, few key frames
        g_object_set(encoder, "qmin", quantiser, "qmax", quantiser, "gop-size", static_cast<int>(10 * fps + 0.5),
                     nullptr);
    g_object_set(sink, "location", path.c_str(), nullptr);
    if (!gst_element_link_many(m.Source, convert, planar, encoder, mux, sink, nullptr))
        throw std::runtime_error("the encoding pipeline for " + path + " cannot be linked");
    // filesink opens its file during this state change, so a path that cannot be written shows up
    // here.
    if (gst_element_set_state(m.Pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("cannot create " + path);
}

// Defined here because unique_ptr needs the complete TImpl to delete it, and the header only
// declares it.
TCodecWriter::~TCodecWriter() = default;

void TCodecWriter::WriteGreyFrame(const std::uint8_t* grey) {
    TImpl& m = *impl_;
    if (m.Closed) throw std::runtime_error("the video " + m.Path + " is already closed");
    const std::size_t bytes = static_cast<std::size_t>(m.Stride) * static_cast<std::size_t>(m.Height);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    // Clears the padding at the row ends, which the copy below does not reach.
    std::memset(map.data, 0, bytes);
    // The picture's top row first: image row H - 1.
    for (int y = 0; y < m.Height; ++y) {
        const std::uint8_t* src = grey + static_cast<std::size_t>(m.Height - 1 - y) * m.Width;
        std::uint8_t* dst = map.data + static_cast<std::size_t>(y) * m.Stride;
        for (int x = 0; x < m.Width; ++x) dst[x] = m.Levels[src[x]];
    }
    gst_buffer_unmap(buffer, &map);
    // Cut to whole nanoseconds, 33333333 at 30 fps; each stamp is a multiple of it, so frames
    // follow each other without gap or overlap.
    const GstClockTime duration = static_cast<GstClockTime>(GST_SECOND / m.Fps);
    GST_BUFFER_PTS(buffer) = m.Frames * duration;
    GST_BUFFER_DURATION(buffer) = duration;
    ++m.Frames;
    // The push takes over the buffer even when it fails, so it is not unreffed here.
    if (gst_app_src_push_buffer(GST_APP_SRC(m.Source), buffer) != GST_FLOW_OK) {
        m.WaitForEnd();  // throws the pipeline's error
        throw std::runtime_error("encoding " + m.Path + " stopped");
    }
}

void TCodecWriter::Close() {
    TImpl& m = *impl_;
    if (m.Closed) return;
    // Set before the wait, so a second Close after a failed one returns at once and does not wait
    // again.
    m.Closed = true;
    gst_app_src_end_of_stream(GST_APP_SRC(m.Source));
    m.WaitForEnd();
    // Stops the pipeline and closes the file, so that it can be opened for reading as soon as
    // Close returns.
    gst_element_set_state(m.Pipeline, GST_STATE_NULL);
}

void WriteEyeVideoFile(const TSynthOptions& o, TCodec codec, const std::string& video, const std::string& truthPath,
                       const std::function<void(int)>& progress, int quantiser) {
    const TSynthEye eye(o);
    // Exactly one of the two is filled, depending on the codec; optional lets them be built in
    // place, as neither can be copied.
    std::optional<TAviWriter> avi;
    std::optional<TCodecWriter> compressed;
    if (codec != TCodec::Raw)
        compressed.emplace(video, o.Width, o.Height, o.Fps, codec, quantiser);
    else
        avi.emplace(video, o.Width, o.Height, o.Fps);
    std::ofstream truth(truthPath, std::ios::binary | std::ios::trunc);
    if (!truth) throw std::runtime_error("cannot create " + truthPath);
    truth << TruthHeader() << "\n";
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(o.Width) * static_cast<std::size_t>(o.Height));
    for (int f = 0; f < o.Frames; ++f) {
        const TTruth t = eye.Render(f, grey.data());
        if (avi) avi->WriteGreyFrame(grey.data());
        if (compressed) compressed->WriteGreyFrame(grey.data());
        truth << TruthLine(t) << "\n";
        if (progress) progress(f + 1);
    }
    if (avi) avi->Close();
    if (compressed) compressed->Close();
    // Closing flushes the buffered lines, so a write that fails only at the end, as on a full
    // disk, is still seen by the check below.
    truth.close();
    if (!truth) throw std::runtime_error("cannot write " + truthPath);
}

}  // namespace poloha::synth
