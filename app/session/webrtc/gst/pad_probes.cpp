#include "app/session/webrtc/gst/pad_probes.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <cstring>

#include "app/session/webrtc/frame_times.h"

namespace quelma::gst {

namespace {

using CountersHandle = std::shared_ptr<MediaCounters>;

MediaCounters& countersOf(gpointer data) { return **static_cast<CountersHandle*>(data); }
gpointer copyCounters(CountersHandle counters) { return new CountersHandle(std::move(counters)); }
void freeCounters(gpointer data) { delete static_cast<CountersHandle*>(data); }

GstPadProbeReturn onPts(GstPad*, GstPadProbeInfo* info, gpointer stage) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
    noteFrameTime(static_cast<const char*>(stage), GST_BUFFER_PTS(buffer));
  }
  return GST_PAD_PROBE_OK;
}

struct RtpNote {
  const char* stage;
  std::uint32_t last = 0;
  bool any = false;
};

void noteRtpBuffer(RtpNote& note, GstBuffer* buffer) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (buffer == nullptr || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
  const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
  gst_rtp_buffer_unmap(&rtp);
  if (note.any && timestamp == note.last) return;
  note.any = true;
  note.last = timestamp;
  if (GST_BUFFER_PTS_IS_VALID(buffer)) noteFrameKeys(GST_BUFFER_PTS(buffer), timestamp);
  if (note.stage != nullptr) noteFrameTime(note.stage, timestamp);
}

GstPadProbeReturn onRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& note = *static_cast<RtpNote*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    if (gst_buffer_list_length(list) > 0) noteRtpBuffer(note, gst_buffer_list_get(list, 0));
  } else {
    noteRtpBuffer(note, GST_PAD_PROBE_INFO_BUFFER(info));
  }
  return GST_PAD_PROBE_OK;
}

// The first packet of each video frame off the wire (SRTP leaves the RTP header readable).
struct ArrivalNote {
  std::atomic<std::uint32_t> last{0};
};

void noteArrival(GstBuffer* buffer, ArrivalNote& note) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  if (map.size >= 12 && (map.data[0] & 0xC0) == 0x80 && (map.data[1] & 0x7F) == 96) {
    const std::uint32_t timestamp = (std::uint32_t(map.data[4]) << 24) | (std::uint32_t(map.data[5]) << 16) |
                                    (std::uint32_t(map.data[6]) << 8) | std::uint32_t(map.data[7]);
    if (note.last.exchange(timestamp) != timestamp) noteFrameTime("received", timestamp);
  }
  gst_buffer_unmap(buffer, &map);
}

GstPadProbeReturn onArrival(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& counters = countersOf(data);
  std::uint64_t packets = 1;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    packets = gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  }
  counters.packetsIn.fetch_add(packets, std::memory_order_relaxed);
  if (frameTimesOn()) {
    static ArrivalNote arrivals;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
      GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
      for (guint i = 0; i < gst_buffer_list_length(list); ++i) noteArrival(gst_buffer_list_get(list, i), arrivals);
    } else {
      noteArrival(GST_PAD_PROBE_INFO_BUFFER(info), arrivals);
    }
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onEncodedFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
  countersOf(data).framesEncoded.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

struct StillFrameFilter {
  GstBuffer* previous = nullptr;
  GstClockTime lastPassed = GST_CLOCK_TIME_NONE;
  ~StillFrameFilter() {
    if (previous != nullptr) gst_buffer_unref(previous);
  }
};

bool sameContent(GstBuffer* first, GstBuffer* second) {
  if (gst_buffer_get_size(first) != gst_buffer_get_size(second)) return false;
  GstMapInfo a;
  GstMapInfo b;
  if (!gst_buffer_map(first, &a, GST_MAP_READ)) return false;
  if (!gst_buffer_map(second, &b, GST_MAP_READ)) {
    gst_buffer_unmap(first, &a);
    return false;
  }
  const bool same = std::memcmp(a.data, b.data, a.size) == 0;
  gst_buffer_unmap(second, &b);
  gst_buffer_unmap(first, &a);
  return same;
}

GstPadProbeReturn onCapturedFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  // Only ever called on the capture's streaming thread, so the filter needs no guarding.
  auto* filter = static_cast<StillFrameFilter*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstClockTime time = GST_BUFFER_PTS(buffer);
  if (filter->previous != nullptr && GST_CLOCK_TIME_IS_VALID(time) && GST_CLOCK_TIME_IS_VALID(filter->lastPassed) &&
      time - filter->lastPassed < GST_SECOND && time >= filter->lastPassed && sameContent(buffer, filter->previous)) {
    return GST_PAD_PROBE_DROP;
  }
  gst_buffer_replace(&filter->previous, buffer);
  filter->lastPassed = time;
  return GST_PAD_PROBE_OK;
}

constexpr auto buffersAndLists = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);

}  // namespace

void countArrivals(GstPad* pad, std::shared_ptr<MediaCounters> counters) {
  gst_pad_add_probe(pad, buffersAndLists, onArrival, copyCounters(std::move(counters)), freeCounters);
}

void countEncodedFrames(GstPad* pad, std::shared_ptr<MediaCounters> counters) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onEncodedFrame, copyCounters(std::move(counters)), freeCounters);
}

void notePts(GstPad* pad, const char* stage) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onPts, const_cast<char*>(stage), nullptr);
}

void noteRtp(GstPad* pad, const char* stage) {
  gst_pad_add_probe(pad, buffersAndLists, onRtp, new RtpNote{stage},
                    [](gpointer data) { delete static_cast<RtpNote*>(data); });
}

void skipStillFrames(GstPad* pad) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onCapturedFrame, new StillFrameFilter,
                    [](gpointer data) { delete static_cast<StillFrameFilter*>(data); });
}

}  // namespace quelma::gst
