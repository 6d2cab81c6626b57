// Shows that the test programs' leak suppression is narrow: this program
// loads GStreamer and its libav plugin (when installed) as the video tests do,
// under the same LeakSanitizer settings, and with "leak" loses one block of
// its own through GLib, as a fault in our video code would. LeakSanitizer must
// pass the clean run and report the lost block with this program's frame.
#include <gst/gst.h>

#include <cstring>

#include "support/LeakSuppressions.h"

namespace {

__attribute__((noinline)) void LoseOneBlockOfOurs() {
    void* volatile block = g_malloc(4096);
    std::memset(block, 1, 4096);
    block = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    // Loading the plugin grows GLib's name table past its first block.
    if (GstPlugin* libav = gst_plugin_load_by_name("libav")) gst_object_unref(libav);
    if (argc > 1 && std::strcmp(argv[1], "leak") == 0) LoseOneBlockOfOurs();
    return 0;
}
