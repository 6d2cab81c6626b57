// The program's nine windows, created once at start in a fixed order and kept
// to the end. Until a window is created its pointer is null, and every handler
// that touches another window first checks that it exists.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace poloha {
class IDeviceProvider;
class ICursor;
}  // namespace poloha

namespace poloha::ui {

class TMainWindow;
class TOptions;
class TPreview;
class TProgress;
class TEdit;
class TPropertiesForm;
class TOsetreniVyjimek;
class TTransform;
class THistogram;

struct TForms {
    TMainWindow* MainWindow = nullptr;
    TOptions* Options = nullptr;
    TPreview* Preview = nullptr;
    TProgress* Progress = nullptr;
    TEdit* Edit = nullptr;
    TPropertiesForm* PropertiesForm = nullptr;
    TOsetreniVyjimek* OsetreniVyjimek = nullptr;
    TTransform* Transform = nullptr;
    THistogram* Histogram = nullptr;
};

// What the command line and the tests choose for one run of the program.
struct TProgramOptions {
    // --video FILE: the file becomes the source, as if chosen in "Nastavení".
    std::string Video;
    // --play: "Hrát" once the main window is shown.
    bool Play = false;
    // --record FILE: "Nahrávat" into that file from the start.
    std::string Record;
    // --stream ADDRESS: "Vysílat" to that address (for this run; the stored
    // address stays).
    std::string Stream;
    // The capture devices; null takes the system's device monitor.
    std::function<std::unique_ptr<IDeviceProvider>()> Devices;
    // The cursor the pointer steps move; null takes the X display's real
    // pointer when there is one, else a virtual cursor.
    ICursor* Cursor = nullptr;
};

}  // namespace poloha::ui
