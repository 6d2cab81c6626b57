/*
 * Connects the media graph to the engine and the host window: it starts, pauses, stops and
 * restores the video, and hands arriving frames to the engine. UI calls enter through a
 * TOperation, and the guarded ones share StartVideoInner and StopVideoInner, which take no guard
 * themselves. Frames come the other way, on the streaming thread, through Frame(), which compares
 * their size with the expected size set at the start. Every teardown raises generation_, so a
 * snapshot can tell whether its graph still exists.
 */
#include "video/UOptions.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/TextForms.h"

namespace poloha {

// Marks a UI operation under way; a nested call from the events its waits
// process is ignored rather than run inside it. Media events that arrived
// meanwhile are announced again when the operation ends.
class TVideoOptions::TOperation {
public:
    // entered_ is read before the body sets the flag, so only the outermost operation sees false
    // there and later clears it.
    explicit TOperation(TVideoOptions& o) : o_(o), entered_(!o.inOperation_) { o_.inOperation_ = true; }
    ~TOperation() {
        if (!entered_) return;
        // Cleared before the announcement, so that a host that handles the events at once can
        // enter ProcessMediaEvents.
        o_.inOperation_ = false;
        if (o_.eventsDeferred_) {
            o_.eventsDeferred_ = false;
            o_.host_.MediaEventPending();
        }
    }
    bool Entered() const { return entered_; }

private:
    TVideoOptions& o_;
    bool entered_;
};

TVideoOptions::TVideoOptions(TCore& engine, IVideoHost& host, std::unique_ptr<IDeviceProvider> devices)
    : engine_(engine), host_(host), graph_(*this) {
    // The list is read once; the provider is not kept, and later calls work on this list.
    if (devices) devices_ = devices->Devices();
    graph_.SetPump([this] { host_.ProcessPendingEvents(); });
    graph_.SetNotify([this] { host_.MediaEventPending(); });
}

// Frames and bus messages call back into this object, so the graph is torn down while all members
// still exist. The host must outlive this object, as it may be told of the stop here.
TVideoOptions::~TVideoOptions() { StopVideoInner(); }

std::vector<std::string> TVideoOptions::DeviceNames() const {
    std::vector<std::string> names;
    for (const auto& d : devices_) names.push_back(d->FriendlyName());
    return names;
}

void TVideoOptions::SetRealTime(bool realTime) {
    realTime_ = realTime;
    graph_.SetRealTime(realTime);
}

// Returns the device and resolution to preselect, -1 for none. A stored device index outside the
// list becomes -1, and ChooseDevice then only stops the video.
std::pair<int, int> TVideoOptions::FormShow() {
    if (devices_.empty()) return {-1, -1};
    const int device = DeviceIndex >= 0 && DeviceIndex < static_cast<int>(devices_.size()) ? DeviceIndex : -1;
    return {device, ChooseDevice(device)};
}

int TVideoOptions::ChooseDevice(int index) {
    TOperation op(*this);
    if (!op.Entered()) return -1;
    StopVideoInner();
    if (index < 0 || index >= static_cast<int>(devices_.size())) return -1;
    const TCaptureDevice& device = *devices_[static_cast<std::size_t>(index)];
    graph_.BuildPrepared(device);  // a device that cannot be opened throws; the list stays
    resolutionList_.clear();
    for (const TMediaType& t : MediaTypesOf(device.CapsText())) resolutionList_.push_back(t.Description);
    return ResolutionIndex >= 0 && ResolutionIndex < static_cast<int>(resolutionList_.size()) ? ResolutionIndex : -1;
}

// A negative selection means nothing was chosen and keeps the stored index.
void TVideoOptions::Accept(int deviceSelection, int resolutionSelection, bool camera) {
    if (deviceSelection >= 0) DeviceIndex = deviceSelection;
    if (resolutionSelection >= 0) ResolutionIndex = resolutionSelection;
    SourceType = camera;
    StartVideo();
}

// Takes the last word before the first comma: "... VideoInfo RGB 640X480, 24 bits" gives
// "640X480", then 640 and 480. Without an X the whole word is read as the width and the height
// text is empty.
std::pair<int, int> TVideoOptions::ReadFrameSize(const std::string& description) {
    std::string text = description.substr(0, description.find(','));
    const std::size_t blank = text.rfind(' ');
    const std::string word = blank == std::string::npos ? text : text.substr(blank + 1);
    const std::size_t x = word.find('X');
    const std::string heightText = x == std::string::npos ? std::string() : word.substr(x + 1, 10);
    const std::string widthText = x == std::string::npos ? word : word.substr(0, x);
    const int height = StrToInt(heightText);
    const int width = StrToInt(widthText);
    return {width, height};
}

TVideoSnapshot TVideoOptions::Snapshot() const { return {graph_.State(), builtFrom_, generation_}; }

// An equal generation means nothing was torn down since the snapshot, so the video is left alone.
// If it was taken at 5 and ChooseDevice raised it to 6, the old source is built again.
void TVideoOptions::Restore(const TVideoSnapshot& before) {
    TOperation op(*this);
    if (!op.Entered() || before.Generation == generation_) return;
    StopVideoInner();  // the device the dialog prepared delivers nothing
    if (before.State == TGraphState::NoGraph || !before.Source) return;
    const TVideoSource& source = *before.Source;
    SourceType = source.Camera;
    DeviceIndex = source.Device;
    ResolutionIndex = source.Resolution;
    StartVideoInner(source);
    // StartVideoInner leaves the graph running, so only the paused and stopped states need a
    // further step.
    if (before.State == TGraphState::Paused) {
        graph_.Pause();
    } else if (before.State == TGraphState::Stopped) {
        engine_.StopProcessingAndWait();
        graph_.Stop();
    }
}

void TVideoOptions::StartVideo() {
    TOperation op(*this);
    if (!op.Entered()) return;
    StartVideoInner(CurrentSource());
}

void TVideoOptions::StartVideoInner(const TVideoSource& source) {
    host_.ShowWaitWindow();
    // A destructor closes the window, so it also goes away when the start throws.
    struct TCloseWait {
        IVideoHost& host;
        ~TCloseWait() { host.CloseWaitWindow(); }
    } closeWait{host_};
    // Lets the wait window appear before the blocking work; guarded calls arriving from these
    // events are ignored.
    host_.ProcessPendingEvents();

    StopVideoInner();
    // A start that fails leaves the frame size and the preview as they were.
    struct TFrameSize {
        int Width, Height, OuterWidth, OuterHeight;
    } before{engine_.Detekce.FrameWidth, engine_.Detekce.FrameHeight, 0, 0};
    {
        auto canvas = engine_.Display.PreviewCanvas.Lock();
        before.OuterWidth = canvas.OuterWidth();
        before.OuterHeight = canvas.OuterHeight();
    }
    bool sized = false;
    try {
        if (source.Camera) {
            if (devices_.empty()) throw EMediaError(kNoCameraMessage);
            if (source.Device < 0 || source.Device >= static_cast<int>(devices_.size()))
                throw EMediaError("Digitalizační zařízení číslo " + std::to_string(source.Device) + " neexistuje.");
            const TCaptureDevice& device = *devices_[static_cast<std::size_t>(source.Device)];
            // Same call and order as the list ChooseDevice filled, so the resolution index points
            // to the same entry.
            const std::vector<TMediaType> types = MediaTypesOf(device.CapsText());
            if (source.Resolution < 0 || source.Resolution >= static_cast<int>(types.size()))
                throw EMediaError("Zařízení " + device.FriendlyName() + " nenabízí rozlišení číslo " +
                                  std::to_string(source.Resolution) + ".");
            graph_.BuildCapture(device, types[static_cast<std::size_t>(source.Resolution)]);
        } else {
            // With an error code the check does not throw; a path that cannot be examined is
            // reported as not found.
            std::error_code ec;
            if (!std::filesystem::exists(source.File, ec)) throw EMediaError("Soubor " + source.File + " nenalezen!");
            graph_.BuildFile(source.File);
        }
        const auto [width, height] = ReadFrameSize(graph_.OutputDescription());
        SetFrameSize(width, height);
        sized = true;
        host_.ApplyShowPreview();
        // Frame runs go on before the graph runs, so that a file's first frames
        // are not dropped.
        engine_.Processing = true;
        graph_.Run();
        // Recorded only after Run succeeded, so a snapshot never names a source that failed to
        // start.
        builtFrom_ = source;
    } catch (...) {
        StopVideoInner();
        if (sized) {
            engine_.Detekce.FrameWidth = before.Width;
            engine_.Detekce.FrameHeight = before.Height;
            expectedWidth_ = before.Width;
            expectedHeight_ = before.Height;
            engine_.Display.PreviewCanvas.SetOuterSize(before.OuterWidth, before.OuterHeight);
            host_.SetPreviewOuterSize(before.OuterWidth, before.OuterHeight);
        }
        throw;
    }
}

void TVideoOptions::StopVideoInner() {
    // Read before TearDown, after which the state is always NoGraph.
    const bool had = graph_.State() != TGraphState::NoGraph;
    engine_.StopProcessingAndWait();
    graph_.TearDown();
    builtFrom_.reset();
    ++generation_;
    if (had) host_.VideoStopped();
}

void TVideoOptions::StopVideo() {
    TOperation op(*this);
    if (!op.Entered()) return;
    StopVideoInner();
}

// The expected size is kept apart from the engine's because Frame() reads it on the streaming
// thread. A 640 x 480 picture gives an outer size of 640 x 500.
void TVideoOptions::SetFrameSize(int width, int height) {
    engine_.Detekce.FrameWidth = width;
    engine_.Detekce.FrameHeight = height;
    expectedWidth_ = width;
    expectedHeight_ = height;
    // The preview's outer size: the picture plus the window's frame and title.
    engine_.Display.PreviewCanvas.SetOuterSize(width, height + 20);
    host_.SetPreviewOuterSize(width, height + 20);
}

void TVideoOptions::Play() {
    TOperation op(*this);
    if (!op.Entered()) return;
    if (graph_.State() == TGraphState::NoGraph) StartVideoInner(CurrentSource());
    engine_.Processing = true;
    // A file that has played to its end starts again from the beginning.
    if (graph_.AtEnd()) graph_.Rewind();
    graph_.Run();
}

void TVideoOptions::Pause() {
    TOperation op(*this);
    if (!op.Entered()) return;
    graph_.Pause();
}

// Unlike StopVideo, this keeps the graph, its source and the generation, so Play can go on with
// it.
void TVideoOptions::Stop() {
    TOperation op(*this);
    if (!op.Entered()) return;
    engine_.StopProcessingAndWait();
    graph_.Stop();
    host_.VideoStopped();
}

void TVideoOptions::ProcessMediaEvents() {
    TOperation op(*this);
    if (!op.Entered()) {
        eventsDeferred_ = true;  // handled when the operation under way ends
        return;
    }
    while (auto event = graph_.PopEvent()) {
        if (event->Kind == TMediaEvent::Error) {
            // The graph is gone before the message shows, and the return skips the loop, which has
            // no graph left to ask.
            StopVideoInner();
            host_.ShowMessage(event->Text);
            return;
        }
        // The graph keeps running: the seek back starts the frames again.
        if (event->Kind == TMediaEvent::EndOfStream && Loop && graph_.IsFile() &&
            graph_.State() == TGraphState::Running)
            graph_.Rewind();
    }
}

void TVideoOptions::Close() {
    StopVideoInner();
    devices_.clear();
    resolutionList_.clear();
}

// Runs on the streaming thread. OnFrame and AfterFrame are called for every frame, even one whose
// size keeps it from the engine.
void TVideoOptions::Frame(std::int64_t index, double time, const std::uint8_t* bgr, std::int32_t length, int width,
                          int height) {
    if (OnFrame) OnFrame(index, time, bgr, width, height);
    // The steps read FrameWidth x FrameHeight pixels: a frame of another size
    // (a source that changed its size on the way) is not handed to them.
    if (width == expectedWidth_.load() && height == expectedHeight_.load()) {
        if (!realTime_) {
            // The runner drops nothing: wait for a re-run to finish.
            while (engine_.Busy() && engine_.Processing.load())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        engine_.SampleGrabber1Buffer(time, bgr, length);
    } else {
        skipped_.fetch_add(1);
    }
    if (AfterFrame) AfterFrame(index);
}

}  // namespace poloha
