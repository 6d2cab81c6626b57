// A lossy-compressed eye video: grey frames encoded through GStreamer
// (MJPEG by jpegenc, MPEG-4 Part 2 by the libav encoder) into an AVI file, as
// cameras and recorders store them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/SynthEye.h"

namespace poloha::synth {

class TCodecWriter {
public:
    // Builds the encoding pipeline; throws std::runtime_error with the cause
    // (a missing GStreamer element is named with the package that has it).
    // quantiser: MPEG-4's, as TCondition::Quantiser.
    TCodecWriter(const std::string& path, int width, int height, double fps, TCodec codec, int quantiser = 0);
    ~TCodecWriter();
    TCodecWriter(const TCodecWriter&) = delete;
    TCodecWriter& operator=(const TCodecWriter&) = delete;

    // Appends one frame given as grey values, the picture's bottom row first
    // (image row 0), width bytes a row.
    void WriteGreyFrame(const std::uint8_t* grey);

    // Ends the stream and waits until the file is complete.
    void Close();

    // Empty when the codec's elements are installed, else what is missing.
    static std::string Missing(TCodec codec);

    struct TImpl;

private:
    std::unique_ptr<TImpl> impl_;
};

// Writes a synthetic eye video of the options (uncompressed for TCodec::Raw,
// else through the codec, MPEG-4 at the quantiser) and its truth file, calling
// progress(frames done) after each frame. Throws std::runtime_error with the
// cause.
void WriteEyeVideoFile(const TSynthOptions& options, TCodec codec, const std::string& video,
                       const std::string& truth, const std::function<void(int)>& progress = {}, int quantiser = 0);

}  // namespace poloha::synth
