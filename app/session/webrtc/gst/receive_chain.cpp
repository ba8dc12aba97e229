#include "app/session/webrtc/gst/receive_chain.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QImage>
#include <QRect>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/log.h"
#include "app/session/webrtc/frame_times.h"
#include "app/session/webrtc/gst/frame_converter.h"
#include "app/session/webrtc/gst/gst_support.h"
#include "app/session/webrtc/gst/loss_repair.h"
#include "app/session/webrtc/media/send_plan.h"

namespace quelma::gst {

namespace {

using media::VideoCodec;

// The converted frame the main thread has not taken yet. A newer one replaces it (the part that
// changed grows to cover both), so the main thread always shows the newest frame and nothing queues
// in front of it while it paints.
struct Mailbox {
  struct Frame {
    QImage image;
    QRect changed;
    QSize sentSize;
    std::uint64_t pts = 0;
  };
  std::mutex lock;
  std::optional<Frame> pending;
};

struct RemoteTrackRelay {
  std::weak_ptr<LiveRemoteVideoTrack> track;
  std::shared_ptr<MediaCounters> counters;
  LiveRemoteVideoTrack::WantedSize wanted;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  FrameConverter converter;
};

YuvMatrix matrixOf(const GstVideoInfo& info) {
  const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  if (info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT601) return full ? YuvMatrix::bt601Full : YuvMatrix::bt601;
  return full ? YuvMatrix::bt709Full : YuvMatrix::bt709;
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
  auto* relay = static_cast<RemoteTrackRelay*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer == nullptr || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  relay->counters->framesDecoded.fetch_add(1, std::memory_order_relaxed);
  relay->counters->decodedWidth.store(GST_VIDEO_INFO_WIDTH(&info), std::memory_order_relaxed);
  relay->counters->decodedHeight.store(GST_VIDEO_INFO_HEIGHT(&info), std::memory_order_relaxed);
  const std::uint64_t pts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : 0;
  const QSize sentSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
  GstVideoFrame decoded;
  if (!gst_video_frame_map(&decoded, &info, buffer, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  const std::uint32_t wanted = relay->wanted ? relay->wanted->load(std::memory_order_relaxed) : 0;
  const DecodedPlanes planes{static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&decoded, 0)),
                             static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&decoded, 1)),
                             static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&decoded, 2)),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&decoded, 0),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&decoded, 1),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&decoded, 2),
                             sentSize.width(),
                             sentSize.height()};
  // Converted and scaled to the size the view paints at in one pass, so that painting is a copy.
  QImage frame = relay->converter.convert(planes, matrixOf(info),
                                          QSize(static_cast<int>(wanted >> 16), static_cast<int>(wanted & 0xffff)));
  const QRect changed = relay->converter.changed();
  gst_video_frame_unmap(&decoded);
  gst_sample_unref(sample);
  if (frame.isNull()) return GST_FLOW_OK;
  noteFrameTime("converted", pts);
  bool waiting = false;
  {
    std::lock_guard guard(relay->mailbox->lock);
    auto& pending = relay->mailbox->pending;
    waiting = pending.has_value();
    if (waiting) noteFrameTime("replaced", pending->pts);
    const QRect missed = waiting ? pending->changed : QRect();
    pending = Mailbox::Frame{std::move(frame), missed.united(changed), sentSize, pts};
  }
  if (waiting) return GST_FLOW_OK;  // the main thread is told already and takes this one instead
  postToMain([track = relay->track, mailbox = relay->mailbox] {
    std::optional<Mailbox::Frame> taken;
    {
      std::lock_guard guard(mailbox->lock);
      taken.swap(mailbox->pending);
    }
    if (!taken) return;
    noteFrameTime("shown", taken->pts);
    if (auto target = track.lock()) target->deliver(taken->image, taken->changed, taken->sentSize, taken->pts);
  });
  return GST_FLOW_OK;
}

std::string decodeChain(VideoCodec codec) {
  if (codec == VideoCodec::vp8) {
    return "queue ! rtpvp8depay name=depay request-keyframe=true wait-for-keyframe=true ! vp8dec name=decoder "
           "threads=1";
  }
  // Slice threads decode the encoder's slices side by side without holding a frame back. A packet
  // that is lost for good asks for a key frame, but the pictures after it are decoded meanwhile
  // (the decoder conceals what is missing): a short glitch where the loss was, never a picture
  // frozen until the key frame has come through the same lossy link.
  return "queue ! rtph264depay name=depay request-keyframe=true wait-for-keyframe=false ! h264parse ! "
         "avdec_h264 name=decoder max-threads=2 thread-type=slice";
}

// Frame times of the decode chain: packets into the depayloader, pictures out of the decoder.
void noteDecodeTimes(GstElement* bin) {
  GstElement* depay = gst_bin_get_by_name(GST_BIN(bin), "depay");
  GstPad* depaySink = gst_element_get_static_pad(depay, "sink");
  noteRtp(depaySink, nullptr);
  gst_object_unref(depaySink);
  gst_object_unref(depay);
  GstElement* decoder = gst_bin_get_by_name(GST_BIN(bin), "decoder");
  GstPad* decoded = gst_element_get_static_pad(decoder, "src");
  notePts(decoded, "decoded");
  gst_object_unref(decoded);
  gst_object_unref(decoder);
}

}  // namespace

std::shared_ptr<LiveRemoteVideoTrack> attachReceiveChain(GstElement* pipeline, GstPad* pad,
                                                         const std::shared_ptr<MediaCounters>& counters) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return nullptr;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  const gchar* media = gst_structure_get_string(structure, "media");
  const gchar* encoding = gst_structure_get_string(structure, "encoding-name");
  const bool video = g_strcmp0(media, "video") == 0;
  const VideoCodec codec = g_strcmp0(encoding, "VP8") == 0 ? VideoCodec::vp8 : VideoCodec::h264;
  gst_caps_unref(caps);
  if (!video) return nullptr;

  // The decoders give 4:2:0 (the converter passes it through); onNewSample converts and scales it
  // to what the view paints.
  const std::string description =
      decodeChain(codec) +
      " ! videoconvert n-threads=2 ! video/x-raw,format=I420 ! appsink name=frames sync=false max-buffers=1 "
      "drop=true enable-last-sample=false";
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr) {
    std::string message = takeErrorMessage(error);
    postToMain([message] { appLog("remote video not attached: " + message); });
    return nullptr;
  }
  gchar* padName = gst_pad_get_name(pad);
  auto wanted = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto track = std::make_shared<LiveRemoteVideoTrack>(padName, wanted);
  g_free(padName);
  if (frameTimesOn()) noteDecodeTimes(bin);
  {
    GstElement* depay = gst_bin_get_by_name(GST_BIN(bin), "depay");
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(bin), "decoder");
    askAgainWhileFrozen(depay, decoder);
    gst_object_unref(decoder);
    gst_object_unref(depay);
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = onNewSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                             new RemoteTrackRelay{track, counters, wanted, std::make_shared<Mailbox>(), {}},
                             [](gpointer data) { delete static_cast<RemoteTrackRelay*>(data); });
  gst_object_unref(sink);

  const GstPadLinkReturn linked = linkFromWebrtc(pipeline, pad, bin);
  if (linked != GST_PAD_LINK_OK) {
    postToMain([linked] { appLog("remote video not attached: link failed (" + std::to_string(linked) + ")"); });
    return nullptr;
  }
  return track;
}

}  // namespace quelma::gst
