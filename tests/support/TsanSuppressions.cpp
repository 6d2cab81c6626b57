// ThreadSanitizer's suppressions for the test programs that run GStreamer
// (and the desktop program's toolkit). Linked into those programs only; the
// sanitizer reads the function when the program starts.
//
// GLib and GStreamer are not built with ThreadSanitizer. They hand memory
// between their threads under GLib's futex-based locks and atomics, which the
// sanitizer cannot see, so the memory functions they call themselves (free,
// strlen, memcpy inside GStreamer and its plugins) look like races with each
// other. called_from_lib ignores only the accesses of interceptors called
// directly from those libraries; our own code's reads and writes, and every
// lock (pthread, GLib's included), are still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:liborc-0.4.so\n"
           "called_from_lib:libgstreamer-1.0.so\n"
           "called_from_lib:libgstbase-1.0.so\n"
           "called_from_lib:libgstvideo-1.0.so\n"
           "called_from_lib:libgstapp-1.0.so\n"
           "called_from_lib:libgstriff-1.0.so\n"
           "called_from_lib:libgstpbutils-1.0.so\n"
           // The plugins these graphs load, one pattern per library.
           "called_from_lib:/libgstcoreelements.so\n"
           "called_from_lib:/libgstvideotestsrc.so\n"
           "called_from_lib:/libgstvideoconvertscale.so\n"
           "called_from_lib:/libgstvideocrop.so\n"
           "called_from_lib:/libgstvideofilter.so\n"
           "called_from_lib:/libgstapp.so\n"
           "called_from_lib:/libgstavi.so\n"
           "called_from_lib:/libgstplayback.so\n"
           "called_from_lib:/libgsttypefindfunctions.so\n"
           // Qt is not built with the sanitizer either: its thread pool and
           // its event queue hand data over under QMutex and QAtomic, which
           // are futexes and atomics the sanitizer does not see.
           "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:/libqoffscreen.so\n"
           // ... and neither are the font libraries it draws text with.
           "called_from_lib:libfontconfig.so\n"
           "called_from_lib:libfreetype.so\n"
           "called_from_lib:libharfbuzz.so\n"
           // A bus message is handed from the streaming thread to the one
           // that pops it through the bus's queue, and a source's pad
           // appears on a thread of GStreamer's pool that was handed the
           // graph through GLib's queues: the last unref of the one, and the
           // first lock of the graph's mutex in the other, look unordered.
           "race:gst_message_unref\n"
           "race:TMediaGraph::TImpl::OnPadAdded\n"
           // ZeroMQ hands its messages to its I/O thread through lock-free
           // pipes of its own, also unseen.
           "called_from_lib:libzmq.so\n";
}
