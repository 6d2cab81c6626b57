// The video source behind the dialog "Nastavení" and the buttons "Hrát",
// "Pozastavit" and "Stop": the capture device list, the resolution list of the
// chosen device, and StartVideo / StopVideo / SetFrameSize with play, pause
// and stop. No toolkit: the desktop program fills IVideoHost (wait window,
// message boxes, preview) and shows the lists; the headless runner drives it
// directly.
//
// Every operation runs on the UI thread. Frames arrive on GStreamer's
// streaming thread and go to the frame run (TCore::SampleGrabber1Buffer).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Core.h"
#include "video/MediaGraph.h"

namespace poloha {

// What the video source needs of the desktop program. Every call is made on
// the UI thread except MediaEventPending.
class IVideoHost {
public:
    virtual ~IVideoHost() = default;
    // The wait window "Prosím čekejte..." ("Spouštím video..."), shown without blocking.
    virtual void ShowWaitWindow() {}
    virtual void CloseWaitWindow() {}
    // Processes the UI thread's pending events once.
    virtual void ProcessPendingEvents() {}
    // A modal message box titled with the application title.
    virtual void ShowMessage(const std::string& text) = 0;
    // The preview window's outer size in pixels (the engine's preview
    // surface has been given it already).
    virtual void SetPreviewOuterSize(int /*width*/, int /*height*/) {}
    // Applies "Zobrazit náhled" once, as its click handler does.
    virtual void ApplyShowPreview() {}
    // Any thread, must not block: the graph has an error or reached its end;
    // call TVideoOptions::ProcessMediaEvents on the UI thread soon.
    virtual void MediaEventPending() {}
    // The video was stopped ("Stop") or its graph torn down (another source,
    // an error, the program's end); no frame run is under way.
    virtual void VideoStopped() {}
};

// Where a graph takes its frames from: the values StartVideo reads.
struct TVideoSource {
    bool Camera = true;  // SourceType
    int Device = 0;      // DeviceIndex
    int Resolution = 0;  // ResolutionIndex
    std::string File;    // the dialog's file line
};

// The video as it was when the dialog opened, so that "Storno" can bring it back.
struct TVideoSnapshot {
    TGraphState State = TGraphState::NoGraph;
    std::optional<TVideoSource> Source;  // what the graph was built from (none: no graph, or a prepared device)
    std::uint64_t Generation = 0;
};

// "Kamera" chosen with no capture device: the message says how to play a file instead.
inline constexpr const char* kNoCameraMessage =
    "Není k dispozici žádné digitalizační zařízení. Video ze souboru přehrajete takto: \"Zdroj videa\", volba "
    "\"Soubor\", soubor vybraný tlačítkem \"Otevřít...\" a \"Ok\".";

class TVideoOptions : private IFrameSink {
public:
    // Takes the capture device list once.
    TVideoOptions(TCore& engine, IVideoHost& host,
                  std::unique_ptr<IDeviceProvider> devices = MakeSystemDeviceProvider());
    ~TVideoOptions() override;
    TVideoOptions(const TVideoOptions&) = delete;
    TVideoOptions& operator=(const TVideoOptions&) = delete;

    // Values of the main window and the dialog.
    bool SourceType = true;                     // true "Kamera", false "Soubor"
    std::string SourceFilename = "MP2001.avi";  // the dialog's file line
    int DeviceIndex = 0;
    int ResolutionIndex = 0;
    // "Opakovat": a file that reaches its end plays again from its start.
    bool Loop = false;

    // Friendly names of the capture device list, in its order.
    std::vector<std::string> DeviceNames() const;
    // Descriptions of the media types of the device last chosen (the resolution list).
    const std::vector<std::string>& ResolutionList() const { return resolutionList_; }

    // The dialog is shown: with at least one device, chooses the device at
    // DeviceIndex (ChooseDevice). Returns the entries to select in the two
    // lists (-1: none).
    std::pair<int, int> FormShow();
    // Another device chosen in the list (-1: none): stops the video, prepares
    // the device (a graph holding it, unconnected) and refills the resolution
    // list. Returns the entry to select: ResolutionIndex, or -1 past the end.
    int ChooseDevice(int index);
    // "Ok": takes the selections (-1 keeps the old index) and the source type,
    // then StartVideo. Throws what StartVideo throws.
    void Accept(int deviceSelection, int resolutionSelection, bool camera);
    // The dialog opens: how the video is now.
    TVideoSnapshot Snapshot() const;
    // "Storno": when the dialog changed the graph (opening it prepared a
    // device, or a failed "Ok" tore it down), the video of the snapshot is
    // built again from the same source and brought back to its state
    // (running, paused or stopped), with the values it was built from; with
    // no such video, no graph is left. A graph the dialog did not touch is
    // left alone. Throws what StartVideo throws.
    void Restore(const TVideoSnapshot& before);

    // Builds the graph for the chosen source and runs it; frame runs on.
    // Throws EMediaError or EConvertError; afterwards there is no graph,
    // frame runs stay off and the frame size and preview are as before.
    void StartVideo();
    // Frame runs off, waits for the one in progress, tears the graph down.
    void StopVideo();
    // The frame size of the detection context and the preview's outer size
    // (its drawing surface, and through the host its window). Call only while
    // frame runs are off.
    void SetFrameSize(int width, int height);

    void Play();   // "Hrát"
    void Pause();  // "Pozastavit"
    void Stop();   // "Stop"
    TGraphState State() const { return graph_.State(); }

    // UI thread, after MediaEventPending: an error stops the video (no graph)
    // and is shown once; the end of a file plays it again from its start with
    // Loop, else leaves the graph running without frames.
    void ProcessMediaEvents();

    // The main window closes: the video is stopped and the device list released.
    void Close();

    // True (default): frames keep the video's clock and late ones are dropped.
    // False: every frame as fast as the frame run takes it, none dropped.
    void SetRealTime(bool realTime);
    // A file's every frame, late or not (TMediaGraph::SetKeepEveryFrame).
    void SetKeepEveryFrame(bool keep) { graph_.SetKeepEveryFrame(keep); }

    // Every delivered frame, on the streaming thread, before the frame run
    // (the renderer; the runner's bookkeeping), and after it. Set them before
    // the first graph is built.
    std::function<void(std::int64_t index, double time, const std::uint8_t* bgr, int width, int height)> OnFrame;
    std::function<void(std::int64_t index)> AfterFrame;

    TMediaGraph& Graph() { return graph_; }
    // Frames not handed to the frame run because their size was not the one
    // the video started with.
    std::int64_t FramesSkipped() const { return skipped_.load(); }

    // The frame size written in a media-type description: the last blank-
    // separated word before the first ",", width before its first "X", height
    // the at most 10 characters after it. EConvertError
    // "'%s' is not a valid integer value" when either does not convert.
    static std::pair<int, int> ReadFrameSize(const std::string& description);

private:
    void Frame(std::int64_t index, double time, const std::uint8_t* bgr, std::int32_t length, int width,
               int height) override;
    TVideoSource CurrentSource() const { return {SourceType, DeviceIndex, ResolutionIndex, SourceFilename}; }
    void StartVideoInner(const TVideoSource& source);
    void StopVideoInner();

    TCore& engine_;
    IVideoHost& host_;
    std::vector<std::shared_ptr<TCaptureDevice>> devices_;
    std::vector<std::string> resolutionList_;
    TMediaGraph graph_;
    bool realTime_ = true;
    std::optional<TVideoSource> builtFrom_;  // the source of the graph StartVideo built
    std::uint64_t generation_ = 0;           // counts the graphs torn down
    class TOperation;
    bool inOperation_ = false;     // a UI operation is under way (its waits pump events)
    bool eventsDeferred_ = false;  // ProcessMediaEvents came during one
    std::atomic<int> expectedWidth_{0}, expectedHeight_{0};
    std::atomic<std::int64_t> skipped_{0};
};

}  // namespace poloha
