#pragma once
// Small helpers of the GStreamer binding: start-up, ownership of GStreamer objects, the hop from
// GStreamer's threads onto the Qt main thread, and reading statistics structures.

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace quelma::gst {

// Initialises GStreamer once per process (safe to call again).
void ensureInitialised();

// Runs `task` on the Qt main thread on a later turn of its event loop. Callable from any thread.
// Nothing runs when no application object exists (then the task is dropped).
void postToMain(std::function<void()> task);

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) gst_object_unref(object);
  }
};
template <typename T>
using GstPtr = std::unique_ptr<T, ObjectUnref>;

// "bytes-sent" → "bytesSent".
std::string camelCase(const char* dashed);
// A structure's fields as a JSON object with camelCase keys: numbers, texts and booleans; nested
// values that have no JSON counterpart are left out.
nlohmann::json structureToJson(const GstStructure* structure);

// A plain function (a captureless lambda with `+`) as a GLib signal callback. (G_CALLBACK is a
// macro and splits lambdas at their commas.)
template <typename Function>
GCallback toCallback(Function* function) {
  return reinterpret_cast<GCallback>(function);
}

// The text of a GError, and frees it.
std::string takeErrorMessage(GError* error);

// A send chain's last step: adds `bin` to `pipeline` and links its "src" pad to a new sink pad of
// `webrtc`. Returns that pad (its transceiver is the caller's to set up; the caller unrefs it), or
// nullptr when it cannot be linked, the bin then taken out of the pipeline again.
GstPad* linkToWebrtc(GstElement* pipeline, GstElement* bin, GstElement* webrtc);
// A receive chain's last step: adds `bin` to `pipeline`, starts it with the pipeline and links
// `pad` (one webrtcbin added) to the bin's "sink" pad.
GstPadLinkReturn linkFromWebrtc(GstElement* pipeline, GstPad* pad, GstElement* bin);

}  // namespace quelma::gst
