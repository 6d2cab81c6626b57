// State of the main window's controls that step bodies read or write. Widget
// handlers update it on the UI thread; the steps use it from the frame run's
// thread; the UI shows the texts when their version changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace poloha {

// A label or status-panel text written by the frame run. Set() reuses the
// string's storage, so a text of steady length costs no allocation per frame.
class TSharedText {
public:
    void Set(std::string_view text) {
        std::lock_guard lock(mutex_);
        if (text == text_) return;
        text_.assign(text);
        version_.fetch_add(1, std::memory_order_release);
    }
    std::string Get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::atomic<std::uint64_t> version_{0};
};

struct TUiState {
    std::atomic<bool> ShowPreview{false};   // "Zobrazit náhled"
    std::atomic<bool> ShowHistogram{false}; // "Zobrazit histogram"
    std::atomic<bool> MouseControl{false};  // "&Ovládat myš"
    std::atomic<bool> SendPosition{false};  // "Odesílat pozici"
    std::atomic<int> ComIndex{0};           // selected item of the port list: 0 = "COM1" .. 3 = "COM4"
    std::atomic<int> HistogramScale{0};     // position of the histogram's track bar, 0..100

    TSharedText CoordinatesLabel;  // "Souřadnice:" label, written by the pointer steps
    TSharedText SerialStatus;      // status panel 2, e.g. "COM3: OK"
    TSharedText DrawResult;        // label beside "Seznam metod:", written by fast drawing
    TSharedText HistogramMax;      // the histogram window's label
};

}  // namespace poloha
