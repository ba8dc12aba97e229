#include "app/session/webrtc/gst/receiver_reports.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace quelma::gst {

namespace {

// On the session's thread: the newest block about our video in a receiver's RTCP packet.
void onRtcp(GObject*, GstBuffer* buffer, gpointer data) {
  auto& seen = **static_cast<std::shared_ptr<ReceiverReports::Seen>*>(data);
  std::uint32_t ours = 0;
  {
    std::lock_guard lock(seen.mutex);
    ours = seen.ssrc;
  }
  if (ours == 0 || buffer == nullptr) return;
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
  GstRTCPPacket packet;
  std::optional<media::ReportBlock> found;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
    if (type != GST_RTCP_TYPE_RR && type != GST_RTCP_TYPE_SR) continue;
    const guint count = gst_rtcp_packet_get_rb_count(&packet);
    for (guint i = 0; i < count; ++i) {
      guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
      guint8 fraction = 0;
      gint32 lost = 0;
      gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
      if (ssrc != ours) continue;
      media::ReportBlock block;
      block.fractionLost = fraction;
      block.packetsLost = lost;
      block.extendedHighest = highest;
      block.lastSenderReport = lsr;
      block.delaySinceLast = dlsr;
      found = block;
    }
  }
  gst_rtcp_buffer_unmap(&rtcp);
  if (!found) return;
  std::lock_guard lock(seen.mutex);
  if (seen.ssrc == ours) seen.block = found;
}

}  // namespace

ReceiverReports::ReceiverReports(GstElement* rtpSession) : _session(GST_ELEMENT(gst_object_ref(rtpSession))) {
  g_object_get(_session, "internal-session", &_internal, nullptr);
  if (_internal != nullptr) {
    _handler = g_signal_connect_data(
        _internal, "on-receiving-rtcp", G_CALLBACK(onRtcp), new std::shared_ptr<Seen>(_seen),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Seen>*>(data); }, GConnectFlags(0));
  }
}

ReceiverReports::~ReceiverReports() {
  if (_internal != nullptr) {
    if (_handler != 0) g_signal_handler_disconnect(_internal, _handler);
    g_object_unref(_internal);
  }
  gst_object_unref(_session);
}

std::optional<media::ReportBlock> ReceiverReports::read() const {
  GObject* internal = nullptr;
  g_object_get(_session, "internal-session", &internal, nullptr);
  if (internal == nullptr) return std::nullopt;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GValueArray* sources = nullptr;
  g_object_get(internal, "sources", &sources, nullptr);
  std::vector<GstStructure*> all;
  for (guint i = 0; sources != nullptr && i < sources->n_values; ++i) {
    GObject* source = static_cast<GObject*>(g_value_get_object(g_value_array_get_nth(sources, i)));
    GstStructure* stats = nullptr;
    if (source != nullptr) g_object_get(source, "stats", &stats, nullptr);
    if (stats != nullptr) all.push_back(stats);
  }
  if (sources != nullptr) g_value_array_free(sources);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(internal);

  // Our video is the stream of our own that sent the most (a retransmission stream sends little);
  // the report block about it sits on the receiver's source, naming it.
  std::optional<media::ReportBlock> found;
  guint ours = 0;
  guint64 mostSent = 0;
  std::vector<guint> senders;
  for (GstStructure* stats : all) {
    gboolean own = FALSE;
    gboolean sender = FALSE;
    guint64 octets = 0;
    gst_structure_get_boolean(stats, "internal", &own);
    gst_structure_get_boolean(stats, "is-sender", &sender);
    gst_structure_get_uint64(stats, "octets-sent", &octets);
    if (own && sender) {
      guint ssrc = 0;
      gst_structure_get_uint(stats, "ssrc", &ssrc);
      senders.push_back(ssrc);
    }
    if (!own || !sender || octets < mostSent) continue;
    mostSent = octets;
    gst_structure_get_uint(stats, "ssrc", &ours);
    media::ReportBlock block;
    guint64 packets = 0;
    gst_structure_get_uint64(stats, "packets-sent", &packets);
    block.octetsSent = octets;
    block.packetsSent = packets;
    found = block;
  }
  bool reported = false;
  // The RTP session keeps one block per receiver: when the viewer's report also covered our
  // retransmissions, that block may be the one kept. It still tells that the receiver is there and
  // the round trip.
  std::optional<media::ReportBlock> other;
  if (found) {
    for (GstStructure* stats : all) {
      gboolean own = TRUE;
      gboolean haveReport = FALSE;
      guint about = 0;
      gst_structure_get_boolean(stats, "internal", &own);
      gst_structure_get_boolean(stats, "have-rb", &haveReport);
      gst_structure_get_uint(stats, "rb-ssrc", &about);
      if (!own && haveReport && about != ours && std::find(senders.begin(), senders.end(), about) != senders.end()) {
        media::ReportBlock block = *found;
        block.aboutVideo = false;
        gst_structure_get_uint(stats, "rb-lsr", &block.lastSenderReport);
        gst_structure_get_uint(stats, "rb-dlsr", &block.delaySinceLast);
        gst_structure_get_uint(stats, "rb-round-trip", &block.roundTrip);
        other = block;
      }
      if (own || !haveReport || about != ours) continue;
      media::ReportBlock block = *found;
      gst_structure_get_uint(stats, "rb-fractionlost", &block.fractionLost);
      gst_structure_get_int(stats, "rb-packetslost", &block.packetsLost);
      gst_structure_get_uint(stats, "rb-exthighestseq", &block.extendedHighest);
      gst_structure_get_uint(stats, "rb-lsr", &block.lastSenderReport);
      gst_structure_get_uint(stats, "rb-dlsr", &block.delaySinceLast);
      gst_structure_get_uint(stats, "rb-round-trip", &block.roundTrip);
      // Several of the receiver's streams may report: the latest block wins.
      if (!reported || static_cast<std::int32_t>(block.extendedHighest - found->extendedHighest) > 0) *found = block;
      reported = true;
    }
  }
  for (GstStructure* stats : all) gst_structure_free(stats);
  if (found) {
    // The RTCP packets' own block about the video wins over the session's one slot, which the
    // block about our retransmissions takes whenever the receiver reports on both (under loss, on
    // every report); the round trip comes from the slot, whichever of our streams it is about.
    std::lock_guard lock(_seen->mutex);
    if (_seen->ssrc != ours) {
      _seen->ssrc = ours;
      _seen->block.reset();
    } else if (_seen->block) {
      media::ReportBlock block = *_seen->block;
      block.octetsSent = found->octetsSent;
      block.packetsSent = found->packetsSent;
      block.roundTrip = reported ? found->roundTrip : other ? other->roundTrip : 0;
      return block;
    }
  }
  if (!reported) return other;
  return found;
}

std::optional<media::LinkFeedback> ReceiverReports::poll(media::Milliseconds now) {
  const std::optional<media::ReportBlock> block = read();
  if (!block) return std::nullopt;
  const auto key = [](const media::ReportBlock& b) {
    return std::tuple(b.lastSenderReport, b.delaySinceLast, b.extendedHighest, b.packetsLost, b.fractionLost);
  };
  if (!block->aboutVideo) {
    // Heard from, with a round trip; what reached it is read from the next block about the video.
    if (_lastOther && key(*_lastOther) == key(*block)) return std::nullopt;
    _lastOther = block;
    return media::feedbackFrom(*block, std::nullopt, 0, now);
  }
  if (_last && key(*_last) == key(*block)) return std::nullopt;
  const double seconds = (now - _lastAt).count() / 1000.0;
  media::LinkFeedback feedback = media::feedbackFrom(*block, _last, seconds, now);
  _last = block;
  _lastAt = now;
  return feedback;
}

}  // namespace quelma::gst
