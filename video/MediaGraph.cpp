/*
 * Plays a video file or a camera through a GStreamer pipeline and hands its frames to the frame
 * sink as packed, bottom-up BGR within 1024 x 768. BuildFile and BuildCapture tear down the old
 * graph, link source, decoder and fitting chain, and leave the graph stopped; Run, Pause and Stop
 * then change its state through SetStateAndWait. Frames arrive in Deliver on a streaming thread,
 * while errors reach FirstError through the bus's sync handler and end the wait with an exception.
 * TImpl holds what the threads share, and TearDown stops them before it releases that.
 */
#include "video/MediaGraph.h"

#include "engine/Clock.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace poloha {

namespace {

// Errors this layer posts itself carry their complete text; GStreamer's own get
// their code appended.
GQuark OwnErrorDomain() { return g_quark_from_static_string("poloha-media"); }

// RAII for GStreamer references in this file.
struct TUnrefCaps {
    void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
using TCapsPtr = std::unique_ptr<GstCaps, TUnrefCaps>;

// Takes over a string that GLib allocated: copies it, then frees the original. Null gives an empty
// string, and g_free accepts null.
std::string TakeString(gchar* s) {
    std::string r = s ? s : "";
    g_free(s);
    return r;
}

// The element comes back with a floating reference, which the bin takes over when the element is
// added, so callers have nothing to release. A missing plugin ends here with an exception instead
// of a null pointer further on.
GstElement* MakeElement(const char* factory, const char* name) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (e == nullptr)
        throw EMediaError(std::string("Chybí prvek GStreameru \"") + factory +
                          "\"; nainstalujte balíky gstreamer1.0-plugins-base a gstreamer1.0-plugins-good.");
    return e;
}

// gst_message_new_error copies the error, so ours is freed here, while posting gives the message
// away. The bus's sync handler runs inside this call and takes TImpl's Mutex, so a caller must not
// hold that lock.
void PostOwnError(GstElement* from, const std::string& text) {
    GError* err = g_error_new_literal(OwnErrorDomain(), 1, text.c_str());
    gst_element_post_message(from, gst_message_new_error(GST_OBJECT(from), err, nullptr));
    g_error_free(err);
}

// --- media-type descriptions -------------------------------------------------

struct TFormatName {
    std::string SubType, Compression;
    // Stays 0 for a raw format that GStreamer does not know.
    int Bits = 0;
};

// Gives the subtype, the compression and the bits per pixel of a media type. The structure's name
// settles everything but raw video, and those types are reported as 24 bits; raw video is told
// apart by its format field.
TFormatName NameOf(const GstStructure* s) {
    const std::string media = gst_structure_get_name(s);
    if (media == "image/jpeg") return {"MJPG", "MJPG", 24};
    if (media == "video/x-h264") return {"H264", "H264", 24};
    if (media == "video/x-h265") return {"HEVC", "HEVC", 24};
    if (media != "video/x-raw") {
        // Other types are named by what follows the slash, without "x-" and in capitals:
        // video/x-vp9 gives VP9 and video/mpeg gives MPEG.
        std::string tail = media.substr(media.find('/') + 1);
        if (tail.rfind("x-", 0) == 0) tail = tail.substr(2);
        for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return {tail, tail, 24};
    }
    const char* fmtText = gst_structure_get_string(s, "format");
    const std::string name = fmtText ? fmtText : "";
    const GstVideoFormat fmt = gst_video_format_from_string(name.c_str());
    int bits = 0;
    if (fmt != GST_VIDEO_FORMAT_UNKNOWN) {
        GstVideoInfo info;
        // The bits per pixel come from the size of a 16 x 16 frame, 256 pixels, so that subsampled
        // planes count too. I420 takes 384 bytes, and 384 * 8 / 256 = 12; YUY2 takes 512 bytes,
        // which gives 16.
        if (gst_video_info_set_format(&info, fmt, 16, 16)) bits = static_cast<int>(info.size * 8 / 256);
    }
    // Windows media subtypes called RGB24 and RGB32 have the blue byte first in memory, so they
    // match GStreamer's BGR, and BGRx or BGRA.
    if (name == "BGR") return {"RGB24", "RGB", bits};
    if (name == "BGRx" || name == "BGRA") return {"RGB32", "RGB", bits};
    if (name == "RGB16") return {"RGB565", "BITFIELDS", bits};
    if (name == "RGB15") return {"RGB555", "RGB", bits};
    if (fmt != GST_VIDEO_FORMAT_UNKNOWN && GST_VIDEO_FORMAT_INFO_IS_RGB(gst_video_format_get_info(fmt)))
        return {name, "RGB", bits};
    if (fmt != GST_VIDEO_FORMAT_UNKNOWN) {
        const guint32 fourcc = gst_video_format_to_fourcc(fmt);
        if (fourcc != 0) {
            // A fourcc keeps its first letter in the lowest byte: 0x32595559 is read as 59 55 59
            // 32, which is "YUY2". A format without a fourcc falls through to its GStreamer name.
            char cc[5] = {static_cast<char>(fourcc & 0xFF), static_cast<char>((fourcc >> 8) & 0xFF),
                          static_cast<char>((fourcc >> 16) & 0xFF), static_cast<char>((fourcc >> 24) & 0xFF), 0};
            return {cc, cc, bits};
        }
    }
    return {name, name, bits};
}

// A 640 x 480 YUY2 type becomes "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2
// 640X480, 16 bits". MediaTypesOf recognises duplicates by this text, so a change here also
// changes which types it offers.
std::string Describe(const GstStructure* s, int width, int height) {
    const TFormatName n = NameOf(s);
    char size[64];
    std::snprintf(size, sizeof size, " %dX%d, %d bits", width, height, n.Bits);
    return "Major Type: Video - Sub Type: " + n.SubType + " Format: VideoInfo " + n.Compression + size;
}

// Values of an integer field: a number, a list of numbers or a range.
struct TIntField {
    // Min, Max and Step count only when this is set, Values only when it is not.
    bool IsRange = false;
    int Min = 0, Max = 0, Step = 1;
    std::vector<int> Values;
    bool Contains(int v) const {
        if (!IsRange) return std::find(Values.begin(), Values.end(), v) != Values.end();
        // Steps are counted from Min, not from zero: with Min 16 and Step 16, 640 fits because 624
        // is divisible by 16, and 650 does not.
        return v >= Min && v <= Max && (Step <= 1 || (v - Min) % Step == 0);
    }
};

// False means that the field is missing, has another type or is a list without a plain integer.
// After true, a field that is not a range therefore has at least one value, which SizesOf relies
// on when it calls max_element. The caller passes a fresh TIntField, since values are appended.
bool ReadIntField(const GstStructure* s, const char* name, TIntField& out) {
    const GValue* v = gst_structure_get_value(s, name);
    if (v == nullptr) return false;
    if (G_VALUE_HOLDS_INT(v)) {
        out.Values.push_back(g_value_get_int(v));
        return true;
    }
    if (GST_VALUE_HOLDS_INT_RANGE(v)) {
        out.IsRange = true;
        out.Min = gst_value_get_int_range_min(v);
        out.Max = gst_value_get_int_range_max(v);
        out.Step = gst_value_get_int_range_step(v);
        return true;
    }
    if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            const GValue* e = gst_value_list_get_value(v, i);
            // A list may also hold ranges; those entries are passed over.
            if (G_VALUE_HOLDS_INT(e)) out.Values.push_back(g_value_get_int(e));
        }
        return !out.Values.empty();
    }
    return false;
}

// A structure without a format, as with compressed video, gives one empty string, so that the
// caller's loop still runs once and leaves the field out. A field that is neither a string nor a
// list gives no formats, and so no media types.
std::vector<std::string> ReadFormats(const GstStructure* s) {
    const GValue* v = gst_structure_get_value(s, "format");
    if (v == nullptr) return {""};
    if (G_VALUE_HOLDS_STRING(v)) return {g_value_get_string(v)};
    std::vector<std::string> out;
    if (GST_VALUE_HOLDS_LIST(v))
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            const GValue* e = gst_value_list_get_value(v, i);
            if (G_VALUE_HOLDS_STRING(e)) out.emplace_back(g_value_get_string(e));
        }
    return out;
}

// The frame sizes a range offers a user: the common ones inside it, then its largest.
constexpr int CommonSizes[][2] = {{160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 480},
                                  {800, 600},  {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};

// Turns the width and height fields into the sizes to offer. Two fixed fields are combined
// directly; as soon as one is a range, the choice comes from CommonSizes plus the largest size.
// For widths 160 to 1280 and heights 120 to 720, 800 x 600 is offered, 1024 x 768 is not because
// 768 exceeds 720, and the largest, 1280 x 720, is already in the list.
std::vector<std::pair<int, int>> SizesOf(const TIntField& w, const TIntField& h) {
    std::vector<std::pair<int, int>> out;
    if (!w.IsRange && !h.IsRange) {
        // Lists of equal length are read as pairs: widths 640, 320 with heights 480, 240 give 640
        // x 480 and 320 x 240, not 640 x 240. Lists of different lengths cannot be paired, so each
        // width is combined with each height.
        if (w.Values.size() == h.Values.size()) {
            for (std::size_t i = 0; i < w.Values.size(); ++i) out.emplace_back(w.Values[i], h.Values[i]);
        } else {
            for (int x : w.Values)
                for (int y : h.Values) out.emplace_back(x, y);
        }
        return out;
    }
    for (const auto& c : CommonSizes)
        if (w.Contains(c[0]) && h.Contains(c[1])) out.emplace_back(c[0], c[1]);
    const int maxW = w.IsRange ? w.Max : *std::max_element(w.Values.begin(), w.Values.end());
    const int maxH = h.IsRange ? h.Max : *std::max_element(h.Values.begin(), h.Values.end());
    // A range with a side above 16384 is treated as open-ended, such as one reaching to the
    // largest int, and its maximum is not offered as a size. The search keeps a common size from
    // appearing twice.
    if (maxW <= 16384 && maxH <= 16384 && std::find(out.begin(), out.end(), std::pair{maxW, maxH}) == out.end())
        out.emplace_back(maxW, maxH);
    return out;
}

// Writes the code in hexadecimal after a dollar sign: 10 becomes " ($a).".
std::string HexCode(int code) {
    char buf[24];
    std::snprintf(buf, sizeof buf, " ($%x).", static_cast<unsigned>(code));
    return buf;
}

// What a GStreamer error means for the user, in Czech: what is wrong with the
// file or the camera, and what can be done about it. Empty when the error
// says nothing more specific than that the source failed.
std::string WhatWentWrong(const GError& err, bool isFile, const std::string& source) {
    // The same code means different things for the two kinds of source: a READ error is an
    // unreadable file here, but a camera that stopped delivering further down. Either half ends in
    // a general sentence, so a code not listed still gives a text.
    if (isFile) {
        const std::string file = "Soubor " + source;
        if (err.domain == GST_STREAM_ERROR) {
            switch (err.code) {
            case GST_STREAM_ERROR_TYPE_NOT_FOUND:
            case GST_STREAM_ERROR_WRONG_TYPE:
                return file + " není video, které program umí přehrát.";
            case GST_STREAM_ERROR_CODEC_NOT_FOUND:
                return file + " je video v kódování, pro které chybí dekodér; nainstalujte balík gstreamer1.0-libav.";
            case GST_STREAM_ERROR_DECODE:
            case GST_STREAM_ERROR_DEMUX:
            case GST_STREAM_ERROR_FORMAT:
                return file + " je poškozený nebo neúplný; jeho obraz nelze dekódovat.";
            default:
                break;
            }
        } else if (err.domain == GST_CORE_ERROR && err.code == GST_CORE_ERROR_MISSING_PLUGIN) {
            return file + " je video v kódování, pro které chybí dekodér; nainstalujte balík gstreamer1.0-libav.";
        } else if (err.domain == GST_RESOURCE_ERROR) {
            switch (err.code) {
            case GST_RESOURCE_ERROR_NOT_FOUND:
                return file + " nebyl nalezen.";
            case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
                return "Soubor " + source + " nemáte oprávnění číst.";
            case GST_RESOURCE_ERROR_OPEN_READ:
            case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
            case GST_RESOURCE_ERROR_READ:
            case GST_RESOURCE_ERROR_SEEK:
                return file + " nelze číst (chybí oprávnění, nebo to není obyčejný soubor).";
            default:
                break;
            }
        }
        return file + " nelze přehrát.";
    }
    const std::string device = "Zařízení " + source;
    if (err.domain == GST_RESOURCE_ERROR) {
        switch (err.code) {
        case GST_RESOURCE_ERROR_NOT_FOUND:
            return device + " nebylo nalezeno; je připojené?";
        case GST_RESOURCE_ERROR_BUSY:
            return device + " právě používá jiný program.";
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
        case GST_RESOURCE_ERROR_OPEN_READ:
        case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
            return device + " nelze otevřít; je připojené a máte k němu přístup (skupina video)?";
        case GST_RESOURCE_ERROR_READ:
        case GST_RESOURCE_ERROR_FAILED:
            return device + " přestalo dodávat obraz; nebylo odpojeno?";
        case GST_RESOURCE_ERROR_SETTINGS:
            return device + " nepřijalo zvolené nastavení.";
        default:
            break;
        }
    } else if (err.domain == GST_STREAM_ERROR || err.domain == GST_CORE_ERROR) {
        return "Obraz zařízení " + source + " nelze dekódovat.";
    }
    return device + " nelze použít.";
}

// --- system devices ----------------------------------------------------------

class TGstCaptureDevice : public TCaptureDevice {
public:
    // Keeps the device reference it is given without adding one; the destructor releases it. Name
    // and capabilities are copied out now, so reading them later does not touch the device.
    explicit TGstCaptureDevice(GstDevice* device) : device_(device) {
        name_ = TakeString(gst_device_get_display_name(device));
        GstCaps* caps = gst_device_get_caps(device);
        if (caps != nullptr) {
            caps_ = TakeString(gst_caps_to_string(caps));
            gst_caps_unref(caps);
        }
    }
    ~TGstCaptureDevice() override { gst_object_unref(device_); }
    std::string FriendlyName() const override { return name_; }
    std::string CapsText() const override { return caps_; }
    GstElement* CreateElement() const override { return gst_device_create_element(device_, nullptr); }

private:
    GstDevice* device_;
    std::string name_, caps_;
};

class TSystemDeviceProvider : public IDeviceProvider {
public:
    // The monitor is not started, so asking it for devices looks at the hardware once, and the
    // result is a snapshot. A camera plugged in later shows up at the next call.
    std::vector<std::shared_ptr<TCaptureDevice>> Devices() override {
        InitMedia();
        std::vector<std::shared_ptr<TCaptureDevice>> out;
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        // Null capabilities accept a video source whatever formats it offers.
        gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
        GList* list = gst_device_monitor_get_devices(monitor);
        for (GList* l = list; l != nullptr; l = l->next)
            out.push_back(std::make_shared<TGstCaptureDevice>(GST_DEVICE(l->data)));  // takes the reference
        // Frees the list's cells alone, because the references to the devices now belong to the
        // wrappers.
        g_list_free(list);
        gst_object_unref(monitor);
        return out;
    }
};

}  // namespace

void InitMedia() {
    // GStreamer has to be initialised before its other calls. The functions here that may come
    // first call InitMedia themselves, from whichever thread; call_once lets one of them do the
    // work while the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::unique_ptr<IDeviceProvider> MakeSystemDeviceProvider() { return std::make_unique<TSystemDeviceProvider>(); }

// --- test camera -------------------------------------------------------------

TTestCamera::TTestCamera(std::string name, std::string caps, std::string produced)
    : name_(std::move(name)), caps_(std::move(caps)), produced_(std::move(produced)) {}

// GObject writes null to last_ when the element dies. Without this removal it would write into a
// camera that no longer exists.
TTestCamera::~TTestCamera() {
    std::lock_guard lock(mutex_);
    if (last_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(last_), reinterpret_cast<gpointer*>(&last_));
}

// Makes a live test picture in place of a device. With produced_ set, the element delivers that
// format whatever caps_ promises, so a mismatch between the two shows up in negotiation as it
// would with a real camera. The result is null when videotestsrc is missing.
GstElement* TTestCamera::CreateElement() const {
    InitMedia();
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    if (src == nullptr) return nullptr;
    g_object_set(src, "is-live", TRUE, "pattern", 18 /* ball */, nullptr);
    GstElement* device = src;
    if (!produced_.empty()) {
        // videotestsrc ! capsfilter in a bin whose pad, like a closed device's, promises anything.
        device = gst_bin_new(nullptr);
        GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
        TCapsPtr caps(gst_caps_from_string(produced_.c_str()));
        g_object_set(filter, "caps", caps.get(), nullptr);
        gst_bin_add_many(GST_BIN(device), src, filter, nullptr);
        gst_element_link(src, filter);
        GstPad* pad = gst_element_get_static_pad(filter, "src");
        // Elements inside a bin cannot be linked from outside it, so the filter's pad is exposed
        // as the bin's own. The ghost pad holds its own reference to the target, hence the unref
        // that follows.
        gst_element_add_pad(device, gst_ghost_pad_new("src", pad));
        gst_object_unref(pad);
    }
    std::lock_guard lock(mutex_);
    // The weak pointer to the previous element uses the address of last_ as well. If it stayed
    // registered, the death of the old element would set last_ to null while it points to the new
    // one.
    if (last_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(last_), reinterpret_cast<gpointer*>(&last_));
    last_ = src;
    g_object_add_weak_pointer(G_OBJECT(last_), reinterpret_cast<gpointer*>(&last_));
    return device;
}

// Posts a read error from the element made last, as a camera would when unplugged. It does nothing
// when no element was made or the last one is gone.
void TTestCamera::Fail() {
    std::lock_guard lock(mutex_);
    if (last_ == nullptr) return;
    GST_ELEMENT_ERROR(last_, RESOURCE, READ, ("Could not read from resource."), ("test camera unplugged"));
}

// --- media types -------------------------------------------------------------

std::vector<TMediaType> MediaTypesOf(const std::string& capsText) {
    // Expands a capabilities text into single types, one for each format and size. Text that does
    // not parse gives an empty list, and structures that are not video or lack a readable width or
    // height are skipped.
    InitMedia();
    std::vector<TMediaType> out;
    TCapsPtr caps(gst_caps_from_string(capsText.c_str()));
    if (!caps) return out;
    for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps.get(), i);
        const std::string media = gst_structure_get_name(s);
        if (media.rfind("video/", 0) != 0 && media != "image/jpeg") continue;
        TIntField w, h;
        if (!ReadIntField(s, "width", w) || !ReadIntField(s, "height", h)) continue;
        for (const std::string& format : ReadFormats(s)) {
            for (const auto& [width, height] : SizesOf(w, h)) {
                if (width < 1 || height < 1) continue;
                // The new structure receives just the format and the size. Other fields, such as
                // the frame rate, are left out and stay open for negotiation.
                GstStructure* fixed = gst_structure_new_empty(media.c_str());
                if (!format.empty()) gst_structure_set(fixed, "format", G_TYPE_STRING, format.c_str(), nullptr);
                gst_structure_set(fixed, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
                TMediaType t;
                t.Description = Describe(fixed, width, height);
                t.Caps = TakeString(gst_structure_to_string(fixed));
                t.Width = width;
                t.Height = height;
                gst_structure_free(fixed);
                // Types that read the same to the user are offered once, and the first one wins.
                // Entries differing only in frame rate merge this way, and so do BGRx and BGRA,
                // which are both described as RGB32.
                const bool seen = std::any_of(out.begin(), out.end(),
                                              [&](const TMediaType& o) { return o.Description == t.Description; });
                if (!seen) out.push_back(std::move(t));
            }
        }
    }
    return out;
}

// Describes the first structure of the text. Width and height must be single numbers; a range,
// like text that does not parse, gives an empty string.
std::string DescribeMediaType(const std::string& capsText) {
    InitMedia();
    TCapsPtr caps(gst_caps_from_string(capsText.c_str()));
    if (!caps || gst_caps_get_size(caps.get()) == 0) return "";
    const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
    int width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)) return "";
    return Describe(s, width, height);
}

// Works out how a frame is brought within 1024 x 768 with a width divisible by 4: first the scaled
// size, then the columns to cut off. Smaller frames are not enlarged. A side below 1 returns the
// default fit, which callers detect with Ok().
TFrameFit FitFrame(int width, int height) {
    TFrameFit f;
    if (width < 1 || height < 1) return f;
    constexpr std::int64_t MaxW = 1024, MaxH = 768;
    std::int64_t w = width, h = height;
    if (w > MaxW || h > MaxH) {
        // Scale by the smaller of the two ratios, rounding the other side to the nearest pixel.
        if (w * MaxH >= h * MaxW) {
            h = std::max<std::int64_t>(1, (h * MaxW * 2 + w) / (2 * w));
            w = MaxW;
        } else {
            w = std::max<std::int64_t>(1, (w * MaxH * 2 + h) / (2 * h));
            h = MaxH;
        }
    }
    f.ScaledWidth = static_cast<int>(w);
    f.ScaledHeight = static_cast<int>(h);
    // A width divisible by 4 makes a BGR row, at 3 bytes a pixel, a multiple of 4 bytes without
    // padding. A scaled width of 643 becomes 640, and of the 3 spare columns 1 goes on the left
    // and 2 on the right. A width below 4 ends up as 0.
    f.Width = static_cast<int>(w - w % 4);
    f.Height = static_cast<int>(h);
    const int crop = f.ScaledWidth - f.Width;
    f.CropLeft = crop / 2;
    f.CropRight = crop - f.CropLeft;
    return f;
}

// --- the graph ---------------------------------------------------------------

struct TMediaGraph::TImpl {
    explicit TImpl(TMediaGraph& owner) : Owner(owner) {
        // Room for the largest frame FitFrame allows, 2359296 bytes, so delivering a frame
        // allocates nothing here.
        Pack.resize(static_cast<std::size_t>(1024) * 768 * 3);
    }

    TMediaGraph& Owner;
    GstElement* Pipeline = nullptr;

    // Written by the UI thread under Mutex, read by it freely and by the
    // streaming threads under Mutex. GStreamer's own locks hand data between
    // its threads in ways a race detector cannot see; this lock makes every
    // hand-over of ours explicit.
    std::mutex Mutex;
    GstElement* ChainIn = nullptr;    // videoscale: where decoded video enters
    GstElement* ScaleCaps = nullptr;  // capsfilter after videoconvert
    GstElement* Crop = nullptr;
    GstElement* Sink = nullptr;       // the appsink
    std::string SourceName;           // file path or device name, for messages
    std::string TypeDescription;      // the chosen media type of a device
    GstMessage* FirstError = nullptr;  // the first error since the graph was built
    bool VideoLinked = false;
    std::function<void()> Notify;
    TFrameFit Fit;

    // Used by the streaming thread that delivers frames, under FrameMutex.
    std::mutex FrameMutex;
    std::vector<std::uint8_t> Pack;  // reusable: rows packed and bottom-up
    GstCaps* InfoCaps = nullptr;
    GstVideoInfo Info{};

    // Sets the chain to a new fit: the filter forces the scaled size, the crop removes the spare
    // columns and the grabber accepts exactly the result. It is called from BuildCapture with the
    // chosen type and from OnChainCaps with the size that really arrives.
    void ApplyFit(const TFrameFit& fit) {
        GstElement *scaleCaps, *crop, *sink;
        {
            std::lock_guard lock(Mutex);
            Fit = fit;
            scaleCaps = ScaleCaps;
            crop = Crop;
            sink = Sink;
        }
        // There is no chain before BuildChain or after TearDown. The elements are set outside
        // Mutex, because a message posted on the way would enter OnBusSync, which takes the same
        // lock.
        if (scaleCaps == nullptr) return;
        TCapsPtr scaled(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                                            fit.ScaledWidth, "height", G_TYPE_INT, fit.ScaledHeight, nullptr));
        g_object_set(scaleCaps, "caps", scaled.get(), nullptr);
        g_object_set(crop, "left", fit.CropLeft, "right", fit.CropRight, nullptr);
        TCapsPtr out(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, fit.Width,
                                         "height", G_TYPE_INT, fit.Height, nullptr));
        gst_app_sink_set_caps(GST_APP_SINK(sink), out.get());
    }

    std::string SourceNameLocked() {
        std::lock_guard lock(Mutex);
        return SourceName;
    }

    static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer user) {
        static_cast<TImpl*>(user)->Deliver(sink);
        return GST_FLOW_OK;
    }

    void Deliver(GstAppSink* sink) {
        // The time is taken before pulling the sample and waiting for the lock, so neither delay
        // is counted in the arrival.
        const std::int64_t arrival = GetMicroseconds();
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCaps* caps = gst_sample_get_caps(sample);
        std::lock_guard lock(FrameMutex);
        Owner.arrival_ = arrival;
        if (buffer != nullptr && caps != nullptr) {
            // Capabilities are parsed again only when the pointer changes, not for each frame. The
            // reference kept in InfoCaps makes the comparison valid: while it is held, the address
            // cannot be reused for other capabilities.
            if (caps != InfoCaps) {
                if (!gst_video_info_from_caps(&Info, caps)) {
                    gst_sample_unref(sample);
                    return;
                }
                gst_caps_replace(&InfoCaps, caps);
            }
            GstVideoFrame frame;
            if (gst_video_frame_map(&frame, &Info, buffer, GST_MAP_READ)) {
                const int w = GST_VIDEO_FRAME_WIDTH(&frame), h = GST_VIDEO_FRAME_HEIGHT(&frame);
                const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
                const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
                const std::size_t row = static_cast<std::size_t>(w) * 3;
                const std::size_t bytes = row * static_cast<std::size_t>(h);
                // GStreamer hands the rows over top-down and padded to 4 bytes;
                // the frame run wants them bottom-up and packed. One copy by rows
                // does both; GStreamer's own flip goes pixel by pixel and costs
                // about as much as the rest of the chain.
                const std::uint8_t* tight = nullptr;
                // A frame larger than Pack or with rows shorter than expected is dropped without a
                // frame number. The loop reads from the last source row upwards: with h = 480, row
                // 0 of Pack comes from source row 479.
                if (bytes <= Pack.size() && stride >= 0 && static_cast<std::size_t>(stride) >= row) {
                    for (int y = 0; y < h; ++y)
                        std::memcpy(Pack.data() + row * static_cast<std::size_t>(y),
                                    data + static_cast<std::size_t>(stride) * static_cast<std::size_t>(h - 1 - y), row);
                    tight = Pack.data();
                }
                if (tight != nullptr) {
                    const GstClockTime pts = GST_BUFFER_PTS(buffer);
                    // Nanoseconds become seconds, so a timestamp of 40000000 gives 0.04; -1 marks
                    // a buffer without a timestamp.
                    const double time = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<double>(pts) / GST_SECOND : -1.0;
                    // The sink runs on this streaming thread with FrameMutex held, and the next
                    // frame overwrites Pack, so the pointer it gets holds this frame only for the
                    // duration of the call.
                    const std::int64_t index = Owner.delivered_.fetch_add(1);
                    Owner.sink_.Frame(index, time, tight, static_cast<std::int32_t>(bytes), w, h);
                }
                gst_video_frame_unmap(&frame);
            }
        }
        gst_sample_unref(sample);
    }

    // Decoded video arrives: fit it and let it through.
    static GstPadProbeReturn OnChainCaps(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
        auto* self = static_cast<TImpl*>(user);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        // The event only lends the capabilities, so they are not released here.
        gst_event_parse_caps(event, &caps);
        int w = 0, h = 0;
        const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        if (s == nullptr || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h))
            return GST_PAD_PROBE_OK;
        const TFrameFit fit = FitFrame(w, h);
        if (!fit.Ok()) {
            PostOwnError(GST_ELEMENT(GST_PAD_PARENT(pad)), "Snímky zdroje " + self->SourceNameLocked() +
                                                              " jsou příliš malé (" + std::to_string(w) + " x " +
                                                              std::to_string(h) + ").");
            return GST_PAD_PROBE_OK;
        }
        // The probe runs before the event enters videoscale, so the new sizes are in place when
        // the chain negotiates. This also covers a source whose size changes while it plays.
        self->ApplyFit(fit);
        return GST_PAD_PROBE_OK;
    }

    static void OnPadAdded(GstElement*, GstPad* pad, gpointer user) {
        auto* self = static_cast<TImpl*>(user);
        // Links a decoded stream to the chain if it is video. A new pad may have no capabilities
        // set yet; what it could deliver is asked for in that case. Audio and other streams stay
        // unlinked.
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
        const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        const bool video = s != nullptr && g_str_has_prefix(gst_structure_get_name(s), "video/");
        if (caps) gst_caps_unref(caps);
        if (!video) return;
        GstElement* chainIn;
        std::string name;
        {
            std::lock_guard lock(self->Mutex);
            if (self->VideoLinked || self->ChainIn == nullptr) return;  // the first video stream only
            // Set under the same lock as the test above, so two pads appearing at once on
            // different threads cannot both claim the chain.
            self->VideoLinked = true;
            // The own reference keeps the element alive after the lock is released. The linking is
            // done outside the lock because PostOwnError leads back into OnBusSync, which needs
            // it.
            chainIn = GST_ELEMENT(gst_object_ref(self->ChainIn));
            name = self->SourceName;
        }
        GstPad* sinkPad = gst_element_get_static_pad(chainIn, "sink");
        if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK) PostOwnError(chainIn, "Obraz zdroje " + name + " nelze připojit.");
        gst_object_unref(sinkPad);
        gst_object_unref(chainIn);
    }

    // The decoder has announced its streams, and if none was linked the file has no usable
    // picture. Without this error BuildFile would wait for a first frame until its timeout.
    static void OnNoMorePads(GstElement* element, gpointer user) {
        auto* self = static_cast<TImpl*>(user);
        bool linked;
        std::string name;
        {
            std::lock_guard lock(self->Mutex);
            linked = self->VideoLinked;
            name = self->SourceName;
        }
        if (!linked) PostOwnError(element, "Soubor " + name + " neobsahuje obraz, který by šlo přehrát.");
    }

    static GstBusSyncReply OnBusSync(GstBus*, GstMessage* message, gpointer user) {
        auto* self = static_cast<TImpl*>(user);
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        // Only errors and the end of the stream are read from the bus; dropping
        // the rest (state changes, QoS for every late frame) keeps it from growing.
        // A handler that drops a message owns it.
        if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_EOS) {
            gst_message_unref(message);
            return GST_BUS_DROP;
        }
        // The notice is given under the lock, which TearDown takes once the
        // pipeline is gone: no notice is under way when it returns, so the
        // owner may go away with it. A notice must not call into the graph.
        std::lock_guard lock(self->Mutex);
        // The first error is kept because later ones are often just its consequences. It takes its
        // own reference, since the message itself goes on to the bus queue, where PopEvent may
        // take it and release it.
        if (type == GST_MESSAGE_ERROR && self->FirstError == nullptr) self->FirstError = gst_message_ref(message);
        if (self->Notify) self->Notify();
        return GST_BUS_PASS;
    }
};

TMediaGraph::TMediaGraph(IFrameSink& sink) : sink_(sink), impl_(std::make_unique<TImpl>(*this)) { InitMedia(); }

TMediaGraph::~TMediaGraph() { TearDown(); }

// Since notices are given under the same lock, once this returns the previous function is no
// longer running and will not be called again.
void TMediaGraph::SetNotify(std::function<void()> notify) {
    std::lock_guard lock(impl_->Mutex);
    impl_->Notify = std::move(notify);
}

// Returns the object to the state without a graph; calling it again, or with nothing built, does
// no harm. The build functions start with it and also use it to clean up after a failure.
void TMediaGraph::TearDown() {
    TImpl& m = *impl_;
    if (m.Pipeline != nullptr) {
        // Going to NULL waits for the streaming threads to stop. Neither lock may be held here,
        // because those threads may themselves be waiting for Mutex or FrameMutex in a callback,
        // and both sides would then wait forever.
        gst_element_set_state(m.Pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m.Pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m.Pipeline);
    }
    m.Pipeline = nullptr;
    {
        std::lock_guard lock(m.Mutex);
        // These pointers own nothing. The elements belonged to the pipeline and went with it, so
        // the pointers must not outlive it.
        m.ChainIn = m.ScaleCaps = m.Crop = m.Sink = nullptr;
        if (m.FirstError != nullptr) gst_message_unref(m.FirstError);
        m.FirstError = nullptr;
        m.VideoLinked = false;
        m.Fit = TFrameFit{};
    }
    {
        // The streaming threads have stopped; the lock hands their last writes over.
        std::lock_guard lock(m.FrameMutex);
        if (m.InfoCaps != nullptr) gst_caps_unref(m.InfoCaps);
        m.InfoCaps = nullptr;
    }
    state_ = TGraphState::NoGraph;
    isFile_ = false;
    atEnd_ = false;
}

namespace {

// How the grabber keeps the clock: live playback drops what comes too late,
// unless every frame is wanted; the runner takes every frame as fast as the
// frame run does.
void SetGrabberTiming(GstElement* sink, bool realTime, bool dropLate) {
    // With sync off, the sink does not wait for a frame's time. When late frames may be dropped,
    // the limit is 40 ms, and qos lets elements upstream skip work as well; -1 means no limit. The
    // cast matters because max-lateness is read from the variable arguments as a 64-bit number.
    g_object_set(sink, "sync", realTime ? TRUE : FALSE, "qos", realTime && dropLate ? TRUE : FALSE, "max-lateness",
                 static_cast<gint64>(realTime && dropLate ? 40 * GST_MSECOND : -1), nullptr);
}

// The chain after the source: scale, convert, crop, grabber. The grabber
// turns the rows bottom-up as it copies them out.
void BuildChain(TMediaGraph::TImpl& m, bool realTime, bool dropLate) {
    GstElement* scale = MakeElement("videoscale", "fit-scale");
    GstElement* convert = MakeElement("videoconvert", "to-bgr");
    GstElement* scaleCaps = MakeElement("capsfilter", "fit-size");
    GstElement* crop = MakeElement("videocrop", "fit-width");
    GstElement* sink = MakeElement("appsink", "grabber");
    // From here on the pipeline owns the elements, so if a later step throws, TearDown releases
    // them with it.
    gst_bin_add_many(GST_BIN(m.Pipeline), scale, convert, scaleCaps, crop, sink, nullptr);
    {
        std::lock_guard lock(m.Mutex);
        m.ChainIn = scale;
        m.ScaleCaps = scaleCaps;
        m.Crop = crop;
        m.Sink = sink;
    }

    // Until a fit is known, the chain fixes the pixel format but not the size; ApplyFit replaces
    // both settings with exact sizes.
    TCapsPtr bgr(gst_caps_from_string("video/x-raw,format=BGR"));
    g_object_set(scaleCaps, "caps", bgr.get(), nullptr);
    gst_app_sink_set_caps(GST_APP_SINK(sink), bgr.get());
    SetGrabberTiming(sink, realTime, dropLate);
    g_object_set(sink, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &TMediaGraph::TImpl::OnNewSample;
    // The callbacks receive a plain pointer to TImpl. It stays valid because the destructor calls
    // TearDown, which stops the pipeline before impl_ is destroyed.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &m, nullptr);
    if (!gst_element_link_many(scale, convert, scaleCaps, crop, sink, nullptr))
        throw EMediaError("Řetězec převodu obrazu nelze sestavit.");

    GstPad* pad = gst_element_get_static_pad(scale, "sink");
    // Watches the events entering the scaler, so OnChainCaps sees the real size of the source
    // whichever way the source was linked.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &TMediaGraph::TImpl::OnChainCaps, &m, nullptr);
    gst_object_unref(pad);
}

// Links the first source pad of a device (or of the filter after it) by the
// pads' templates only: a closed device cannot say yet which of its types it
// will really deliver; negotiation tells, as a clear error.
bool LinkDevice(GstElement* device, GstElement* next) {
    GstPad* srcPad = nullptr;
    GstIterator* it = gst_element_iterate_src_pads(device);
    GValue item = G_VALUE_INIT;
    // g_value_dup_object takes a reference of its own, so the pad outlives the iterator and is
    // released below.
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) srcPad = GST_PAD(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
    // With no source pad yet, the plain link is used, which can also wait for a pad to appear.
    if (srcPad == nullptr) return gst_element_link(device, next);  // pads that appear later
    GstPad* sinkPad = gst_element_get_static_pad(next, "sink");
    const bool ok = gst_pad_link_full(srcPad, sinkPad, GST_PAD_LINK_CHECK_TEMPLATE_CAPS) == GST_PAD_LINK_OK;
    gst_object_unref(sinkPad);
    gst_object_unref(srcPad);
    return ok;
}

void SetNames(TMediaGraph::TImpl& m, const std::string& source, const std::string& type) {
    std::lock_guard lock(m.Mutex);
    m.SourceName = source;
    m.TypeDescription = type;
}

// The handler is installed before elements are added or change state, so that no error of theirs
// is missed. It runs in the thread that posts the message.
void WatchBus(TMediaGraph::TImpl& m) {
    GstBus* bus = gst_element_get_bus(m.Pipeline);
    gst_bus_set_sync_handler(bus, &TMediaGraph::TImpl::OnBusSync, &m, nullptr);
    gst_object_unref(bus);
}

}  // namespace

// The setting is stored for the next BuildFile and applied at once to a file that is already
// built. It does not affect a camera, whose chain is always built to drop late frames in live
// playback.
void TMediaGraph::SetKeepEveryFrame(bool keep) {
    keepEveryFrame_ = keep;
    GstElement* sink;
    {
        std::lock_guard lock(impl_->Mutex);
        // The reference keeps the grabber alive while its properties are set outside the lock.
        sink = isFile_ && impl_->Sink != nullptr ? GST_ELEMENT(gst_object_ref(impl_->Sink)) : nullptr;
    }
    if (sink == nullptr) return;
    SetGrabberTiming(sink, realTime_, !keep);
    gst_object_unref(sink);
}

// Builds the graph for a file and waits until the first frame is decoded, so a file that cannot be
// played fails here and not in Run. On failure no graph is left behind.
void TMediaGraph::BuildFile(const std::string& path, int timeoutMs) {
    TearDown();
    TImpl& m = *impl_;
    try {
        m.Pipeline = gst_pipeline_new("file");
        SetNames(m, path, "");
        WatchBus(m);
        GstElement* src = MakeElement("filesrc", "source");
        g_object_set(src, "location", path.c_str(), nullptr);
        GstElement* decode = MakeElement("decodebin", "decoder");
        gst_bin_add_many(GST_BIN(m.Pipeline), src, decode, nullptr);
        BuildChain(m, realTime_, !keepEveryFrame_);
        if (!gst_element_link(src, decode)) throw EMediaError("Soubor " + path + " nelze otevřít.");
        // decodebin creates its output pads only after it has looked into the file, so the link to
        // the chain is made later, in OnPadAdded.
        g_signal_connect(decode, "pad-added", G_CALLBACK(&TImpl::OnPadAdded), &m);
        g_signal_connect(decode, "no-more-pads", G_CALLBACK(&TImpl::OnNoMorePads), &m);
        // Has to be set before the wait, because ErrorText chooses between the wording for files
        // and for devices by it.
        isFile_ = true;
        delivered_ = 0;
        SetStateAndWait(GST_STATE_PAUSED, timeoutMs, "Video nelze spustit: ");
        if (OutputDescription().empty())
            throw EMediaError("Soubor " + path + " neobsahuje obraz, který by šlo přehrát.");
        state_ = TGraphState::Stopped;
    } catch (...) {
        TearDown();
        throw;
    }
}

// Builds the graph for a camera and opens the device without starting to capture; Run does that.
// isFile_ stays false as TearDown left it, so errors speak of a device.
void TMediaGraph::BuildCapture(const TCaptureDevice& device, const TMediaType& type) {
    TearDown();
    TImpl& m = *impl_;
    try {
        const TFrameFit fit = FitFrame(type.Width, type.Height);
        if (!fit.Ok()) throw EMediaError("Formát " + type.Description + " je příliš malý.");
        m.Pipeline = gst_pipeline_new("capture");
        SetNames(m, device.FriendlyName(), type.Description);
        WatchBus(m);
        GstElement* src = device.CreateElement();
        if (src == nullptr) throw EMediaError("Zařízení " + m.SourceName + " nelze otevřít.");
        gst_bin_add(GST_BIN(m.Pipeline), src);
        TCapsPtr caps(gst_caps_from_string(type.Caps.c_str()));
        if (!caps) throw EMediaError("Formát " + type.Description + " nelze použít.");
        GstElement* typeFilter = MakeElement("capsfilter", "media-type");
        g_object_set(typeFilter, "caps", caps.get(), nullptr);
        gst_bin_add(GST_BIN(m.Pipeline), typeFilter);
        BuildChain(m, realTime_, true);
        // A closed device promises every type of its kind; whether it delivers the
        // chosen one shows in negotiation, as a clear error.
        if (!LinkDevice(src, typeFilter)) throw EMediaError("Zařízení " + m.SourceName + " nelze připojit.");
        // Raw video goes straight into the chain, and VideoLinked is set by hand because no
        // decoder will report a pad. Other types, such as MJPEG, pass through decodebin, and
        // OnPadAdded makes the last link.
        if (type.Caps.rfind("video/x-raw", 0) == 0) {
            if (!LinkDevice(typeFilter, m.ChainIn)) throw EMediaError("Zařízení " + m.SourceName + " nelze připojit.");
            std::lock_guard lock(m.Mutex);
            m.VideoLinked = true;
        } else {
            GstElement* decode = MakeElement("decodebin", "decoder");
            gst_bin_add(GST_BIN(m.Pipeline), decode);
            if (!LinkDevice(typeFilter, decode)) throw EMediaError("Zařízení " + m.SourceName + " nelze připojit.");
            g_signal_connect(decode, "pad-added", G_CALLBACK(&TImpl::OnPadAdded), &m);
        }
        // Uses the size of the chosen type, so OutputDescription has an answer before the camera
        // delivers anything.
        m.ApplyFit(fit);
        delivered_ = 0;
        // Opening the device happens in READY; a device that is gone fails here.
        SetStateAndWait(GST_STATE_READY, 5000, "Zařízení nelze otevřít: ");
        state_ = TGraphState::Stopped;
    } catch (...) {
        TearDown();
        throw;
    }
}

// Checks that the device can be opened and closes it again. The graph that remains is an empty
// pipeline without a grabber: it counts as stopped, delivers no frames and has an empty
// OutputDescription.
void TMediaGraph::BuildPrepared(const TCaptureDevice& device) {
    TearDown();
    GstElement* src = device.CreateElement();
    if (src == nullptr) throw EMediaError("Zařízení " + device.FriendlyName() + " nelze otevřít.");
    // No bin adopts this element, so its floating reference is turned into a real one that can be
    // released below.
    gst_object_ref_sink(src);
    const GstStateChangeReturn r = gst_element_set_state(src, GST_STATE_READY);
    // An element must be back in the NULL state before its last reference is dropped, and this
    // also closes the device.
    gst_element_set_state(src, GST_STATE_NULL);
    gst_object_unref(src);
    if (r == GST_STATE_CHANGE_FAILURE) throw EMediaError("Zařízení " + device.FriendlyName() + " nelze otevřít.");
    impl_->Pipeline = gst_pipeline_new("prepared");
    SetNames(*impl_, device.FriendlyName(), "");
    WatchBus(*impl_);
    state_ = TGraphState::Stopped;
}

// Builds the user's text after the prefix in what: first this layer's own errors word for word,
// then failed negotiation, recognised by the debug text, then other GStreamer errors. It reads
// isFile_ and the names, so it has to run before TearDown.
std::string TMediaGraph::ErrorText(void* message, const char* what) const {
    auto* msg = static_cast<GstMessage*>(message);
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    std::string text = what;
    if (err != nullptr && err->domain == OwnErrorDomain()) {
        text += err->message;
    } else if (debug != nullptr && std::strstr(debug, "not-negotiated") != nullptr) {
        if (isFile_)
            text += "obraz souboru " + impl_->SourceName + " nelze převést na 24bitové RGB.";
        else
            text += "zařízení " + impl_->SourceName + " nepřijalo zvolený formát (" + impl_->TypeDescription + ").";
    } else if (err != nullptr) {
        // The user's words first; GStreamer's own text and code under them,
        // for whoever looks into it.
        text += WhatWentWrong(*err, isFile_, impl_->SourceName);
        text += "\nPodrobnosti: ";
        text += err->message;
        text += HexCode(err->code);
    } else {
        text += "neznámá chyba" + HexCode(0);
    }
    if (err) g_error_free(err);
    g_free(debug);
    return text;
}

// Asks for a state and waits until it is reached, fails or runs out of time. Each failure tears
// the graph down before it throws, so afterwards State gives NoGraph. FirstError stays set until
// TearDown, so an error from earlier playback also ends the next change of state here.
void TMediaGraph::SetStateAndWait(int state, int timeoutMs, const char* what) {
    TImpl& m = *impl_;
    if (m.Pipeline == nullptr) return;
    const auto target = static_cast<GstState>(state);
    GstStateChangeReturn r = gst_element_set_state(m.Pipeline, target);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        GstMessage* error = nullptr;
        {
            std::lock_guard lock(m.Mutex);
            if (m.FirstError != nullptr) error = gst_message_ref(m.FirstError);
        }
        if (error != nullptr) {
            const std::string text = ErrorText(error, what);
            gst_message_unref(error);
            TearDown();
            throw EMediaError(text);
        }
        // NO_PREROLL counts as success: a live source does not produce a frame while paused, so
        // there is no first frame to wait for. ASYNC matches neither test and keeps the loop
        // waiting.
        if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL) return;
        if (r == GST_STATE_CHANGE_FAILURE) {
            // The element that failed posts its reason from its own thread; give it a moment.
            const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            bool posted = false;
            while (!posted && std::chrono::steady_clock::now() < grace) {
                // Sleeps before taking the lock, because OnBusSync needs that lock to store the
                // error being waited for.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard lock(m.Mutex);
                posted = m.FirstError != nullptr;
            }
            // Goes back to the top of the loop, where the stored error becomes the exception's
            // text. After two seconds without one, the general sentence below is used.
            if (posted) continue;
            TearDown();
            throw EMediaError(std::string(what) + "stav grafu nelze změnit.");
        }
        // Checked after the result, so a change that completes just past the deadline still counts
        // as success.
        if (std::chrono::steady_clock::now() > deadline) {
            TearDown();
            throw EMediaError(std::string(what) + "zdroj videa neodpověděl do " + std::to_string(timeoutMs / 1000) +
                              " s.");
        }
        // The pump gets a turn between waits of at most 10 ms. It must leave this graph in place,
        // because the loop goes on with the same pipeline.
        if (pump_) pump_();
        r = gst_element_get_state(m.Pipeline, nullptr, nullptr, 10 * GST_MSECOND);
    }
}

// Does nothing without a graph. If the wait throws, state_ is not set to Running; the same pattern
// holds for Pause and Stop.
void TMediaGraph::Run() {
    if (impl_->Pipeline == nullptr) return;
    SetStateAndWait(GST_STATE_PLAYING, 10000, "Video nelze spustit: ");
    state_ = TGraphState::Running;
}

void TMediaGraph::Pause() {
    if (impl_->Pipeline == nullptr) return;
    SetStateAndWait(GST_STATE_PAUSED, 10000, "Video nelze pozastavit: ");
    state_ = TGraphState::Paused;
}

void TMediaGraph::Stop() {
    if (impl_->Pipeline == nullptr) return;
    // A file keeps its place (paused); a camera stops capturing (ready).
    SetStateAndWait(isFile_ ? GST_STATE_PAUSED : GST_STATE_READY, 10000, "Video nelze zastavit: ");
    state_ = TGraphState::Stopped;
}

// Applies to files only. The flushing seek discards what is still in the pipeline and also ends
// the end-of-stream condition, so the file can play again. Frame numbers are not reset here and
// continue from the last one.
void TMediaGraph::Rewind() {
    if (impl_->Pipeline == nullptr || !isFile_) return;
    gst_element_seek_simple(impl_->Pipeline, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
    atEnd_ = false;
}

TGraphState TMediaGraph::State() const { return impl_->Pipeline == nullptr ? TGraphState::NoGraph : state_; }

// Describes the frames the sink receives, after fitting. It is empty when there is no grabber, or
// when neither negotiated capabilities nor a valid fit exist; BuildFile takes that as a file
// without a picture.
std::string TMediaGraph::OutputDescription() const {
    TImpl& m = *impl_;
    if (m.Sink == nullptr) return "";
    GstPad* pad = gst_element_get_static_pad(m.Sink, "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    // Nothing has been negotiated yet, as with a camera that is open but not running, so the
    // description is made from the planned fit.
    if (caps == nullptr) {
        TFrameFit fit;
        {
            std::lock_guard lock(m.Mutex);
            fit = m.Fit;
        }
        if (!fit.Ok()) return "";
        caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, fit.Width,
                                   "height", G_TYPE_INT, fit.Height, nullptr);
    }
    std::string text;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0, h = 0;
    if (s != nullptr && gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h))
        text = Describe(s, w, h);
    gst_caps_unref(caps);
    return text;
}

// Returns at once, with nothing if no error or end of stream is waiting. An error taken here is
// still held in FirstError, so the graph has to be rebuilt before it can change state again.
std::optional<TMediaEvent> TMediaGraph::PopEvent() {
    if (impl_->Pipeline == nullptr) return std::nullopt;
    GstBus* bus = gst_element_get_bus(impl_->Pipeline);
    GstMessage* msg = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    gst_object_unref(bus);
    return TakeEvent(msg);
}

// Blocks the calling thread for up to timeoutMs without calling the pump, unlike SetStateAndWait.
std::optional<TMediaEvent> TMediaGraph::WaitEvent(int timeoutMs) {
    if (impl_->Pipeline == nullptr) return std::nullopt;
    GstBus* bus = gst_element_get_bus(impl_->Pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    gst_object_unref(bus);
    return TakeEvent(msg);
}

// Takes ownership of the message and releases it; null means that none came. An end of stream sets
// atEnd_, which Rewind and TearDown clear.
std::optional<TMediaEvent> TMediaGraph::TakeEvent(void* message) {
    auto* msg = static_cast<GstMessage*>(message);
    if (msg == nullptr) return std::nullopt;
    TMediaEvent event;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
        atEnd_ = true;
        event = TMediaEvent{TMediaEvent::EndOfStream, ""};
    } else {
        event = TMediaEvent{TMediaEvent::Error, ErrorText(msg, "Video se zastavilo: ")};
    }
    gst_message_unref(msg);
    return event;
}

// Gives seconds from the start, or -1 when there is no graph or the pipeline cannot tell; Duration
// follows the same rule.
double TMediaGraph::Position() const {
    gint64 pos = 0;
    if (impl_->Pipeline == nullptr || !gst_element_query_position(impl_->Pipeline, GST_FORMAT_TIME, &pos)) return -1;
    return static_cast<double>(pos) / GST_SECOND;
}

double TMediaGraph::Duration() const {
    gint64 dur = 0;
    if (impl_->Pipeline == nullptr || !gst_element_query_duration(impl_->Pipeline, GST_FORMAT_TIME, &dur)) return -1;
    return static_cast<double>(dur) / GST_SECOND;
}

}  // namespace poloha
