// The video source on GStreamer: the capture device list, a device's media
// types, and the graph that delivers every frame to the frame run.
//
// A graph is one GStreamer pipeline: a device element (with a capsfilter for
// the chosen media type, and a decoder where the type is compressed) or a file
// through decodebin, then the chain that makes every source fit the engine's
// image buffer and order, ending in the sample grabber:
//
//   ... ! videoscale ! videoconvert ! capsfilter (BGR, scaled size)
//       ! videocrop (width to a multiple of 4) ! videoflip (vertical)
//       ! appsink (video/x-raw,format=BGR, delivered size)
//
// Frames reach the frame sink as 24-bit BGR, rows without padding, the bottom
// row of the picture first, on GStreamer's streaming thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Errors.h"

typedef struct _GstElement GstElement;

namespace poloha {

// A failure of the media framework or of a video source, with the text the user is shown.
class EMediaError : public EPolohaError {
public:
    using EPolohaError::EPolohaError;
};

// Initialises GStreamer once per process.
void InitMedia();

// One media type a capture device offers: one format at one frame size.
struct TMediaType {
    std::string Description;  // "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 640X480, 16 bits"
    std::string Caps;         // fixed caps for the capsfilter after the device
    int Width = 0;
    int Height = 0;
};

// A capture device of the device list: its friendly name and an opaque handle
// that makes its source element.
class TCaptureDevice {
public:
    virtual ~TCaptureDevice() = default;
    virtual std::string FriendlyName() const = 0;
    // Everything the device offers, in its own order, as GStreamer caps text.
    virtual std::string CapsText() const = 0;
    // A new source element for the device (a floating reference), or null.
    virtual GstElement* CreateElement() const = 0;
};

// Where the device list comes from; tests put devices of their own here.
class IDeviceProvider {
public:
    virtual ~IDeviceProvider() = default;
    virtual std::vector<std::shared_ptr<TCaptureDevice>> Devices() = 0;
};

// The system's video capture devices (GstDeviceMonitor, class "Video/Source").
std::unique_ptr<IDeviceProvider> MakeSystemDeviceProvider();

// A live test camera: videotestsrc offering the given caps. When produced is
// given, the camera really delivers only those, so that a type it offers but
// cannot deliver fails in negotiation, as a real device's can. Fail() makes its
// running element report a read error, as an unplugged camera does.
class TTestCamera : public TCaptureDevice {
public:
    TTestCamera(std::string name, std::string caps, std::string produced = "");
    ~TTestCamera() override;
    std::string FriendlyName() const override { return name_; }
    std::string CapsText() const override { return caps_; }
    GstElement* CreateElement() const override;
    void Fail();

private:
    std::string name_, caps_, produced_;
    mutable std::mutex mutex_;
    mutable GstElement* last_ = nullptr;  // weak: the element made last
};

class TFixedDeviceProvider : public IDeviceProvider {
public:
    explicit TFixedDeviceProvider(std::vector<std::shared_ptr<TCaptureDevice>> devices) : devices_(std::move(devices)) {}
    std::vector<std::shared_ptr<TCaptureDevice>> Devices() override { return devices_; }

private:
    std::vector<std::shared_ptr<TCaptureDevice>> devices_;
};

// The media types of a device's caps, in order: one entry per format and frame
// size (lists expanded, ranges by the common sizes they contain and their
// largest size), each once.
std::vector<TMediaType> MediaTypesOf(const std::string& capsText);

// The description of one fixed video caps text (empty when it is not video).
std::string DescribeMediaType(const std::string& capsText);

// How a frame of the source's size is made to fit the image buffer: scaled
// down to at most 1024 x 768 keeping its aspect ratio, then cropped to a width
// that is a multiple of 4 (the crop split between the two sides).
struct TFrameFit {
    int ScaledWidth = 0, ScaledHeight = 0;
    int CropLeft = 0, CropRight = 0;
    int Width = 0, Height = 0;  // delivered
    bool Ok() const { return Width >= 4 && Height >= 1; }
};
TFrameFit FitFrame(int width, int height);

enum class TGraphState { NoGraph, Stopped, Paused, Running };

// What the graph reports from its bus.
struct TMediaEvent {
    enum TKind { EndOfStream, Error } Kind = Error;
    std::string Text;  // for errors: the complete message for the user
};

// Receives every delivered frame on the streaming thread.
class IFrameSink {
public:
    virtual ~IFrameSink() = default;
    // index counts the frames of this graph from 0; time is the frame's
    // presentation time in seconds; bgr holds height rows of 3 x width bytes.
    virtual void Frame(std::int64_t index, double time, const std::uint8_t* bgr, std::int32_t length, int width,
                       int height) = 0;
};

class TMediaGraph {
public:
    explicit TMediaGraph(IFrameSink& sink);
    ~TMediaGraph();
    TMediaGraph(const TMediaGraph&) = delete;
    TMediaGraph& operator=(const TMediaGraph&) = delete;

    // True: the grabber keeps the frames' clock (live playback). False: every
    // frame as fast as the frame run takes it, none dropped (the runner).
    void SetRealTime(bool realTime) { realTime_ = realTime; }
    // True: a file's frames keep their clock but none is dropped for being
    // late; the video falls behind while the frame run cannot keep up (every
    // frame of a file reaches a recording). A camera still drops late frames.
    // Takes effect at once, and for the graphs built later. UI thread.
    void SetKeepEveryFrame(bool keep);
    // Called while the graph waits for a state change (the UI's event pump).
    void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }
    // Called on any thread when the bus has a message; must not block nor
    // call into the graph. None is under way once TearDown has returned.
    void SetNotify(std::function<void()> notify);

    // Build a graph (tearing down the old one). The graph is stopped afterwards.
    // A file graph is prerolled, so that its delivered size is known.
    void BuildFile(const std::string& path, int timeoutMs = 20000);
    void BuildCapture(const TCaptureDevice& device, const TMediaType& type);
    // The device's element made and checked, nothing connected: running it delivers nothing.
    void BuildPrepared(const TCaptureDevice& device);

    void Run();
    void Pause();
    void Stop();      // keeps the graph; a file keeps its position
    void TearDown();  // no graph afterwards

    TGraphState State() const;
    bool IsFile() const { return isFile_; }
    bool AtEnd() const { return atEnd_; }
    // A file graph that reached its end plays again from the start.
    void Rewind();

    // The description of the grabber's output type: the size actually delivered
    // ("Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits"),
    // or empty when it is not known yet.
    std::string OutputDescription() const;

    // Bus messages, on the UI thread: the next error or end of stream.
    std::optional<TMediaEvent> PopEvent();
    // Waits up to timeoutMs for one.
    std::optional<TMediaEvent> WaitEvent(int timeoutMs);

    std::int64_t FramesDelivered() const { return delivered_.load(); }
    // When the frame being delivered reached the grabber (GetMicroseconds):
    // read it on the streaming thread, inside IFrameSink::Frame.
    std::int64_t ArrivalMicros() const { return arrival_; }
    // Position and length of the source in seconds (negative when unknown).
    double Position() const;
    double Duration() const;

    struct TImpl;

private:
    void SetStateAndWait(int state, int timeoutMs, const char* what);
    std::string ErrorText(void* message, const char* what) const;
    // The event of an error or end-of-stream message (which it releases).
    std::optional<TMediaEvent> TakeEvent(void* message);

    IFrameSink& sink_;
    std::unique_ptr<TImpl> impl_;
    bool realTime_ = true;
    bool keepEveryFrame_ = false;
    bool isFile_ = false;
    bool atEnd_ = false;
    TGraphState state_ = TGraphState::NoGraph;
    std::function<void()> pump_;
    std::atomic<std::int64_t> delivered_{0};
    std::int64_t arrival_ = 0;  // under the frame lock of the streaming thread
};

}  // namespace poloha
